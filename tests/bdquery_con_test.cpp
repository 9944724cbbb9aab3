// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright 2026 The bdquery developers
// bdquery's con command: the request line, the record lines byte for byte,
// the link-mode text against the Bluetooth library's own, a large reply,
// and every reply shape the command must refuse without reading it, also
// under valgrind, as the name command's daemon error is.

#include "bdquery_lines.h"
#include "harness.h"
#include "record_lines.h"
#include "records.h"
#include "sim_reply.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

const char *const lm_accept_encrypt_to_secure = "PERIPHERAL ACCEPT ENCRYPT TRUSTED RELIABLE SECURE ";
const char *const lm_peripheral_all = "PERIPHERAL ACCEPT AUTH ENCRYPT TRUSTED RELIABLE SECURE ";
const char *const lm_central_all = "ACCEPT CENTRAL AUTH ENCRYPT TRUSTED RELIABLE SECURE ";

// A fixture rule answering Connections on any device with these records.
std::string reply_with(const std::vector<std::string> &records)
{
	return "* Connections * " + connections_reply(records) + "\n";
}

// Runs bdquery and checks what every successful run shares: no signal,
// status 0, one Connections call without arguments to dev.
RunResult run_con(PrivateBus &bus, const std::vector<std::string> &args, const std::string &dev,
		  RunOptions options = {})
{
	RunResult r = bus.bdquery(args, options);
	EXPECT_TRUE(exited(r));
	EXPECT_EQ(bus.calls(), std::vector<std::string>{ con_call(dev) });
	return r;
}

// Compares long outputs line by line so that a failure names the first
// wrong line instead of printing megabytes.
void expect_lines(const std::string &got, const std::vector<std::string> &want)
{
	ASSERT_FALSE(got.empty());
	EXPECT_EQ(got.back(), '\n');
	std::vector<std::string> lines = split_lines(got);
	ASSERT_EQ(lines.size(), want.size());
	for (size_t i = 0; i < want.size(); i++)
		if (lines[i] != want[i]) {
			ADD_FAILURE() << "line " << i << ": got \"" << lines[i] << "\", want \"" << want[i] << "\"";
			return;
		}
}

// ---- Record lines, byte for byte ----

class ConTest : public BusTest {};

// Each case changes some fields of the test record (record_lines.h) and
// gives the text the line must show for each; the rest of the line is the
// record line's form (records.h), itself checked against the demo's
// literal output in record_test.cpp.
struct RecordCase {
	const char *label;
	std::vector<FieldShown> changed;
};

const std::vector<RecordCase> record_cases = {
	{ "outgoing", { { "out", "1", "<" } } },
	{ "out 255 is outgoing", { { "out", "255", "<" } } },
	{ "incoming", { { "out", "0", ">" } } },
	{ "type 1 is ACL", { { "type", "1", "ACL" } } },
	{ "type 0 is SCO", { { "type", "0", "SCO" } } },
	{ "type 2 is SCO", { { "type", "2", "SCO" } } },
	{ "type 255 is SCO", { { "type", "255", "SCO" } } },
	{ "handle and state 0", { { "handle", "0", "0" }, { "state", "0", "0" } } },
	{ "handle and state 65535", { { "handle", "65535", "65535" }, { "state", "65535", "65535" } } },
	{ "address", { { "address", "\"5C:F3:70:8B:12:9E\"", "5C:F3:70:8B:12:9E" } } },
	{ "empty address", { { "address", "\"\"", "" } } },
	{ "link mode 0", { { "link_mode", "0", "PERIPHERAL " } } },
	{ "link mode 0x8000", { { "link_mode", "0x8000", "PERIPHERAL ACCEPT " } } },
	{ "link mode 0x0005", { { "link_mode", "0x0005", "CENTRAL ENCRYPT " } } },
	{ "link mode 0x803c", { { "link_mode", "0x803c", lm_accept_encrypt_to_secure } } },
	{ "link mode 0x803f", { { "link_mode", "0x803f", lm_central_all } } },
	{ "unknown bits only", { { "link_mode", "0xffff7fc0", "PERIPHERAL " } } },
	{ "every field at its top",
	  { { "handle", "65535", "65535" },
	    { "address", "\"\"", "" },
	    { "type", "255", "SCO" },
	    { "out", "255", "<" },
	    { "state", "65535", "65535" },
	    { "link_mode", "0xffffffff", lm_central_all } } },
};

std::vector<std::string> records_of(const std::vector<RecordCase> &cases)
{
	std::vector<std::string> records;
	for (const auto &c : cases)
		records.push_back(record_text(c.changed));
	return records;
}

std::string lines_of(const std::vector<RecordCase> &cases)
{
	std::string lines;
	for (const auto &c : cases)
		lines += record_line_of(c.changed);
	return lines;
}

// All cases in one reply, so the test also shows the array's order is kept.
TEST_F(ConTest, RecordLinesByteForByte)
{
	bus.start_daemon(reply_with(records_of(record_cases)));
	RunResult r = run_con(bus, { "con" }, "default");
	EXPECT_EQ(r.err, "");
	std::vector<std::string> lines = split_lines(r.out);
	ASSERT_EQ(lines.size(), record_cases.size() + 1) << r;
	for (size_t i = 0; i < record_cases.size(); i++)
		EXPECT_EQ(lines[i + 1] + "\n", record_line_of(record_cases[i].changed)) << record_cases[i].label;
	EXPECT_EQ(r.out, con_request("default") + lines_of(record_cases));
}

// ---- The command word, the device and the request line ----

struct WordsCase {
	const char *label;
	std::vector<std::string> args;
	std::string dev;
	std::string device_line;
};

void PrintTo(const WordsCase &c, std::ostream *os) { *os << c.label; }

class ConWords : public BusTest, public ::testing::WithParamInterface<WordsCase> {};

TEST_P(ConWords, SameCallAndLines)
{
	const WordsCase &c = GetParam();
	bus.start_daemon(reply_with(records_of(record_cases)));
	RunResult r = run_con(bus, c.args, c.dev);
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.out, c.device_line + con_request(c.dev) + lines_of(record_cases));
}

INSTANTIATE_TEST_SUITE_P(
	Con, ConWords,
	::testing::Values(
		WordsCase{ "con", { "con" }, "default", "" },
		WordsCase{ "conn", { "conn" }, "default", "" },
		WordsCase{ "connections", { "connections" }, "default", "" },
		WordsCase{ "con_extra_words", { "con", "extra", "words" }, "default", "" },
		WordsCase{ "hci0", { "-i", "hci0", "con" }, "hci0", "Using device: hci0\n" },
		WordsCase{ "hci0_connections_with_options_after", { "-i", "hci0", "connections", "-i", "hci1" },
			   "hci0", "Using device: hci0\n" }),
	[](const auto &info) { return std::string(info.param.label); });

// ---- Reply shapes: the valid ones, and every departure from the signature ----

// The test record's fields in fixture syntax, and its line.
const std::vector<std::string> record_values = [] {
	std::vector<std::string> values;
	for (const Value &field : generated_record(1).items)
		values.push_back(render_value(field));
	return values;
}();
const std::string rec_line = record_line_of();
const size_t link_mode_place = record_place("link_mode");

// A structure: its signature and its value in fixture syntax.
struct Fields {
	std::string sig, value;
};

// The record's first n fields, with the one at place (if any) of this
// type and value instead, and more fields after them.
Fields record(size_t n, size_t place = SIZE_MAX, const std::string &type = "", const std::string &value = "",
	      const Fields &more = {})
{
	Fields f = { "(", "(" };
	for (size_t i = 0; i < n && i < record_values.size(); i++) {
		f.sig += i == place ? type : record_fields.substr(i, 1);
		f.value += " " + (i == place ? value : record_values[i]);
	}
	return { f.sig + more.sig + ")", f.value + more.value + " )" };
}

const Fields rec = record(record_fields.size());

struct ShapeCase {
	std::string label;
	std::string action;  // what the daemon answers
	std::string out;     // after the request line
	std::string err;
};

ShapeCase refused(const std::string &label, const std::string &sig, const std::string &values)
{
	return { label, "reply " + sig + " " + values, "", con_signature_refused(sig) };
}

ShapeCase taken(const std::string &label, const Fields &f, const std::string &line = rec_line)
{
	return { label, "reply a" + f.sig + " [ " + f.value + " ]", line, "" };
}

// A field of the record with a value of another type: its type and value.
struct WrongField {
	const char *label;
	const char *field;
	const char *type, *value;
};

const WrongField wrong_fields[] = {
	{ "handle_uint32", "handle", "u", "1" },
	{ "handle_byte", "handle", "y", "1" },
	{ "address_object_path", "address", "o", "\"/org/x\"" },
	{ "address_int32", "address", "i", "7" },
	{ "type_uint16", "type", "q", "1" },
	{ "out_boolean", "out", "b", "true" },
	{ "state_int16", "state", "n", "1" },
	{ "state_uint32", "state", "u", "1" },
	{ "link_mode_uint64", "link_mode", "t", "0xffffffffffffffff" },
	{ "link_mode_uint16", "link_mode", "q", "0" },
	{ "link_mode_struct", "link_mode", "(u)", "( 0 )" },
	{ "link_mode_variant", "link_mode", "v", "< u 0 >" },
};

// The table holds a wrong type for each field of the record, and only
// fields of the record.
TEST(ConShapeTable, CoversEveryFieldOfTheRecord)
{
	for (const RecordField &field : record_field_table)
		EXPECT_TRUE(std::any_of(std::begin(wrong_fields), std::end(wrong_fields),
					[&](const WrongField &w) { return w.field == std::string(field.name); }))
			<< "no wrong_fields row (bdquery_con_test.cpp) for the field " << field.name
			<< " of sim/records.h";
	for (const WrongField &w : wrong_fields)
		field_place(w.field);
}

std::vector<ShapeCase> shape_cases()
{
	const size_t n = record_fields.size();
	std::vector<ShapeCase> cases = {
		// Answers the command takes.
		{ "empty_array", "reply " + connections_signature + " [ ]", "", "" },
		{ "daemon_error", "error org.bluez.Error.NoSuchAdapter \"No such adapter\"",
		  "[DBUS] reply error:(org.bluez.Error.NoSuchAdapter,No such adapter)\n", "" },
		taken("one_field_more", record(n, SIZE_MAX, "", "", { "s", " \"x\"" })),
		taken("container_fields_more",
		      record(n, SIZE_MAX, "", "", { "a{sv}(ii)", " [ { \"k\" < s \"v\" > } ] ( 1 2 )" })),
		{ "argument_after_array", "reply " + connections_signature + "s [ " + rec.value + " ] \"more\"", rec_line,
		  "" },
			taken("link_mode_all_bits", record(n, link_mode_place, "u", "0xffffffff"),
		      record_line_of({ { "link_mode", "0xffffffff", lm_central_all } })),
		taken("link_mode_0x803c", record(n, link_mode_place, "u", "0x803c"),
		      record_line_of({ { "link_mode", "0x803c", lm_accept_encrypt_to_secure } })),

		// No argument, or a first argument that is not an array.
		{ "no_argument", "reply \"\"", "", con_signature_refused("") },
		refused("string", "s", "\"00:11:22:33:44:55\""),
		refused("uint32", "u", "3"),
		refused("bare_struct", rec.sig, rec.value),
		// Arrays of something other than structures.
		refused("array_of_uint16", "aq", "[ 1 2 ]"),
		refused("empty_array_of_uint16", "aq", "[ ]"),
		refused("array_of_strings", "as", "[ \"00:11:22:33:44:55\" ]"),
		refused("array_of_variants", "av", "[ < " + rec.sig + " " + rec.value + " > ]"),
		refused("array_of_arrays", "aa" + rec.sig, "[ [ " + rec.value + " ] ]"),
		refused("dict", "a{qs}", "[ { 1 \"00:11:22:33:44:55\" } ]"),
	};
	// Records with fewer fields: the first only, all but the last two,
	// all but the last.
	for (size_t keep : { size_t(1), n - 2, n - 1 }) {
		Fields f = record(keep);
		cases.push_back(refused("first_" + std::to_string(keep) + "_fields", "a" + f.sig, "[ " + f.value + " ]"));
	}
	cases.push_back(refused("empty_array_of_first_" + std::to_string(n - 1) + "_fields", "a" + record(n - 1).sig, "[ ]"));
	// A field of another type at each place.
	for (const WrongField &w : wrong_fields) {
		Fields f = record(n, record_place(w.field), w.type, w.value);
		cases.push_back(refused(w.label, "a" + f.sig, "[ " + f.value + " ]"));
	}
	return cases;
}

void PrintTo(const ShapeCase &c, std::ostream *os) { *os << c.label; }

enum class Under { plain, valgrind };

void PrintTo(Under u, std::ostream *os) { *os << (u == Under::valgrind ? "under valgrind" : "plain"); }

class ConShapes : public BusTest, public ::testing::WithParamInterface<std::tuple<ShapeCase, Under>> {};

// The options of a run under this checker.
RunOptions checked_by(Under under)
{
	RunOptions options;
	if (under == Under::valgrind) {
		options.wrapper = valgrind_wrapper();
		options.timeout_ms = 120000;
	}
	return options;
}

TEST_P(ConShapes, RequestLineThenExactlyThis)
{
	const auto &[c, under] = GetParam();
	RunOptions options = checked_by(under);
	bus.start_daemon("* Connections * " + c.action + "\n");
	RunResult r = run_con(bus, { "con" }, "default", options);
	EXPECT_EQ(r.out, con_request("default") + c.out);
	EXPECT_EQ(r.err, c.err);
}

#ifdef VALGRIND_RUNS_TOOLS
const auto checkers = ::testing::Values(Under::plain, Under::valgrind);
#else
const auto checkers = ::testing::Values(Under::plain);
#endif

INSTANTIATE_TEST_SUITE_P(
	Con, ConShapes,
	::testing::Combine(::testing::ValuesIn(shape_cases()), checkers),
	[](const auto &info) {
		return std::get<0>(info.param).label +
		       (std::get<1>(info.param) == Under::valgrind ? "_valgrind" : "");
	});

// ---- The name command's daemon error, also under valgrind ----

// The error record is freed after the error line here too; a record left
// unfreed shows only to a checker.
class NameDaemonError : public BusTest, public ::testing::WithParamInterface<Under> {};

TEST_P(NameDaemonError, ErrorLineAndNothingElse)
{
	const std::string addr = "00:11:22:33:44:55";
	RunOptions options = checked_by(GetParam());
	bus.start_daemon("* RemoteName * error org.bluez.Error.Failed \"Page timeout\"\n");
	RunResult r = bus.bdquery({ "name", addr }, options);
	SCOPED_TRACE(testing::Message() << r);
	EXPECT_TRUE(exited(r));
	EXPECT_EQ(r.out, name_request("default", addr) + "[DBUS] reply error:(org.bluez.Error.Failed,Page timeout)\n");
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(bus.calls(), std::vector<std::string>{ name_call("default", addr) });
}

INSTANTIATE_TEST_SUITE_P(Name, NameDaemonError, checkers, [](const auto &info) {
	return std::string(info.param == Under::valgrind ? "daemon_error_valgrind" : "daemon_error");
});

// ---- Many records ----

TEST_F(ConTest, TwentyThousandRecordsCompleteAndInOrder)
{
	const std::string action = "records 20000";
	bus.start_daemon("hci0 Connections * " + action + "\n");
	RunOptions options;
	options.timeout_ms = 300000;
	RunResult r = run_con(bus, { "-i", "hci0", "con" }, "hci0", options);
	EXPECT_EQ(r.err, "");

	Reply sent = printed_reply(action);
	ASSERT_EQ(sent.sig, connections_signature);
	ASSERT_EQ(sent.args.at(0).items.size(), 20000u);
	expect_lines(r.out, split_lines(device_line("hci0") + con_request("hci0") + record_lines(sent.args[0])));
}

// ---- The link-mode text against the library's ----

// The seven bits the library names.
const uint32_t named_bits[7] = { HCI_LM_ACCEPT, HCI_LM_MASTER, HCI_LM_AUTH, HCI_LM_ENCRYPT,
				 HCI_LM_TRUSTED, HCI_LM_RELIABLE, HCI_LM_SECURE };

// The combinations whose text does not fit the library's buffer, where
// the text is the library's for the other bits with SECURE added.
struct LongText {
	uint32_t named;
	const char *text;
};
const LongText long_texts[] = {
	{ 0x803c, lm_accept_encrypt_to_secure },
	{ 0x803e, lm_peripheral_all },
	{ 0x803f, lm_central_all },
};

TEST_F(ConTest, LinkModeTextMatchesLibrary)
{
	for (const auto &l : long_texts)
		EXPECT_EQ(library_link_mode_text(l.named), l.text);
	// No other bit, one unknown bit, every unknown bit.
	const uint32_t unknown[] = { 0, 0x0100, 0xffff7fc0 };
	std::vector<std::string> records;
	std::vector<std::string> want = { con_request("default") };
	want.back().pop_back();
	unsigned long_seen = 0;
	for (uint32_t extra : unknown)
		for (unsigned combo = 0; combo < 128; combo++) {
			uint32_t named = 0;
			for (int b = 0; b < 7; b++)
				if (combo & (1u << b))
					named |= named_bits[b];
			for (const auto &l : long_texts)
				long_seen += l.named == named;
			std::string handle = std::to_string(records.size());
			uint32_t lm = named | extra;
			std::vector<FieldShown> changed = { { "handle", handle, handle },
							    { "link_mode", std::to_string(lm), library_link_mode_text(lm) } };
			records.push_back(record_text(changed));
			want.push_back(record_line_of(changed));
			want.back().pop_back();
		}
	ASSERT_EQ(long_seen, 3u * 3u);

	bus.start_daemon(reply_with(records));
	RunResult r = run_con(bus, { "con" }, "default");
	EXPECT_EQ(r.err, "");
	expect_lines(r.out, want);
}

}  // namespace
