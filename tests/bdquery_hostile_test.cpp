// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright 2026 The bdquery developers
// bdquery against generated hostile replies: for each seed the simulated
// daemon answers RemoteName and Connections with the same random reply
// (nested containers, variants, wrong types at each record place, empty and
// huge strings and arrays, extra arguments). The expected output is worked
// out from the reply the daemon logged: the exact lines when the signature is
// one the command reads, else the request line and one stderr line.

#include "fixture.h"
#include "bdquery_lines.h"
#include "harness.h"
#include "value.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

// The seeds, fixed so that a failure can be replayed with `random SEED`.
// SeedsCoverTheGenerator checks that they reach every kind of reply.
std::vector<uint64_t> seeds()
{
	std::vector<uint64_t> s;
	for (uint64_t seed = 1; seed <= 200; seed++)
		s.push_back(seed);
	return s;
}

// ---- The daemon's rendering of the reply, read back by the sim's parser ----

struct Reply {
	std::string sig;
	std::vector<Value> args;
};

// The REPLY line the daemon logs for a generated reply,
// "REPLY\t\t\tSIGNATURE\tVALUES", is in fixture value syntax: read it as the
// reply action of a one-rule fixture. The signature goes in quoted, as it
// may be empty.
Reply reply_logged(const std::string &line)
{
	const std::string head = "REPLY\t\t\t";
	size_t tab = line.find('\t', head.size());
	if (line.compare(0, head.size(), head) != 0 || tab == std::string::npos)
		throw std::runtime_error("not a REPLY line: " + line.substr(0, 200));
	Reply r;
	r.sig = line.substr(head.size(), tab - head.size());
	std::vector<Rule> rules;
	std::string error;
	if (!parse_fixture("x x * reply " + quote_string(r.sig) + " " + line.substr(tab + 1), rules, error))
		throw std::runtime_error("unreadable REPLY line: " + error);
	if (rules.size() != 1 || rules[0].action.kind != Action::Reply || rules[0].action.sig != r.sig)
		throw std::runtime_error("REPLY line read as another action: " + line.substr(0, 200));
	r.args = std::move(rules[0].action.values);
	return r;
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
	return { name_request_line,
		 "bdquery: name: unexpected reply signature \"" + r.sig + "\" (expected \"s\")\n" };
}

std::string link_mode_text(uint32_t lm)
{
	static const struct {
		uint32_t bit;
		const char *name;
	} names[] = { { 0x8000, "ACCEPT" }, { 0x0001, "CENTRAL" }, { 0x0002, "AUTH" }, { 0x0004, "ENCRYPT" },
		      { 0x0008, "TRUSTED" }, { 0x0010, "RELIABLE" }, { 0x0020, "SECURE" } };
	std::string text = lm & 0x0001 ? "" : "PERIPHERAL ";
	for (const auto &n : names)
		if (lm & n.bit)
			text += std::string(n.name) + " ";
	return text;
}

Expected expected_con(const Reply &r)
{
	if (r.sig.compare(0, 8, "a(qsyyqu") != 0)
		return { con_request_line,
			 "bdquery: con: unexpected reply signature \"" + r.sig + "\" (expected \"a(qsyyqu)\")\n" };
	std::string out = con_request_line;
	for (const Value &rec : r.args[0].items) {
		const auto &f = rec.items;
		char line[128];
		snprintf(line, sizeof(line), " handle %u state %u lm ", unsigned(f[0].num & 0xffff),
			 unsigned(f[4].num & 0xffff));
		out += std::string("\t") + (f[3].num & 0xff ? "<" : ">") + " " + ((f[2].num & 0xff) == 1 ? "ACL" : "SCO") +
		       " " + f[1].str + line + link_mode_text(uint32_t(f[5].num)) + "\n";
	}
	return { out, "" };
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
		EXPECT_FALSE(run.r.timed_out);
		EXPECT_EQ(run.r.signal, 0);
		EXPECT_EQ(run.r.status, 0);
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

INSTANTIATE_TEST_SUITE_P(Hostile, HostileReply, testing::ValuesIn(seeds()),
			 [](const testing::TestParamInfo<uint64_t> &info) {
				 return "seed_" + std::to_string(info.param);
			 });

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
	const std::string good = "qsyyqu";
	std::vector<std::string> types = split_signature(r.sig);
	if (types.empty())
		return { "no argument" };
	const std::string &first = types[0];
	if (types.size() > 1)
		kinds.insert("extra arguments");
	if (first == "a(qsyyqu)")
		kinds.insert("records");
	else if (first.compare(0, 8, "a(qsyyqu") == 0)
		kinds.insert("records with more fields");
	else if (first == "s")
		kinds.insert("name");
	else if (first == "v")
		kinds.insert("variant");
	else if (first == "(qsyyqu)")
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

// Runs every seed once (without any wrapper, this only looks at the replies)
// and checks that together they cover each kind of reply the command must
// survive.
class HostileSeeds : public BusTest {};

TEST_F(HostileSeeds, CoverTheGenerator)
{
	std::string fixture;
	for (uint64_t seed : seeds())
		fixture += "s" + std::to_string(seed) + " Connections * random " + std::to_string(seed) + "\n";
	bus.start_daemon(fixture);
	RunOptions options;
	options.env["DBUS_SYSTEM_BUS_ADDRESS"] = bus.address();
	for (uint64_t seed : seeds()) {
		RunResult r = run(bdquery_path(), { "-i", "s" + std::to_string(seed), "con" }, options);
		ASSERT_EQ(r.signal, 0) << "seed " << seed << "\n" << r;
	}

	std::set<std::string> seen;
	std::vector<std::string> calls = bus.calls();
	for (const std::string &line : calls)
		if (line.rfind("REPLY\t", 0) == 0)
			for (const std::string &kind : kinds_of(reply_logged(line)))
				seen.insert(kind);

	const std::set<std::string> wanted = {
		"records", "records with more fields", "name", "variant", "bare record", "array of variants",
		"fewer fields", "wrong type at place 1", "wrong type at place 2", "wrong type at place 3",
		"wrong type at place 4", "wrong type at place 5", "wrong type at place 6",
		"array of non-structures", "lone basic value", "extra arguments", "dictionary",
		"three or more levels of nesting", "empty string", "100000-byte string", "empty array",
		"array of 10000 or more",
	};
	for (const std::string &kind : wanted)
		EXPECT_TRUE(seen.count(kind)) << "no seed gives a reply with " << kind;
}

}  // namespace
