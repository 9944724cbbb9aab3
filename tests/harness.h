// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright 2026 The bdquery developers
// Test harness: runs the real programs as processes, against a real
// dbus-daemon on a private socket with the simulated Bluetooth daemon on it.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

struct RunResult {
	std::string out;
	std::string err;
	int status = -1;  // exit status, or -1 when ended by a signal
	int signal = 0;   // the signal that ended it, 0 when it exited
	bool timed_out = false;
};

// A readable summary of a run for assertion messages.
std::ostream &operator<<(std::ostream &os, const RunResult &r);

struct RunOptions {
	// Variables set (a value) or removed (nullopt) in the child's environment.
	// POSIXLY_CORRECT and LD_PRELOAD are always removed, and LC_ALL and
	// LANG are C, unless set here.
	std::map<std::string, std::optional<std::string>> env;
	std::string input;          // written to the child's standard input
	int timeout_ms = 120000;    // the child and its process group are killed after this: room
	                            // for an emulated run with CI's other lanes on the same cores
	std::string stdout_path;    // when set, standard output goes to this file
	bool close_stdout = false;  // start the child with standard output closed
	bool close_stderr = false;  // start the child with standard error closed
	std::vector<std::string> wrapper;  // e.g. valgrind and its options
};

// Runs program with args (argv[0] is program) and collects both streams.
RunResult run(const std::string &program, const std::vector<std::string> &args,
	      const RunOptions &options = {});

// Runs program as run() does, but with standard output on a pseudo-terminal
// in raw mode, so that out holds exactly the bytes written to the terminal.
RunResult run_on_terminal(const std::string &program, const std::vector<std::string> &args,
			  RunOptions options = {});

// A helper process (a bus, the simulated daemon) with standard output on a
// pipe, handed back in out_fd, and standard error appended to the file log;
// its environment changed as RunOptions::env says.
pid_t spawn_service(std::vector<std::string> argv, const std::string &log, int &out_fd,
		    const std::map<std::string, std::optional<std::string>> &env = {});
// Reads one line from fd within timeout_ms; empty when none came.
std::string read_line(int fd, int timeout_ms);
// Waits for pid for timeout_ms, then kills it with SIGKILL; its wait status
// and whether it had to be killed. A pid <= 0 is refused (a failure).
std::pair<int, bool> wait_within(pid_t pid, int timeout_ms);
// Stops pid with SIGTERM (SIGKILL after 5 s), waits for it and sets it to -1.
void stop_process(pid_t &pid);

// The programs under test: those that BDQUERY_PROGRAM, BUSEAR_PROGRAM and
// HCID_SIM_PROGRAM name (installed ones, say), else the ones the build made.
std::string bdquery_path();
std::string busear_path();
std::string hcid_sim_path();

// A wrapper for every run of a tool under test, taken from the environment
// variable TOOL_WRAPPER (words separated by blanks), so that the whole suite
// can run under valgrind; after the words of before, a command of the test's
// own (a shell line, say) that runs the tool.
std::vector<std::string> tool_wrapper(std::vector<std::string> before = {});

// valgrind memcheck with the CI valgrind pass's checks (tests/valgrind-memcheck),
// as a RunOptions wrapper: a report, a definitely lost block among them,
// ends the run with status 99 and its text lands on stderr. Cases that use it are registered
// only where VALGRIND_RUNS_TOOLS is defined: valgrind is installed, runs
// programs of this machine, and the tools are neither cross-compiled,
// sanitized nor fully static (tests/CMakeLists.txt decides).
std::vector<std::string> valgrind_wrapper();

// How a private bus listens: a D-Bus listen address (empty: a Unix socket
// in the bus's directory) and the dbus-daemon configuration; or, with
// system set, neither: the distribution's system bus (dbus-daemon --system)
// on its default socket, where the programs find it with
// DBUS_SYSTEM_BUS_ADDRESS unset, as they are started then. Only in a mount
// namespace of the test's own, with /run a tmpfs of its own.
struct BusSetup {
	std::string listen;
	std::string config = PRIVATE_BUS_CONF;
	bool system = false;
};

// A new directory, NAME-XXXXXX under TMPDIR (else /tmp), of this user only.
std::string make_temp_dir(const std::string &name);

// A directory from make_temp_dir, removed with all it holds when it goes out
// of scope: on every way out of a test, a failure or an exception among them.
// A forked child that holds one must end with _exit, so that only the
// parent removes it.
class TempDir {
public:
	explicit TempDir(const std::string &name) : path_(make_temp_dir(name)) {}
	~TempDir();
	TempDir(const TempDir &) = delete;
	TempDir &operator=(const TempDir &) = delete;

	const std::string &path() const { return path_; }

private:
	std::string path_;
};

// A private bus in a temporary directory; everything it started is stopped
// when it goes out of scope, also when a test fails. The directory (with
// bus.log, sim.log and calls) is removed then, unless the test failed or
// BDQUERY_TEST_KEEP is set: then it stays and its path goes to stderr.
class PrivateBus {
public:
	explicit PrivateBus(const BusSetup &setup = {});
	~PrivateBus();
	PrivateBus(const PrivateBus &) = delete;
	PrivateBus &operator=(const PrivateBus &) = delete;

	const std::string &address() const { return address_; }
	const std::string &dir() const { return dir_; }
	std::string socket_path() const { return dir_ + "/bus"; }

	// Starts the simulated daemon with this fixture text and waits until
	// it owns its name. Fails the test loudly when it cannot.
	void start_daemon(const std::string &fixture);
	void stop_daemon();
	// Waits for the simulated daemon to end by itself; its exit status.
	int wait_daemon();
	// Kills the dbus-daemon itself.
	void kill_bus();

	// The calls the simulated daemon received, one line each:
	// path, interface, member, signature, arguments, separated by tabs.
	std::vector<std::string> calls() const;

	// Runs bdquery on this bus.
	RunResult bdquery(const std::vector<std::string> &args, RunOptions options = {}) const;

private:
	// DBUS_SYSTEM_BUS_ADDRESS for a program on this bus (unset on the
	// system bus).
	std::optional<std::string> address_variable() const;

	std::string dir_;
	std::string address_;
	bool system_;
	pid_t bus_pid_ = -1;
	pid_t daemon_pid_ = -1;
};

// Fixture for tests that need a bus: one private bus per test.
class BusTest : public ::testing::Test {
protected:
	PrivateBus bus;
};

// Ends the harness call, or a test's own setup, with a std::runtime_error
// that says what went wrong.
[[noreturn]] void fail(const std::string &what);

// Whether a text matches an ECMAScript regular expression whole
// (re_match) or somewhere (re_search). groups, when given, gets the text of
// the match and of each subexpression. std::regex stays in harness.cpp: in
// each test program it would add seconds to the build.
bool re_match(const std::string &text, const std::string &pattern, std::vector<std::string> *groups = nullptr);
bool re_search(const std::string &text, const std::string &pattern, std::vector<std::string> *groups = nullptr);

// A whole file's bytes (empty when it cannot be read), and writing one.
std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &text);

// A run's result in the files PREFIX.out, PREFIX.err and PREFIX.status, for
// handing it from a child process (in a namespace of its own) to the test.
void write_result(const std::string &prefix, const RunResult &r);
RunResult read_result(const std::string &prefix);

// Skips the test with a one-line reason when the suite runs as a plain
// user, as in a package build; as root the test runs.
#define SKIP_UNLESS_ROOT(why)     \
	if (geteuid() == 0) {     \
	} else                    \
		GTEST_SKIP() << "needs root: " << why

// Why a case that needs root and a mount namespace of its own, its mounts
// private, cannot have one here: "needs root: WHY" as a plain user; as root
// "needs WHY, but STEP failed: ERRNO'S TEXT" when the system refuses a step
// (no CAP_SYS_ADMIN in a container; / not a mount point in a plain chroot,
// as a package builder makes one); empty when it can. The system is probed
// once per process, in a child, so that the caller's mounts stay as they
// are. Any other failure on the way is a harness failure (fail()).
std::string private_mounts_skip_reason(const std::string &why);

// Skips the test with that reason where it is not empty.
#define SKIP_UNLESS_PRIVATE_MOUNTS(why)                                                 \
	if (std::string no_private_mounts_ = private_mounts_skip_reason(why);           \
	    no_private_mounts_.empty()) {                                               \
	} else                                                                          \
		GTEST_SKIP() << no_private_mounts_

// Splits text into lines without their newlines.
std::vector<std::string> split_lines(const std::string &text);

// Whether the run ended by itself with this exit status: not killed at
// its time-out, not ended by a signal. For EXPECT_TRUE or ASSERT_TRUE;
// the failure shows the run, its streams cut to their first 300 bytes.
::testing::AssertionResult exited(const RunResult &r, int status = 0);

// err is the C library's diagnostic for a bad option: one line, the
// program's name, a colon and the library's own words.
void expect_diagnostic(const std::string &err, const std::string &program);
