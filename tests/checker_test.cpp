// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright 2026 The bdquery developers
// The checker the suite runs under really reports faults: a probe with one
// deliberate fault of each kind, run the way every tool is run (through
// TOOL_WRAPPER), must fail with the checker's report; with no checker the
// faults pass silently, which is why the checker passes are needed.

#include "harness.h"

#include <string>
#include <vector>

namespace {

enum class Checker { none, valgrind, sanitizers };

Checker current()
{
	if (!tool_wrapper().empty())
		return Checker::valgrind;
#ifdef TOOLS_SANITIZED
	return Checker::sanitizers;
#else
	return Checker::none;
#endif
}

struct Fault {
	const char *mode;
	bool valgrind;    // reported by valgrind memcheck
	bool sanitizers;  // reported by the address or undefined-behaviour sanitizer
};

const Fault faults[] = {
	{ "none", false, false },
	{ "leak", true, true },
	{ "overflow", true, true },
	{ "use-after-free", true, true },
	{ "shift", false, true },
};

TEST(Checker, ReportsEachFaultKind)
{
	Checker checker = current();
	if (checker == Checker::valgrind) {
		// The wrapper must name a program that runs at all.
		RunResult v = run(tool_wrapper()[0], { "--version" });
		ASSERT_EQ(v.status, 0) << "TOOL_WRAPPER does not run:\n" << v;
	}
	const std::string valgrind_report = R"(==[0-9]+== )";
	const std::string sanitizer_report = R"(ERROR: (Address|Leak)Sanitizer|runtime error:)";
	for (const Fault &f : faults) {
		SCOPED_TRACE(f.mode);
		RunOptions options;
		options.wrapper = tool_wrapper();
		RunResult r = run(CHECKER_PROBE_PATH, { f.mode }, options);
		EXPECT_EQ(r.signal, 0) << r;
		bool caught = (checker == Checker::valgrind && f.valgrind) ||
			      (checker == Checker::sanitizers && f.sanitizers);
		if (!caught) {
			EXPECT_EQ(r.status, 0) << r;
			EXPECT_EQ(r.err, "") << r;
			continue;
		}
		EXPECT_NE(r.status, 0) << r;
		EXPECT_TRUE(re_search(r.err, checker == Checker::valgrind ? valgrind_report : sanitizer_report))
			<< r;
	}
}

}  // namespace
