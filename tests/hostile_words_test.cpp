// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright 2026 The bdquery developers
// Hostile command-line words for bdquery (busear's stand in its own
// table): empty words, words of 100 000 bytes, bytes that are not UTF-8,
// control characters, printf directives, and device names at and around
// the 7-character limit and the object-path rules. It may not end by a
// signal, and no call may reach the daemon unless the words make a valid
// one.

#include "bdquery_lines.h"
#include "harness.h"

#include <string>
#include <vector>

namespace {

std::string big(size_t n, char c = 'x') { return std::string(n, c); }

const std::string fixture =
	"* RemoteName * reply s \"Some device\"\n"
	"* Connections * records 0\n";

std::string name_lines(const std::string &dev, const std::string &addr)
{
	return name_request(dev, addr) + "name: Some device\n";
}

const std::string too_long = "bdquery: device name longer than 7 characters\n";
const std::string bad_device = "bdquery: invalid device name (use ASCII letters, digits and underscores)\n";
const std::string bad_utf8 = "bdquery: name: <bdaddr> is not valid UTF-8\n";

// The C library's diagnostic for a bad option: one line, its own words.
const std::string diagnostic = "<diagnostic>";

struct Case {
	const char *label;
	std::vector<std::string> args;
	std::string out;   // exact
	std::string err;   // exact, or `diagnostic`
	std::vector<std::string> calls;
};

const std::string addr = "00:11:22:33:44:55";
const std::string long_addr = big(100000, 'A');
const std::string seven_bytes_not_ascii = "h\xc3\xa9\xc3\xa9\xc3\xa9";  // 4 characters, 7 bytes

const std::vector<Case> bdquery_cases = {
	// Empty words.
	{ "empty_address", { "name", "" }, name_lines("default", ""), "", { name_call("default", "") } },
	{ "empty_word_as_command", { "", "con" }, "", "", {} },
	{ "empty_device_then_name", { "-i", "", "name", addr }, device_line(""), bad_device, {} },
	// Words of 100 000 bytes.
	{ "long_device", { "-i", big(100000), "con" }, "", too_long, {} },
	{ "long_device_attached", { "-i" + big(100000), "con" }, "", too_long, {} },
	{ "long_device_long_option", { "--device=" + big(100000), "con" }, "", too_long, {} },
	{ "long_address", { "name", long_addr }, name_lines("default", long_addr), "", { name_call("default", long_addr) } },
	{ "long_command_word_con", { "con" + big(99997) }, con_request("default"), "", { con_call("default") } },
	{ "long_command_word_name", { "nam" + big(99997), addr }, name_lines("default", addr), "", { name_call("default", addr) } },
	{ "long_unknown_word", { big(100000, 'z') }, "", "", {} },
	{ "long_unknown_option", { "--" + big(99998), "con" }, bdquery_usage, diagnostic, {} },
	{ "long_bad_address_last_byte", { "name", big(99999) + "\xff" }, "", bad_utf8, {} },
	// Bytes that are not UTF-8.
	{ "address_lone_lead_byte", { "name", "\xc3" }, "", bad_utf8, {} },
	{ "address_overlong_slash", { "name", "\xc0\xaf" }, "", bad_utf8, {} },
	{ "address_surrogate", { "name", "\xed\xa0\x80" }, "", bad_utf8, {} },
	{ "address_past_unicode", { "name", "\xf4\x90\x80\x80" }, "", bad_utf8, {} },
	{ "address_ff", { "name", "00:11:22\xff" }, "", bad_utf8, {} },
	{ "device_ff", { "-i", "\xff", "con" }, device_line("\xff"), bad_device, {} },
	{ "device_seven_bytes_not_ascii", { "-i", seven_bytes_not_ascii, "con" }, device_line(seven_bytes_not_ascii),
	  bad_device, {} },
	{ "device_eight_bytes_four_characters", { "-i", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", "con" }, "", too_long, {} },
	{ "command_word_ff", { "\xff\xfe\xfd" }, "", "", {} },
	{ "option_ff", { "-\xff", "con" }, bdquery_usage, diagnostic, {} },
	// Control characters and printf directives.
	{ "address_control_bytes", { "name", "\x01\x1b[2J\x7f" }, name_lines("default", "\x01\x1b[2J\x7f"), "",
	  { name_call("default", "\\x01\\x1b[2J\\x7f") } },
	{ "address_newline_tab", { "name", "a\nb\tc" }, name_lines("default", "a\nb\tc"), "",
	  { name_call("default", "a\\nb\\tc") } },
	{ "address_directives", { "name", "%s%n%x%99999d" }, name_lines("default", "%s%n%x%99999d"), "",
	  { name_call("default", "%s%n%x%99999d") } },
	{ "device_newline", { "-i", "hci\n0", "con" }, device_line("hci\n0"), bad_device, {} },
	{ "device_tab", { "-i", "hci\t0", "con" }, device_line("hci\t0"), bad_device, {} },
	{ "device_escape", { "-i", "\x1b[31m", "con" }, device_line("\x1b[31m"), bad_device, {} },
	{ "device_directives", { "-i", "%s%n", "con" }, device_line("%s%n"), bad_device, {} },
	{ "command_word_control", { "con\n\x01" }, con_request("default"), "", { con_call("default") } },
	// Device names at and around 7 characters, and the path rules.
	{ "device_six", { "-i", "hci_00", "con" }, device_line("hci_00") + con_request("hci_00"), "", { con_call("hci_00") } },
	{ "device_seven", { "-i", "hci_000", "con" }, device_line("hci_000") + con_request("hci_000"), "",
	  { con_call("hci_000") } },
	{ "device_seven_digits", { "-i", "0123456", "con" }, device_line("0123456") + con_request("0123456"), "",
	  { con_call("0123456") } },
	{ "device_seven_underscores", { "-i", "_______", "con" }, device_line("_______") + con_request("_______"), "",
	  { con_call("_______") } },
	{ "device_eight", { "-i", "hci_0000", "con" }, "", too_long, {} },
	{ "device_seven_hyphen", { "-i", "hci-000", "con" }, device_line("hci-000"), bad_device, {} },
	{ "device_seven_blank_at_end", { "-i", "hci000 ", "con" }, device_line("hci000 "), bad_device, {} },
	{ "device_slash", { "-i", "/", "con" }, device_line("/"), bad_device, {} },
	{ "device_leading_slash", { "-i", "/hci0", "con" }, device_line("/hci0"), bad_device, {} },
	{ "device_trailing_slash", { "-i", "hci0/", "con" }, device_line("hci0/"), bad_device, {} },
	{ "device_double_slash", { "-i", "a//b", "con" }, device_line("a//b"), bad_device, {} },
	{ "device_dot_dot", { "-i", "..", "con" }, device_line(".."), bad_device, {} },
	// A slash inside would make a valid path one level deeper, to an
	// object that is not a device.
	{ "device_inner_slash", { "-i", "a/b", "con" }, device_line("a/b"), bad_device, {} },
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.label; }

void expect_err(const std::string &err, const std::string &want)
{
	if (want == diagnostic)
		expect_diagnostic(err, bdquery_path());
	else
		EXPECT_EQ(err, want);
}

class BdqueryWords : public BusTest, public ::testing::WithParamInterface<Case> {};

TEST_P(BdqueryWords, RefusedOrSentAsTyped)
{
	const Case &c = GetParam();
	bus.start_daemon(fixture);
	RunOptions options;
	options.timeout_ms = 120000;
	RunResult r = bus.bdquery(c.args, options);
	SCOPED_TRACE(testing::Message() << "status " << r.status << ", signal " << r.signal << "\nstdout: "
					<< r.out.substr(0, 300) << "\nstderr: " << r.err.substr(0, 300));

	EXPECT_TRUE(exited(r));
	expect_err(r.err, c.err);
	EXPECT_TRUE(r.out == c.out) << "stdout differs";
	EXPECT_TRUE(bus.calls() == c.calls) << "calls differ; " << bus.calls().size() << " calls";
}

INSTANTIATE_TEST_SUITE_P(Words, BdqueryWords, testing::ValuesIn(bdquery_cases),
			 [](const testing::TestParamInfo<Case> &info) { return std::string(info.param.label); });

}  // namespace
