// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright 2026 The bdquery developers
#include "harness.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char **environ;

void fail(const std::string &what)
{
	throw std::runtime_error(what);
}

namespace {

long long now_ms()
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// The test's environment with these changes: a value sets a variable,
// nullopt removes it. Unless set here, POSIXLY_CORRECT and LD_PRELOAD are
// removed and the locale is C, so that neither the shell that started the
// suite, nor a build's preloaded libraries, nor the builder's locale (one
// that is set but not installed makes a shell warn on standard error)
// change what the programs do.
std::vector<std::string> child_environment(std::map<std::string, std::optional<std::string>> changes)
{
	changes.emplace("POSIXLY_CORRECT", std::nullopt);
	changes.emplace("LD_PRELOAD", std::nullopt);
	changes.emplace("LC_ALL", "C");
	changes.emplace("LANG", "C");
	std::vector<std::string> env;
	for (char **e = environ; *e; e++) {
		std::string entry = *e;
		std::string name = entry.substr(0, entry.find('='));
		if (!changes.count(name))
			env.push_back(entry);
	}
	for (const auto &[name, value] : changes)
		if (value)
			env.push_back(name + "=" + *value);
	return env;
}

std::vector<char *> c_strings(std::vector<std::string> &words)
{
	std::vector<char *> ptrs;
	for (auto &w : words)
		ptrs.push_back(w.data());
	ptrs.push_back(nullptr);
	return ptrs;
}

// Waits for pid until deadline_ms (monotonic); kills it with SIGKILL after,
// and with it its whole process group when group is set (pid leads one).
// Returns the wait status and whether it had to be killed.
// A pid <= 0 names a process group or every process (kill(-1) as root), so
// it is refused before anything is waited for or killed.
std::pair<int, bool> wait_until(pid_t pid, long long deadline_ms, bool group = false)
{
	if (pid <= 0)
		fail("no process to wait for (pid " + std::to_string(pid) + ")");
	int wstatus = 0;
	for (;;) {
		pid_t r = waitpid(pid, &wstatus, WNOHANG);
		if (r == pid)
			return { wstatus, false };
		if (r < 0)
			fail(std::string("waitpid: ") + strerror(errno));
		if (now_ms() >= deadline_ms) {
			kill(group ? -pid : pid, SIGKILL);
			waitpid(pid, &wstatus, 0);
			return { wstatus, true };
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(2));
	}
}

}  // namespace

std::pair<int, bool> wait_within(pid_t pid, int timeout_ms)
{
	return wait_until(pid, now_ms() + timeout_ms);
}

void stop_process(pid_t &pid)
{
	if (pid <= 0)
		return;
	kill(pid, SIGTERM);
	wait_until(pid, now_ms() + 5000);
	pid = -1;
}

// Reads one line from fd within timeout_ms; empty when none came.
std::string read_line(int fd, int timeout_ms)
{
	std::string line;
	long long deadline = now_ms() + timeout_ms;
	while (line.empty() || line.back() != '\n') {
		struct pollfd p = { fd, POLLIN, 0 };
		int left = int(deadline - now_ms());
		if (left <= 0 || poll(&p, 1, left) <= 0)
			return "";
		char c;
		if (read(fd, &c, 1) != 1)
			return "";
		line += c;
	}
	line.pop_back();
	return line;
}

pid_t spawn_service(std::vector<std::string> argv, const std::string &log, int &out_fd,
		    const std::map<std::string, std::optional<std::string>> &env)
{
	std::vector<std::string> environment = child_environment(env);
	int fds[2];
	if (pipe2(fds, O_CLOEXEC) < 0)
		fail("pipe failed");
	pid_t pid = fork();
	if (pid < 0)
		fail("fork failed");
	if (pid == 0) {
		// A service that writes without end (a faulty daemon logging its
		// calls) meets SIGXFSZ at 128 MiB a file, ten times the most a case
		// writes, not a full disk.
		const struct rlimit file_size = { rlim_t(128) << 20, rlim_t(128) << 20 };
		setrlimit(RLIMIT_FSIZE, &file_size);
		int logfd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
		int devnull = open("/dev/null", O_RDONLY);
		dup2(devnull, 0);
		dup2(fds[1], 1);
		dup2(logfd, 2);
		std::vector<char *> args = c_strings(argv);
		std::vector<char *> e = c_strings(environment);
		execvpe(args[0], args.data(), e.data());
		dprintf(2, "cannot run %s: %s\n", args[0], strerror(errno));
		_exit(127);
	}
	close(fds[1]);
	out_fd = fds[0];
	return pid;
}

static bool re_matched(bool whole, const std::string &text, const std::string &pattern,
		       std::vector<std::string> *groups)
{
	std::smatch m;
	const std::regex re(pattern);
	bool matched = whole ? std::regex_match(text, m, re) : std::regex_search(text, m, re);
	if (matched && groups) {
		groups->clear();
		for (const auto &group : m)
			groups->push_back(group.str());
	}
	return matched;
}

bool re_match(const std::string &text, const std::string &pattern, std::vector<std::string> *groups)
{
	return re_matched(true, text, pattern, groups);
}

bool re_search(const std::string &text, const std::string &pattern, std::vector<std::string> *groups)
{
	return re_matched(false, text, pattern, groups);
}

std::string read_file(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	std::ostringstream s;
	s << in.rdbuf();
	return s.str();
}

void write_file(const std::string &path, const std::string &text)
{
	std::ofstream out(path, std::ios::binary);
	out << text;
	if (!out.flush())
		fail("cannot write " + path);
}

void write_result(const std::string &prefix, const RunResult &r)
{
	write_file(prefix + ".out", r.out);
	write_file(prefix + ".err", r.err);
	write_file(prefix + ".status", std::to_string(r.status) + " " + std::to_string(r.signal) + " " +
					       std::to_string(r.timed_out));
}

RunResult read_result(const std::string &prefix)
{
	RunResult r;
	r.out = read_file(prefix + ".out");
	r.err = read_file(prefix + ".err");
	std::istringstream(read_file(prefix + ".status")) >> r.status >> r.signal >> r.timed_out;
	return r;
}

std::ostream &operator<<(std::ostream &os, const RunResult &r)
{
	os << "status " << r.status << ", signal " << r.signal << (r.timed_out ? ", timed out" : "")
	   << "\n--- stdout ---\n" << r.out << "\n--- stderr ---\n" << r.err;
	return os;
}

std::vector<std::string> split_lines(const std::string &text)
{
	std::vector<std::string> lines;
	std::istringstream in(text);
	for (std::string line; std::getline(in, line);)
		lines.push_back(line);
	return lines;
}

::testing::AssertionResult exited(const RunResult &r, int status)
{
	if (!r.timed_out && r.signal == 0 && r.status == status)
		return ::testing::AssertionSuccess();
	return ::testing::AssertionFailure()
	       << (r.timed_out ? "timed out, " : "") << "status " << r.status << " (want " << status << "), signal "
	       << r.signal << "\n--- stdout ---\n" << r.out.substr(0, 300) << "\n--- stderr ---\n" << r.err.substr(0, 300);
}

void expect_diagnostic(const std::string &err, const std::string &program)
{
	EXPECT_EQ(err.rfind(program + ":", 0), 0u) << err.substr(0, 200);
	EXPECT_GT(err.size(), program.size() + 2) << err.substr(0, 200);
	EXPECT_EQ(err.find('\n'), err.size() - 1) << "not one line: " << err.substr(0, 200);
}

namespace {

// The pipes between the test and a child it runs: each the pair pipe2()
// made, read end first.
struct ChildPipes {
	int in[2], out[2], err[2];
};

// Starts argv with env as run() describes; the child leads a process group
// of its own, so that a time-out ends whatever it started too (a wrapper's
// shell and its children). The parent's ends of the pipes stay open.
pid_t start_child(std::vector<std::string> argv, std::vector<std::string> env,
		  const RunOptions &options, const ChildPipes &pipes)
{
	pid_t pid = fork();
	if (pid < 0)
		fail("fork failed");
	if (pid == 0) {
		setpgid(0, 0);
		dup2(pipes.in[0], 0);
		if (options.close_stdout)
			close(1);
		else if (!options.stdout_path.empty()) {
			int fd = open(options.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
			dup2(fd, 1);
		} else
			dup2(pipes.out[1], 1);
		if (options.close_stderr)
			close(2);
		else
			dup2(pipes.err[1], 2);
		signal(SIGPIPE, SIG_DFL);
		std::vector<char *> a = c_strings(argv);
		std::vector<char *> e = c_strings(env);
		execvpe(a[0], a.data(), e.data());
		dprintf(2, "cannot run %s: %s\n", a[0], strerror(errno));
		_exit(127);
	}
	setpgid(pid, pid);
	return pid;
}

// Writes input to in_fd and collects out_fd and err_fd into result until
// both are at their end or deadline_ms has passed (result.timed_out);
// closes all three.
void pump(int in_fd, int out_fd, int err_fd, const std::string &input, long long deadline_ms,
	  RunResult &result)
{
	size_t written = 0;
	if (input.empty()) {
		close(in_fd);
		in_fd = -1;
	} else
		fcntl(in_fd, F_SETFL, O_NONBLOCK);
	int open_fds = 2;
	int fds[2] = { out_fd, err_fd };
	std::string *sinks[2] = { &result.out, &result.err };
	while (open_fds > 0 || in_fd >= 0) {
		struct pollfd p[3];
		int n = 0;
		for (int i = 0; i < 2; i++)
			if (fds[i] >= 0)
				p[n++] = { fds[i], POLLIN, 0 };
		if (in_fd >= 0)
			p[n++] = { in_fd, POLLOUT, 0 };
		int left = int(deadline_ms - now_ms());
		if (left <= 0 || poll(p, n, left) <= 0) {
			result.timed_out = true;
			break;
		}
		for (int k = 0; k < n; k++) {
			if (!p[k].revents)
				continue;
			if (p[k].fd == in_fd) {
				ssize_t w = write(in_fd, input.data() + written, input.size() - written);
				if (w > 0)
					written += size_t(w);
				if (w < 0 || written == input.size()) {
					close(in_fd);
					in_fd = -1;
				}
				continue;
			}
			int i = p[k].fd == fds[0] ? 0 : 1;
			char buf[65536];
			ssize_t r = read(fds[i], buf, sizeof(buf));
			if (r > 0)
				sinks[i]->append(buf, size_t(r));
			else {
				close(fds[i]);
				fds[i] = -1;
				open_fds--;
			}
		}
	}
	for (int fd : fds)
		if (fd >= 0)
			close(fd);
	if (in_fd >= 0)
		close(in_fd);
}

// Waits for the child until deadline_ms (at once when the pump timed out),
// killing its process group after, and records how it ended.
void finish(pid_t pid, long long deadline_ms, RunResult &result)
{
	auto [wstatus, killed] = wait_until(pid, result.timed_out ? now_ms() : deadline_ms, true);
	result.timed_out = result.timed_out || killed;
	if (WIFEXITED(wstatus))
		result.status = WEXITSTATUS(wstatus);
	else if (WIFSIGNALED(wstatus))
		result.signal = WTERMSIG(wstatus);
}

}  // namespace

RunResult run(const std::string &program, const std::vector<std::string> &args,
	      const RunOptions &options)
{
	std::vector<std::string> argv = options.wrapper;
	argv.push_back(program);
	argv.insert(argv.end(), args.begin(), args.end());

	ChildPipes pipes;
	if (pipe2(pipes.in, O_CLOEXEC) < 0 || pipe2(pipes.out, O_CLOEXEC) < 0 ||
	    pipe2(pipes.err, O_CLOEXEC) < 0)
		fail("pipe failed");
	long long deadline = now_ms() + options.timeout_ms;
	pid_t pid = start_child(argv, child_environment(options.env), options, pipes);
	close(pipes.in[0]);
	close(pipes.out[1]);
	close(pipes.err[1]);

	RunResult result;
	pump(pipes.in[1], pipes.out[0], pipes.err[0], options.input, deadline, result);
	finish(pid, deadline, result);
	return result;
}

RunResult run_on_terminal(const std::string &program, const std::vector<std::string> &args,
			  RunOptions options)
{
	int master, slave;
	if (openpty(&master, &slave, nullptr, nullptr, nullptr) < 0)
		fail(std::string("openpty: ") + strerror(errno));
	fcntl(master, F_SETFD, FD_CLOEXEC);
	fcntl(slave, F_SETFD, FD_CLOEXEC);
	// Raw: no newline translation or other output processing.
	struct termios mode;
	tcgetattr(slave, &mode);
	cfmakeraw(&mode);
	tcsetattr(slave, TCSANOW, &mode);
	options.stdout_path = ttyname(slave);

	// Read while the program runs, so that a full terminal buffer cannot
	// stall it; the read ends (EIO) once no one holds the terminal open,
	// which must be within 5 s of the program's end.
	std::string screen;
	std::atomic<long long> end_ms{ LLONG_MAX };
	bool held_open = false;
	std::thread reader([&] {
		char buf[4096];
		for (;;) {
			struct pollfd p = { master, POLLIN, 0 };
			int ready = poll(&p, 1, 50);
			if (ready < 0 && errno == EINTR)
				continue;
			if (ready == 0) {
				if (now_ms() >= end_ms) {
					held_open = true;
					return;
				}
				continue;
			}
			ssize_t n = read(master, buf, sizeof(buf));
			if (n <= 0)
				return;
			screen.append(buf, size_t(n));
		}
	});
	RunResult result = run(program, args, options);
	close(slave);
	end_ms = now_ms() + 5000;
	reader.join();
	close(master);
	if (held_open)
		fail("the terminal was still open 5 s after " + program + " ended: a process it started holds it");
	result.out = screen;
	return result;
}

namespace {

// The program named by the environment variable, else the built one.
std::string program(const char *variable, const char *built)
{
	const char *path = getenv(variable);
	return path && *path ? path : built;
}

}  // namespace

std::string bdquery_path() { return program("BDQUERY_PROGRAM", BDQUERY_PATH); }
std::string busear_path() { return program("BUSEAR_PROGRAM", BUSEAR_PATH); }
std::string hcid_sim_path() { return program("HCID_SIM_PROGRAM", HCID_SIM_PATH); }

std::vector<std::string> tool_wrapper(std::vector<std::string> before)
{
	std::vector<std::string> words = std::move(before);
	if (const char *w = getenv("TOOL_WRAPPER")) {
		std::istringstream in(w);
		for (std::string word; in >> word;)
			words.push_back(word);
	}
	return words;
}

std::vector<std::string> valgrind_wrapper()
{
	return { VALGRIND_MEMCHECK };
}

std::string make_temp_dir(const std::string &name)
{
	const char *tmpdir = getenv("TMPDIR");
	std::string path = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/" + name + "-XXXXXX";
	if (!mkdtemp(path.data()))
		fail("mkdtemp " + path + ": " + strerror(errno));
	return path;
}

// The bus's address without its family key. A TCP bus names the family it
// listens on (family=ipv4), and a client that asks for one family resolves
// the host with AI_ADDRCONFIG, which finds none where only loopback is up
// (a build without a network); without the key any family the host has
// will do.
static std::string without_family(const std::string &address)
{
	std::string kept;
	std::istringstream in(address);
	for (std::string part; std::getline(in, part, ',');) {
		if (part.rfind("family=", 0) == 0)
			continue;
		kept += (kept.empty() ? "" : ",") + part;
	}
	return kept;
}

TempDir::~TempDir()
{
	std::error_code ec;
	std::filesystem::remove_all(path_, ec);
}

namespace {

// Tries, in a child, what a case in a mount namespace of its own does first:
// unshare the mounts and make them all private, so that nothing it mounts
// reaches the system's. The step that failed and its errno, or empty.
std::string probe_private_mounts()
{
	int fds[2];
	if (pipe2(fds, O_CLOEXEC) < 0)
		fail(std::string("pipe: ") + strerror(errno));
	pid_t pid = fork();
	if (pid < 0) {
		int error = errno;
		close(fds[0]);
		close(fds[1]);
		fail(std::string("fork: ") + strerror(error));
	}
	if (pid == 0) {
		std::string why;
		if (unshare(CLONE_NEWNS) < 0)
			why = std::string("unshare(CLONE_NEWNS) failed: ") + strerror(errno);
		else if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) < 0) {
			why = std::string("making / private failed: ") + strerror(errno);
			// With these flags the kernel refuses only a path that is
			// not the root of a mount.
			if (errno == EINVAL)
				why += " (/ is not a mount point, as in a plain chroot)";
		}
		why += "\n";
		_exit(write(fds[1], why.data(), why.size()) == ssize_t(why.size()) ? 0 : 1);
	}
	close(fds[1]);
	std::string line = read_line(fds[0], 10000);
	close(fds[0]);
	auto [wstatus, killed] = wait_within(pid, 10000);
	if (killed || !WIFEXITED(wstatus) || WEXITSTATUS(wstatus) != 0)
		fail("the probe for a private mount namespace did not report");
	return line;
}

}  // namespace

std::string private_mounts_skip_reason(const std::string &why)
{
	if (geteuid() != 0)
		return "needs root: " + why;
	static const std::string refused = probe_private_mounts();
	return refused.empty() ? "" : "needs " + why + ", but " + refused;
}

PrivateBus::PrivateBus(const BusSetup &setup) : dir_(make_temp_dir("bdquery-test")), system_(setup.system)
{
	std::vector<std::string> argv = { "dbus-daemon", "--nofork", "--print-address=1" };
	if (setup.system) {
		argv.push_back("--system");
		argv.push_back("--nopidfile");
	} else {
		argv.push_back("--config-file=" + setup.config);
		argv.push_back("--address=" + (setup.listen.empty() ? "unix:path=" + socket_path() : setup.listen));
	}
	int fd;
	bus_pid_ = spawn_service(argv, dir_ + "/bus.log", fd);
	address_ = without_family(read_line(fd, 10000));
	close(fd);
	if (address_.empty()) {
		stop_process(bus_pid_);
		fail("dbus-daemon did not start: " + read_file(dir_ + "/bus.log"));
	}
}

PrivateBus::~PrivateBus()
{
	// A destructor that threw would end the whole test program; a bus or
	// daemon that cannot be stopped fails the test instead.
	try {
		stop_daemon();
		stop_process(bus_pid_);
	} catch (const std::exception &e) {
		ADD_FAILURE() << "harness: stopping the bus of " << dir_ << ": " << e.what();
	}
	// A failed test keeps its directory, as does every test when
	// BDQUERY_TEST_KEEP is set; a harness call that failed is still
	// unwinding here, before the test is marked failed.
	const char *keep = getenv("BDQUERY_TEST_KEEP");
	if (::testing::Test::HasFailure() || std::uncaught_exceptions() > 0 || (keep && *keep)) {
		fprintf(stderr, "harness: kept %s (bus.log, sim.log, calls)\n", dir_.c_str());
		return;
	}
	std::error_code ec;
	std::filesystem::remove_all(dir_, ec);
}

void PrivateBus::start_daemon(const std::string &fixture)
{
	stop_daemon();
	write_file(dir_ + "/fixture", fixture);
	int fd;
	daemon_pid_ = spawn_service({ hcid_sim_path(), "--calls", dir_ + "/calls", dir_ + "/fixture" },
				    dir_ + "/sim.log", fd, { { "DBUS_SYSTEM_BUS_ADDRESS", address_variable() } });
	std::string line = read_line(fd, 10000);
	close(fd);
	if (line != "ready") {
		stop_daemon();
		fail("hcid-sim did not become ready: " + read_file(dir_ + "/sim.log"));
	}
}

void PrivateBus::stop_daemon()
{
	stop_process(daemon_pid_);
}

int PrivateBus::wait_daemon()
{
	auto [wstatus, killed] = wait_until(daemon_pid_, now_ms() + 10000);
	daemon_pid_ = -1;
	if (killed || !WIFEXITED(wstatus))
		return -1;
	return WEXITSTATUS(wstatus);
}

void PrivateBus::kill_bus()
{
	if (bus_pid_ > 0) {
		kill(bus_pid_, SIGKILL);
		wait_until(bus_pid_, now_ms() + 5000);
		bus_pid_ = -1;
	}
}

std::optional<std::string> PrivateBus::address_variable() const
{
	if (system_)
		return std::nullopt;
	return address_;
}

std::vector<std::string> PrivateBus::calls() const
{
	return split_lines(read_file(dir_ + "/calls"));
}

RunResult PrivateBus::bdquery(const std::vector<std::string> &args, RunOptions options) const
{
	options.env.emplace("DBUS_SYSTEM_BUS_ADDRESS", address_variable());
	if (options.wrapper.empty())
		options.wrapper = tool_wrapper();
	return run(bdquery_path(), args, options);
}
