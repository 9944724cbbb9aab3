// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright 2026 The bdquery developers
// bdquery against generated hostile replies: for each seed the simulated
// daemon answers RemoteName and Connections with the same random reply
// (nested containers, variants, wrong types at each record place, empty and
// huge strings and arrays, extra arguments). The expected output comes from
// the reply the daemon logged, read back with its own parser, and the
// Bluetooth library's link-mode text: the exact lines when the signature is
// one the command reads, else the request line and one stderr line.

#include "bdquery_lines.h"
#include "harness.h"
#include "random_reply.h"
#include "record_lines.h"
#include "records.h"
#include "sim_reply.h"
#include "value.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// The seeds, fixed so that a failure can be replayed with `random SEED`.
// HostileSeeds.CoverTheGenerator checks that they reach every kind of reply.
std::vector<uint64_t> seeds()
{
	std::vector<uint64_t> s;
	for (uint64_t seed = 1; seed <= 200; seed++)
		s.push_back(seed);
	return s;
}

// The seeds that are (fifth true) or are not every fifth one.
std::vector<uint64_t> seeds_fifth(bool fifth)
{
	std::vector<uint64_t> s;
	for (uint64_t seed : seeds())
		if ((seed % 5 == 0) == fifth)
			s.push_back(seed);
	return s;
}

// The reply of a REPLY line of the calls file, "REPLY\t\t\tSIGNATURE\tVALUES".
Reply reply_logged(const std::string &line)
{
	const std::string head = "REPLY\t\t\t";
	if (line.compare(0, head.size(), head) != 0)
		fail("not a REPLY line: " + line.substr(0, 200));
	return read_reply(line.substr(head.size()));
}

// ---- What bdquery must print for a reply ----

const std::string addr = "00:11:22:33:44:55";
const std::string name_request_line = name_request("default", addr);
const std::string con_request_line = con_request("default");

struct Expected {
	std::string out;
	std::string err;
};

Expected expected_name(const Reply &r)
{
	if (!r.sig.empty() && r.sig[0] == 's')
		return { name_request_line + "name: " + r.args[0].str + "\n", "" };
	return { name_request_line, name_signature_refused(r.sig) };
}

// con reads an array of structures whose first fields are a record's.
Expected expected_con(const Reply &r)
{
	if (r.sig.rfind("a(" + record_fields, 0) != 0)
		return { con_request_line, con_signature_refused(r.sig) };
	return { con_request_line + record_lines(r.args[0]), "" };
}

// ---- Every seed against both commands ----

class HostileReply : public BusTest, public ::testing::WithParamInterface<uint64_t> {};

TEST_P(HostileReply, CorrectLinesOrOneErrorLine)
{
	const uint64_t seed = GetParam();
	bus.start_daemon("* RemoteName * random " + std::to_string(seed) + "\n" +
			 "* Connections * random " + std::to_string(seed) + "\n");
	RunOptions options;
	options.timeout_ms = 120000;
	RunResult name = bus.bdquery({ "name", addr }, options);
	RunResult con = bus.bdquery({ "con" }, options);

	// A call line and the reply line for each command.
	std::vector<std::string> calls = bus.calls();
	ASSERT_EQ(calls.size(), 4u);
	ASSERT_EQ(calls[1], calls[3]) << "one seed, one reply";
	Reply reply = reply_logged(calls[1]);

	struct {
		const char *what;
		const RunResult &r;
		Expected want;
	} runs[] = { { "name", name, expected_name(reply) }, { "con", con, expected_con(reply) } };
	for (const auto &run : runs) {
		SCOPED_TRACE(std::string(run.what) + " with seed " + std::to_string(seed) + ", reply signature \"" +
			     reply.sig + "\"");
		EXPECT_TRUE(exited(run.r));
		EXPECT_EQ(run.r.err, run.want.err);
		// Whole outputs may be megabytes: report where they part.
		if (run.r.out != run.want.out) {
			size_t at = 0;
			while (at < run.r.out.size() && at < run.want.out.size() && run.r.out[at] == run.want.out[at])
				at++;
			ADD_FAILURE() << "stdout differs from byte " << at << " (got " << run.r.out.size()
				      << " bytes, want " << run.want.out.size() << "): got \""
				      << run.r.out.substr(at, 120) << "\", want \"" << run.want.out.substr(at, 120) << "\"";
		}
	}
}

std::string seed_name(const testing::TestParamInfo<uint64_t> &info)
{
	return "seed_" + std::to_string(info.param);
}

// Where programs run many times slower (valgrind, qemu-user), only the
// Hostile/ cases run: every fifth seed. HostileRest/ holds the others.
INSTANTIATE_TEST_SUITE_P(Hostile, HostileReply, testing::ValuesIn(seeds_fifth(true)), seed_name);
INSTANTIATE_TEST_SUITE_P(HostileRest, HostileReply, testing::ValuesIn(seeds_fifth(false)), seed_name);

// ---- The seeds reach every kind of reply ----

void note_strings(const Value &v, std::set<std::string> &kinds)
{
	if (v.sig == "s") {
		if (v.str.empty())
			kinds.insert("empty string");
		if (v.str.size() >= 100000)
			kinds.insert("100000-byte string");
	}
	if (v.sig[0] == 'a' && v.items.empty())
		kinds.insert("empty array");
	if (v.sig[0] == 'a' && v.items.size() >= 10000)
		kinds.insert("array of 10000 or more");
	for (const Value &item : v.items)
		note_strings(item, kinds);
}

// Levels of containers (arrays, structures, dictionary entries, variants)
// in a value, variant contents included.
int nesting(const Value &v)
{
	int inner = 0;
	for (const Value &item : v.items)
		inner = std::max(inner, nesting(item));
	return inner + (std::string("a({v").find(v.sig[0]) != std::string::npos ? 1 : 0);
}

std::set<std::string> kinds_of(const Reply &r)
{
	std::set<std::string> kinds;
	const std::string &good = record_fields;
	std::vector<std::string> types = split_signature(r.sig);
	if (types.empty())
		return { "no argument" };
	const std::string &first = types[0];
	if (types.size() > 1)
		kinds.insert("extra arguments");
	if (first == connections_signature)
		kinds.insert("records");
	else if (first.rfind("a(" + good, 0) == 0)
		kinds.insert("records with more fields");
	else if (first == "s")
		kinds.insert("name");
	else if (first == "v")
		kinds.insert("variant");
	else if (first == record_signature)
		kinds.insert("bare record");
	else if (first.compare(0, 2, "av") == 0)
		kinds.insert("array of variants");
	else if (first.compare(0, 2, "a(") == 0) {
		std::string fields = first.substr(2, first.size() - 3);
		if (fields.size() < good.size() && good.compare(0, fields.size(), fields) == 0)
			kinds.insert("fewer fields");
		else if (fields.size() == good.size()) {
			int wrong = 0, place = 0;
			for (size_t i = 0; i < good.size(); i++)
				if (fields[i] != good[i]) {
					wrong++;
					place = int(i) + 1;
				}
			if (wrong == 1)
				kinds.insert("wrong type at place " + std::to_string(place));
		}
	} else if (first[0] == 'a')
		kinds.insert("array of non-structures");
	else if (first.size() == 1)
		kinds.insert("lone basic value");
	if (r.sig.find('{') != std::string::npos)
		kinds.insert("dictionary");
	for (const Value &v : r.args) {
		if (nesting(v) >= 3)
			kinds.insert("three or more levels of nesting");
		note_strings(v, kinds);
	}
	return kinds;
}

// The seeds' replies, as the daemon generates them (random_reply), cover
// together each kind of reply the command must survive. HostileReply runs
// bdquery on each of them.
TEST(HostileSeeds, CoverTheGenerator)
{
	std::set<std::string> seen;
	for (uint64_t seed : seeds()) {
		std::vector<Value> values = random_reply(seed);
		for (const std::string &kind : kinds_of({ signature_of(values), values }))
			seen.insert(kind);
	}

	std::set<std::string> wanted = {
		"records", "records with more fields", "name", "variant", "bare record", "array of variants",
		"fewer fields", "array of non-structures", "lone basic value", "extra arguments", "dictionary",
		"three or more levels of nesting", "empty string", "100000-byte string", "empty array",
		"array of 10000 or more",
	};
	for (size_t place = 1; place <= record_fields.size(); place++)
		wanted.insert("wrong type at place " + std::to_string(place));
	for (const std::string &kind : wanted)
		EXPECT_TRUE(seen.count(kind)) << "no seed gives a reply with " << kind;
}

// Each seed is one case of Hostile/ or HostileRest/, and Hostile/ holds
// the fifth of them that runs where programs run slower.
TEST(HostileSeeds, EachIsOneCase)
{
	std::map<uint64_t, std::string> suite_of;
	const testing::UnitTest &unit = *testing::UnitTest::GetInstance();
	size_t sampled = 0;
	for (int i = 0; i < unit.total_test_suite_count(); i++) {
		const testing::TestSuite &suite = *unit.GetTestSuite(i);
		const std::string name = suite.name();
		if (name != "Hostile/HostileReply" && name != "HostileRest/HostileReply")
			continue;
		for (int j = 0; j < suite.total_test_count(); j++) {
			const std::string test = suite.GetTestInfo(j)->name();
			const uint64_t seed = std::stoull(test.substr(test.rfind('_') + 1));
			EXPECT_TRUE(suite_of.emplace(seed, name).second)
				<< "seed " << seed << " in " << name << " and in " << suite_of[seed];
			sampled += name == "Hostile/HostileReply";
		}
	}
	EXPECT_EQ(suite_of.size(), seeds().size());
	EXPECT_EQ(sampled, seeds().size() / 5);
}

}  // namespace
