// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright 2026 The bdquery developers
//
// What the harness leaves behind: a failed test's private bus directory,
// with the bus's and the daemon's logs, stays under TMPDIR and its path is
// printed; a passing test's goes, unless BDQUERY_TEST_KEEP is set. And the
// bus address reaches the programs without being set in the test process.

#include "harness.h"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <set>
#include <stdexcept>

namespace {

struct KeepCase {
	const char *name;
	const char *probe;  // the case of harness_keep_probe that runs
	bool keep_set;      // BDQUERY_TEST_KEEP=1
	int status;         // the probe's exit status
	bool kept;
	std::set<std::string> files;  // what the kept directory holds
};

const std::set<std::string> all_files = { "bus.log", "calls", "fixture", "sim.log" };

const KeepCase keep_cases[] = {
	{ "passed", "PassesOnABus", false, 0, false, {} },
	{ "passed_keep_set", "PassesOnABus", true, 0, true, all_files },
	{ "failed", "FailsOnABus", false, 1, true, all_files },
	{ "harness_call_failed", "HarnessCallFails", false, 1, true, { "bus.log", "fixture", "sim.log" } },
	{ "bus_not_stopped", "BusCannotBeWaitedFor", false, 1, true, { "bus.log" } },
};

void PrintTo(const KeepCase &c, std::ostream *os)
{
	*os << c.name;
}

class Keep : public ::testing::TestWithParam<KeepCase> {};

TEST_P(Keep, FailedTestsKeepTheirBusDirectory)
{
	const KeepCase &c = GetParam();
	std::string tmp = make_temp_dir("harness-test");
	RunOptions options;
	options.env["TMPDIR"] = tmp;
	options.env["BDQUERY_TEST_KEEP"] = c.keep_set ? std::optional<std::string>("1") : std::nullopt;
	RunResult r = run(HARNESS_KEEP_PROBE_PATH, { std::string("--gtest_filter=Probe.") + c.probe }, options);

	std::set<std::string> left;
	for (const auto &entry : std::filesystem::directory_iterator(tmp))
		left.insert(entry.path().string());
	std::smatch printed;
	bool said = std::regex_search(r.err, printed, std::regex("harness: kept (\\S+) \\(bus.log, sim.log, calls\\)\n"));
	std::set<std::string> files;
	// The files kept; the bus's socket is gone or not, as the bus ended.
	if (said)
		for (const auto &entry : std::filesystem::directory_iterator(printed[1].str()))
			if (!entry.is_socket())
				files.insert(entry.path().filename().string());
	std::filesystem::remove_all(tmp);

	EXPECT_EQ(r.status, c.status) << r;
	if (c.kept) {
		ASSERT_TRUE(said) << r;
		EXPECT_EQ(left, std::set<std::string>{ printed[1].str() });
		EXPECT_EQ(printed[1].str().rfind(tmp + "/bdquery-test-", 0), 0u) << printed[1];
		EXPECT_EQ(files, c.files);
	} else {
		EXPECT_FALSE(said) << r;
		EXPECT_TRUE(left.empty()) << *left.begin();
	}
}

INSTANTIATE_TEST_SUITE_P(Harness, Keep, ::testing::ValuesIn(keep_cases),
			 [](const auto &info) { return std::string(info.param.name); });

// As a plain user the reason is root, whatever the system could give: a
// package build's check of its skips wants that word.
TEST(PrivateMounts, APlainUserNeedsRoot)
{
	SKIP_UNLESS_ROOT("a plain user to become");
	int fds[2];
	ASSERT_EQ(pipe(fds), 0);
	pid_t pid = fork();
	ASSERT_GE(pid, 0);
	if (pid == 0) {
		std::string reason = setresgid(65534, 65534, 65534) == 0 && setresuid(65534, 65534, 65534) == 0
					     ? private_mounts_skip_reason("a test of the reason")
					     : "cannot become nobody";
		_exit(write(fds[1], reason.data(), reason.size()) == ssize_t(reason.size()) ? 0 : 1);
	}
	close(fds[1]);
	std::string reason;
	char buf[256];
	for (ssize_t n; (n = read(fds[0], buf, sizeof(buf))) > 0;)
		reason.append(buf, size_t(n));
	close(fds[0]);
	EXPECT_TRUE(WIFEXITED(wait_within(pid, 10000).first));
	EXPECT_EQ(reason, "needs root: a test of the reason");
}

TEST(TempDir, GoesWithWhatItHoldsAlsoOnAnException)
{
	std::string path;
	try {
		TempDir dir("harness-test");
		path = dir.path();
		std::filesystem::create_directories(path + "/sub/dir");
		write_file(path + "/sub/dir/file", "text");
		fail("deliberate");
	} catch (const std::runtime_error &) {
	}
	ASSERT_FALSE(path.empty());
	EXPECT_FALSE(std::filesystem::exists(path)) << path;
}

TEST(HarnessBus, AddressGoesToTheChildrenOnly)
{
	const char *before = getenv("DBUS_SYSTEM_BUS_ADDRESS");
	std::string had = before ? before : "(unset)";
	PrivateBus bus;
	bus.start_daemon("hci0 RemoteName * reply s \"Headset\"\n");
	RunResult r = bus.bdquery({ "-i", "hci0", "name", "00:11:22:33:44:55" });
	const char *after = getenv("DBUS_SYSTEM_BUS_ADDRESS");
	EXPECT_EQ(after ? after : "(unset)", had);
	EXPECT_NE(r.out.find("name: Headset\n"), std::string::npos) << r;
}

}  // namespace
