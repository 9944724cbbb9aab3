// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright 2026 The bdquery developers
// bdquery on the distribution's own system bus: dbus-daemon --system with
// the distribution's configuration on its default socket, the shipped
// org.bluez policy where hcid-sim(1) tells root to put it, the simulated
// daemon as root, and bdquery as an unprivileged user with no
// DBUS_SYSTEM_BUS_ADDRESS.
//
// All of it runs in a private mount namespace, with tmpfs over /run and the
// policy directories, so the machine's own bus and policies stay untouched,
// and in a private PID namespace, so that every process started there ends
// with it, also when the test fails halfway. It needs root.

#include "bdquery_lines.h"
#include "harness.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <stdexcept>

namespace {

const uid_t nobody = 65534;
const char default_socket[] = "/run/dbus/system_bus_socket";
// Inside the namespace's /run, where every user can run it.
const char tool_copy[] = "/run/bdquery";

struct Query {
	uid_t uid;
	std::vector<std::string> args;
};

struct Session {
	std::vector<RunResult> results;  // one per query
	std::vector<std::string> calls;  // what reached the simulated daemon
};

[[noreturn]] void fail_errno(const std::string &what)
{
	fail(what + ": " + strerror(errno));
}

// The words of the lines of hcid-sim(1)'s literal displays that start with
// the first word given.
std::vector<std::vector<std::string>> manual_commands(const std::string &first)
{
	std::vector<std::vector<std::string>> commands;
	bool literal = false;
	for (std::string line : split_lines(read_file(HCID_SIM_MANUAL))) {
		if (line.rfind(".Bd -literal", 0) == 0)
			literal = true;
		else if (line.rfind(".Ed", 0) == 0)
			literal = false;
		if (!literal)
			continue;
		for (size_t at; (at = line.find("\\&")) != std::string::npos;)
			line.erase(at, 2);
		std::istringstream in(line);
		std::vector<std::string> words;
		for (std::string word; in >> word;)
			words.push_back(word);
		if (!words.empty() && words[0] == first)
			commands.push_back(words);
	}
	return commands;
}

// Where hcid-sim(1) tells root to install the policy: the directory of its
// "# cp" line, which copies the policy from where the package installs it
// (installed_files, under /usr), and which its "rm" removes it from.
std::string manual_policy_path()
{
	std::string installed;
	for (const std::string &line : split_lines(read_file(INSTALLED_FILES))) {
		std::istringstream in(line);
		std::string component, path;
		if (in >> component >> path && component == "sim" && path.size() > 15 &&
		    path.compare(path.size() - 15, 15, "/org.bluez.conf") == 0)
			installed = "/usr/" + path;
	}
	std::string policy, removed;
	for (const auto &words : manual_commands("#")) {
		if (words.size() == 4 && words[1] == "cp" && words[2] == installed && words[3].back() == '/')
			policy = words[3] + "org.bluez.conf";
		for (size_t i = 1; i + 1 < words.size(); i++)
			if (words[i] == "rm" && words[i + 1].find("org.bluez.conf") != std::string::npos)
				removed = words[i + 1];
	}
	if (policy.empty())
		fail("hcid-sim(1) shows no \"# cp " + installed + " DIR/\"");
	if (removed != policy)
		fail("hcid-sim(1) installs the policy as " + policy + " and removes " + removed);
	return policy;
}

// The namespace's own /proc, /run and policy directories; nothing is mounted
// until the mounts are private, so nothing reaches the machine's. The
// policy goes where hcid-sim(1) says.
void private_system_bus_dirs(const std::string &policy)
{
	const std::string policy_path = manual_policy_path();
	const std::string policy_dir = policy_path.substr(0, policy_path.rfind('/'));
	if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) < 0)
		fail_errno("making the mounts private");
	// The bus reads its peers' details from /proc, by their pid here.
	if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) < 0)
		fail_errno("mounting /proc");
	if (mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") < 0)
		fail_errno("mounting /run");
	if (mount("tmpfs", policy_dir.c_str(), "tmpfs", 0, "mode=0755") < 0)
		fail_errno("mounting " + policy_dir + " (is dbus-system-bus-common installed?)");
	// Policies of other packages, a Bluetooth stack's among them, are hidden.
	struct stat st;
	if (policy_dir != "/usr/share/dbus-1/system.d" && stat("/usr/share/dbus-1/system.d", &st) == 0 &&
	    mount("tmpfs", "/usr/share/dbus-1/system.d", "tmpfs", 0, "mode=0755") < 0)
		fail_errno("mounting /usr/share/dbus-1/system.d");
	if (mkdir("/run/dbus", 0755) < 0)
		fail_errno("mkdir /run/dbus");
	write_file(policy_path, policy);
	// The build tree may lie where the unprivileged user cannot go.
	std::filesystem::copy_file(bdquery_path(), tool_copy);
	if (chmod(tool_copy, 0755) < 0)
		fail_errno("chmod");
}

// Runs in the namespace as its first process: the bus, the daemon, the
// queries. Results and the daemon's calls go into files in dir.
void session(const std::string &dir, const std::string &policy, const std::string &fixture,
	     const std::vector<Query> &queries)
{
	private_system_bus_dirs(policy);
	unsetenv("DBUS_SYSTEM_BUS_ADDRESS");

	BusSetup system_bus;
	system_bus.system = true;
	{
		PrivateBus bus(system_bus);
		if (bus.address().rfind(std::string("unix:path=") + default_socket, 0) != 0)
			fail("dbus-daemon --system did not listen on " + std::string(default_socket) + ": " +
			     bus.address() + read_file(bus.dir() + "/bus.log"));
		bus.start_daemon(fixture);
		for (size_t i = 0; i < queries.size(); i++) {
			RunOptions options;
			options.env["DBUS_SYSTEM_BUS_ADDRESS"] = std::nullopt;
			if (queries[i].uid != 0) {
				std::string id = std::to_string(queries[i].uid);
				options.wrapper = { "setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups" };
			}
			options.wrapper = tool_wrapper(options.wrapper);
			write_result(dir + "/query" + std::to_string(i), run(tool_copy, queries[i].args, options));
		}
		write_file(dir + "/calls", read_file(bus.dir() + "/calls"));
	}
	// A bus or daemon that could not be stopped fails the test, which
	// runs in the parent: here it would go unseen.
	if (::testing::Test::HasFailure())
		fail("the system bus or the simulated daemon could not be stopped");
}

// Forks a keeper that enters new mount and PID namespaces and forks the
// session into them. Each dies with its parent; when the session (PID 1
// there) ends, the kernel kills whatever it left.
Session on_system_bus(const std::string &policy, const std::string &fixture, const std::vector<Query> &queries)
{
	TempDir temp("bdquery-sysbus");
	const std::string &dir = temp.path();

	pid_t test = getpid();
	pid_t keeper = fork();
	if (keeper < 0)
		fail_errno("fork");
	if (keeper == 0) {
		prctl(PR_SET_PDEATHSIG, SIGKILL);
		if (getppid() != test)
			_exit(1);
		if (unshare(CLONE_NEWNS | CLONE_NEWPID) < 0) {
			write_file(dir + "/failure", std::string("unshare: ") + strerror(errno));
			_exit(1);
		}
		pid_t first = fork();
		if (first == 0) {
			prctl(PR_SET_PDEATHSIG, SIGKILL);
			try {
				session(dir, policy, fixture, queries);
			} catch (const std::exception &e) {
				write_file(dir + "/failure", e.what());
				_exit(1);
			}
			_exit(0);
		}
		int wstatus = 0;
		if (first < 0 || waitpid(first, &wstatus, 0) < 0)
			_exit(1);
		_exit(WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 1);
	}

	int wstatus = wait_within(keeper, 120000).first;

	Session s;
	std::string failure = read_file(dir + "/failure");
	bool ok = failure.empty() && WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0;
	if (ok) {
		for (size_t i = 0; i < queries.size(); i++)
			s.results.push_back(read_result(dir + "/query" + std::to_string(i)));
		s.calls = split_lines(read_file(dir + "/calls"));
	}
	if (!ok)
		fail("system bus session failed: " + (failure.empty() ? "no reason given" : failure));
	return s;
}

// The shipped policy without its rule for every user.
std::string root_only(const std::string &policy)
{
	const std::string open = "<policy context=\"default\">";
	size_t start = policy.find(open);
	size_t end = policy.find("</policy>", start);
	if (start == std::string::npos || end == std::string::npos)
		fail("no rule for every user in the shipped policy");
	std::string cut = policy;
	cut.erase(start, end + strlen("</policy>") - start);
	return cut;
}

// The demo's daemon: a name it knows, and its connections.
const std::string addr = "00:1A:7D:DA:71:13";
const std::string fixture = read_file(DEMO_FIXTURE);
const std::string name_out = device_line("hci0") + name_request("hci0", addr) + "name: Living Room Speaker\n";
const std::string con_out = read_file(DEMO_CON_OUTPUT);

const char why_root[] = "mount and PID namespaces, the bus as messagebus, a query as nobody";

const std::vector<Query> queries = {
	{ nobody, { "-i", "hci0", "name", addr } },
	{ nobody, { "-i", "hci0", "con" } },
	{ 0, { "-i", "hci0", "name", addr } },
};

TEST(SystemBus, EveryUserMayCallTheDaemon)
{
	SKIP_UNLESS_PRIVATE_MOUNTS(why_root);
	Session s = on_system_bus(read_file(SHIPPED_POLICY), fixture, queries);
	ASSERT_EQ(s.results.size(), queries.size());
	for (size_t i = 0; i < queries.size(); i++) {
		const RunResult &r = s.results[i];
		SCOPED_TRACE(testing::Message() << "query " << i << ": " << r);
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(r.out, queries[i].args[2] == "con" ? con_out : name_out);
	}
	EXPECT_EQ(s.calls.size(), 3u);
}

TEST(SystemBus, WithoutTheRuleForEveryUserTheBusDeniesTheCall)
{
	SKIP_UNLESS_PRIVATE_MOUNTS(why_root);
	Session s = on_system_bus(root_only(read_file(SHIPPED_POLICY)), fixture, queries);
	ASSERT_EQ(s.results.size(), queries.size());
	// The bus's own refusal, naming the call and the unprivileged sender.
	const std::string denied(R"re(\[DBUS\] reply error:\(org\.freedesktop\.DBus\.Error\.AccessDenied,)re"
			  R"re(Rejected send message, [^\n]*\(uid=65534 [^\n]*interface="org\.bluez\.Manager" )re"
			  R"re(member="(RemoteName|Connections)"[^\n]*destination="org\.bluez"[^\n]*\)\n)re");
	for (size_t i = 0; i < 2; i++) {
		const RunResult &r = s.results[i];
		SCOPED_TRACE(testing::Message() << "query " << i << ": " << r);
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.err, "");
		std::string request = device_line("hci0") + (i == 0 ? name_request("hci0", addr) : con_request("hci0"));
		ASSERT_EQ(r.out.rfind(request, 0), 0u);
		EXPECT_TRUE(re_match(r.out.substr(request.size()), denied)) << r.out.substr(request.size());
	}
	// Root may still call it; the denied calls never reached the daemon.
	EXPECT_EQ(s.results[2].out, name_out) << s.results[2];
	EXPECT_EQ(s.calls, std::vector<std::string>{ name_call("hci0", addr) });
}

}  // namespace
