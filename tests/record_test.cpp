// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright 2026 The bdquery developers
// The connection record's one place (records.h), against what is written
// by hand: the record line's form shows every field once and gives the
// demo's expected output byte for byte; the fixtures write the record and
// the demo fixture names its fields as they are; bdquery and the
// benchmark's floor (bench/floor.c) read the records.

#include "bdquery_lines.h"
#include "fixture.h"
#include "harness.h"
#include "record_lines.h"
#include "records.h"
#include "sim_reply.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

TEST(RecordForm, ShowsEachFieldOnce)
{
	for (const RecordField &field : record_field_table) {
		int parts = 0;
		for (const LinePart &part : record_line_parts)
			parts += part.field == std::string(field.name);
		EXPECT_EQ(parts, 1) << "sim/records.h: record_line_parts shows the field " << field.name << " "
				    << parts << " times";
	}
	for (const LinePart &part : record_line_parts)
		field_place(part.field);
}

// The demo's hci0 records.
Value demo_records()
{
	std::vector<Rule> rules;
	std::string error;
	if (!load_fixture(DEMO_FIXTURE, rules, error))
		fail(error);
	for (const Rule &rule : rules)
		if (rule.device == "hci0" && rule.method == "Connections" && rule.action.kind == Action::Reply &&
		    !rule.action.values.empty())
			return rule.action.values[0];
	fail(std::string(DEMO_FIXTURE) + ": no reply rule for hci0's Connections");
}

TEST(RecordForm, GivesTheDemosOutput)
{
	Value records = demo_records();
	ASSERT_EQ(records.sig, connections_signature) << DEMO_FIXTURE << ": the records of hci0";
	EXPECT_EQ(device_line("hci0") + con_request("hci0") + record_lines(records), read_file(DEMO_CON_OUTPUT))
		<< "sim/records.h's record line against tests/demo_con_output for the records of " << DEMO_FIXTURE;
}

TEST(RecordForm, DemoFixtureNamesTheFields)
{
	std::string line = "# Active connections, one record each:";
	for (const RecordField &field : record_field_table)
		line += std::string(line.back() == ':' ? " " : ", ") + field.name;
	line += ".\n";
	EXPECT_NE(read_file(DEMO_FIXTURE).find("\n" + line), std::string::npos)
		<< DEMO_FIXTURE << " has no line\n" << line << "naming the fields of sim/records.h";
}

// The fixtures in the tree that write their own records write those of
// records.h: every Connections reply that is an array of structures.
TEST(RecordForm, FixturesWriteTheRecord)
{
	for (const char *file : { DEMO_FIXTURE, COMPLETION_FIXTURE }) {
		std::vector<Rule> rules;
		std::string error;
		ASSERT_TRUE(load_fixture(file, rules, error)) << error;
		int with_records = 0;
		for (const Rule &rule : rules) {
			const Action *a = &rule.action;
			while (a->kind == Action::Delay)
				a = a->then.get();
			if (rule.method != "Connections" || a->kind != Action::Reply || a->sig.rfind("a(", 0) != 0)
				continue;
			with_records++;
			EXPECT_EQ(a->sig, connections_signature)
				<< file << ":" << rule.line << ": records other than those of sim/records.h";
		}
		EXPECT_GT(with_records, 0) << file << ": no Connections reply with records";
	}
}

// bdquery and records.h agree on the record: the tool reads `records N`
// and prints the form's lines for them.
class RecordOfTheTool : public BusTest {};

TEST_F(RecordOfTheTool, ReadsTheRecordsOfTheOnePlace)
{
	const std::string action = "records 8";
	bus.start_daemon("default Connections * " + action + "\n");
	RunResult r = bus.bdquery({ "con" });
	SCOPED_TRACE("the record of sim/records.h against the one that bdquery (sample/bdquery.cpp) reads");
	EXPECT_TRUE(exited(r));
	EXPECT_EQ(r.err, "");
	Reply sent = printed_reply(action);
	EXPECT_EQ(r.out, con_request("default") + record_lines(sent.args.at(0)));
}

// The floor prints each record's first six fields: handle, address, type,
// out and state in decimal, the link mode in hexadecimal (printf's %#x).
std::string floor_line(const Value &record)
{
	auto field = [&](const char *name) -> const Value & {
		size_t place = field_place(name);
		if (place >= record.items.size())
			fail(std::string("the floor's field ") + name + " is not in the record");
		return record.items[place];
	};
	char link_mode[16];
	snprintf(link_mode, sizeof link_mode, "%#x", unsigned(field("link_mode").num));
	return render_value(field("handle")) + " " + field("address").str + " " + render_value(field("type")) + " " +
	       render_value(field("out")) + " " + render_value(field("state")) + " " + link_mode + "\n";
}

class BenchFloor : public BusTest {};

TEST_F(BenchFloor, PrintsEveryRecord)
{
	const std::string action = "records 8";
	bus.start_daemon("hci0 Connections * " + action + "\n");
	RunOptions options;
	options.env["DBUS_SYSTEM_BUS_ADDRESS"] = bus.address();
	RunResult r = run(BENCH_FLOOR_PATH, { "/org/bluez/Manager/hci0/Controller", "Connections" }, options);
	EXPECT_TRUE(exited(r)) << "bench/floor.c reads the records of sim/records.h";
	EXPECT_EQ(r.err, "");
	Reply sent = printed_reply(action);
	std::string want;
	for (const Value &record : sent.args.at(0).items)
		want += floor_line(record);
	EXPECT_EQ(r.out, want);
}

}  // namespace
