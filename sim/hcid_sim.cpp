// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright 2026 The bdquery developers
// hcid-sim: a stand-in for the Bluetooth daemon on a private bus. It owns
// org.bluez on the bus named by DBUS_SYSTEM_BUS_ADDRESS and answers calls on
// /org/bluez/Manager/<dev>/Controller as a fixture file tells it.
//
//   hcid-sim [--calls FILE] FIXTURE
//   hcid-sim --print ACTION...
//
// --print writes the reply that a reply, records or random action gives,
// as the calls file logs a reply: "SIGNATURE<TAB>VALUES", and connects to
// no bus.
//
// Exit status: 0 on SIGTERM/SIGINT or when the bus goes away, 1 when the
// bus or the name cannot be had, 2 for a bad command line or fixture,
// 3 when a rule says `die`.

#include "fixture.h"
#include "random_reply.h"
#include "records.h"
#include "value.h"

#include <dbus/dbus.h>
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char bus_name[] = "org.bluez";
const char manager_interface[] = "org.bluez.Manager";
const char path_prefix[] = "/org/bluez/Manager/";
const char path_suffix[] = "/Controller";

struct Pending {
	int64_t due_ms;
	uint64_t order; // keeps replies due at the same time in arrival order
	DBusMessage *call;
	const Action *action;
};

std::vector<Rule> rules;
int calls_fd = -1;
std::vector<Pending> pending;
uint64_t pending_order = 0;

int64_t now_ms()
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

[[noreturn]] void die(int status, const std::string &what)
{
	fprintf(stderr, "hcid-sim: %s\n", what.c_str());
	exit(status);
}

void on_signal(int)
{
	_exit(0);
}

// One write per line on an O_APPEND descriptor, so lines of several
// writers never interleave.
void record_line(const std::string &line)
{
	if (calls_fd < 0)
		return;
	size_t done = 0;
	while (done < line.size()) {
		ssize_t n = write(calls_fd, line.data() + done, line.size() - done);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			die(1, std::string("cannot write the calls file: ") + strerror(errno));
		done += (size_t)n;
	}
}

// The device element of /org/bluez/Manager/<dev>/Controller, or "".
std::string device_of(const char *path)
{
	std::string p = path ? path : "";
	size_t pre = sizeof path_prefix - 1, suf = sizeof path_suffix - 1;
	if (p.size() <= pre + suf || p.compare(0, pre, path_prefix) != 0 ||
	    p.compare(p.size() - suf, suf, path_suffix) != 0)
		return "";
	std::string dev = p.substr(pre, p.size() - pre - suf);
	return dev.find('/') == std::string::npos ? dev : "";
}

bool append_all(DBusMessage *reply, const std::vector<Value> &values)
{
	DBusMessageIter iter;
	dbus_message_iter_init_append(reply, &iter);
	for (const Value &v : values)
		if (!append_value(&iter, v))
			return false;
	return true;
}

void send(DBusConnection *conn, DBusMessage *call, DBusMessage *reply)
{
	if (!reply)
		die(1, "out of memory");
	if (!dbus_message_get_no_reply(call) && !dbus_connection_send(conn, reply, nullptr))
		die(1, "out of memory");
	dbus_message_unref(reply);
}

void send_error(DBusConnection *conn, DBusMessage *call, const char *name, const std::string &text)
{
	send(conn, call, dbus_message_new_error(call, name, text.c_str()));
}

// Appends the arguments of a reply, records or random action to message.
void append_reply(DBusMessage *message, const Action &action)
{
	DBusMessageIter iter;
	bool appended = true;
	switch (action.kind) {
	case Action::Reply:
		appended = append_all(message, action.values);
		break;
	case Action::Records:
		dbus_message_iter_init_append(message, &iter);
		appended = append_records(&iter, action.count);
		break;
	case Action::Random:
		appended = append_all(message, random_reply(action.seed));
		break;
	default:
		break;
	}
	if (!appended)
		die(1, "out of memory");
}

void run_action(DBusConnection *conn, DBusMessage *call, const Action &action)
{
	switch (action.kind) {
	case Action::Error:
		send_error(conn, call, action.error_name.c_str(), action.error_message);
		break;
	case Action::Reply:
	case Action::Records: {
		DBusMessage *reply = dbus_message_new_method_return(call);
		if (reply)
			append_reply(reply, action);
		send(conn, call, reply);
		break;
	}
	case Action::Random: {
		std::vector<Value> values = random_reply(action.seed);
		DBusMessage *reply = dbus_message_new_method_return(call);
		if (reply && !append_all(reply, values))
			die(1, "out of memory");
		// Logged before it goes out, so a caller that has its answer
		// finds the line already in the file.
		if (!dbus_message_get_no_reply(call))
			record_line("REPLY\t\t\t" + signature_of(values) + "\t" + render_values(values) + "\n");
		send(conn, call, reply);
		break;
	}
	case Action::Delay:
		// Other callers are served while this one waits.
		dbus_message_ref(call);
		pending.push_back({ now_ms() + (int64_t)action.delay_ms, pending_order++, call,
				    action.then.get() });
		break;
	case Action::Die:
		_exit(3);
	}
}

DBusHandlerResult on_message(DBusConnection *conn, DBusMessage *msg, void *)
{
	if (dbus_message_get_type(msg) != DBUS_MESSAGE_TYPE_METHOD_CALL)
		return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;

	const char *path = dbus_message_get_path(msg);
	const char *iface = dbus_message_get_interface(msg);
	const char *member = dbus_message_get_member(msg);
	const char *sig = dbus_message_get_signature(msg);

	DBusMessageIter iter;
	std::vector<Value> args;
	if (dbus_message_iter_init(msg, &iter))
		args = read_values(&iter);

	bool housekeeping = iface && strncmp(iface, "org.freedesktop.DBus.", 21) == 0;
	if (!housekeeping)
		record_line(std::string(path ? path : "") + "\t" + (iface ? iface : "") + "\t" +
			    (member ? member : "") + "\t" + (sig ? sig : "") + "\t" +
			    render_values(args) + "\n");

	std::string device = device_of(path);
	const char *first_string = !args.empty() && args[0].sig == "s" ? args[0].str.c_str() : nullptr;
	bool object_known = false;
	const Rule *rule = match_rule(rules, device, member ? member : "", first_string, &object_known);

	if (!object_known)
		send_error(conn, msg, DBUS_ERROR_UNKNOWN_OBJECT,
			   std::string("No device at object path ") + (path ? path : ""));
	else if (!iface || strcmp(iface, manager_interface) != 0)
		send_error(conn, msg, DBUS_ERROR_UNKNOWN_INTERFACE,
			   std::string("No interface ") + (iface ? iface : "(none)") + " at " + path);
	else if (!rule)
		send_error(conn, msg, DBUS_ERROR_UNKNOWN_METHOD,
			   std::string("No method ") + member + " with signature \"" + sig +
				   "\" and these arguments at " + path);
	else
		run_action(conn, msg, rule->action);
	return DBUS_HANDLER_RESULT_HANDLED;
}

void run_due(DBusConnection *conn)
{
	int64_t now = now_ms();
	std::vector<Pending> due;
	for (size_t i = 0; i < pending.size();) {
		if (pending[i].due_ms <= now) {
			due.push_back(pending[i]);
			pending.erase(pending.begin() + (ptrdiff_t)i);
		} else {
			i++;
		}
	}
	std::sort(due.begin(), due.end(), [](const Pending &a, const Pending &b) {
		return a.due_ms != b.due_ms ? a.due_ms < b.due_ms : a.order < b.order;
	});
	for (const Pending &p : due) {
		run_action(conn, p.call, *p.action);
		dbus_message_unref(p.call);
	}
}

int next_timeout()
{
	if (pending.empty())
		return -1;
	int64_t first = pending[0].due_ms;
	for (const Pending &p : pending)
		first = std::min(first, p.due_ms);
	int64_t wait = first - now_ms();
	return wait < 0 ? 0 : (int)std::min<int64_t>(wait, 1 << 30);
}

[[noreturn]] void usage()
{
	die(2, "usage: hcid-sim [--calls FILE] FIXTURE\n       hcid-sim --print ACTION...");
}

// --print: the reply of the action in words, read as the action of a
// one-rule fixture, as the calls file would log it.
int print_reply(char **words, int count)
{
	std::string text = "* * *";
	for (int i = 0; i < count; i++)
		text += std::string(" ") + words[i];
	std::string error;
	if (!parse_fixture(text, rules, error))
		die(2, "--print: " + error.substr(error.find(' ') + 1));
	const Action &action = rules.at(0).action;
	if (action.kind != Action::Reply && action.kind != Action::Records && action.kind != Action::Random)
		die(2, "--print: only a reply, records or random action gives a reply");
	DBusMessage *message = dbus_message_new_signal("/", "x.y", "z");
	if (!message)
		die(1, "out of memory");
	append_reply(message, action);
	DBusMessageIter iter;
	std::vector<Value> values;
	if (dbus_message_iter_init(message, &iter))
		values = read_values(&iter);
	dbus_message_unref(message);
	std::string line = signature_of(values) + "\t" + render_values(values) + "\n";
	if (fwrite(line.data(), 1, line.size(), stdout) != line.size() || fflush(stdout) != 0)
		die(1, std::string("cannot write the reply: ") + strerror(errno));
	return 0;
}

} // namespace

int main(int argc, char **argv)
{
	std::string calls_file, fixture_file;
	int i = 1;
	if (argc > 2 && strcmp(argv[1], "--print") == 0)
		return print_reply(argv + 2, argc - 2);
	if (i < argc && strcmp(argv[i], "--calls") == 0) {
		if (i + 1 >= argc)
			usage();
		calls_file = argv[i + 1];
		i += 2;
	} else if (i < argc && strncmp(argv[i], "--calls=", 8) == 0) {
		calls_file = argv[i] + 8;
		i++;
	}
	if (i + 1 != argc || argv[i][0] == '-')
		usage();
	fixture_file = argv[i];

	std::string error;
	if (!load_fixture(fixture_file, rules, error))
		die(2, error);

	if (!calls_file.empty()) {
		calls_fd = open(calls_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
		if (calls_fd < 0)
			die(2, calls_file + ": " + strerror(errno));
	}

	struct sigaction sa;
	memset(&sa, 0, sizeof sa);
	sa.sa_handler = on_signal;
	sigemptyset(&sa.sa_mask);
	sigaction(SIGTERM, &sa, nullptr);
	sigaction(SIGINT, &sa, nullptr);
	signal(SIGPIPE, SIG_IGN);

	DBusError err;
	dbus_error_init(&err);
	DBusConnection *conn = dbus_bus_get(DBUS_BUS_SYSTEM, &err);
	if (dbus_error_is_set(&err))
		die(1, std::string("cannot connect to the system bus: ") + err.name + ": " + err.message);
	dbus_connection_set_exit_on_disconnect(conn, FALSE);

	dbus_error_init(&err);
	int owned = dbus_bus_request_name(conn, bus_name, DBUS_NAME_FLAG_DO_NOT_QUEUE, &err);
	if (dbus_error_is_set(&err))
		die(1, std::string("cannot own ") + bus_name + ": " + err.name + ": " + err.message);
	if (owned != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER)
		die(1, std::string("cannot own ") + bus_name + ": another process has it");

	if (!dbus_connection_add_filter(conn, on_message, nullptr, nullptr))
		die(1, "out of memory");

	fputs("ready\n", stdout);
	fflush(stdout);

	// Returns false once the bus has gone and the disconnect was handled.
	while (dbus_connection_read_write_dispatch(conn, next_timeout()))
		run_due(conn);

	for (const Pending &p : pending)
		dbus_message_unref(p.call);
	dbus_connection_unref(conn);
	return 0;
}
