// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright 2026 The bdquery developers
//
// What bdquery asks of its libraries, seen through a preloaded library
// (library_call_log.c) that logs the calls bdquery itself makes:
// - each call waits with the library's default timeout (-1, 25 s), never
//   forever, which a test could only show by waiting that long;
// - it releases the message it sent exactly once, then the reply exactly
//   once, on every way out of both commands. A reply kept stays reachable
//   from libdbus's own cache, so neither valgrind nor LeakSanitizer
//   reports it;
// - a bus out of reach goes to the system log at priority LOG_ERR with the
//   library's error, also for a plain user, who has no /dev/log of the
//   test's own (the root cases in bdquery_nobus_test.cpp have one);
// - a long listing into a pipe goes out in few writes, on a terminal one
//   line a write.

#include "harness.h"

#include <syslog.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

const std::string answered = "timeout -1\ncall answered\nunref sent\nunref reply\n";
const std::string failed = "timeout -1\ncall failed\nunref sent\n";

// A run of bdquery with the library preloaded; its log goes to log.
RunOptions logging_into(const std::string &log)
{
	RunOptions options;
	options.env["LD_PRELOAD"] = LIBRARY_CALL_LOG_PATH;
	options.env["CALL_LOG"] = log;
	return options;
}

struct Case {
	const char *label;
	std::string rule;
	std::vector<std::string> args;
	bool refused;     // a line on standard error
	std::string log;  // what the preloaded library logged
};

const std::string addr = "00:11:22:33:44:55";

const std::vector<Case> cases = {
	{ "name", "* RemoteName * reply s \"Headset\"", { "name", addr }, false, answered },
	{ "name_wrong_signature", "* RemoteName * reply u 7", { "name", addr }, true, answered },
	{ "name_error", "* RemoteName * error org.bluez.Error.Failed \"Page timeout\"", { "name", addr }, false,
	  failed },
	{ "con", "* Connections * records 3", { "con" }, false, answered },
	{ "con_wrong_signature", "* Connections * reply s \"x\"", { "con" }, true, answered },
	{ "con_error", "* Connections * error org.bluez.Error.Failed \"Not ready\"", { "con" }, false, failed },
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.label; }

class DaemonCall : public BusTest, public ::testing::WithParamInterface<Case> {};

TEST_P(DaemonCall, DefaultTimeoutThenEachMessageReleasedOnce)
{
	const Case &c = GetParam();
	bus.start_daemon(c.rule + "\n");
	std::string log = bus.dir() + "/calls.log";
	RunResult r = bus.bdquery(c.args, logging_into(log));
	SCOPED_TRACE(testing::Message() << r);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.err.empty(), !c.refused);
	EXPECT_EQ(read_file(log), c.log);
}

INSTANTIATE_TEST_SUITE_P(Calls, DaemonCall, testing::ValuesIn(cases),
			 [](const testing::TestParamInfo<Case> &info) { return std::string(info.param.label); });

// ---- The system log ----

struct NoBusCase {
	const char *label;
	std::string address;  // DIR stands for the test's directory (the bus's)
	std::string error;    // the library's error: name, message
};

const std::vector<NoBusCase> no_bus_cases = {
	{ "no_socket", "unix:path=DIR/none",
	  "org.freedesktop.DBus.Error.FileNotFound,Failed to connect to socket DIR/none: No such file or directory" },
	{ "garbage_address", "no such address", "org.freedesktop.DBus.Error.BadAddress,Address does not contain a colon" },
};

void PrintTo(const NoBusCase &c, std::ostream *os) { *os << c.label; }

std::string with_dir(std::string text, const std::string &dir)
{
	size_t pos = text.find("DIR");
	if (pos != std::string::npos)
		text.replace(pos, 3, dir);
	return text;
}

class BusFailure : public BusTest, public ::testing::WithParamInterface<NoBusCase> {};

TEST_P(BusFailure, LoggedAtErrorPriorityWithTheLibrarysError)
{
	const NoBusCase &c = GetParam();
	std::string log = bus.dir() + "/calls.log";
	RunOptions options = logging_into(log);
	options.env["DBUS_SYSTEM_BUS_ADDRESS"] = with_dir(c.address, bus.dir());
	RunResult r = bus.bdquery({ "con" }, options);
	SCOPED_TRACE(testing::Message() << r);
	std::string error = with_dir(c.error, bus.dir());
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "bdquery: no connection to the system bus: " + error.substr(error.find(',') + 1) + "\n");
	EXPECT_EQ(read_file(log), "syslog " + std::to_string(LOG_ERR) + " Get BUS error:(" + error + ")\\n\n");
}

INSTANTIATE_TEST_SUITE_P(Calls, BusFailure, testing::ValuesIn(no_bus_cases),
			 [](const testing::TestParamInfo<NoBusCase> &info) { return std::string(info.param.label); });

// ---- Writes ----

// A long listing into a pipe goes out in few large writes, from the tool's
// own buffer, whatever its size: each carries more than twice the C
// library's 4 KiB buffer for a pipe, which would take many times as many
// (line buffering, one a line). On a terminal each line goes out on its
// own, as it is made.
constexpr long fewest_bytes_a_write = 8 * 1024;

struct WriteCase {
	const char *label;
	bool terminal;
	int records;
};

const std::vector<WriteCase> write_cases = {
	{ "pipe", false, 20000 },
	{ "terminal", true, 200 },
};

void PrintTo(const WriteCase &c, std::ostream *os) { *os << c.label; }

class Writes : public BusTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(Writes, OfTheListing)
{
	const WriteCase &c = GetParam();
	bus.start_daemon("* Connections * records " + std::to_string(c.records) + "\n");
	std::string log = bus.dir() + "/calls.log";
	RunOptions options = logging_into(log);
	options.env["COUNT_WRITES"] = "1";
	options.env["DBUS_SYSTEM_BUS_ADDRESS"] = bus.address();
	RunResult r = c.terminal ? run_on_terminal(bdquery_path(), { "con" }, options)
				 : bus.bdquery({ "con" }, options);
	SCOPED_TRACE(testing::Message() << "bdquery con: status " << r.status << ", stderr: " << r.err);
	ASSERT_EQ(r.status, 0);
	long lines = std::count(r.out.begin(), r.out.end(), '\n');
	ASSERT_EQ(lines, c.records + 1) << "the request line and the records";
	std::string calls = read_file(log);
	size_t at = calls.rfind("writes ");
	ASSERT_NE(at, std::string::npos) << calls;
	std::string count = calls.substr(at + 7, calls.size() - at - 8);
	ASSERT_NE(count, "unknown") << "the kernel does not count the writes (/proc/self/io)";
	long writes = std::stol(count);
	long bytes = long(r.out.size());
	if (c.terminal)
		EXPECT_EQ(writes, lines);
	else
		EXPECT_LE(writes, (bytes + fewest_bytes_a_write - 1) / fewest_bytes_a_write)
			<< bytes << " bytes in writes of " << bytes / std::max(writes, 1L) << " bytes";
}

INSTANTIATE_TEST_SUITE_P(Calls, Writes, testing::ValuesIn(write_cases),
			 [](const testing::TestParamInfo<WriteCase> &info) { return std::string(info.param.label); });

}  // namespace
