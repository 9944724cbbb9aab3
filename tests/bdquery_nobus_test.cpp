// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright 2026 The bdquery developers
// bdquery with the system bus out of reach: the failure goes to the system
// log, received here on a log socket of the test's own, and a command is
// refused on standard error with the library's reason. The tool runs in a
// private mount namespace whose /dev holds that socket as /dev/log.

#include "bdquery_lines.h"
#include "harness.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace {

struct LoggedRun {
	RunResult result;
	std::vector<std::string> messages;  // datagrams received on /dev/log
};

// Gives this process a /dev of its own: a tmpfs with the usual character
// devices bound back in, and a datagram socket listening as /dev/log.
int private_dev_log()
{
	if (unshare(CLONE_NEWNS) < 0)
		throw std::runtime_error(std::string("unshare(CLONE_NEWNS): ") + strerror(errno));
	if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) < 0)
		throw std::runtime_error(std::string("making / private: ") + strerror(errno));
	int old_dev = open("/dev", O_PATH | O_DIRECTORY | O_CLOEXEC);
	if (old_dev < 0)
		throw std::runtime_error(std::string("opening /dev: ") + strerror(errno));
	try {
		if (mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755") < 0)
			throw std::runtime_error(std::string("mounting /dev: ") + strerror(errno));
		for (const char *name : { "null", "zero", "full", "random", "urandom" }) {
			std::string target = std::string("/dev/") + name;
			std::string source = "/proc/self/fd/" + std::to_string(old_dev) + "/" + name;
			close(open(target.c_str(), O_CREAT | O_WRONLY, 0666));
			if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) < 0)
				throw std::runtime_error("binding " + target + ": " + strerror(errno));
		}
	} catch (...) {
		close(old_dev);
		throw;
	}
	close(old_dev);

	int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	struct sockaddr_un addr = {};
	addr.sun_family = AF_UNIX;
	strcpy(addr.sun_path, "/dev/log");
	if (fd < 0 || bind(fd, (struct sockaddr *)&addr, sizeof(addr)) < 0)
		throw std::runtime_error(std::string("binding /dev/log: ") + strerror(errno));
	return fd;
}

// Runs bdquery with the given bus address in a child that owns a private
// /dev/log; the child hands its findings back through files.
LoggedRun run_logged(const std::string &address, const std::vector<std::string> &args)
{
	TempDir temp("bdquery-log");
	const std::string &dir = temp.path();

	pid_t pid = fork();
	if (pid < 0)
		fail(std::string("fork: ") + strerror(errno));
	if (pid == 0) {
		try {
			int log = private_dev_log();
			RunOptions options;
			options.env["DBUS_SYSTEM_BUS_ADDRESS"] = address;
			options.wrapper = tool_wrapper();
			write_result(dir + "/run", run(bdquery_path(), args, options));
			char buf[4096];
			int n = 0;
			ssize_t len;
			while ((len = recv(log, buf, sizeof(buf), MSG_DONTWAIT)) >= 0)
				write_file(dir + "/msg" + std::to_string(n++), std::string(buf, size_t(len)));
			_exit(0);
		} catch (const std::exception &e) {
			write_file(dir + "/failure", e.what());
			_exit(1);
		}
	}
	// The tool's own run is bounded (RunOptions' 120 s); the child's setup
	// around it takes a moment.
	auto [wstatus, killed] = wait_within(pid, 180000);
	if (killed)
		fail("log capture failed: the child that runs the tool did not end within 180 s");
	std::string failure = read_file(dir + "/failure");
	if (!failure.empty())
		fail("log capture failed: " + failure);
	if (!WIFEXITED(wstatus) || WEXITSTATUS(wstatus) != 0)
		fail("log capture failed: the child that runs the tool ended with wait status " +
		     std::to_string(wstatus));
	LoggedRun run;
	run.result = read_result(dir + "/run");
	for (int n = 0; std::filesystem::exists(dir + "/msg" + std::to_string(n)); n++)
		run.messages.push_back(read_file(dir + "/msg" + std::to_string(n)));
	return run;
}

struct Case {
	const char *label;
	std::vector<std::string> args;
	std::string out;  // the whole of standard output
	bool refused;     // the command is refused on standard error
	int status;
};

const std::vector<Case> cases = {
	{ "usage on -h", { "-h" }, bdquery_usage, false, 0 },
	{ "usage without a command", { "-i", "hci0" }, "Using device: hci0\n" + bdquery_usage, false, 0 },
	{ "quiet end on an unknown word", { "foo" }, "", false, 0 },
	{ "con refused", { "-i", "hci0", "con" }, "Using device: hci0\n", true, 1 },
	{ "name refused", { "name", "00:11:22:33:44:55" }, "", true, 1 },
};

struct Address {
	const char *label;
	std::string (*address)(const std::string &dir);
	// The library's error; SOCKET in the message stands for the socket path.
	std::string error_name;
	std::string error_message;
};

void PrintTo(const Case &c, std::ostream *os)
{
	*os << c.label;
}

void PrintTo(const Address &a, std::ostream *os)
{
	*os << a.label;
}

class NoBus : public ::testing::TestWithParam<std::tuple<Address, Case>> {};

TEST_P(NoBus, FailureIsLoggedAndCommandsAreRefused)
{
	SKIP_UNLESS_PRIVATE_MOUNTS("a private mount namespace with a /dev/log of its own");
	const auto &[where, c] = GetParam();
	TempDir temp("bdquery-nobus");
	const std::string &dir = temp.path();
	std::string address = where.address(dir);
	std::string message = where.error_message;
	size_t pos = message.find("SOCKET");
	if (pos != std::string::npos)
		message.replace(pos, 6, dir + "/bus");

	LoggedRun logged = run_logged(address, c.args);
	const RunResult &r = logged.result;
	SCOPED_TRACE(testing::Message() << "address " << address << "\n" << r);

	EXPECT_TRUE(exited(r, c.status));
	// The reason stands on the same line, as the library gave it.
	EXPECT_EQ(r.err, c.refused ? "bdquery: no connection to the system bus: " + message + "\n" : "");
	EXPECT_EQ(r.out, c.out);

	ASSERT_EQ(logged.messages.size(), 1u);
	const std::string &msg = logged.messages[0];
	// "<PRI>Mmm dd hh:mm:ss IDENT: TEXT": priority error of facility user
	// (3 + 8), the program's name as identity; those are the defaults.
	std::vector<std::string> m;
	ASSERT_TRUE(re_match(msg, R"(<11>[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} ([\s\S]*))", &m)) << msg;
	EXPECT_EQ(m[1], "bdquery: Get BUS error:(" + where.error_name + "," + message + ")\n");
}

const Address addresses[] = {
	{ "no_socket", [](const std::string &dir) { return "unix:path=" + dir + "/bus"; },
	  "org.freedesktop.DBus.Error.FileNotFound", "Failed to connect to socket SOCKET: No such file or directory" },
	{ "socket_nobody_listens",
	  [](const std::string &dir) {
		  // A socket that was bound and then left without a listener.
		  struct sockaddr_un a = {};
		  a.sun_family = AF_UNIX;
		  std::string path = dir + "/bus";
		  if (path.size() >= sizeof(a.sun_path))
			  fail("socket path longer than " + std::to_string(sizeof(a.sun_path) - 1) +
			       " bytes (TMPDIR too long): " + path);
		  memcpy(a.sun_path, path.c_str(), path.size() + 1);
		  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
		  if (fd < 0)
			  fail(std::string("socket: ") + strerror(errno));
		  if (bind(fd, (struct sockaddr *)&a, sizeof(a)) < 0) {
			  int error = errno;
			  close(fd);
			  fail("binding " + path + ": " + strerror(error));
		  }
		  close(fd);
		  return "unix:path=" + path;
	  },
	  "org.freedesktop.DBus.Error.NoServer", "Failed to connect to socket SOCKET: Connection refused" },
	{ "garbage_address", [](const std::string &) { return std::string("no such address"); },
	  "org.freedesktop.DBus.Error.BadAddress", "Address does not contain a colon" },
};

INSTANTIATE_TEST_SUITE_P(
	Bdquery, NoBus, testing::Combine(testing::ValuesIn(addresses), testing::ValuesIn(cases)),
	[](const testing::TestParamInfo<NoBus::ParamType> &info) {
		std::string name = std::string(std::get<0>(info.param).label) + "_";
		for (const char *p = std::get<1>(info.param).label; *p; p++)
			name += isalnum((unsigned char)*p) ? *p : '_';
		return name;
	});

}  // namespace
