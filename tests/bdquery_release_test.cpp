// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright 2026 The bdquery developers
// bdquery releases what it holds of each call: the message it sent exactly
// once, then the reply exactly once, on every way out of both commands. A
// reply kept stays reachable from libdbus's own cache, so neither valgrind
// nor LeakSanitizer reports it; a preloaded library (message_release_log.c)
// logs the releases that bdquery itself makes instead.

#include "harness.h"

#include <string>
#include <vector>

namespace {

const std::string answered = "call answered\nunref sent\nunref reply\n";
const std::string failed = "call failed\nunref sent\n";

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

class Released : public BusTest, public ::testing::WithParamInterface<Case> {};

TEST_P(Released, SentMessageThenReplyOnceEach)
{
	const Case &c = GetParam();
	bus.start_daemon(c.rule + "\n");
	std::string log = bus.dir() + "/release.log";
	RunOptions options;
	options.env["LD_PRELOAD"] = MESSAGE_RELEASE_LOG_PATH;
	options.env["RELEASE_LOG"] = log;
	RunResult r = bus.bdquery(c.args, options);
	SCOPED_TRACE(testing::Message() << r);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.err.empty(), !c.refused);
	EXPECT_EQ(read_file(log), c.log);
}

INSTANTIATE_TEST_SUITE_P(Release, Released, testing::ValuesIn(cases),
			 [](const testing::TestParamInfo<Case> &info) { return std::string(info.param.label); });

}  // namespace
