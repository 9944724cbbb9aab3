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

const std::string record_at_bounds =
	"\t< SCO 00:11:22:33:44:55 handle 65535 state 65535 lm PERIPHERAL ACCEPT ENCRYPT TRUSTED RELIABLE SECURE \n";

struct Case {
	const char *label;
	std::string fixture;
	std::vector<std::string> args;
	std::string piped;     // standard output into a pipe
	std::string terminal;  // standard output on a terminal
};

// Two records of direction bytes 2 and 255.
const std::string outgoing_lines = "\t< ACL 00:11:22:33:44:55 handle 1 state 1 lm PERIPHERAL \n"
				   "\t< ACL 00:11:22:33:44:56 handle 2 state 1 lm PERIPHERAL \n";

const std::vector<Case> cases = {
	{ "name", "* RemoteName * reply s " + hostile_quoted + "\n", { "name", addr },
	  name_request("default", addr) + "name: " + hostile + "\n",
	  name_request("default", addr) + "name: " + hostile_shown + "\n" },
	{ "record_addresses",
	  "* Connections * reply a(qsyyqu) [ ( 11 " + hostile_quoted + " 1 1 1 0x8000 ) ( 12 \"\\x1b[A\\x1b[2K\" 0 0 2 0 ) ]\n",
	  { "con" },
	  con_request("default") + "\t< ACL " + hostile + " handle 11 state 1 lm PERIPHERAL ACCEPT \n" +
		  "\t> SCO \x1b[A\x1b[2K handle 12 state 2 lm PERIPHERAL \n",
	  con_request("default") + "\t< ACL " + hostile_shown + " handle 11 state 1 lm PERIPHERAL ACCEPT \n" +
		  "\t> SCO ?[A?[2K handle 12 state 2 lm PERIPHERAL \n" },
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
	{ "record_address_bounds", "* Connections * reply a(qsyyqu) [ ( 11 " + bounds_quoted + " 1 1 1 0x8000 ) ]\n",
	  { "con" },
	  con_request("default") + "\t< ACL " + bounds + " handle 11 state 1 lm PERIPHERAL ACCEPT \n",
	  con_request("default") + "\t< ACL " + bounds_shown + " handle 11 state 1 lm PERIPHERAL ACCEPT \n" },
	{ "error_message_bounds", "* RemoteName * error org.bluez.Error.Failed " + bounds_quoted + "\n",
	  { "name", addr },
	  name_request("default", addr) + "[DBUS] reply error:(org.bluez.Error.Failed," + bounds + ")\n",
	  name_request("default", addr) + "[DBUS] reply error:(org.bluez.Error.Failed," + bounds_shown + ")\n" },
	// The fields of a record line at their bounds, on a terminal too: type 2
	// (SCO, as every type but 1), handle and state 65535, and a link-mode
	// text longer than the Bluetooth library's buffer.
	{ "record_fields_at_bounds", "* Connections * reply a(qsyyqu) [ ( 65535 \"00:11:22:33:44:55\" 2 1 65535 0x803c ) ]\n",
	  { "con" }, con_request("default") + record_at_bounds, con_request("default") + record_at_bounds },
	// The request line shows what the user typed, on a terminal too.
	{ "typed_address", "* RemoteName * reply s \"Headset\"\n", { "name", "00:11\x1b[1m" },
	  name_request("default", "00:11\x1b[1m") + "name: Headset\n",
	  name_request("default", "00:11\x1b[1m") + "name: Headset\n" },
	// Any direction byte but 0 is outgoing, on a terminal too.
	{ "direction_byte_not_0_or_1",
	  "* Connections * reply a(qsyyqu) [ ( 1 \"00:11:22:33:44:55\" 1 2 1 0 ) ( 2 \"00:11:22:33:44:56\" 1 255 1 0 ) ]\n",
	  { "con" }, con_request("default") + outgoing_lines, con_request("default") + outgoing_lines },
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
