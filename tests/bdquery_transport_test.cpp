// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright 2026 The bdquery developers
// bdquery on buses that are not a Unix socket in the file system: TCP with
// cookie authentication, where the D-Bus library finds the user's home
// directory for the keyring (from HOME, or from the user database when HOME
// is unset), and an abstract Unix socket. Each must answer exactly as a bus
// on a Unix socket does. The TCP bus listens on the loopback address as a
// number: a build chroot may have no /etc/hosts to name it.

#include "bdquery_lines.h"
#include "harness.h"

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The demo's daemon: a name, a name it answers with an error, and the
// connections.
const std::string fixture = read_file(DEMO_FIXTURE);
const std::string known = "70:BF:92:1C:4A:E2";
const std::vector<std::string> questions[] = {
	{ "-i", "hci0", "name", known },
	{ "name", "5C:F3:70:8B:12:44" },
	{ "-i", "hci0", "con" },
};

// A temporary home directory, HOME of this process (and so of the bus, the
// simulated daemon and bdquery) while it lives; the real home is not written.
class TempHome {
public:
	TempHome()
	{
		path_ = make_temp_dir("bdquery-home");
		if (const char *old = getenv("HOME"))
			old_ = old;
		setenv("HOME", path_.c_str(), 1);
	}
	~TempHome()
	{
		if (old_)
			setenv("HOME", old_->c_str(), 1);
		else
			unsetenv("HOME");
		std::error_code ec;
		std::filesystem::remove_all(path_, ec);
	}
	TempHome(const TempHome &) = delete;
	TempHome &operator=(const TempHome &) = delete;

	const std::string &path() const { return path_; }
	std::string keyring() const { return path_ + "/.dbus-keyrings/org_freedesktop_general"; }

private:
	std::string path_;
	std::optional<std::string> old_;
};

// The host name that only the test's own hosts file knows.
const std::string bus_host = "bdquery-bus";

// A wrapper that runs a command with HOME unset, in a private mount
// namespace whose /etc has an /etc/passwd with one entry, this user at home
// in home, and an /etc/hosts with one, bus_host at 127.0.0.1: an overlay on
// the real /etc, so that neither file needs to exist there.
std::vector<std::string> home_from_user_database(const TempHome &home)
{
	const struct passwd *pw = getpwuid(getuid());
	if (!pw)
		throw std::runtime_error("this user is not in the user database");
	std::string passwd = home.path() + "/passwd", hosts = home.path() + "/hosts";
	write_file(passwd, std::string(pw->pw_name) + ":x:" + std::to_string(pw->pw_uid) + ":" +
				   std::to_string(pw->pw_gid) + "::" + home.path() + ":/bin/sh\n");
	write_file(hosts, "127.0.0.1 " + bus_host + "\n");
	std::string layer = home.path() + "/etc";
	std::filesystem::create_directory(layer);
	return tool_wrapper({ "env", "-u", "HOME", "unshare", "--mount", "sh", "-c",
			      "set -e; mount -w -t tmpfs tmpfs \"$0\"; mkdir \"$0/upper\" \"$0/work\";"
			      " cp \"$1\" \"$2\" \"$0/upper\";"
			      " mount -t overlay overlay -o \"lowerdir=/etc,upperdir=$0/upper,workdir=$0/work\" /etc;"
			      " shift 2; exec \"$@\"",
			      layer, passwd, hosts });
}

// Asks every question on bus, at address when one is given; the results in
// order.
std::vector<RunResult> ask(const PrivateBus &bus, const std::vector<std::string> &wrapper = {},
			   const std::string &address = {})
{
	std::vector<RunResult> results;
	for (const auto &args : questions) {
		RunOptions options;
		options.wrapper = wrapper;
		if (!address.empty())
			options.env.emplace("DBUS_SYSTEM_BUS_ADDRESS", address);
		results.push_back(bus.bdquery(args, options));
	}
	return results;
}

void expect_same(const std::vector<RunResult> &got, const std::vector<RunResult> &want)
{
	ASSERT_EQ(got.size(), want.size());
	for (size_t i = 0; i < got.size(); i++) {
		SCOPED_TRACE(questions[i].back());
		EXPECT_EQ(got[i].out, want[i].out);
		EXPECT_EQ(got[i].err, want[i].err);
		EXPECT_EQ(got[i].status, want[i].status);
		EXPECT_EQ(got[i].signal, 0);
	}
}

// The answers on a bus at a Unix socket, checked for what they must hold
// so that an equal answer elsewhere means an answer at all.
std::vector<RunResult> reference_answers()
{
	PrivateBus bus;
	bus.start_daemon(fixture);
	std::vector<RunResult> want = ask(bus);
	EXPECT_EQ(want[0].out, device_line("hci0") + name_request("hci0", known) + "name: Jabra Elite 85h\n");
	EXPECT_EQ(want[0].status, 0) << want[0];
	EXPECT_NE((want[1].out + want[1].err).find("Page timeout"), std::string::npos) << want[1];
	EXPECT_EQ(want[2].out, read_file(DEMO_CON_OUTPUT));
	EXPECT_EQ(want[2].status, 0) << want[2];
	return want;
}

// The bus listens on 127.0.0.1 only, and the simulated daemon finds it
// there. bdquery finds the keyring in its home from HOME, at the bus's
// numeric address, which needs no name service and no network; or, in a
// namespace of its own, from the user database, at bus_host, which it
// resolves through the name service, from the hosts file.
enum class Home { environment, user_database };

TEST(Transport, TcpWithCookieAnswersAsAUnixSocket)
{
	const std::vector<RunResult> want = reference_answers();
	for (Home from : { Home::environment, Home::user_database }) {
		if (from == Home::user_database) {
			SKIP_UNLESS_PRIVATE_MOUNTS("a private mount namespace with an /etc of its own");
		}
		SCOPED_TRACE(from == Home::environment ? "home from HOME, numeric host"
						       : "home from the user database, host from the hosts file");
		TempHome home;
		PrivateBus bus({ "tcp:host=127.0.0.1,port=0", COOKIE_BUS_CONF });
		const std::string numeric = "tcp:host=127.0.0.1,port=";
		ASSERT_EQ(bus.address().rfind(numeric, 0), 0u) << bus.address();
		bus.start_daemon(fixture);
		std::vector<std::string> wrapper;
		std::string address;
		if (from == Home::user_database) {
			wrapper = home_from_user_database(home);
			address = "tcp:host=" + bus_host + ",port=" + bus.address().substr(numeric.size());
		}
		expect_same(ask(bus, wrapper, address), want);
		// The cookie was made and read in the temporary home.
		EXPECT_FALSE(read_file(home.keyring()).empty()) << home.keyring();
	}
}

TEST(Transport, AbstractSocketAnswersAsAUnixSocket)
{
	const std::vector<RunResult> want = reference_answers();
	std::string name = "bdquery-test-" + std::to_string(getpid());
	PrivateBus bus({ "unix:abstract=" + name });
	EXPECT_EQ(bus.address().rfind("unix:abstract=" + name + ",", 0), 0u) << bus.address();
	bus.start_daemon(fixture);
	expect_same(ask(bus), want);
}

}  // namespace
