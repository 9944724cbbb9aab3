// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright 2026 The bdquery developers
// Runs the built busear as a process and checks both output streams and
// the exit status for each kind of command line.

#include "harness.h"

#include <string>
#include <vector>

namespace {

const char kUsage[] =
	"Client used to listen for signals\n"
	"Usage:\n"
	"\tbusear <option>\n"
	"\t--help  -h                          Display all available commands\n"
	"Usage sample:\n";

// Runs busear with the given words; POSIXLY_CORRECT is removed from the
// environment unless posixly_correct asks for it to be set.
RunResult run_busear(const std::vector<std::string> &words, bool posixly_correct)
{
	RunOptions options;
	options.wrapper = tool_wrapper();
	if (posixly_correct)
		options.env["POSIXLY_CORRECT"] = "1";
	return run(busear_path(), words, options);
}

struct Case {
	std::vector<std::string> words;
	bool usage;           // standard output is the usage text, else empty
	bool diagnostic;      // standard error holds the C library's message
	bool posixly_correct = false;
};

std::string describe(const Case &c)
{
	std::string s = "busear";
	for (auto &w : c.words)
		s += " '" + w + "'";
	if (c.posixly_correct)
		s = "POSIXLY_CORRECT=1 " + s;
	return s;
}

const Case kCases[] = {
	// Nothing that is an option: silent.
	{{}, false, false},
	{{"word", "other"}, false, false},
	{{"-"}, false, false},
	{{"--"}, false, false},
	{{"--", "-h"}, false, false},
	// Default scanning passes over words that are not options.
	{{"word", "-h"}, true, false},
	{{"-", "word", "--help"}, true, false},
	// Help, long and abbreviated.
	{{"-h"}, true, false},
	{{"--help"}, true, false},
	{{"--hel"}, true, false},
	{{"--he"}, true, false},
	{{"--h"}, true, false},
	{{"-hd"}, true, false},
	// One dash is a short option, even where a long one would match.
	{{"-help=x"}, true, false},
	{{"-h", "-d"}, true, false},
	// The other letters of the option string.
	{{"-d"}, true, false},
	{{"-c"}, true, false},
	{{"-l"}, true, false},
	{{"-i"}, true, false},
	{{"-p"}, true, false},
	{{"-r", "word"}, true, false},
	{{"-rword"}, true, false},
	{{"-r", "-h"}, true, false},
	// Bad options: the library's diagnostic, then the usage text.
	{{"-r"}, true, true},
	{{"word", "-r"}, true, true},
	{{"-x"}, true, true},
	{{"-xh"}, true, true},
	{{"--bogus"}, true, true},
	{{"--device"}, true, true},
	{{"--help=x"}, true, true},
	// Only the first option is parsed: what follows draws no diagnostic.
	{{"-h", "-x"}, true, false},
	{{"-hx"}, true, false},
	{{"-d", "--bogus"}, true, false},
	{{"-h", "-r"}, true, false},
	// POSIXLY_CORRECT stops the search at the first non-option word.
	{{"word", "-h"}, false, false, true},
	{{"-h", "word"}, true, false, true},
};

TEST(Busear, CommandLineTable)
{
	const std::string prefix = busear_path() + ":";
	for (const Case &c : kCases) {
		SCOPED_TRACE(describe(c));
		RunResult r = run_busear(c.words, c.posixly_correct);
		ASSERT_FALSE(r.timed_out) << r;
		EXPECT_EQ(r.signal, 0) << r;
		EXPECT_EQ(r.status, 0) << r;
		EXPECT_EQ(r.out, c.usage ? std::string(kUsage) : std::string());
		if (c.diagnostic) {
			EXPECT_EQ(r.err.compare(0, prefix.size(), prefix), 0) << r.err;
			EXPECT_GT(r.err.size(), prefix.size()) << r.err;
			EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
		} else {
			EXPECT_EQ(r.err, "");
		}
	}
}

} // namespace
