// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright 2026 The bdquery developers
// bdquery when the daemon or the bus fails for real while a call is out:
// the daemon dies holding the call, the bus itself is killed mid-call, the
// daemon is not there, or it answers only after a few seconds. Every run
// ends by itself, without a signal, with the error line on standard output.

#include "bdquery_lines.h"
#include "harness.h"
#include "record_lines.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

enum class Fault {
	none,      // whatever the fixture does is the fault
	kill_bus,  // the dbus-daemon is killed once the daemon holds the call
};

struct FaultCase {
	const char *label;
	std::string fixture;  // empty: no daemon on the bus
	std::vector<std::string> args;
	Fault fault;
	std::string out;      // what follows the request line
	int daemon_status;    // how the daemon ended; -2: not checked
};

const std::string addr = "00:11:22:33:44:55";
const std::string name_request_line = name_request("default", addr);
const std::string con_request_line = con_request("default");

const std::string no_reply =
	"[DBUS] reply error:(org.freedesktop.DBus.Error.NoReply,"
	"Message recipient disconnected from message bus without replying)\n";
const std::string bus_gone =
	"[DBUS] reply error:(org.freedesktop.DBus.Error.Disconnected,"
	"Connection was disconnected before a reply was received)\n";

// hcid-sim ends with 3 on `die`.
const int died = 3;

const std::vector<FaultCase> cases = {
	{ "con_daemon_not_on_the_bus", "", { "con" }, Fault::none,
	  "[DBUS] reply error:(org.freedesktop.DBus.Error.ServiceUnknown,"
	  "The name org.bluez was not provided by any .service files)\n",
	  -2 },
	{ "name_daemon_dies_holding_the_call", "* RemoteName * die\n", { "name", addr }, Fault::none, no_reply,
	  died },
	{ "con_daemon_dies_holding_the_call", "* Connections * die\n", { "con" }, Fault::none, no_reply, died },
	{ "con_daemon_dies_after_a_delay", "* Connections * delay 500 die\n", { "con" }, Fault::none, no_reply,
	  died },
	{ "name_bus_killed_mid_call", "* RemoteName * delay 60000 reply s \"late\"\n", { "name", addr },
	  Fault::kill_bus, bus_gone, -2 },
	{ "con_bus_killed_mid_call", "* Connections * delay 60000 records 0\n", { "con" },
	  Fault::kill_bus, bus_gone, -2 },
	{ "name_slow_answer", "* RemoteName * delay 3000 reply s \"Slow Speaker\"\n", { "name", addr },
	  Fault::none, "name: Slow Speaker\n", -2 },
	{ "con_slow_answer", "* Connections * delay 3000 " + connections_reply({ record_text() }) + "\n", { "con" },
	  Fault::none, record_line_of(), -2 },
};

void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.label; }

class Faults : public BusTest, public ::testing::WithParamInterface<FaultCase> {};

// Waits until the daemon has logged a call, then kills the bus under it.
void kill_bus_once_called(PrivateBus &bus)
{
	auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
	while (bus.calls().empty() && std::chrono::steady_clock::now() < deadline)
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	bus.kill_bus();
}

TEST_P(Faults, ErrorLineNoHangNoSignal)
{
	const FaultCase &c = GetParam();
	if (!c.fixture.empty())
		bus.start_daemon(c.fixture);

	std::thread killer;
	if (c.fault == Fault::kill_bus)
		killer = std::thread(kill_bus_once_called, std::ref(bus));
	RunOptions options;
	options.timeout_ms = 60000;
	RunResult r = bus.bdquery(c.args, options);
	if (killer.joinable())
		killer.join();
	SCOPED_TRACE(testing::Message() << r);

	EXPECT_TRUE(exited(r));
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.out, (c.args[0] == "con" ? con_request_line : name_request_line) + c.out);
	if (!c.fixture.empty()) {
		EXPECT_EQ(bus.calls().size(), 1u) << "the call never reached the daemon";
	}
	if (c.daemon_status != -2) {
		EXPECT_EQ(bus.wait_daemon(), c.daemon_status);
	}
}

INSTANTIATE_TEST_SUITE_P(Fault, Faults, testing::ValuesIn(cases),
			 [](const testing::TestParamInfo<FaultCase> &info) { return std::string(info.param.label); });

}  // namespace
