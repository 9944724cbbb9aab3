// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright 2026 The bdquery developers
// 200 bdquery processes at once against one simulated daemon: each asks
// for a different address, the daemon holds every call for two seconds so
// that all of them wait together, and each process must print its own
// answer and no other.

#include "bdquery_lines.h"
#include "harness.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

const int processes = 200;

std::string address(int i)
{
	char buf[32];
	snprintf(buf, sizeof(buf), "AA:BB:CC:DD:%02X:%02X", i / 256, i % 256);
	return buf;
}

std::string device_name(int i) { return "Headset " + std::to_string(i); }

// Started by bash, so that this (threaded) test process forks only once.
// The words up to "--" are the command (the suite's wrapper and bdquery),
// the words after it the addresses; run i writes out.i, err.i and status.i.
const char *const launcher = R"(
dir=$1; shift
cmd=()
while [ "$1" != -- ]; do cmd+=("$1"); shift; done
shift
i=0
for a in "$@"; do
	( "${cmd[@]}" name "$a" >"$dir/out.$i" 2>"$dir/err.$i"; echo $? >"$dir/status.$i" ) &
	i=$((i + 1))
done
wait
)";

TEST_F(BusTest, TwoHundredAtOnceEachGetsItsOwnAnswer)
{
	std::string fixture;
	for (int i = 0; i < processes; i++)
		fixture += "* RemoteName " + address(i) + " delay 2000 reply s \"" + device_name(i) + "\"\n";
	bus.start_daemon(fixture);

	RunOptions options;
	options.wrapper = tool_wrapper({ "bash", "-c", launcher, "launcher", bus.dir() });
	options.timeout_ms = 120000;
	std::vector<std::string> args = { "--" };
	for (int i = 0; i < processes; i++)
		args.push_back(address(i));
	RunResult all = bus.bdquery(args, options);
	ASSERT_TRUE(exited(all));

	for (int i = 0; i < processes; i++) {
		SCOPED_TRACE("process " + std::to_string(i) + " asking for " + address(i));
		std::string status = read_file(bus.dir() + "/status." + std::to_string(i));
		EXPECT_EQ(status, "0\n") << "above 128: ended by signal";
		EXPECT_EQ(read_file(bus.dir() + "/err." + std::to_string(i)), "");
		EXPECT_EQ(read_file(bus.dir() + "/out." + std::to_string(i)),
			  name_request("default", address(i)) + "name: " + device_name(i) + "\n");
	}
	EXPECT_EQ(bus.calls().size(), size_t(processes));
}

}  // namespace
