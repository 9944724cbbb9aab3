// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright 2026 The bdquery developers
// Text that a remote device or the daemon chose, printed by bdquery on a
// real pseudo-terminal: no control byte (C0, DEL) or C1 control reaches the
// terminal, each is shown as '?'. Through a pipe the same replies come out
// byte for byte as received; every other field of a record line is the
// same on both. And on a terminal the lines before a call are shown while
// a slow daemon keeps the answer.

#include "bdquery_lines.h"
#include "harness.h"
#include "record_lines.h"

#include <signal.h>

#include <string>
#include <vector>

namespace {

// CSI clear screen, BEL, tab, DEL, an OSC title sequence, C1 CSI (U+009B)
// and the ends of the C1 range, then U+00A0 and U+00E9, which are text.
const std::string hostile = "Head\x1b[2Jset\x07\tX\x7f\x1b]0;owned\x07\xc2\x9b[31m\xc2\x80\xc2\x9f\xc2\xa0\xc3\xa9";
const std::string hostile_shown = "Head?[2Jset??X??]0;owned??[31m??\xc2\xa0\xc3\xa9";
// The same in fixture syntax.
const std::string hostile_quoted =
	"\"Head\\x1b[2Jset\\x07\\tX\\x7f\\x1b]0;owned\\x07\\xc2\\x9b[31m\\xc2\\x80\\xc2\\x9f\\xc2\\xa0\\xc3\\xa9\"";

// Ordinary text with blanks, then the bytes on each side of every bound:
// 0x1F/0x20, 0x7E/0x7F and U+009F/U+00A0.
const std::string bounds = "Living Room Speaker \x1f|\x20|\x7e|\x7f|\xc2\x9f|\xc2\xa0";
const std::string bounds_shown = "Living Room Speaker ?| |~|?|?|\xc2\xa0";
const std::string bounds_quoted = "\"Living Room Speaker \\x1f| |~|\\x7f|\\xc2\\x9f|\\xc2\\xa0\"";

const std::string addr = "00:11:22:33:44:55";

// A Connections rule with these records; a record with this address (in
// fixture syntax), and its line with the address shown as given.
std::string con_rule(const std::vector<std::string> &records)
{
	return "* Connections * " + connections_reply(records) + "\n";
}

std::string address(const std::string &quoted)
{
	return record_text({ { "address", quoted, "" } });
}

std::string line_showing(const std::string &quoted, const std::string &shown)
{
	return record_line_of({ { "address", quoted, shown } });
}

const std::string escapes_quoted = "\"\\x1b[A\\x1b[2K\"";

// The fields of a record line at their bounds: type 2 (SCO, as every type
// but 1), out 255 (outgoing, as every value but 0), handle and state
// 65535, and a link-mode text longer than the Bluetooth library's buffer.
const std::vector<FieldShown> fields_at_bounds = {
	{ "handle", "65535", "65535" }, { "type", "2", "SCO" },     { "out", "255", "<" },
	{ "state", "65535", "65535" },  { "link_mode", "0x803c", "PERIPHERAL ACCEPT ENCRYPT TRUSTED RELIABLE SECURE " },
};

// Two outgoing records whose direction byte is neither 0 nor 1.
const std::vector<FieldShown> out_2 = { { "out", "2", "<" } };
const std::vector<FieldShown> out_255 = { { "out", "255", "<" } };

struct Case {
	const char *label;
	std::string fixture;
	std::vector<std::string> args;
	std::string piped;     // standard output into a pipe
	std::string terminal;  // standard output on a terminal
};

const std::vector<Case> cases = {
	{ "name", "* RemoteName * reply s " + hostile_quoted + "\n", { "name", addr },
	  name_request("default", addr) + "name: " + hostile + "\n",
	  name_request("default", addr) + "name: " + hostile_shown + "\n" },
	{ "record_addresses", con_rule({ address(hostile_quoted), address(escapes_quoted) }), { "con" },
	  con_request("default") + line_showing(hostile_quoted, hostile) + line_showing(escapes_quoted, "\x1b[A\x1b[2K"),
	  con_request("default") + line_showing(hostile_quoted, hostile_shown) + line_showing(escapes_quoted, "?[A?[2K") },
	{ "error_message_of_name", "* RemoteName * error org.bluez.Error.Failed " + hostile_quoted + "\n",
	  { "name", addr },
	  name_request("default", addr) + "[DBUS] reply error:(org.bluez.Error.Failed," + hostile + ")\n",
	  name_request("default", addr) + "[DBUS] reply error:(org.bluez.Error.Failed," + hostile_shown + ")\n" },
	{ "error_message_of_con", "* Connections * error org.bluez.Error.Failed " + hostile_quoted + "\n",
	  { "con" },
	  con_request("default") + "[DBUS] reply error:(org.bluez.Error.Failed," + hostile + ")\n",
	  con_request("default") + "[DBUS] reply error:(org.bluez.Error.Failed," + hostile_shown + ")\n" },
	{ "name_bounds", "* RemoteName * reply s " + bounds_quoted + "\n", { "name", addr },
	  name_request("default", addr) + "name: " + bounds + "\n",
	  name_request("default", addr) + "name: " + bounds_shown + "\n" },
	{ "record_address_bounds", con_rule({ address(bounds_quoted) }), { "con" },
	  con_request("default") + line_showing(bounds_quoted, bounds),
	  con_request("default") + line_showing(bounds_quoted, bounds_shown) },
	{ "error_message_bounds", "* RemoteName * error org.bluez.Error.Failed " + bounds_quoted + "\n",
	  { "name", addr },
	  name_request("default", addr) + "[DBUS] reply error:(org.bluez.Error.Failed," + bounds + ")\n",
	  name_request("default", addr) + "[DBUS] reply error:(org.bluez.Error.Failed," + bounds_shown + ")\n" },
	// The fields of a record line at their bounds, on a terminal too.
	{ "record_fields_at_bounds", con_rule({ record_text(fields_at_bounds) }), { "con" },
	  con_request("default") + record_line_of(fields_at_bounds),
	  con_request("default") + record_line_of(fields_at_bounds) },
	// Any direction byte but 0 is outgoing, on a terminal too.
	{ "direction_byte_not_0_or_1", con_rule({ record_text(out_2), record_text(out_255) }), { "con" },
	  con_request("default") + record_line_of(out_2) + record_line_of(out_255),
	  con_request("default") + record_line_of(out_2) + record_line_of(out_255) },
	// The request line shows what the user typed, on a terminal too.
	{ "typed_address", "* RemoteName * reply s \"Headset\"\n", { "name", "00:11\x1b[1m" },
	  name_request("default", "00:11\x1b[1m") + "name: Headset\n",
	  name_request("default", "00:11\x1b[1m") + "name: Headset\n" },
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.label; }

class ReplyText : public BusTest, public ::testing::WithParamInterface<Case> {};

TEST_P(ReplyText, ControlsShownAsQuestionMarksOnlyOnATerminal)
{
	const Case &c = GetParam();
	bus.start_daemon(c.fixture);

	RunResult piped = bus.bdquery(c.args);
	SCOPED_TRACE(testing::Message() << "piped: " << piped);
	EXPECT_TRUE(exited(piped));
	EXPECT_EQ(piped.err, "");
	EXPECT_EQ(piped.out, c.piped);

	RunOptions options;
	options.env["DBUS_SYSTEM_BUS_ADDRESS"] = bus.address();
	options.wrapper = tool_wrapper();
	RunResult shown = run_on_terminal(bdquery_path(), c.args, options);
	SCOPED_TRACE(testing::Message() << "on the terminal: " << shown);
	EXPECT_TRUE(exited(shown));
	EXPECT_EQ(shown.err, "");
	EXPECT_EQ(shown.out, c.terminal);
}

INSTANTIATE_TEST_SUITE_P(Terminal, ReplyText, testing::ValuesIn(cases),
			 [](const testing::TestParamInfo<Case> &info) { return std::string(info.param.label); });

// ---- A slow daemon ----

// On a terminal the lines before the call are on the screen while the call
// waits, and stay there when the user ends the wait: bash runs the tool,
// waits (10 s at most) until the daemon has the call, and ends the tool with
// SIGTERM; the tool's status goes into a file.
const char *const end_during_wait = R"(
calls=$1 status=$2; shift 2
"$@" &
until [ -s "$calls" ]; do
	((SECONDS < 10)) || { echo "the call did not reach the daemon within 10 s" >&2; break; }
	sleep 0.01
done
kill -TERM $!
wait $!
echo $? >"$status"
)";

struct PendingCase {
	const char *label;
	std::vector<std::string> args;
	std::string shown;
};

const std::vector<PendingCase> pending_cases = {
	{ "name", { "-i", "hci0", "name", addr }, device_line("hci0") + name_request("hci0", addr) },
	{ "con", { "-i", "hci0", "con" }, device_line("hci0") + con_request("hci0") },
};

void PrintTo(const PendingCase &c, std::ostream *os) { *os << c.label; }

class PendingCall : public BusTest, public ::testing::WithParamInterface<PendingCase> {};

TEST_P(PendingCall, LinesShownBeforeTheAnswer)
{
	const PendingCase &c = GetParam();
	bus.start_daemon("* * * delay 600000 reply s \"Never\"\n");
	std::string status_file = bus.dir() + "/status";
	RunOptions options;
	options.env["DBUS_SYSTEM_BUS_ADDRESS"] = bus.address();
	options.wrapper =
		tool_wrapper({ "bash", "-c", end_during_wait, "end_during_wait", bus.dir() + "/calls", status_file });
	options.timeout_ms = 60000;
	RunResult shown = run_on_terminal(bdquery_path(), c.args, options);
	SCOPED_TRACE(testing::Message() << "on the terminal: " << shown);
	EXPECT_FALSE(shown.timed_out);
	EXPECT_EQ(read_file(status_file), std::to_string(128 + SIGTERM) + "\n")
		<< "the tool ended before the signal, or not by it";
	EXPECT_EQ(shown.out, c.shown);
	EXPECT_EQ(bus.calls().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Terminal, PendingCall, testing::ValuesIn(pending_cases),
			 [](const testing::TestParamInfo<PendingCase> &info) { return std::string(info.param.label); });

}  // namespace
