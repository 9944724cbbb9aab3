// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright 2026 The bdquery developers
// Runs the built busear as a process on a private bus with the simulated
// daemon, and checks both output streams, the exit status and that no
// call reached the daemon for each kind of command line: ordinary ones
// and hostile words (empty, 100 000 bytes, not UTF-8, control characters,
// printf directives).

#include "harness.h"

#include <string>
#include <vector>

namespace {

const std::string usage =
	"Client used to listen for signals\n"
	"Usage:\n"
	"\tbusear <option>\n"
	"\t--help  -h                          Display all available commands\n"
	"Usage sample:\n";

std::string big(size_t n, char c = 'x') { return std::string(n, c); }

struct Case {
	const char *label;
	std::vector<std::string> words;
	bool usage;           // standard output is the usage text, else empty
	bool diagnostic;      // standard error is the C library's one-line message, else empty
	bool posixly_correct = false;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.label; }

const Case cases[] = {
	// Nothing that is an option: silent.
	{ "no_words", {}, false, false },
	{ "words", { "word", "other" }, false, false },
	{ "dash", { "-" }, false, false },
	{ "double_dash", { "--" }, false, false },
	{ "double_dash_then_h", { "--", "-h" }, false, false },
	// Default scanning passes over words that are not options.
	{ "word_then_h", { "word", "-h" }, true, false },
	{ "dash_word_then_help", { "-", "word", "--help" }, true, false },
	// Help, long and abbreviated.
	{ "h", { "-h" }, true, false },
	{ "help", { "--help" }, true, false },
	{ "hel", { "--hel" }, true, false },
	{ "he", { "--he" }, true, false },
	{ "long_h", { "--h" }, true, false },
	{ "hd", { "-hd" }, true, false },
	// One dash is a short option, even where a long one would match.
	{ "help_with_one_dash", { "-help=x" }, true, false },
	{ "h_then_d", { "-h", "-d" }, true, false },
	// The other letters of the option string.
	{ "d", { "-d" }, true, false },
	{ "c", { "-c" }, true, false },
	{ "l", { "-l" }, true, false },
	{ "i", { "-i" }, true, false },
	{ "p", { "-p" }, true, false },
	{ "r_word", { "-r", "word" }, true, false },
	{ "r_attached", { "-rword" }, true, false },
	{ "r_then_h", { "-r", "-h" }, true, false },
	// Bad options: the library's diagnostic, then the usage text.
	{ "r_without_argument", { "-r" }, true, true },
	{ "word_then_r_without_argument", { "word", "-r" }, true, true },
	{ "x", { "-x" }, true, true },
	{ "xh", { "-xh" }, true, true },
	{ "bogus", { "--bogus" }, true, true },
	{ "device", { "--device" }, true, true },
	{ "help_with_argument", { "--help=x" }, true, true },
	// Only the first option is parsed: what follows draws no diagnostic.
	{ "h_then_x", { "-h", "-x" }, true, false },
	{ "hx", { "-hx" }, true, false },
	{ "d_then_bogus", { "-d", "--bogus" }, true, false },
	{ "h_then_r_without_argument", { "-h", "-r" }, true, false },
	// POSIXLY_CORRECT stops the search at the first non-option word.
	{ "posix_word_then_h", { "word", "-h" }, false, false, true },
	{ "posix_h_then_word", { "-h", "word" }, true, false, true },
	// Hostile words: empty.
	{ "empty_word", { "" }, false, false },
	{ "empty_words_then_option", { "", "", "-h" }, true, false },
	// Words of 100 000 bytes.
	{ "long_word", { big(100000) }, false, false },
	{ "long_cluster_of_h", { "-" + big(99999, 'h') }, true, false },
	{ "long_argument_of_r", { "-r" + big(100000) }, true, false },
	{ "long_unknown_option", { "--" + big(99998) }, true, true },
	{ "long_word_then_bad_options", { big(100000), "-h", "--" + big(99998) }, true, false },
	// Bytes that are not UTF-8.
	{ "not_utf8_word", { "\xff\xfe" }, false, false },
	{ "not_utf8_option", { "-\xff" }, true, true },
	{ "not_utf8_long_option", { "--\xc3" }, true, true },
	// Control characters and printf directives.
	{ "control_word", { "\x01\x1b[2J" }, false, false },
	{ "control_option", { "-\x01" }, true, true },
	{ "tab_option", { "-\t" }, true, true },
	{ "directives_word", { "%s%n%x" }, false, false },
	{ "directives_option", { "--%s%n" }, true, true },
};

class Busear : public BusTest, public ::testing::WithParamInterface<Case> {};

// Only its first option decides; it never opens the bus.
TEST_P(Busear, UsageOrNothing)
{
	const Case &c = GetParam();
	bus.start_daemon("* RemoteName * reply s \"Some device\"\n* Connections * records 0\n");
	RunOptions options;
	options.env["DBUS_SYSTEM_BUS_ADDRESS"] = bus.address();
	if (c.posixly_correct)
		options.env["POSIXLY_CORRECT"] = "1";
	options.wrapper = tool_wrapper();
	options.timeout_ms = 120000;
	RunResult r = run(busear_path(), c.words, options);

	EXPECT_TRUE(exited(r));
	EXPECT_EQ(r.out, c.usage ? usage : "");
	if (c.diagnostic)
		expect_diagnostic(r.err, busear_path());
	else
		EXPECT_EQ(r.err, "");
	EXPECT_EQ(bus.calls(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(CommandLine, Busear, testing::ValuesIn(cases),
			 [](const testing::TestParamInfo<Case> &info) { return std::string(info.param.label); });

}  // namespace
