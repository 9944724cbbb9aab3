// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright 2026 The bdquery developers
// Fixture files: which answer the simulated daemon gives to which call.
//
// One rule per line, `#` starts a comment:  DEVICE METHOD ARG ACTION...
// DEVICE, METHOD and ARG are `*` (any) or must equal the call's device
// element of /org/bluez/Manager/DEVICE/Controller, its member and its
// first (STRING) argument. The first matching rule decides.
#pragma once

#include "value.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct Action {
	enum Kind { Reply, Error, Records, Random, Delay, Die };
	Kind kind = Die;
	std::string sig;            // Reply: signature of all arguments
	std::vector<Value> values;  // Reply: one value per complete type of sig
	std::string error_name;     // Error
	std::string error_message;  // Error
	uint64_t count = 0;         // Records
	uint64_t seed = 0;          // Random
	uint64_t delay_ms = 0;      // Delay
	std::unique_ptr<Action> then; // Delay: what to do afterwards
};

struct Rule {
	int line = 0;
	bool any_device = false, any_method = false, any_arg = false;
	std::string device, method, arg;
	Action action;
};

// Upper bounds that keep every reply well inside the bus's message limit.
constexpr uint64_t max_records = 250000;
constexpr uint64_t max_delay_ms = 3600000;
// Containers in one another: the most the bus takes in a message.
constexpr int max_nesting = 64;
// Delays in one rule.
constexpr int max_delays = 64;

// Parses fixture text; on failure returns false with "LINE: what is wrong"
// (1-based line) in error. A reply or error that the bus would refuse is
// refused here.
bool parse_fixture(const std::string &text, std::vector<Rule> &rules, std::string &error);

// The message that a reply or error action sends, as the caller receives
// it (over_the_wire); null, with the reason in why, when the bus would
// refuse it, and for the other actions.
DBusMessage *fixed_reply(const Action &a, std::string &why);

// The rule as one fixture line (no newline), which parses to the same rule.
std::string render_rule(const Rule &r);

// Reads and parses a fixture file; errors read "FILE:LINE: what is wrong".
bool load_fixture(const std::string &file, std::vector<Rule> &rules, std::string &error);

// The first rule for this call, or null. device is empty when the path is
// not a controller path. match_object tells whether any rule names the device.
const Rule *match_rule(const std::vector<Rule> &rules, const std::string &device,
		       const std::string &method, const char *first_string_arg, bool *match_object);
