// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright 2026 The bdquery developers
// bdquery when its standard output cannot take the lines: a full device or
// a closed descriptor is a failure (one stderr line, status 1, never a
// quiet 0), while a reader that stops early ends the tool quietly, with
// no signal and the status the run has anyway: 0, or 1 for a failed run.
// With standard error closed its lines are lost, never sent to the bus.

#include "bdquery_lines.h"
#include "harness.h"

#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The first matching rule answers; hci3 answers everything with a reply
// of another type.
const std::string fixture =
	"hci3 * * reply u 7\n"
	"hci1 Connections * records 20000\n"
	"hci2 Connections * error org.bluez.Error.Failed \"Not ready\"\n"
	"* Connections * records 3\n"
	"* RemoteName * reply s \"Headset\"\n";

enum class Sink { full, closed };

struct Case {
	const char *label;
	std::vector<std::string> args;
	Sink sink;
	std::string err;
	int status;
	std::string rule = "";  // answers before the fixture's rules
};

// Many records and no device line before them: the only failing writes
// are those of the records, and the last flush has nothing left to write.
const std::string many_on_default = "default Connections * records 20000\n";

const std::string full = "bdquery: write error on standard output: No space left on device\n";
const std::string closed = "bdquery: write error on standard output: Bad file descriptor\n";

const std::vector<Case> cases = {
	{ "con_to_full", { "con" }, Sink::full, full, 1 },
	{ "many_records_to_full", { "-i", "hci1", "con" }, Sink::full, full, 1 },
	{ "many_records_no_device_line_to_full", { "con" }, Sink::full, full, 1, many_on_default },
	{ "name_to_full", { "name", "00:11:22:33:44:55" }, Sink::full, full, 1 },
	{ "error_line_to_full", { "-i", "hci2", "con" }, Sink::full, full, 1 },
	{ "usage_to_full", { "-h" }, Sink::full, full, 1 },
	{ "nothing_written_to_full", { "foo" }, Sink::full, "", 0 },
	{ "con_closed", { "con" }, Sink::closed, closed, 1 },
	{ "many_records_closed", { "-i", "hci1", "con" }, Sink::closed, closed, 1 },
	{ "many_records_no_device_line_closed", { "con" }, Sink::closed, closed, 1, many_on_default },
	{ "name_closed", { "name", "00:11:22:33:44:55" }, Sink::closed, closed, 1 },
	{ "usage_closed", { "-h" }, Sink::closed, closed, 1 },
	{ "nothing_written_closed", { "foo" }, Sink::closed, "", 0 },
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.label; }

class LostOutput : public BusTest, public ::testing::WithParamInterface<Case> {};

TEST_P(LostOutput, ReportedOnceWithStatus1)
{
	const Case &c = GetParam();
	bus.start_daemon(c.rule + fixture);
	RunOptions options;
	if (c.sink == Sink::full)
		options.stdout_path = "/dev/full";
	else
		options.close_stdout = true;
	options.timeout_ms = 120000;
	RunResult r = bus.bdquery(c.args, options);
	SCOPED_TRACE(testing::Message() << r);

	EXPECT_TRUE(exited(r, c.status));
	EXPECT_EQ(r.err, c.err);
	// The call itself went out and was answered as usual: no output
	// went into the bus connection instead.
	bool command = c.args.back() == "con" || c.args[0] == "name";
	EXPECT_EQ(bus.calls().size(), command ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Output, LostOutput, testing::ValuesIn(cases),
			 [](const testing::TestParamInfo<Case> &info) { return std::string(info.param.label); });

// ---- Standard error closed ----

// Stands between the tool and the bus on a socket of its own, passes every
// byte on in both directions and keeps what the tool sent.
class BusTap {
public:
	explicit BusTap(const PrivateBus &bus) : path_(bus.dir() + "/tap"), bus_socket_(bus.socket_path())
	{
		listen_fd_ = unix_socket();
		struct sockaddr_un addr = unix_address(path_);
		if (bind(listen_fd_, (struct sockaddr *)&addr, sizeof(addr)) < 0 || listen(listen_fd_, 1) < 0)
			fail("tap: cannot listen on " + path_ + ": " + strerror(errno));
		relay_ = std::thread([this] { relay(); });
	}
	~BusTap()
	{
		if (relay_.joinable())
			relay_.join();
		close(listen_fd_);
	}
	BusTap(const BusTap &) = delete;
	BusTap &operator=(const BusTap &) = delete;

	std::string address() const { return "unix:path=" + path_; }
	// What the tool sent, once it has ended and closed its connection.
	const std::string &sent()
	{
		relay_.join();
		return sent_;
	}

private:
	static int unix_socket()
	{
		int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
		if (fd < 0)
			fail(std::string("tap: socket: ") + strerror(errno));
		return fd;
	}
	static struct sockaddr_un unix_address(const std::string &path)
	{
		struct sockaddr_un addr = {};
		addr.sun_family = AF_UNIX;
		snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path.c_str());
		return addr;
	}

	// One connection, relayed until either side closes; 30 s at most.
	void relay()
	{
		struct pollfd waiting = { listen_fd_, POLLIN, 0 };
		if (poll(&waiting, 1, 30000) != 1)
			return;
		int tool = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
		int bus = unix_socket();
		struct sockaddr_un addr = unix_address(bus_socket_);
		if (tool >= 0 && connect(bus, (struct sockaddr *)&addr, sizeof(addr)) == 0) {
			struct pollfd p[2] = { { tool, POLLIN, 0 }, { bus, POLLIN, 0 } };
			char buf[65536];
			while (poll(p, 2, 30000) > 0) {
				int from = p[0].revents ? 0 : 1;
				ssize_t n = read(p[from].fd, buf, sizeof(buf));
				if (n <= 0 || write(p[1 - from].fd, buf, size_t(n)) != n)
					break;
				if (from == 0)
					sent_.append(buf, size_t(n));
			}
		}
		close(bus);
		if (tool >= 0)
			close(tool);
	}

	std::string path_;
	std::string bus_socket_;
	int listen_fd_ = -1;
	std::string sent_;
	std::thread relay_;
};

struct ClosedErrCase {
	const char *label;
	std::vector<std::string> args;
	bool close_stdout;
	std::string out;
	int status;
};

const std::vector<ClosedErrCase> closed_err_cases = {
	{ "name_reply_of_another_type", { "-i", "hci3", "name", "00:11:22:33:44:55" }, false,
	  device_line("hci3") + name_request("hci3", "00:11:22:33:44:55"), 0 },
	{ "bad_option", { "-x" }, false, bdquery_usage, 0 },
	{ "standard_output_closed_too", { "con" }, true, "", 1 },
};

void PrintTo(const ClosedErrCase &c, std::ostream *os) { *os << c.label; }

class ClosedStderr : public BusTest, public ::testing::WithParamInterface<ClosedErrCase> {};

// The lines meant for standard error are lost, never written into the bus
// connection, which would otherwise take the free descriptor 2. Not under
// TOOL_WRAPPER: valgrind does not start without a standard error.
TEST_P(ClosedStderr, ItsLinesNeverReachTheBus)
{
	const ClosedErrCase &c = GetParam();
	bus.start_daemon(fixture);
	BusTap tap(bus);
	RunOptions options;
	options.env["DBUS_SYSTEM_BUS_ADDRESS"] = tap.address();
	options.close_stderr = true;
	options.close_stdout = c.close_stdout;
	RunResult r = run(bdquery_path(), c.args, options);
	SCOPED_TRACE(testing::Message() << r);

	EXPECT_TRUE(exited(r, c.status));
	EXPECT_EQ(r.out, c.out);
	const std::string &sent = tap.sent();
	EXPECT_NE(sent.find("Hello"), std::string::npos) << "the tool did not connect through the tap";
	size_t line = sent.find("bdquery:");
	EXPECT_EQ(line, std::string::npos) << "sent to the bus: " << sent.substr(line);
}

INSTANTIATE_TEST_SUITE_P(Stderr, ClosedStderr, testing::ValuesIn(closed_err_cases),
			 [](const testing::TestParamInfo<ClosedErrCase> &info) { return std::string(info.param.label); });

// ---- A reader that goes away early ----

// The reader that has left before the tool starts: it closes its end and
// only then leaves the mark the tool waits for.
const char reader_gone[] = "";

struct PipeCase {
	const char *label;
	std::vector<std::string> args;
	std::string reader;  // the command on the reading end, or reader_gone
	std::string out;     // what the reader passed on
	bool bus;            // false: the tool finds no bus
	int status;
	std::string err;
};

const std::string no_bus_address = "unix:path=/nonexistent";
const std::string no_bus =
	"bdquery: no connection to the system bus: "
	"Failed to connect to socket /nonexistent: No such file or directory\n";

const std::vector<PipeCase> pipe_cases = {
	{ "head_of_many_records", { "-i", "hci1", "con" }, "head -n 1", "Using device: hci1\n", true, 0, "" },
	{ "reader_reads_nothing", { "-i", "hci1", "con" }, "true", "", true, 0, "" },
	{ "name_to_reader_reading_nothing", { "name", "00:11:22:33:44:55" }, "true", "", true, 0, "" },
	{ "usage_to_reader_reading_nothing", { "-h" }, "true", "", true, 0, "" },
	{ "usage_to_reader_gone", { "-i", "hci0", "-h" }, reader_gone, "", true, 0, "" },
	// The device line goes out before the refusal, into the closed pipe.
	{ "con_without_bus_to_reader_gone", { "-i", "hci0", "con" }, reader_gone, "", false, 1, no_bus },
	{ "name_without_bus_to_reader_gone", { "-i", "hci0", "name", "00:11:22:33:44:55" }, reader_gone, "",
	  false, 1, no_bus },
};

void PrintTo(const PipeCase &c, std::ostream *os) { *os << c.label; }

// The writer of a reader_gone case: it runs the tool once the mark is
// there, and gives up with status 125 when it is not there within 10 s.
std::string writer_after(const std::string &mark)
{
	return "(until [ -e " + mark + " ]; do ((SECONDS < 10)) || { echo \"the reader did not leave within 10 s\" >&2; "
	       "exit 125; }; sleep 0.01; done; exec \"$0\" \"$@\")";
}

class ClosedPipe : public BusTest, public ::testing::WithParamInterface<PipeCase> {};

TEST_P(ClosedPipe, EndsQuietlyWithItsOwnStatus)
{
	const PipeCase &c = GetParam();
	bus.start_daemon(fixture);
	// bash runs the tool (under the suite's wrapper) into the reader and
	// keeps the tool's own exit status: 128 + N when signal N ended it.
	std::string status_file = bus.dir() + "/status";
	std::string gone_file = bus.dir() + "/gone";
	std::string writer = "\"$0\" \"$@\"";
	std::string reader = c.reader;
	if (reader == reader_gone) {
		writer = writer_after(gone_file);
		reader = "{ exec <&-; touch " + gone_file + "; }";
	}
	RunOptions options;
	if (!c.bus)
		options.env["DBUS_SYSTEM_BUS_ADDRESS"] = no_bus_address;
	options.wrapper = tool_wrapper(
		{ "bash", "-c", writer + " | " + reader + "; echo ${PIPESTATUS[0]} >" + status_file });
	options.timeout_ms = 120000;
	RunResult r = bus.bdquery(c.args, options);
	SCOPED_TRACE(testing::Message() << r);

	std::ifstream in(status_file);
	int tool_status = -1;
	ASSERT_TRUE(in >> tool_status) << "bash did not report the tool's status";
	EXPECT_FALSE(r.timed_out);
	EXPECT_EQ(tool_status, c.status) << "above 128: ended by signal " << tool_status - 128;
	EXPECT_EQ(r.err, c.err);
	EXPECT_EQ(r.out, c.out);
}

INSTANTIATE_TEST_SUITE_P(Output, ClosedPipe, testing::ValuesIn(pipe_cases),
			 [](const testing::TestParamInfo<PipeCase> &info) { return std::string(info.param.label); });

// The processes of process group pgid that have not ended (zombies have).
std::vector<pid_t> running_in_group(pid_t pgid)
{
	std::vector<pid_t> running;
	for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
		std::string pid = entry.path().filename();
		if (pid.find_first_not_of("0123456789") != std::string::npos)
			continue;
		// pid (comm) state ppid pgrp ...; comm may hold blanks and parentheses.
		std::string stat = read_file(entry.path() / "stat");
		size_t comm_end = stat.rfind(')');
		if (comm_end == std::string::npos)
			continue;
		std::istringstream fields(stat.substr(comm_end + 1));
		char state;
		long ppid, pgrp;
		if (fields >> state >> ppid >> pgrp && pgrp == pgid && state != 'Z')
			running.push_back(std::stoi(pid));
	}
	return running;
}

// A run that times out ends its whole process group: here a writer still
// waiting for its mark, and the reader, outlive the shell that the time-out
// kills, unless they go with it.
TEST_F(BusTest, TimedOutPipeLeavesNoProcess)
{
	std::string pgid_file = bus.dir() + "/pgid";
	RunOptions options;
	options.wrapper = { "bash", "-c", "echo $$ >" + pgid_file + "; " + writer_after(bus.dir() + "/never") + " | cat" };
	options.timeout_ms = 500;
	RunResult r = bus.bdquery({ "con" }, options);
	EXPECT_TRUE(r.timed_out) << r;
	pid_t pgid = 0;
	std::istringstream(read_file(pgid_file)) >> pgid;
	ASSERT_GT(pgid, 0) << "the shell did not write its process group";
	std::vector<pid_t> left = running_in_group(pgid);
	for (int waited_ms = 0; !left.empty() && waited_ms < 5000; waited_ms += 10) {
		usleep(10000);
		left = running_in_group(pgid);
	}
	EXPECT_EQ(left, std::vector<pid_t>{}) << "processes of the timed-out run still running";
}


// ---- Both streams into one pipe ----

// With 2>&1 into one pipe the lines stand in the order the tool made them:
// what is buffered for standard output goes out before anything on
// standard error, the C library's message for a bad option included.
struct MergedCase {
	const char *label;
	std::vector<std::string> args;
	bool bus;  // false: the tool finds no bus
	std::string merged;
};

std::vector<MergedCase> merged_cases()
{
	const std::string addr = "00:11:22:33:44:55";
	return {
		{ "no_bus_refusal", { "-i", "hci0", "con" }, false, device_line("hci0") + no_bus },
		{ "bad_option_after_device", { "-i", "hci0", "-x" }, true,
		  device_line("hci0") + bdquery_path() + ": invalid option -- 'x'\n" + bdquery_usage },
		{ "device_too_long_after_device", { "-i", "hci0", "-i", "hci0123", "-i", "toolong00", "con" }, true,
		  device_line("hci0") + device_line("hci0123") + "bdquery: device name longer than 7 characters\n" },
		{ "name_without_address", { "-i", "hci0", "name" }, true,
		  device_line("hci0") + "bdquery: name: missing <bdaddr>\n" },
		{ "name_reply_of_another_type", { "-i", "hci3", "name", addr }, true,
		  device_line("hci3") + name_request("hci3", addr) + name_signature_refused("u") },
		{ "con_reply_of_another_type", { "-i", "hci3", "con" }, true,
		  device_line("hci3") + con_request("hci3") + con_signature_refused("u") },
	};
}

void PrintTo(const MergedCase &c, std::ostream *os) { *os << c.label; }

class MergedStreams : public BusTest, public ::testing::WithParamInterface<MergedCase> {};

TEST_P(MergedStreams, KeepTheOrderOfTheLines)
{
	const MergedCase &c = GetParam();
	bus.start_daemon(fixture);
	RunOptions options;
	if (!c.bus)
		options.env["DBUS_SYSTEM_BUS_ADDRESS"] = no_bus_address;
	options.wrapper = tool_wrapper({ "sh", "-c", "exec \"$0\" \"$@\" 2>&1" });
	RunResult r = bus.bdquery(c.args, options);
	SCOPED_TRACE(testing::Message() << r);

	EXPECT_EQ(r.signal, 0);
	EXPECT_EQ(r.out, c.merged);
	EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Output, MergedStreams, testing::ValuesIn(merged_cases()),
			 [](const testing::TestParamInfo<MergedCase> &info) { return std::string(info.param.label); });

}  // namespace
