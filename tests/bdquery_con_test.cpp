// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright 2026 The bdquery developers
// bdquery's con command: the request line, the record lines byte for byte,
// the link-mode text against the Bluetooth library's own, a large reply,
// and every reply shape the command must refuse without reading it, also
// under valgrind, as the name command's daemon error is.

#include "bdquery_lines.h"
#include "harness.h"

#include <stdio.h>
#include <string.h>

#include <bluetooth/bluetooth.h>
#include <bluetooth/hci.h>
#include <bluetooth/hci_lib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

std::string bad_signature(const std::string &sig)
{
	return "bdquery: con: unexpected reply signature \"" + sig + "\" (expected \"a(qsyyqu)\")\n";
}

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
	std::string rule = "* Connections * reply a(qsyyqu) [";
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
	EXPECT_FALSE(r.timed_out) << r;
	EXPECT_EQ(r.signal, 0) << r;
	EXPECT_EQ(r.status, 0) << r;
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

const char *const lm_accept_encrypt_to_secure = "PERIPHERAL ACCEPT ENCRYPT TRUSTED RELIABLE SECURE ";
const char *const lm_peripheral_all = "PERIPHERAL ACCEPT AUTH ENCRYPT TRUSTED RELIABLE SECURE ";
const char *const lm_central_all = "ACCEPT CENTRAL AUTH ENCRYPT TRUSTED RELIABLE SECURE ";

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

// All cases in one reply, so the test also shows the array's order is kept.
TEST_F(ConTest, RecordLinesByteForByte)
{
	std::vector<Record> records;
	std::string want = con_request("default");
	for (const auto &c : record_cases) {
		records.push_back(c.record);
		want += c.line;
	}
	bus.start_daemon(reply_with(records));
	RunResult r = run_con(bus, { "con" }, "default");
	EXPECT_EQ(r.err, "");
	std::vector<std::string> lines = split_lines(r.out);
	ASSERT_EQ(lines.size(), record_cases.size() + 1) << r;
	for (size_t i = 0; i < record_cases.size(); i++)
		EXPECT_EQ(lines[i + 1] + "\n", record_cases[i].line) << record_cases[i].label;
	EXPECT_EQ(r.out, want);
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
	const std::vector<Record> records = {
		{ 12, "00:11:22:33:44:55", 1, 1, 1, 0x8000 },
		{ 43, "00:11:22:33:44:55", 0, 1, 2, 0x0000 },
		{ 44, "5C:F3:70:8B:12:9E", 1, 0, 1, 0x0005 },
	};
	bus.start_daemon(reply_with(records));
	RunResult r = run_con(bus, c.args, c.dev);
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.out, c.device_line + con_request(c.dev) +
				 "\t< ACL 00:11:22:33:44:55 handle 12 state 1 lm PERIPHERAL ACCEPT \n"
				 "\t< SCO 00:11:22:33:44:55 handle 43 state 2 lm PERIPHERAL \n"
				 "\t> ACL 5C:F3:70:8B:12:9E handle 44 state 1 lm CENTRAL ENCRYPT \n");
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

// ---- Reply shapes: the valid ones, and every departure from a(qsyyqu) ----

const std::string rec = "( 1 \"00:11:22:33:44:55\" 1 0 1 0x8000 )";
const std::string rec_line = "\t> ACL 00:11:22:33:44:55 handle 1 state 1 lm PERIPHERAL ACCEPT \n";

struct ShapeCase {
	const char *label;
	std::string action;  // what the daemon answers
	std::string out;     // after the request line
	std::string err;
};

ShapeCase refused(const char *label, const std::string &sig, const std::string &values)
{
	return { label, "reply " + sig + " " + values, "", bad_signature(sig) };
}

const std::vector<ShapeCase> shape_cases = {
	// Answers the command takes.
	{ "empty_array", "reply a(qsyyqu) [ ]", "", "" },
	{ "daemon_error", "error org.bluez.Error.NoSuchAdapter \"No such adapter\"",
	  "[DBUS] reply error:(org.bluez.Error.NoSuchAdapter,No such adapter)\n", "" },
	{ "seventh_field", "reply a(qsyyqus) [ ( 1 \"00:11:22:33:44:55\" 1 0 1 0x8000 \"x\" ) ]", rec_line, "" },
	{ "container_fields_after_sixth",
	  "reply a(qsyyqua{sv}(ii)) [ ( 1 \"00:11:22:33:44:55\" 1 0 1 0x8000 [ { \"k\" < s \"v\" > } ] ( 1 2 ) ) ]",
	  rec_line, "" },
	{ "argument_after_array", "reply a(qsyyqu)s [ " + rec + " ] \"more\"", rec_line, "" },
	{ "link_mode_all_bits", "reply a(qsyyqu) [ ( 1 \"00:11:22:33:44:55\" 1 0 1 0xffffffff ) ]",
	  std::string("\t> ACL 00:11:22:33:44:55 handle 1 state 1 lm ") + lm_central_all + "\n", "" },
	{ "link_mode_0x803c", "reply a(qsyyqu) [ ( 1 \"00:11:22:33:44:55\" 1 0 1 0x803c ) ]",
	  std::string("\t> ACL 00:11:22:33:44:55 handle 1 state 1 lm ") + lm_accept_encrypt_to_secure + "\n", "" },

	// No argument, or a first argument that is not an array.
	{ "no_argument", "reply \"\"", "", bad_signature("") },
	refused("string", "s", "\"00:11:22:33:44:55\""),
	refused("uint32", "u", "3"),
	refused("bare_struct", "(qsyyqu)", rec),
	// Arrays of something other than structures.
	refused("array_of_uint16", "aq", "[ 1 2 ]"),
	refused("empty_array_of_uint16", "aq", "[ ]"),
	refused("array_of_strings", "as", "[ \"00:11:22:33:44:55\" ]"),
	refused("array_of_variants", "av", "[ < (qsyyqu) " + rec + " > ]"),
	refused("array_of_arrays", "aa(qsyyqu)", "[ [ " + rec + " ] ]"),
	refused("dict", "a{qs}", "[ { 1 \"00:11:22:33:44:55\" } ]"),
	// Records with fewer fields.
	refused("one_field", "a(q)", "[ ( 1 ) ]"),
	refused("four_fields", "a(qsyy)", "[ ( 1 \"00:11:22:33:44:55\" 1 0 ) ]"),
	refused("five_fields", "a(qsyyq)", "[ ( 1 \"00:11:22:33:44:55\" 1 0 1 ) ]"),
	refused("empty_array_of_five_fields", "a(qsyyq)", "[ ]"),
	// A field of another type at each place.
	refused("handle_uint32", "a(usyyqu)", "[ ( 1 \"00:11:22:33:44:55\" 1 0 1 0 ) ]"),
	refused("handle_byte", "a(ysyyqu)", "[ ( 1 \"00:11:22:33:44:55\" 1 0 1 0 ) ]"),
	refused("address_object_path", "a(qoyyqu)", "[ ( 1 \"/org/x\" 1 0 1 0 ) ]"),
	refused("address_int32", "a(qiyyqu)", "[ ( 1 7 1 0 1 0 ) ]"),
	refused("type_uint16", "a(qsqyqu)", "[ ( 1 \"00:11:22:33:44:55\" 1 0 1 0 ) ]"),
	refused("out_boolean", "a(qsybqu)", "[ ( 1 \"00:11:22:33:44:55\" 1 true 1 0 ) ]"),
	refused("state_int16", "a(qsyynu)", "[ ( 1 \"00:11:22:33:44:55\" 1 0 1 0 ) ]"),
	refused("state_uint32", "a(qsyyuu)", "[ ( 1 \"00:11:22:33:44:55\" 1 0 1 0 ) ]"),
	refused("link_mode_uint64", "a(qsyyqt)", "[ ( 1 \"00:11:22:33:44:55\" 1 0 1 0xffffffffffffffff ) ]"),
	refused("link_mode_uint16", "a(qsyyqq)", "[ ( 1 \"00:11:22:33:44:55\" 1 0 1 0 ) ]"),
	refused("link_mode_struct", "a(qsyyq(u))", "[ ( 1 \"00:11:22:33:44:55\" 1 0 1 ( 0 ) ) ]"),
	refused("link_mode_variant", "a(qsyyqv)", "[ ( 1 \"00:11:22:33:44:55\" 1 0 1 < u 0 > ) ]"),
};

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
	::testing::Combine(::testing::ValuesIn(shape_cases), checkers),
	[](const auto &info) {
		return std::string(std::get<0>(info.param).label) +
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
	EXPECT_FALSE(r.timed_out);
	EXPECT_EQ(r.signal, 0);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, name_request("default", addr) + "[DBUS] reply error:(org.bluez.Error.Failed,Page timeout)\n");
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(bus.calls(), std::vector<std::string>{ name_call("default", addr) });
}

INSTANTIATE_TEST_SUITE_P(Name, NameDaemonError, checkers, [](const auto &info) {
	return std::string(info.param == Under::valgrind ? "daemon_error_valgrind" : "daemon_error");
});

// ---- Many records ----

const char *const generated_link_modes[4] = { "PERIPHERAL ", "PERIPHERAL ACCEPT ", "CENTRAL ENCRYPT ",
					       lm_accept_encrypt_to_secure };

TEST_F(ConTest, TwentyThousandRecordsCompleteAndInOrder)
{
	const unsigned n = 20000;
	bus.start_daemon("hci0 Connections * records 20000\n");
	RunOptions options;
	options.timeout_ms = 300000;
	RunResult r = run_con(bus, { "-i", "hci0", "con" }, "hci0", options);
	EXPECT_EQ(r.err, "");

	std::vector<std::string> want = { "Using device: hci0", con_request("hci0") };
	want.back().pop_back();
	for (unsigned i = 0; i < n; i++) {
		char line[160];
		snprintf(line, sizeof(line), "\t%s %s 00:1B:DC:%02X:%02X:%02X handle %u state %u lm %s",
			 (i / 2) % 2 ? "<" : ">", i % 2 == 1 ? "ACL" : "SCO", (i >> 16) & 0xff, (i >> 8) & 0xff,
			 i & 0xff, i % 65536, i % 8, generated_link_modes[i % 4]);
		want.push_back(line);
	}
	expect_lines(r.out, want);
}

// ---- The link-mode text against the library's ----

// The seven bits the library names.
const uint32_t named_bits[7] = { HCI_LM_ACCEPT, HCI_LM_MASTER, HCI_LM_AUTH, HCI_LM_ENCRYPT,
				 HCI_LM_TRUSTED, HCI_LM_RELIABLE, HCI_LM_SECURE };

// The combinations whose text does not fit the library's 50-byte buffer;
// never handed to the library here either.
struct LongText {
	uint32_t named;
	const char *text;
};
const LongText long_texts[] = {
	{ 0x803c, lm_accept_encrypt_to_secure },
	{ 0x803e, lm_peripheral_all },
	{ 0x803f, lm_central_all },
};

std::string library_text(uint32_t lm)
{
	char *s = hci_lmtostr(lm);
	if (!s) {
		ADD_FAILURE() << "hci_lmtostr returned null for " << lm;
		return "";
	}
	std::string text = s;
	bt_free(s);
	EXPECT_LT(text.size(), 50u) << "library text for " << lm << " passed its buffer: " << text;
	return text;
}

TEST_F(ConTest, LinkModeTextMatchesLibrary)
{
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
			std::string text;
			for (const auto &l : long_texts)
				if (l.named == named)
					text = l.text;
			if (text.empty())
				text = library_text(named | extra);
			else
				long_seen++;
			uint16_t handle = uint16_t(records.size());
			records.push_back({ handle, "00:11:22:33:44:55", 1, 0, 1, named | extra });
			want.push_back("\t> ACL 00:11:22:33:44:55 handle " + std::to_string(handle) + " state 1 lm " + text);
		}
	ASSERT_EQ(long_seen, 3u * 3u);

	bus.start_daemon(reply_with(records));
	RunResult r = run_con(bus, { "con" }, "default");
	EXPECT_EQ(r.err, "");
	expect_lines(r.out, want);
}

}  // namespace
