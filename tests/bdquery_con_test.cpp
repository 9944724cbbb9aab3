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

struct Record {
	uint16_t handle;
	std::string addr;
	uint8_t type;
	uint8_t out;
	uint16_t state;
	uint32_t link_mode;
};

std::string fixture_value(const Record &r)
{
	return "( " + std::to_string(r.handle) + " \"" + r.addr + "\" " + std::to_string(r.type) + " " +
	       std::to_string(r.out) + " " + std::to_string(r.state) + " " + std::to_string(r.link_mode) + " )";
}

// A fixture rule answering Connections on any device with these records.
std::string reply_with(const std::vector<Record> &records)
{
	std::string rule = "* Connections * reply " + connections_signature + " [";
	for (const auto &r : records)
		rule += " " + fixture_value(r);
	return rule + " ]\n";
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

struct RecordCase {
	const char *label;
	Record record;
	const char *line;
};

const std::vector<RecordCase> record_cases = {
	{ "outgoing ACL", { 12, "00:11:22:33:44:55", 1, 1, 1, 0x8000 },
	  "\t< ACL 00:11:22:33:44:55 handle 12 state 1 lm PERIPHERAL ACCEPT \n" },
	{ "incoming SCO", { 43, "5C:F3:70:8B:12:9E", 0, 0, 2, 0x0000 },
	  "\t> SCO 5C:F3:70:8B:12:9E handle 43 state 2 lm PERIPHERAL \n" },
	{ "out 255 is outgoing", { 1, "00:1A:7D:DA:71:13", 1, 255, 1, 0x0005 },
	  "\t< ACL 00:1A:7D:DA:71:13 handle 1 state 1 lm CENTRAL ENCRYPT \n" },
	{ "type 2 is SCO", { 2, "00:1A:7D:DA:71:13", 2, 1, 1, 0x0000 },
	  "\t< SCO 00:1A:7D:DA:71:13 handle 2 state 1 lm PERIPHERAL \n" },
	{ "type 255 is SCO", { 3, "00:1A:7D:DA:71:13", 255, 0, 1, 0x0000 },
	  "\t> SCO 00:1A:7D:DA:71:13 handle 3 state 1 lm PERIPHERAL \n" },
	{ "handle and state 0", { 0, "AA:BB:CC:DD:EE:FF", 1, 0, 0, 0x0000 },
	  "\t> ACL AA:BB:CC:DD:EE:FF handle 0 state 0 lm PERIPHERAL \n" },
	{ "handle and state 65535", { 65535, "AA:BB:CC:DD:EE:FF", 1, 0, 65535, 0x0000 },
	  "\t> ACL AA:BB:CC:DD:EE:FF handle 65535 state 65535 lm PERIPHERAL \n" },
	{ "empty address", { 7, "", 1, 1, 1, 0x0000 },
	  "\t< ACL  handle 7 state 1 lm PERIPHERAL \n" },
	{ "link mode 0x803c", { 8, "00:11:22:33:44:55", 1, 1, 1, 0x803c },
	  "\t< ACL 00:11:22:33:44:55 handle 8 state 1 lm PERIPHERAL ACCEPT ENCRYPT TRUSTED RELIABLE SECURE \n" },
	{ "link mode 0x803f", { 9, "00:11:22:33:44:55", 2, 0, 1, 0x803f },
	  "\t> SCO 00:11:22:33:44:55 handle 9 state 1 lm ACCEPT CENTRAL AUTH ENCRYPT TRUSTED RELIABLE SECURE \n" },
	{ "link mode 0xffffffff", { 65535, "", 255, 255, 65535, 0xffffffff },
	  "\t< SCO  handle 65535 state 65535 lm ACCEPT CENTRAL AUTH ENCRYPT TRUSTED RELIABLE SECURE \n" },
	{ "unknown bits only", { 11, "00:11:22:33:44:55", 1, 1, 1, 0xffff7fc0 },
	  "\t< ACL 00:11:22:33:44:55 handle 11 state 1 lm PERIPHERAL \n" },
};

std::vector<Record> records_of(const std::vector<RecordCase> &cases)
{
	std::vector<Record> records;
	for (const auto &c : cases)
		records.push_back(c.record);
	return records;
}

std::string lines_of(const std::vector<RecordCase> &cases)
{
	std::string lines;
	for (const auto &c : cases)
		lines += c.line;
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
		EXPECT_EQ(lines[i + 1] + "\n", record_cases[i].line) << record_cases[i].label;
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

// One record, a value for each field of record_fields, in fixture syntax,
// and its line.
const std::vector<std::string> record_values = { "1", "\"00:11:22:33:44:55\"", "1", "0", "1", "0x8000" };
const std::string rec_line = "\t> ACL 00:11:22:33:44:55 handle 1 state 1 lm PERIPHERAL ACCEPT \n";
const size_t link_mode_place = 5;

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

// A field of another type at a place of the record: its type and value.
struct WrongField {
	const char *label;
	size_t place;
	const char *type, *value;
};

const WrongField wrong_fields[] = {
	{ "handle_uint32", 0, "u", "1" },
	{ "handle_byte", 0, "y", "1" },
	{ "address_object_path", 1, "o", "\"/org/x\"" },
	{ "address_int32", 1, "i", "7" },
	{ "type_uint16", 2, "q", "1" },
	{ "out_boolean", 3, "b", "true" },
	{ "state_int16", 4, "n", "1" },
	{ "state_uint32", 4, "u", "1" },
	{ "link_mode_uint64", 5, "t", "0xffffffffffffffff" },
	{ "link_mode_uint16", 5, "q", "0" },
	{ "link_mode_struct", 5, "(u)", "( 0 )" },
	{ "link_mode_variant", 5, "v", "< u 0 >" },
};

// The table holds a value for each field of the record, and a wrong type
// at each place.
TEST(ConShapeTable, CoversEveryFieldOfTheRecord)
{
	EXPECT_EQ(record_values.size(), record_fields.size()) << "record_values: one value for each field";
	for (size_t place = 0; place < record_fields.size(); place++)
		EXPECT_TRUE(std::any_of(std::begin(wrong_fields), std::end(wrong_fields),
					[&](const WrongField &w) { return w.place == place; }))
			<< "no wrong_fields row for place " << place;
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
		      std::string("\t> ACL 00:11:22:33:44:55 handle 1 state 1 lm ") + lm_central_all + "\n"),
		taken("link_mode_0x803c", record(n, link_mode_place, "u", "0x803c"),
		      std::string("\t> ACL 00:11:22:33:44:55 handle 1 state 1 lm ") + lm_accept_encrypt_to_secure + "\n"),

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
		Fields f = record(n, w.place, w.type, w.value);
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
	std::vector<Record> records;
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
			uint16_t handle = uint16_t(records.size());
			records.push_back({ handle, "00:11:22:33:44:55", 1, 0, 1, named | extra });
			want.push_back("\t> ACL 00:11:22:33:44:55 handle " + std::to_string(handle) + " state 1 lm " +
				       library_link_mode_text(named | extra));
		}
	ASSERT_EQ(long_seen, 3u * 3u);

	bus.start_daemon(reply_with(records));
	RunResult r = run_con(bus, { "con" }, "default");
	EXPECT_EQ(r.err, "");
	expect_lines(r.out, want);
}

}  // namespace
