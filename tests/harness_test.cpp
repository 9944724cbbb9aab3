// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright 2026 The bdquery developers
//
// What the harness leaves behind: a failed test's private bus directory,
// with the bus's and the daemon's logs, stays under TMPDIR and its path is
// printed; a passing test's goes, unless BDQUERY_TEST_KEEP is set. The
// bus address reaches the programs without being set in the test process.
// And what the caller's environment may hold that changes the programs
// (POSIXLY_CORRECT, a preload, a locale) never reaches them. Its regular
// expressions match as std::regex does.

#include "harness.h"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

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
	std::vector<std::string> printed;
	bool said = re_search(r.err, "harness: kept (\\S+) \\(bus.log, sim.log, calls\\)\n", &printed);
	std::set<std::string> files;
	// The files kept; the bus's socket is gone or not, as the bus ended.
	if (said)
		for (const auto &entry : std::filesystem::directory_iterator(printed[1]))
			if (!entry.is_socket())
				files.insert(entry.path().filename().string());
	std::filesystem::remove_all(tmp);

	EXPECT_EQ(r.status, c.status) << r;
	if (c.kept) {
		ASSERT_TRUE(said) << r;
		EXPECT_EQ(left, std::set<std::string>{ printed[1] });
		EXPECT_EQ(printed[1].rfind(tmp + "/bdquery-test-", 0), 0u) << printed[1];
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

// re_match wants the whole text, re_search a part of it; the groups are
// the match's and its subexpressions', and nothing else.
TEST(Regex, MatchWholeSearchWithinGroupsOfThisMatch)
{
	const struct {
		const char *text, *pattern;
		bool match, search;
	} cases[] = {
		{ "abc", "b", false, true },
		{ "abc", "a.c", true, true },
		{ "abc\n", "abc", false, true },
		{ "abc", "x", false, false },
	};
	for (const auto &c : cases) {
		EXPECT_EQ(re_match(c.text, c.pattern), c.match) << c.text << " " << c.pattern;
		EXPECT_EQ(re_search(c.text, c.pattern), c.search) << c.text << " " << c.pattern;
	}
	std::vector<std::string> groups = { "from before" };
	ASSERT_TRUE(re_match("key=value", "([a-z]+)=([a-z]+)", &groups));
	EXPECT_EQ(groups, (std::vector<std::string>{ "key=value", "key", "value" }));
	ASSERT_TRUE(re_search("say kept /tmp/x now", "kept (\\S+)", &groups));
	EXPECT_EQ(groups, (std::vector<std::string>{ "kept /tmp/x", "/tmp/x" }));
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

// The caller's environment for one case: variables set or removed in the
// test process, put back as they were at the end.
class CallerEnvironment {
public:
	explicit CallerEnvironment(const std::map<std::string, std::optional<std::string>> &changes)
	{
		for (const auto &[name, value] : changes) {
			const char *old = getenv(name.c_str());
			saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
			set(name, value);
		}
	}
	~CallerEnvironment()
	{
		for (const auto &[name, value] : saved_)
			set(name, value);
	}
	CallerEnvironment(const CallerEnvironment &) = delete;
	CallerEnvironment &operator=(const CallerEnvironment &) = delete;

private:
	static void set(const std::string &name, const std::optional<std::string> &value)
	{
		if (value)
			setenv(name.c_str(), value->c_str(), 1);
		else
			unsetenv(name.c_str());
	}
	std::map<std::string, std::optional<std::string>> saved_;
};

// A child's environment as env -0 prints it: each variable with every
// value it has, in order (a name set twice shows both).
std::map<std::string, std::vector<std::string>> parse_env(const std::string &out)
{
	std::map<std::string, std::vector<std::string>> vars;
	size_t start = 0;
	for (size_t end; (end = out.find('\0', start)) != std::string::npos; start = end + 1) {
		std::string entry = out.substr(start, end - start);
		size_t eq = entry.find('=');
		vars[entry.substr(0, eq)].push_back(eq == std::string::npos ? "" : entry.substr(eq + 1));
	}
	return vars;
}

using Vars = std::map<std::string, std::optional<std::string>>;

struct EnvCase {
	const char *name;
	Vars caller;   // the test process's environment
	Vars options;  // RunOptions::env
	Vars child;    // what the child must see: a value, or nullopt for none
};

const char preload[] = "/nonexistent/preload.so";

const EnvCase env_cases[] = {
	{ "plain_caller", { { "LC_ALL", std::nullopt }, { "LANG", std::nullopt } }, {},
	  { { "LC_ALL", "C" }, { "LANG", "C" }, { "POSIXLY_CORRECT", std::nullopt }, { "LD_PRELOAD", std::nullopt } } },
	{ "hostile_caller",
	  { { "POSIXLY_CORRECT", "1" }, { "LD_PRELOAD", preload }, { "LC_ALL", "de_DE.UTF-8" }, { "LANG", "de_DE.UTF-8" } },
	  {},
	  { { "LC_ALL", "C" }, { "LANG", "C" }, { "POSIXLY_CORRECT", std::nullopt }, { "LD_PRELOAD", std::nullopt } } },
	{ "case_sets_them", { { "LC_ALL", "de_DE.UTF-8" }, { "POSIXLY_CORRECT", std::nullopt } },
	  { { "LC_ALL", "C.UTF-8" }, { "POSIXLY_CORRECT", "1" } }, { { "LC_ALL", "C.UTF-8" }, { "POSIXLY_CORRECT", "1" } } },
	{ "case_removes_them", { { "LC_ALL", "de_DE.UTF-8" } }, { { "LC_ALL", std::nullopt }, { "LANG", std::nullopt } },
	  { { "LC_ALL", std::nullopt }, { "LANG", std::nullopt } } },
	{ "others_pass", { { "HARNESS_TEST_WORD", "kept" }, { "HARNESS_TEST_GONE", "x" } },
	  { { "HARNESS_TEST_GONE", std::nullopt }, { "HARNESS_TEST_NEW", "new" } },
	  { { "HARNESS_TEST_WORD", "kept" }, { "HARNESS_TEST_GONE", std::nullopt }, { "HARNESS_TEST_NEW", "new" } } },
};

void PrintTo(const EnvCase &c, std::ostream *os)
{
	*os << c.name;
}

void expect_child_sees(const std::string &env_out, const Vars &want, const std::string &how)
{
	auto got = parse_env(env_out);
	for (const auto &[name, value] : want) {
		auto it = got.find(name);
		if (!value)
			EXPECT_TRUE(it == got.end()) << how << ": " << name << "=" << it->second.front();
		else if (it == got.end())
			ADD_FAILURE() << how << ": " << name << " unset, want " << *value;
		else
			EXPECT_EQ(it->second, std::vector<std::string>{ *value }) << how << ": " << name;
	}
}

class ChildEnvironment : public ::testing::TestWithParam<EnvCase> {};

// Every way the harness starts a program: run (the tools under test),
// run_on_terminal, and spawn_service (the bus and the simulated daemon).
TEST_P(ChildEnvironment, HoldsNothingOfTheCallersThatChangesThePrograms)
{
	const EnvCase &c = GetParam();
	CallerEnvironment caller(c.caller);
	RunOptions options;
	options.env = c.options;

	RunResult r = run("env", { "-0" }, options);
	ASSERT_TRUE(exited(r));
	expect_child_sees(r.out, c.child, "run");

	RunResult t = run_on_terminal("env", { "-0" }, options);
	ASSERT_TRUE(exited(t));
	expect_child_sees(t.out, c.child, "run_on_terminal");

	std::string dir = make_temp_dir("harness-env");
	int fd;
	pid_t pid = spawn_service({ "env", "-0" }, dir + "/log", fd, c.options);
	// The environment fits into the pipe: read once env has ended.
	auto [wstatus, killed] = wait_within(pid, 10000);
	std::string out;
	char buf[4096];
	for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
		out.append(buf, size_t(n));
	close(fd);
	std::filesystem::remove_all(dir);
	ASSERT_FALSE(killed);
	EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
	expect_child_sees(out, c.child, "spawn_service");
}

INSTANTIATE_TEST_SUITE_P(Harness, ChildEnvironment, ::testing::ValuesIn(env_cases),
			 [](const auto &info) { return std::string(info.param.name); });

}  // namespace
