// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright 2026 The bdquery developers
// The fixture parser's fuzz target (libFuzzer). Besides not crashing, for
// any text:
//  - an error is one line of text: UTF-8 without control characters (C0,
//    DEL, C1), so that it cannot drive a terminal;
//  - every rule parsed, written back as a fixture line, parses to the same
//    rule;
//  - every reply or error that loads goes over the wire and reads back as
//    parsed.
// random and records actions are not run: generating their replies is too
// slow for the fuzzing loop.
#include "fixture.h"
#include "plain_line.h"
#include "value.h"

#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void broken(const char *property, const std::string &detail)
{
	fprintf(stderr, "fixture_fuzz: %s\n  %s\n", property, detail.substr(0, 2000).c_str());
	abort();
}

void check_round_trip(const Rule &rule)
{
	std::string line = render_rule(rule);
	if (line.find('\n') != std::string::npos)
		broken("a rule written back is more than one line", line);
	std::vector<Rule> again;
	std::string error;
	if (!parse_fixture(line + "\n", again, error))
		broken("a rule written back does not parse", line + "\n  " + error);
	if (again.size() != 1 || render_rule(again[0]) != line)
		broken("a rule written back parses to another rule", line);
}

void check_wire(const Action &action)
{
	std::string why;
	DBusMessage *back = fixed_reply(action, why);
	if (!back)
		broken("a reply that loaded does not go over the wire", why);
	DBusMessageIter iter;
	std::vector<Value> values;
	if (dbus_message_iter_init(back, &iter))
		values = read_values(&iter);
	std::string sig = dbus_message_get_signature(back);
	if (action.kind == Action::Reply) {
		if (sig != action.sig || render_values(values) != render_values(action.values))
			broken("a reply reads back otherwise than parsed",
			       action.sig + " " + render_values(action.values) + "\n  " + sig + " " +
				       render_values(values));
	} else {
		const char *name = dbus_message_get_error_name(back);
		if (!name || name != action.error_name || sig != "s" || values[0].str != action.error_message)
			broken("an error reads back otherwise than parsed",
			       action.error_name + " " + quote_string(action.error_message));
	}
	dbus_message_unref(back);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::vector<Rule> rules;
	std::string error;
	if (!parse_fixture(std::string((const char *)data, size), rules, error)) {
		if (!is_plain_line(error))
			broken("an error is not one line of plain text", quote_string(error));
		return 0;
	}
	for (const Rule &rule : rules) {
		check_round_trip(rule);
		const Action *action = &rule.action;
		while (action->kind == Action::Delay)
			action = action->then.get();
		if (action->kind == Action::Reply || action->kind == Action::Error)
			check_wire(*action);
	}
	return 0;
}
