// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright 2026 The bdquery developers
// Replies as the simulated daemon renders them, read back with its own
// fixture parser: what tests expect is worked out from what it sent.
#pragma once

#include "fixture.h"
#include "harness.h"
#include "value.h"

#include <string>
#include <utility>
#include <vector>

struct Reply {
	std::string sig;
	std::vector<Value> args;
};

// A reply in hcid-sim's text form, "SIGNATURE<TAB>VALUES": the line of
// --print, and a REPLY line of the calls file after its three tabs. The
// values are in fixture syntax, so they are read as the reply action of a
// one-rule fixture; the signature goes in quoted, as it may be empty.
inline Reply read_reply(const std::string &text)
{
	size_t tab = text.find('\t');
	if (tab == std::string::npos)
		fail("not a rendered reply: " + text.substr(0, 200));
	Reply r;
	r.sig = text.substr(0, tab);
	std::vector<Rule> rules;
	std::string error;
	if (!parse_fixture("x x * reply " + quote_string(r.sig) + " " + text.substr(tab + 1), rules, error))
		fail("unreadable reply: " + error);
	if (rules.size() != 1 || rules[0].action.kind != Action::Reply || rules[0].action.sig != r.sig)
		fail("reply read as another action: " + text.substr(0, 200));
	r.args = std::move(rules[0].action.values);
	return r;
}

// The reply that `hcid-sim --print ACTION` says the action gives.
inline Reply printed_reply(const std::string &action)
{
	RunResult r = run(hcid_sim_path(), { "--print", action });
	if (r.status != 0 || !r.err.empty())
		fail("hcid-sim --print " + action + ": status " + std::to_string(r.status) + ": " + r.err);
	return read_reply(r.out);
}
