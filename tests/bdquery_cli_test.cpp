// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright 2026 The bdquery developers
// bdquery's command line: options, usage text, command choice, and the
// name command's request, reply and refusals, checked byte for byte on both
// streams and against the calls the daemon received.

#include "bdquery_lines.h"
#include "harness.h"

#include <string>
#include <vector>

namespace {

// Runs bdquery against a daemon that answers from a fixture, then compares exit status, both
// output streams and the calls the daemon recorded. Most situations are rows of cases, run one by
// one through the parameterised CommandLine test. The separate tests at the end cover what a row
// cannot: many bad device names in a loop, a fixture with a single device, and a bus without the
// daemon. Expected text is put together from shared pieces such as con_request and name_request,
// so rows state only what differs.
const std::string fixture = R"(
hci0 RemoteName 00:11:22:33:44:55 reply s "Jabra Elite 85h"
* RemoteName AA:BB:CC:DD:EE:FF error org.bluez.Error.Failed "Page timeout"
* RemoteName 00:00:00:00:00:00 reply s ""
* RemoteName 11:11:11:11:11:11 reply i 42
* RemoteName 22:22:22:22:22:22 reply ""
* RemoteName 33:33:33:33:33:33 reply ss "Speaker" "extra"
* RemoteName 44:44:44:44:44:44 reply as [ "Speaker" ]
* RemoteName * reply s "Some device"
* Connections * records 0
)";

// none demands an empty error stream and exact the very text in err; diagnostic leaves the
// judgement to expect_diagnostic, and err is then not looked at.
enum class Err { none, diagnostic, exact };

// Rows fill these members by position, so a new one belongs at the end with a default, as status
// has. The rows leave status out and so expect 0, refusals included.
struct Case {
	const char *label;
	std::vector<std::string> args;
	std::string out;
	Err err_kind;
	std::string err;  // the exact text for Err::exact
	// Compared whole, so number and order count; an empty list means that nothing may reach the
	// daemon.
	std::vector<std::string> calls;
	int status = 0;
};

// These strings stand above cases because it copies them while it is built, and objects in one
// file are initialised in the order they are defined.
const std::string dev_line_hci0 = "Using device: hci0\n";
const std::string dev_line_hci1 = "Using device: hci1\n";
// The fixture names this address for hci0 alone. On the default device the RemoteName * line
// answers "Some device" instead, so the printed name also shows which device was asked.
const std::string addr = "00:11:22:33:44:55";

// Options act as they are met: "-i hci0 -h" prints the device line and then the usage, while "-h
// -i hci0" prints the usage alone. A device name of eight characters is refused before its line is
// printed, but one with bad characters only after it. Three characters, case included, decide the
// command: namexyz runs name, while co and NAME print nothing and still exit with 0.
const std::vector<Case> cases = {
	// The usage text and the options.
	{ "no words", {}, bdquery_usage, Err::none, "", {} },
	{ "-h", { "-h" }, bdquery_usage, Err::none, "", {} },
	{ "--help", { "--help" }, bdquery_usage, Err::none, "", {} },
	{ "--he", { "--he" }, bdquery_usage, Err::none, "", {} },
	{ "--h", { "--h" }, bdquery_usage, Err::none, "", {} },
	{ "-h before a command", { "-h", "con" }, bdquery_usage, Err::none, "", {} },
	{ "device line then usage on -h", { "-i", "hci0", "-h" }, dev_line_hci0 + bdquery_usage, Err::none, "", {} },
	{ "-h stops before -i", { "-h", "-i", "hci0" }, bdquery_usage, Err::none, "", {} },
	{ "-i with no command", { "-i", "hci0" }, dev_line_hci0 + bdquery_usage, Err::none, "", {} },
	{ "-i takes con as device", { "-i", "con" }, "Using device: con\n" + bdquery_usage, Err::none, "", {} },
	{ "unknown option", { "-x", "con" }, bdquery_usage, Err::diagnostic, "", {} },
	{ "unknown long option", { "--verbose", "con" }, bdquery_usage, Err::diagnostic, "", {} },
	{ "-i as last word", { "-i" }, bdquery_usage, Err::diagnostic, "", {} },
	{ "--device as last word", { "--device" }, bdquery_usage, Err::diagnostic, "", {} },
	{ "--help with argument", { "--help=yes", "con" }, bdquery_usage, Err::diagnostic, "", {} },
	{ "device line before bad option", { "-i", "hci1", "-x" }, dev_line_hci1 + bdquery_usage, Err::diagnostic, "", {} },

	// Choosing the device.
	{ "default device", { "con" }, con_request("default"), Err::none, "", { con_call("default") } },
	{ "-i hci1", { "-i", "hci1", "con" }, dev_line_hci1 + con_request("hci1"), Err::none, "", { con_call("hci1") } },
	{ "-ihci1", { "-ihci1", "con" }, dev_line_hci1 + con_request("hci1"), Err::none, "", { con_call("hci1") } },
	{ "--device hci1", { "--device", "hci1", "con" }, dev_line_hci1 + con_request("hci1"), Err::none, "", { con_call("hci1") } },
	{ "--device is hci1", { "--device=hci1", "con" }, dev_line_hci1 + con_request("hci1"), Err::none, "", { con_call("hci1") } },
	{ "--dev hci1", { "--dev", "hci1", "con" }, dev_line_hci1 + con_request("hci1"), Err::none, "", { con_call("hci1") } },
	{ "--devices is no option", { "--devices", "hci1", "con" }, bdquery_usage, Err::diagnostic, "", {} },
	{ "last -i counts", { "-i", "hci0", "-i", "hci1", "con" }, dev_line_hci0 + dev_line_hci1 + con_request("hci1"), Err::none, "", { con_call("hci1") } },
	{ "-i -h takes -h as device", { "-i", "-h", "con" }, "Using device: -h\n", Err::exact,
	  "bdquery: invalid device name (use ASCII letters, digits and underscores)\n", {} },
	{ "seven characters taken whole", { "-i", "abcdefg", "con" }, "Using device: abcdefg\n" + con_request("abcdefg"), Err::none, "", { con_call("abcdefg") } },
	{ "eight characters refused", { "-i", "abcdefgh", "con" }, "", Err::exact,
	  "bdquery: device name longer than 7 characters\n", {} },
	{ "long name refused after earlier device line", { "-i", "hci0", "--device=hci0123456789", "con" }, dev_line_hci0, Err::exact,
	  "bdquery: device name longer than 7 characters\n", {} },
	{ "options after the command are words", { "con", "-i", "hci1" }, con_request("default"), Err::none, "", { con_call("default") } },
	{ "-- ends the options", { "--", "con" }, con_request("default"), Err::none, "", { con_call("default") } },

	// Choosing the command by its first three characters.
	{ "nam", { "nam", addr }, name_request("default", addr) + "name: Some device\n", Err::none, "", { name_call("default", addr) } },
	{ "namexyz", { "-i", "hci0", "namexyz", addr }, dev_line_hci0 + name_request("hci0", addr) + "name: Jabra Elite 85h\n", Err::none, "", { name_call("hci0", addr) } },
	{ "connections", { "connections" }, con_request("default"), Err::none, "", { con_call("default") } },
	{ "foo", { "foo" }, "", Err::none, "", {} },
	{ "co", { "co" }, "", Err::none, "", {} },
	{ "na", { "na", addr }, "", Err::none, "", {} },
	{ "NAME", { "NAME", addr }, "", Err::none, "", {} },
	{ "Con", { "-i", "hci0", "Con" }, dev_line_hci0, Err::none, "", {} },
	{ "empty command word", { "" }, "", Err::none, "", {} },

	// The name command.
	{ "name on hci0", { "-i", "hci0", "name", addr }, dev_line_hci0 + name_request("hci0", addr) + "name: Jabra Elite 85h\n", Err::none, "", { name_call("hci0", addr) } },
	{ "words after the address", { "-i", "hci0", "name", addr, "more", "words" }, dev_line_hci0 + name_request("hci0", addr) + "name: Jabra Elite 85h\n", Err::none, "", { name_call("hci0", addr) } },
	{ "address sent as typed", { "name", "not an address" }, name_request("default", "not an address") + "name: Some device\n", Err::none, "", { name_call("default", "not an address") } },
	{ "-h as address", { "name", "-h" }, name_request("default", "-h") + "name: Some device\n", Err::none, "", { name_call("default", "-h") } },
	{ "empty name", { "name", "00:00:00:00:00:00" }, name_request("default", "00:00:00:00:00:00") + "name: \n", Err::none, "", { name_call("default", "00:00:00:00:00:00") } },
	{ "daemon error", { "name", "AA:BB:CC:DD:EE:FF" },
	  name_request("default", "AA:BB:CC:DD:EE:FF") + "[DBUS] reply error:(org.bluez.Error.Failed,Page timeout)\n", Err::none, "", { name_call("default", "AA:BB:CC:DD:EE:FF") } },
	{ "extra reply arguments", { "name", "33:33:33:33:33:33" }, name_request("default", "33:33:33:33:33:33") + "name: Speaker\n", Err::none, "", { name_call("default", "33:33:33:33:33:33") } },
	{ "INT32 instead of a name", { "name", "11:11:11:11:11:11" }, name_request("default", "11:11:11:11:11:11"), Err::exact,
	  "bdquery: name: unexpected reply signature \"i\" (expected \"s\")\n", { name_call("default", "11:11:11:11:11:11") } },
	{ "reply without arguments", { "name", "22:22:22:22:22:22" }, name_request("default", "22:22:22:22:22:22"), Err::exact,
	  "bdquery: name: unexpected reply signature \"\" (expected \"s\")\n", { name_call("default", "22:22:22:22:22:22") } },
	{ "array instead of a name", { "name", "44:44:44:44:44:44" }, name_request("default", "44:44:44:44:44:44"), Err::exact,
	  "bdquery: name: unexpected reply signature \"as\" (expected \"s\")\n", { name_call("default", "44:44:44:44:44:44") } },
	{ "missing address", { "name" }, "", Err::exact, "bdquery: name: missing <bdaddr>\n", {} },
	{ "address not UTF-8", { "name", "\xff\xfe" }, "", Err::exact, "bdquery: name: <bdaddr> is not valid UTF-8\n", {} },
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of Case; failures
// then show the label rather than raw bytes.
void PrintTo(const Case &c, std::ostream *os)
{
	*os << c.label;
}

// BusTest supplies bus, and WithParamInterface supplies the row through GetParam().
class CommandLine : public BusTest, public ::testing::WithParamInterface<Case> {};

TEST_P(CommandLine, OutputAndCalls)
{
	const Case &c = GetParam();
	// Started even for rows that expect no call: an empty list proves something only if a daemon
	// was there to be called.
	bus.start_daemon(fixture);
	RunResult r = bus.bdquery(c.args);
	// Adds the whole run to any failure reported below.
	SCOPED_TRACE(testing::Message() << r);

	// These checks are EXPECT and not ASSERT, so one run reports a wrong status, stream and call
	// list together.
	EXPECT_TRUE(exited(r, c.status));
	switch (c.err_kind) {
	case Err::none:
		EXPECT_EQ(r.err, "");
		break;
	case Err::exact:
		EXPECT_EQ(r.err, c.err);
		break;
	case Err::diagnostic:
		expect_diagnostic(r.err, bdquery_path());
		break;
	}
	EXPECT_EQ(r.out, c.out);
	EXPECT_EQ(bus.calls(), c.calls);
}

// GoogleTest allows only letters, digits and underscores here and wants each name once. Labels
// must therefore differ in more than punctuation: "--device=hci1" would become the same name as
// "--device hci1".
std::string case_name(const testing::TestParamInfo<Case> &info)
{
	std::string name;
	// The cast matters because isalnum is undefined for negative values, which a plain char may
	// have.
	for (const char *p = info.param.label; *p; p++)
		name += isalnum((unsigned char)*p) ? *p : '_';
	return name;
}

// The label ends the full test name, as in Bdquery/CommandLine.OutputAndCalls/default_device,
// which can be used as a filter.
INSTANTIATE_TEST_SUITE_P(Bdquery, CommandLine, testing::ValuesIn(cases), case_name);

// Invalid object paths make libdbus abort, so they must never reach it.
TEST_F(BusTest, DeviceNamesThatMakeNoObjectPathAreRefused)
{
	bus.start_daemon(fixture);
	// Each has at most seven bytes, so the length check cannot refuse it first. The empty name
	// would leave an empty path element; the others hold a character that a path element may not
	// have.
	for (std::string dev : { "hci-0", "", "a b", "hci.0", "hci:0", "h\xc3\xa9" }) {
		// Both commands build a path from the device, so both need the check; con ignores the
		// address after it.
		for (std::string cmd : { "con", "name" }) {
			RunResult r = bus.bdquery({ "-i", dev, cmd, addr });
			SCOPED_TRACE("device '" + dev + "' " + cmd);
			SCOPED_TRACE(testing::Message() << r);
			EXPECT_TRUE(exited(r));
			EXPECT_EQ(r.out, "Using device: " + dev + "\n");
			EXPECT_EQ(r.err, "bdquery: invalid device name (use ASCII letters, digits and underscores)\n");
		}
	}
	// Checked once for all twelve runs: not one of them may have sent a call.
	EXPECT_EQ(bus.calls(), std::vector<std::string>{});
}

TEST_F(BusTest, UnknownDeviceGivesTheDaemonsErrorLine)
{
	// The shared fixture has * lines that also answer for devices it does not name, such as hci1.
	// This one knows hci0 only, so hci9 stays unknown.
	bus.start_daemon("hci0 RemoteName * reply s \"Headset\"\n");
	RunResult r = bus.bdquery({ "-i", "hci9", "name", addr });
	SCOPED_TRACE(testing::Message() << r);
	// An error reply counts as an answer: it goes to standard output, standard error stays empty
	// and the exit is normal.
	EXPECT_EQ(r.out, "Using device: hci9\n" + name_request("hci9", addr) +
				 "[DBUS] reply error:(org.freedesktop.DBus.Error.UnknownObject,"
				 "No device at object path /org/bluez/Manager/hci9/Controller)\n");
	EXPECT_EQ(r.err, "");
	EXPECT_TRUE(exited(r));
	// The daemon records the call although it answers with an error, which shows that the refusal
	// came from there and not from bdquery.
	EXPECT_EQ(bus.calls(), std::vector<std::string>{ name_call("hci9", addr) });
}

TEST_F(BusTest, DaemonNotOnTheBusGivesTheLibraryErrorLine)
{
	// No daemon is started, so nothing owns org.bluez and the bus itself sends the error. It is
	// printed in the same form as one from the daemon.
	RunResult r = bus.bdquery({ "-i", "hci0", "name", addr });
	SCOPED_TRACE(testing::Message() << r);
	EXPECT_EQ(r.out, dev_line_hci0 + name_request("hci0", addr) +
				 "[DBUS] reply error:(org.freedesktop.DBus.Error.ServiceUnknown,"
				 "The name org.bluez was not provided by any .service files)\n");
	EXPECT_EQ(r.err, "");
	EXPECT_TRUE(exited(r));
}

}  // namespace
