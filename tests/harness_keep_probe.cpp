// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright 2026 The bdquery developers
//
// Cases that pass or fail on a private bus, run one at a time by
// harness_test to see what the harness leaves behind.

#include "harness.h"

#include <signal.h>

namespace {

const char *fixture = "* Connections * records 0\n";

TEST(Probe, PassesOnABus)
{
	PrivateBus bus;
	bus.start_daemon(fixture);
	EXPECT_EQ(bus.bdquery({ "con" }).status, 0);
}

TEST(Probe, FailsOnABus)
{
	PrivateBus bus;
	bus.start_daemon(fixture);
	bus.bdquery({ "con" });
	ADD_FAILURE() << "deliberate failure";
}

// The simulated daemon refuses the fixture: start_daemon() throws, and the
// bus is destroyed while the exception unwinds, before the test is failed.
TEST(Probe, HarnessCallFails)
{
	PrivateBus bus;
	bus.start_daemon("not a fixture line\n");
}

// The bus cannot be waited for when it is stopped: with SIGCHLD ignored it
// is reaped as it ends, and waitpid fails. That fails the test; it does
// not end the program from the destructor.
TEST(Probe, BusCannotBeWaitedFor)
{
	signal(SIGCHLD, SIG_IGN);
	PrivateBus bus;
}

}  // namespace
