// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright 2026 The bdquery developers
// Tests of the simulated daemon itself: the fixture language, the values it
// renders into the calls file, the generated replies, and the daemon
// process on a private bus (driven with dbus-send).

#include "fixture.h"
#include "plain_line.h"
#include "random_reply.h"
#include "records.h"
#include "value.h"

#include "harness.h"
#include "sim_reply.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <cstring>
#include <future>
#include <map>
#include <set>

namespace {

// ---- fixture language ------------------------------------------------------

std::string parse_error(const std::string &text)
{
	std::vector<Rule> rules;
	std::string error;
	if (parse_fixture(text, rules, error))
		return "(parsed)";
	return error;
}

// n times text
std::string repeat(const std::string &text, size_t n)
{
	std::string out;
	out.reserve(text.size() * n);
	while (n--)
		out += text;
	return out;
}

// A string reply in n variants inside one another.
std::string nested_variants(size_t n)
{
	return "hci0 RemoteName * reply v " + repeat("< v ", n - 1) + "< s \"deep\"" + repeat(" >", n) + "\n";
}

TEST(FixtureParse, RejectsWhatLibdbusWouldAbortOnOrCannotMean)
{
	struct Case {
		std::string text;
		std::string error;
	};
	const Case cases[] = {
		// line numbers count comments and blank lines
		{ "# c\n\nhci0 RemoteName *\n", "3: missing action" },
		{ "hci0 RemoteName * reply y 256\n", "1: '256' is not a value of type y" },
		{ "hci0 RemoteName * reply n -32769\n", "1: '-32769' is not a value of type n" },
		{ "hci0 RemoteName * reply q -1\n", "1: '-1' is not a value of type q" },
		{ "hci0 RemoteName * reply x 9223372036854775808\n",
		  "1: '9223372036854775808' is not a value of type x" },
		{ "hci0 RemoteName * reply t 18446744073709551616\n",
		  "1: '18446744073709551616' is not a value of type t" },
		{ "hci0 RemoteName * reply t 0x10000000000000000\n",
		  "1: '0x10000000000000000' is not a value of type t" },
		{ "hci0 RemoteName * reply i 12abc\n", "1: '12abc' is not a value of type i" },
		{ "hci0 RemoteName * reply d 1e999\n", "1: '1e999' is not a value of type d" },
		{ "hci0 RemoteName * reply b yes\n", "1: expected true or false but found 'yes'" },
		{ "hci0 RemoteName * reply s \"\\xff\\xfe\"\n", "1: \"\\xff\\xfe\" is not valid UTF-8" },
		{ "hci0 RemoteName * reply s \"a\\x00b\"\n", "1: a string may not hold a NUL byte" },
		{ "hci0 RemoteName * reply o a/b\n", "1: \"a/b\" is not a valid object path" },
		{ "hci0 RemoteName * reply g \"a\"\n", "1: \"a\" is not a valid signature" },
		{ "hci0 RemoteName * reply a{sv} [ ]\n", "(parsed)" },
		{ "hci0 RemoteName * reply {sv} { \"a\" < i 1 > }\n", "1: invalid signature \"{sv}\"" },
		{ "hci0 RemoteName * reply h 3\n", "1: unix fd (h) values are not supported in \"h\"" },
		{ "hci0 RemoteName * reply v < ii 1 2 >\n",
		  "1: invalid signature \"ii\" (one complete type expected)" },
		{ "hci0 RemoteName * reply a(i) [ ( 1 ) ( 2\n", "1: expected ')' but found end of line" },
		{ "hci0 RemoteName * reply a(i) [ ( 1 ) 2 ]\n", "1: expected '(' but found '2'" },
		{ "hci0 RemoteName * reply si \"x\"\n", "1: missing value of type i" },
		{ "hci0 RemoteName * reply s x y\n", "1: unexpected 'y' after the action" },
		{ "hci0 RemoteName * reply s \"open\n", "1: unterminated quoted string" },
		{ "hci0 RemoteName * reply s \"\\q\"\n", "1: unknown escape \\q" },
		{ "hci0 RemoteName * reply s \"\\x4\"\n", "1: \\x needs two hex digits" },
		{ "hci0 RemoteName * error Failed \"x\"\n", "1: \"Failed\" is not a valid error name" },
		{ "hci0 RemoteName * error org.bluez.Error.Failed\n",
		  "1: expected an error message but found end of line" },
		{ "hci0 Connections * records 250001\n",
		  "1: expected a number from 0 to 250000 but found '250001'" },
		{ "hci0 Connections * delay -5 die\n",
		  "1: expected a number from 0 to 3600000 but found '-5'" },
		{ "hci0 Connections * delay 5\n", "1: missing action" },
		{ "hci0 Connections * frob\n",
		  "1: unknown action 'frob' (reply, error, records, random, delay or die)" },
		{ "hci-0 Connections * die\n", "1: device \"hci-0\" cannot be an element of an object path" },
		{ "hci0 Remote.Name * die\n", "1: \"Remote.Name\" is not a valid method name" },
		{ "\"\" RemoteName * die\n", "1: device \"\" cannot be an element of an object path" },
		{ "hci0 RemoteName * reply ai [ 1 2\n", "1: expected ']' but found end of line" },
		{ "hci0 RemoteName * error org.bluez.Error.Failed \"\\xc3\"\n",
		  "1: the error message is not valid UTF-8" },
		{ "hci0 RemoteName * reply d 1.5x\n", "1: '1.5x' is not a value of type d" },
		{ "hci0 RemoteName * reply y 0x\n", "1: '0x' is not a value of type y" },
		// a NUL can be in no word that goes into a message
		{ "hci0 RemoteName * error org.bluez.Error.Failed \"a\\x00b\"\n",
		  "1: an error message may not hold a NUL byte" },
		{ "hci0 RemoteName * error \"org.bluez.Error.Failed\\x00x\" m\n",
		  "1: \"org.bluez.Error.Failed\\x00x\" is not a valid error name" },
		{ "hci0 \"Remote\\x00Name\" * die\n", "1: \"Remote\\x00Name\" is not a valid method name" },
		{ "\"hci0\\x00\" RemoteName * die\n",
		  "1: device \"hci0\\x00\" cannot be an element of an object path" },
		// words are shown in an error so that it stays one line
		{ "hci0 Connections * records \"2\\n5\"\n",
		  "1: expected a number from 0 to 250000 but found \"2\\n5\"" },
		{ "hci0 Connections * reply y \"\\x1b[2J\"\n", "1: \"\\x1b[2J\" is not a value of type y" },
		// bare, in single quotes; quoted, or with a control character
		// (C0, DEL, C1) or bytes that are not UTF-8, escaped in double quotes
		{ "hci0 Connections * records 12a\n", "1: expected a number from 0 to 250000 but found '12a'" },
		{ "hci0 Connections * records \"12a\"\n", "1: expected a number from 0 to 250000 but found \"12a\"" },
		{ "hci0 Connections * reply b \"yes\"\n", "1: expected true or false but found \"yes\"" },
		{ "hci0 Connections * reply q \"0x1g\"\n", "1: \"0x1g\" is not a value of type q" },
		{ "hci0 Connections * reply d \"1.5x\"\n", "1: \"1.5x\" is not a value of type d" },
		{ "hci0 Connections * records 1\x7f\n", "1: expected a number from 0 to 250000 but found \"1\\x7f\"" },
		{ "hci0 Connections * records \xff\xfe\n",
		  "1: expected a number from 0 to 250000 but found \"\\xff\\xfe\"" },
		{ "hci0 Connections * records \xc2\x9b" "2J\n",
		  "1: expected a number from 0 to 250000 but found \"\\xc2\\x9b2J\"" },
		{ "hci0 Connections * records \"\\xc2\\x9b" "2J\\xc2\\x85x\"\n",
		  "1: expected a number from 0 to 250000 but found \"\\xc2\\x9b2J\\xc2\\x85x\"" },
		{ "hci0 Connections * records \xc2\x80|\xc2\x9f|\xc2\xa0\xc3\xa9\n",
		  "1: expected a number from 0 to 250000 but found \"\\xc2\\x80|\\xc2\\x9f|\xc2\xa0\xc3\xa9\"" },
		{ "hci0 Connections * records \xc2\xa0\xc3\xa9\n",
		  "1: expected a number from 0 to 250000 but found '\xc2\xa0\xc3\xa9'" },
		{ "hci0 Connections * reply b \"\\x00\\xff\"\n", "1: expected true or false but found \"\\x00\\xff\"" },
		{ "hci0 Connections * reply o \"/\\xc2\\x9b\"\n", "1: \"/\\xc2\\x9b\" is not a valid object path" },
		{ "hci0 Connections * reply \"\\xc2\\x9b\" 1\n", "1: invalid signature \"\\xc2\\x9b\"" },
		{ "hci0 \"Remote\\xc2\\x85\" * die\n", "1: \"Remote\\xc2\\x85\" is not a valid method name" },
		{ "hci0 RemoteName * error \"a.\\xc2\\x9b\" m\n", "1: \"a.\\xc2\\x9b\" is not a valid error name" },
		{ "\"hci\\xc2\\x9b\" RemoteName * die\n",
		  "1: device \"hci\\xc2\\x9b\" cannot be an element of an object path" },
		{ "hci0 RemoteName * reply s \"\\\x1b[2J\"\n", "1: unknown escape: \\ before the byte 0x1b" },
		{ "hci0 RemoteName * reply s \"\\\xc2\x9b\"\n", "1: unknown escape: \\ before the byte 0xc2" },
		{ "hci0 RemoteName * reply s \"\\\x7f\"\n", "1: unknown escape: \\ before the byte 0x7f" },
		// the largest values allowed, and one past them
		{ "hci0 Connections * records 250000\n", "(parsed)" },
		{ "hci0 Connections * delay 3600000 die\n", "(parsed)" },
		{ "hci0 Connections * delay 3600001 die\n",
		  "1: expected a number from 0 to 3600000 but found '3600001'" },
		// the bus takes 64 containers in one another, and no more
		{ nested_variants(64), "(parsed)" },
		{ nested_variants(65), "1: values nested more than 64 containers deep at column 283" },
		{ "x * * reply a(ai) [ ( [ " + repeat("1 ", 9) + "] ) ]\n", "(parsed)" },
		{ "x * * reply " + repeat("v < ", 50000) + "\n", "1: values nested more than 64 containers deep at column 271" },
		{ "x * * reply v " + repeat("< v ", 1 << 18), "1: values nested more than 64 containers deep at column 271" },
		{ "x * * " + repeat("delay 0 ", 64) + "die\n", "(parsed)" },
		{ "x * * " + repeat("delay 0 ", 1 << 17) + "die\n", "1: more than 64 delays at column 519" },
	};
	for (const Case &c : cases) {
		const std::string error = parse_error(c.text);
		EXPECT_EQ(error, c.error) << c.text.substr(0, 200);
		EXPECT_TRUE(is_plain_line(error)) << error;
	}
}

TEST(FixtureParse, RefusesRepliesLargerThanTheBusTakes)
{
	// The reply's header and the string's length and NUL come on top.
	const std::string near = "x * * reply s \"" + std::string(bus_max_message_size - 200, 'x') + "\"\n";
	const std::string over = "x * * reply s \"" + std::string(bus_max_message_size, 'x') + "\"\n";
	EXPECT_EQ(parse_error(near), "(parsed)");
	EXPECT_EQ(parse_error(over).substr(0, 44), "1: the bus would refuse this reply: it is 33");
	for (const std::string delays : { "delay 1 ", "delay 1 delay 2 ", "delay 1 delay 2 delay 3 " })
		EXPECT_EQ(parse_error("x * * " + delays + "error org.bluez.Error.Failed \"" +
				      std::string(bus_max_message_size, 'x') + "\"\n").substr(0, 36),
			  "1: the bus would refuse this reply: ") << delays;
}

// The values of a one-rule fixture `x * * reply SIG VALUES`, rendered.
std::string reparsed(const std::string &reply)
{
	std::vector<Rule> rules;
	std::string error;
	if (!parse_fixture("x * * reply " + reply + "\n", rules, error))
		return "error " + error;
	const Action &a = rules.at(0).action;
	return a.sig + "|" + render_values(a.values);
}

TEST(FixtureParse, ValuesAgainstTheirSignature)
{
	struct Case {
		const char *reply;
		const char *rendered;
	};
	const Case cases[] = {
		{ "\"\"", "|" },
		{ "s Jabra", "s|\"Jabra\"" },
		{ "s \"two words\"", "s|\"two words\"" },
		{ "s \"q\\\"b\\\\n\\n\\t\\x01\\x7f\\xc3\\xa9\"", "s|\"q\\\"b\\\\n\\n\\t\\x01\\x7fé\"" },
		{ "yqt 0xff 0XFF 0xaBcDeF", "yqt|255 255 11259375" },
		{ "ynqiuxt 0 -32768 65535 -2147483648 0xffffffff -9223372036854775808 "
		  "18446744073709551615",
		  "ynqiuxt|0 -32768 65535 -2147483648 4294967295 -9223372036854775808 "
		  "18446744073709551615" },
		{ "bbd true false -1.5", "bbd|true false -1.5" },
		{ "d 4.9406564584124654e-324", "d|4.9406564584124654e-324" },
		{ "og /org/bluez \"a(qsyyqu)\"", "og|\"/org/bluez\" \"a(qsyyqu)\"" },
		// a bare signature is glued back together from its bracket tokens
		{ "a(qsyyqu) [ ( 12 \"00:11:22:33:44:55\" 1 1 1 0x8000 ) ]",
		  "a(qsyyqu)|[ ( 12 \"00:11:22:33:44:55\" 1 1 1 32768 ) ]" },
		{ "\"a(qsyyqu)\" [ ]", "a(qsyyqu)|[ ]" },
		{ "a{sv} [ { \"k\" < a(qs) [ ( 1 \"x\" ) ] > } { \"\" < i -5 > } ]",
		  "a{sv}|[ { \"k\" < a(qs) [ ( 1 \"x\" ) ] > } { \"\" < i -5 > } ]" },
		{ "vv <s x> < v < y 7 > >", "vv|< s \"x\" > < v < y 7 > >" },
		{ "sis first 7 third", "sis|\"first\" 7 \"third\"" },
		// a CR is a blank, so CRLF line ends do not show in values
		{ "s Jabra\r", "s|\"Jabra\"" },
		{ "s\r\"Jabra\"\r", "s|\"Jabra\"" },
		// a # starts a comment, right after a word too, but not in quotes
		{ "s Jabra# headset", "s|\"Jabra\"" },
		{ "ai [ 1 2 ]# three", "ai|[ 1 2 ]" },
		{ "s \"Jabra # 2\" # headset", "s|\"Jabra # 2\"" },
	};
	for (const Case &c : cases)
		EXPECT_EQ(reparsed(c.reply), c.rendered) << c.reply;
}

TEST(FixtureParse, FirstMatchingRuleDecides)
{
	std::vector<Rule> rules;
	std::string error;
	ASSERT_TRUE(parse_fixture("hci0 RemoteName 00:11:22:33:44:55 reply s first\n" // line 1
				  "hci0 RemoteName * reply s any\n"                    // line 2
				  "hci0 RemoteName 00:11:22:33:44:55 reply s never\n"  // line 3
				  "* Connections * records 3\n"                        // line 4
				  "hci1 RemoteName \"*\" reply s star\n",              // line 5
				  rules, error))
		<< error;
	struct Case {
		const char *device, *method, *arg;
		int line;     // 0: no rule
		bool object;  // some rule names the device
	};
	const Case cases[] = {
		{ "hci0", "RemoteName", "00:11:22:33:44:55", 1, true },
		{ "hci0", "RemoteName", "AA:BB:CC:DD:EE:FF", 2, true },
		{ "hci0", "RemoteName", nullptr, 2, true },
		{ "hci7", "Connections", nullptr, 4, true },
		{ "hci0", "Other", nullptr, 0, true },
		{ "hci1", "RemoteName", "*", 5, true },
		{ "hci1", "RemoteName", "x", 0, true },
		{ "", "Connections", nullptr, 0, false }, // not a controller path
	};
	for (const Case &c : cases) {
		bool object = false;
		const Rule *r = match_rule(rules, c.device, c.method, c.arg, &object);
		EXPECT_EQ(r ? r->line : 0, c.line) << c.device << " " << c.method;
		EXPECT_EQ(object, c.object) << c.device << " " << c.method;
	}
}

// ---- generated replies -----------------------------------------------------

std::vector<Value> through_message(const std::vector<Value> &values, size_t *wire_size)
{
	DBusMessage *m = dbus_message_new_method_call("org.bluez", "/", "org.bluez.Manager", "X");
	DBusMessageIter iter;
	dbus_message_iter_init_append(m, &iter);
	for (const Value &v : values)
		EXPECT_TRUE(append_value(&iter, v));
	dbus_message_set_serial(m, 1); // a message without one does not demarshal
	char *wire = nullptr;
	int len = 0;
	EXPECT_TRUE(dbus_message_marshal(m, &wire, &len));
	dbus_message_unref(m);
	*wire_size = (size_t)len;
	DBusError err;
	dbus_error_init(&err);
	DBusMessage *back = dbus_message_demarshal(wire, len, &err);
	dbus_free(wire);
	EXPECT_NE(back, nullptr) << (err.message ? err.message : "");
	dbus_error_free(&err);
	std::vector<Value> out;
	if (back) {
		if (dbus_message_iter_init(back, &iter))
			out = read_values(&iter);
		dbus_message_unref(back);
	}
	return out;
}

// Equality of long texts, reported by the first place where they differ.
::testing::AssertionResult same_text(const std::string &a, const std::string &b)
{
	if (a == b)
		return ::testing::AssertionSuccess();
	size_t i = 0;
	while (i < a.size() && i < b.size() && a[i] == b[i])
		i++;
	size_t from = i < 40 ? 0 : i - 40;
	return ::testing::AssertionFailure()
	       << "texts of " << a.size() << " and " << b.size() << " bytes differ at " << i << ":\n  "
	       << a.substr(from, 80) << "\n  " << b.substr(from, 80);
}

// The generator's replies to a record of these fields, fixed here: its
// figure below pins the generator, not the record.
const std::string pinned_record_fields = "qsyyqu";

TEST(RandomReply, ValidStableAndDescribedExactlyForSeeds1To200)
{
	uint64_t digest = 0xcbf29ce484222325; // FNV-1a of every seed's text
	for (uint64_t seed = 1; seed <= 200; seed++) {
		SCOPED_TRACE("seed " + std::to_string(seed));
		std::vector<Value> values = random_reply(seed);
		ASSERT_GE(values.size(), 1u);
		std::string sig = signature_of(values);
		std::vector<Value> pinned = random_reply(seed, pinned_record_fields);
		for (unsigned char c : signature_of(pinned) + render_values(pinned) + "\n")
			digest = (digest ^ c) * 0x100000001b3;
		ASSERT_LE(sig.size(), 255u);
		ASSERT_TRUE(dbus_signature_validate(sig.c_str(), nullptr)) << sig;
		std::string text = render_values(values);
		EXPECT_TRUE(same_text(render_values(random_reply(seed)), text));
		EXPECT_EQ(text.find_first_of("\t\n"), std::string::npos);

		// What went on the wire reads back as the logged text ...
		size_t wire = 0;
		EXPECT_TRUE(same_text(render_values(through_message(values, &wire)), text));
		EXPECT_LT(wire, 16u << 20);
		// ... and the logged text is a fixture reply for the same values.
		EXPECT_TRUE(same_text(reparsed(quote_string(sig) + " " + text), sig + "|" + text));
	}
	// A seed gives the same reply for the same record on every platform
	// and in every version: a caller's failure found with one can be had
	// again. Change this figure only with a deliberate change of the
	// generator.
	EXPECT_EQ(digest, 0x426499a9845b6538u) << std::hex << digest;
}

TEST(RandomReply, CoversTheShapesThatMatter)
{
	size_t longest_string = 0, longest_non_ascii = 0, longest_array = 0;
	std::set<std::string> sigs, contents; // contents: "v" or "av" and what is inside
	// The edge values of each type: zero, the extremes and one off them
	// (for strings, their lengths).
	const std::map<char, std::vector<std::string>> edges = {
		{ 'y', { "0", "1", "254", "255" } },
		{ 'q', { "0", "1", "65534", "65535" } },
		{ 'u', { "0", "1", "4294967294", "4294967295" } },
		{ 't', { "0", "1", "18446744073709551614", "18446744073709551615" } },
		{ 'n', { "0", "-1", "32767", "-32768" } },
		{ 'i', { "0", "-1", "2147483647", "-2147483648" } },
		{ 'x', { "0", "-1", "9223372036854775807", "-9223372036854775808" } },
		{ 'b', { "false", "true" } },
		{ 'd', { "0", "-0", "1.5", "-2.25e+300", "4.9406564584124654e-324", "inf", "-inf", "nan" } },
		{ 's', { "0", "100000" } },
		{ 'o', { "\"/\"" } },
		{ 'g', { "\"\"" } },
	};
	std::map<char, std::set<std::string>> edges_seen; // the edge values met, by type
	std::function<void(const Value &)> walk = [&](const Value &v) {
		if (v.sig == "s") {
			longest_string = std::max(longest_string, v.str.size());
			if (std::any_of(v.str.begin(), v.str.end(), [](char c) { return (unsigned char)c >= 0x80; }))
				longest_non_ascii = std::max(longest_non_ascii, v.str.size());
		}
		if (v.sig[0] == 'a')
			longest_array = std::max(longest_array, v.items.size());
		if (auto edge = edges.find(v.sig[0]); v.sig.size() == 1 && edge != edges.end()) {
			std::string value = v.sig == "s" ? std::to_string(v.str.size()) : render_value(v);
			if (std::find(edge->second.begin(), edge->second.end(), value) != edge->second.end())
				edges_seen[v.sig[0]].insert(value);
		}
		for (const Value &item : v.items)
			walk(item);
	};
	for (uint64_t seed = 1; seed <= 200; seed++) {
		std::vector<Value> values = random_reply(seed);
		sigs.insert(signature_of(values));
		for (const Value &v : values) {
			walk(v);
			if (v.sig == "v")
				contents.insert("v " + v.items[0].sig);
			if (v.sig == "av" && !v.items.empty())
				contents.insert("av " + v.items[0].items[0].sig);
		}
	}
	EXPECT_EQ(longest_string, 100000u);
	EXPECT_EQ(longest_array, 50000u);
	// Long text with other characters than ASCII: whatever a surrogate
	// would cut off.
	EXPECT_EQ(longest_non_ascii, 100000u);

	for (const auto &[type, values] : edges)
		for (const std::string &value : values)
			EXPECT_TRUE(edges_seen[type].count(value)) << type << " " << value;

	// Records in variants, and their array in one.
	EXPECT_TRUE(contents.count("av " + record_signature));
	EXPECT_TRUE(contents.count("v " + connections_signature));

	auto seen = [&](const std::function<bool(const std::string &)> &pred) {
		for (const std::string &s : sigs)
			if (pred(s))
				return true;
		return false;
	};
	const std::string &good = connections_signature;
	// An array of structures whose fields are these, and what follows it.
	auto array_of = [](const std::string &s, const std::string &fields) {
		return s.rfind("a(" + fields, 0) == 0;
	};
	EXPECT_TRUE(sigs.count(good));
	EXPECT_TRUE(sigs.count("s"));
	EXPECT_TRUE(sigs.count("av"));
	EXPECT_TRUE(seen([](const std::string &s) { return s.rfind(record_signature, 0) == 0; })) << "bare record";
	EXPECT_TRUE(seen([](const std::string &s) { return s[0] == 'v'; })) << "variant";
	EXPECT_TRUE(seen([](const std::string &s) { return s.find('{') != std::string::npos; })) << "dictionary";
	EXPECT_TRUE(seen([&](const std::string &s) { return s.size() > good.size() && s.rfind(good, 0) == 0; }))
		<< "extra arguments";
	EXPECT_TRUE(seen([&](const std::string &s) {
		return array_of(s, record_fields) && s[good.size() - 1] != ')';
	})) << "records with more fields";
	for (size_t keep = 1; keep < record_fields.size(); keep++)
		EXPECT_TRUE(seen([&](const std::string &s) { return array_of(s, record_fields.substr(0, keep) + ")"); }))
			<< "records with " << keep << " fields";
	for (size_t place = 0; place < record_fields.size(); place++)
		EXPECT_TRUE(seen([&](const std::string &s) {
			if (s.size() < good.size() || s.compare(0, 2, "a(") != 0 || s[good.size() - 1] != ')')
				return false;
			std::string f = s.substr(2, record_fields.size());
			for (size_t i = 0; i < record_fields.size(); i++)
				if ((i == place) == (f[i] == record_fields[i]))
					return false;
			return true;
		})) << "another type at place " << place;
}

// What `hcid-sim --print ACTION` wrote, and how it ended.
RunResult print_reply(const std::string &action)
{
	return run(hcid_sim_path(), { "--print", action });
}

// The records the tests ask for: as many as asked, with the record
// signature, each address once (past the 65536 handles), every type, out
// and link-mode value the tool renders differently.
TEST(Records, PrintedAsManyAsAskedAndDistinct)
{
	const uint64_t n = 65536 + 300;
	RunResult r = print_reply("records " + std::to_string(n));
	ASSERT_EQ(r.status, 0) << r;
	ASSERT_EQ(r.err, "");
	Reply reply = read_reply(r.out);
	ASSERT_EQ(reply.sig, connections_signature);
	const std::vector<Value> &records = reply.args.at(0).items;
	ASSERT_EQ(records.size(), n);
	auto place = [](const char *field) {
		size_t p = record_place(field);
		EXPECT_LT(p, record_field_count) << "sim/records.h has no record field " << field;
		return p;
	};
	const size_t address = place("address"), type = place("type"), out = place("out"),
		     link_mode = place("link_mode");
	std::set<std::string> addresses;
	std::set<uint64_t> types, outs, link_modes;
	for (const Value &rec : records) {
		ASSERT_EQ(rec.items.size(), record_field_count);
		addresses.insert(rec.items[address].str);
		types.insert(rec.items[type].num);
		outs.insert(rec.items[out].num);
		link_modes.insert(rec.items[link_mode].num);
	}
	EXPECT_EQ(addresses.size(), n);
	EXPECT_EQ(types, (std::set<uint64_t>{ 0, 1 }));
	EXPECT_EQ(outs, (std::set<uint64_t>{ 0, 1 }));
	EXPECT_EQ(link_modes.size(), 4u);
}

// The action in one word or in many: the same reply.
TEST(Records, PrintTakesTheActionInWords)
{
	const std::vector<Value> values = random_reply(5);
	const std::string line = signature_of(values) + "\t" + render_values(values) + "\n";
	const std::vector<std::string> command_lines[] = {
		{ "--print", "random 5" },
		{ "--print", "random", "5" },
		{ "--print", "random", "5 # comment" },
	};
	for (const std::vector<std::string> &args : command_lines) {
		RunResult r = run(hcid_sim_path(), args);
		EXPECT_TRUE(exited(r)) << args[1];
		EXPECT_EQ(r.err, "") << args[1];
		EXPECT_TRUE(same_text(r.out, line)) << args[1];
	}
}

// A seed is any number of 64 bits, the same reply for the same seed.
TEST(Records, PrintRandomTakesEverySeed)
{
	for (uint64_t seed : { (uint64_t)0, (uint64_t)UINT32_MAX, (uint64_t)UINT32_MAX + 1, (uint64_t)UINT64_MAX }) {
		const std::string action = "random " + std::to_string(seed);
		const std::vector<Value> values = random_reply(seed);
		RunResult r = print_reply(action);
		EXPECT_TRUE(exited(r)) << action;
		EXPECT_EQ(r.err, "") << action;
		EXPECT_TRUE(same_text(r.out, signature_of(values) + "\t" + render_values(values) + "\n")) << action;
	}
}

// A reply that cannot be written all is a failure, short or long.
TEST(Records, PrintToAFullDisk)
{
	for (const char *action : { "records 1", "records 250000" }) {
		RunOptions options;
		options.stdout_path = "/dev/full";
		RunResult r = run(hcid_sim_path(), { "--print", action }, options);
		EXPECT_TRUE(exited(r, 1)) << action;
		EXPECT_EQ(r.err, "hcid-sim: cannot write the reply: No space left on device\n") << action;
	}
}

TEST(Records, PrintRefusesWhatGivesNoReply)
{
	const std::pair<const char *, const char *> cases[] = {
		{ "die", "hcid-sim: --print: only a reply, records or random action gives a reply\n" },
		{ "error org.bluez.Error.Failed x", "hcid-sim: --print: only a reply, records or random action gives a reply\n" },
		{ "delay 5 records 1", "hcid-sim: --print: only a reply, records or random action gives a reply\n" },
		{ "records 250001", "hcid-sim: --print: expected a number from 0 to 250000 but found '250001'\n" },
		{ "random 18446744073709551616",
		  "hcid-sim: --print: expected a number from 0 to 18446744073709551615 but found '18446744073709551616'\n" },
	};
	for (const auto &[action, err] : cases) {
		RunResult r = print_reply(action);
		EXPECT_EQ(r.status, 2) << action;
		EXPECT_EQ(r.out, "") << action;
		EXPECT_EQ(r.err, err) << action;
	}
}

// ---- the daemon process ----------------------------------------------------

RunResult dbus_send(const PrivateBus &bus, const std::string &path, const std::string &method,
		    const std::vector<std::string> &args = {})
{
	std::vector<std::string> words = { "--bus=" + bus.address(), "--print-reply", "--dest=org.bluez",
					   path, method };
	words.insert(words.end(), args.begin(), args.end());
	return run("dbus-send", words);
}

const char controller[] = "/org/bluez/Manager/hci0/Controller";

// What dbus-send --print-reply printed, with its header line (time, sender
// and serials change from run to run) cut to its first two words.
std::string without_header(const std::string &out)
{
	const std::string header = "method return time=";
	if (out.rfind(header, 0) != 0)
		return out;
	size_t end = out.find('\n');
	return "method return\n" + (end == std::string::npos ? "" : out.substr(end + 1));
}

// dbus-send --print-reply's printout of arrays, structures, strings and
// integers, after its header line as without_header leaves it.
void printout(const Value &v, size_t indent, std::string &out)
{
	static const std::map<char, const char *> integers = {
		{ 'y', "byte" },  { 'n', "int16" }, { 'q', "uint16" }, { 'i', "int32" },
		{ 'u', "uint32" }, { 'x', "int64" }, { 't', "uint64" },
	};
	const std::string pad(indent, ' ');
	auto integer = integers.find(v.sig[0]);
	if (v.sig[0] == 'a' || v.sig[0] == '(') {
		bool array = v.sig[0] == 'a';
		out += pad + (array ? "array [\n" : "struct {\n");
		for (const Value &item : v.items)
			printout(item, indent + 3, out);
		out += pad + (array ? "]\n" : "}\n");
	} else if (v.sig == "s")
		out += pad + "string \"" + v.str + "\"\n";
	else if (integer != integers.end())
		out += pad + integer->second + " " + render_value(v) + "\n";
	else
		ADD_FAILURE() << "printout (hcid_sim_test.cpp) has no dbus-send form for the type " << v.sig;
}

std::string dbus_send_printout(const std::vector<Value> &values)
{
	std::string out = "method return\n";
	for (const Value &v : values)
		printout(v, 3, out);
	return out;
}

TEST_F(BusTest, AnswersAndLogsEveryCall)
{
	bus.start_daemon("hci0 RemoteName AA:BB:CC:DD:EE:FF error org.bluez.Error.Failed \"Page timeout\"\n"
			 "hci0 RemoteName * reply s \"Jabra\"\n"
			 "hci0 Connections * records 2\n"
			 "hci0 Disconnect /x reply s \"by string\"\n");
	struct Case {
		std::string path, method;
		std::vector<std::string> args;
		int status;
		std::string out, err; // out as without_header gives it; an error prints nothing there
		std::string logged; // "" when the call is not logged
	};
	const std::string c = controller;
	const std::string connections_reply = dbus_send_printout(printed_reply("records 2").args);
	const Case cases[] = {
		{ c, "org.bluez.Manager.RemoteName", { "string:00:11:22:33:44:55" }, 0, "method return\n   string \"Jabra\"\n", "",
		  c + "\torg.bluez.Manager\tRemoteName\ts\t\"00:11:22:33:44:55\"" },
		{ c, "org.bluez.Manager.RemoteName", { "string:AA:BB:CC:DD:EE:FF" }, 1, "",
		  "Error org.bluez.Error.Failed: Page timeout\n",
		  c + "\torg.bluez.Manager\tRemoteName\ts\t\"AA:BB:CC:DD:EE:FF\"" },
		{ c, "org.bluez.Manager.Connections", {}, 0, connections_reply, "",
		  c + "\torg.bluez.Manager\tConnections\t\t" },
		{ c, "org.bluez.Manager.Connect", { "int32:-7", "array:string:a,b c", "boolean:true" }, 1, "",
		  "Error org.freedesktop.DBus.Error.UnknownMethod: No method Connect with signature \"iasb\" "
		  "and these arguments at " + c + "\n",
		  c + "\torg.bluez.Manager\tConnect\tiasb\t-7 [ \"a\" \"b c\" ] true" },
		// ARG is matched against a first argument of type string only
		{ c, "org.bluez.Manager.Disconnect", { "string:/x" }, 0, "method return\n   string \"by string\"\n", "",
		  c + "\torg.bluez.Manager\tDisconnect\ts\t\"/x\"" },
		{ c, "org.bluez.Manager.Disconnect", { "objpath:/x" }, 1, "",
		  "Error org.freedesktop.DBus.Error.UnknownMethod: No method Disconnect with signature \"o\" "
		  "and these arguments at " + c + "\n",
		  c + "\torg.bluez.Manager\tDisconnect\to\t\"/x\"" },
		{ c, "org.bluez.Adapter.RemoteName", { "string:x" }, 1, "",
		  "Error org.freedesktop.DBus.Error.UnknownInterface: No interface org.bluez.Adapter at " + c + "\n",
		  c + "\torg.bluez.Adapter\tRemoteName\ts\t\"x\"" },
		{ "/org/bluez/Manager/hci9/Controller", "org.bluez.Manager.Connections", {}, 1, "",
		  "Error org.freedesktop.DBus.Error.UnknownObject: No device at object path "
		  "/org/bluez/Manager/hci9/Controller\n",
		  "/org/bluez/Manager/hci9/Controller\torg.bluez.Manager\tConnections\t\t" },
		{ "/org/bluez/Manager", "org.bluez.Manager.Connections", {}, 1, "",
		  "Error org.freedesktop.DBus.Error.UnknownObject: No device at object path /org/bluez/Manager\n",
		  "/org/bluez/Manager\torg.bluez.Manager\tConnections\t\t" },
		{ c, "org.freedesktop.DBus.Introspectable.Introspect", {}, 1, "",
		  "Error org.freedesktop.DBus.Error.UnknownInterface: No interface "
		  "org.freedesktop.DBus.Introspectable at " + c + "\n",
		  "" },
	};
	for (const Case &k : cases) {
		size_t before = bus.calls().size();
		RunResult r = dbus_send(bus, k.path, k.method, k.args);
		EXPECT_EQ(r.status, k.status) << k.method << "\n" << r;
		EXPECT_EQ(without_header(r.out), k.out) << k.method << "\n" << r;
		EXPECT_EQ(r.err, k.err) << k.method;
		std::vector<std::string> calls = bus.calls();
		if (k.logged.empty()) {
			EXPECT_EQ(calls.size(), before) << k.method;
		} else {
			ASSERT_EQ(calls.size(), before + 1) << k.method;
			EXPECT_EQ(calls.back(), k.logged);
		}
	}
}

TEST_F(BusTest, OnlyControllerPathsNameADevice)
{
	bus.start_daemon("* Connections * records 0\n");
	struct Case {
		const char *path;
		bool answered; // else UnknownObject
	};
	const Case cases[] = {
		{ "/org/bluez/Manager/hci0/Controller", true },
		{ "/org/bluez/Manager/a_1/Controller", true },
		{ "/org/bluez/Manager/a/b/Controller", false },
		{ "/org/bluez/Manager/Controller", false },
		{ "/org/bluez/Manager/hci0/Controller/x", false },
		{ "/org/bluez/Manager/hci0", false },
		{ "/org/bluez/Managers/hci0/Controller", false },
		{ "/org/bluez/hci0/Controller", false },
	};
	for (const Case &c : cases) {
		RunResult r = dbus_send(bus, c.path, "org.bluez.Manager.Connections");
		if (c.answered) {
			EXPECT_EQ(r.status, 0) << c.path << "\n" << r;
			EXPECT_EQ(without_header(r.out), "method return\n   array [\n   ]\n") << c.path;
		} else {
			EXPECT_EQ(r.status, 1) << c.path;
			EXPECT_EQ(r.err, std::string("Error org.freedesktop.DBus.Error.UnknownObject: "
						     "No device at object path ") + c.path + "\n") << c.path;
		}
	}
}

// --print writes what the daemon sends for the same action.
TEST_F(BusTest, PrintsTheReplyItSends)
{
	for (const std::string action : { "records 3", "reply su \"x\" 7" }) {
		SCOPED_TRACE(action);
		bus.start_daemon("hci0 Connections * " + action + "\n");
		RunResult sent = dbus_send(bus, controller, "org.bluez.Manager.Connections");
		ASSERT_EQ(sent.status, 0) << sent;
		EXPECT_EQ(dbus_send_printout(printed_reply(action).args), without_header(sent.out));
	}
}

// The longest string reply that a fixture may hold reaches the caller
// through the bus; one byte more is refused when the fixture is read.
TEST_F(BusTest, LongestReplyThatLoadsReachesTheCaller)
{
	auto fixture = [](size_t length) {
		return "hci0 RemoteName * reply s \"" + std::string(length, 'x') + "\"\n";
	};
	// "... it is N bytes long, the bus takes M": N - M bytes too many.
	const std::string over = parse_error(fixture(bus_max_message_size));
	long long too_long = 0, limit = 0;
	ASSERT_EQ(sscanf(over.c_str(), "1: the bus would refuse this reply: it is %lld bytes long, the bus takes %lld",
			 &too_long, &limit), 2) << over;
	const size_t longest = bus_max_message_size - (size_t)(too_long - limit);
	EXPECT_EQ(parse_error(fixture(longest + 1)).substr(0, 36), "1: the bus would refuse this reply: ");
	ASSERT_EQ(parse_error(fixture(longest)), "(parsed)");

	bus.start_daemon(fixture(longest));
	RunResult r = dbus_send(bus, controller, "org.bluez.Manager.RemoteName", { "string:x" });
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_TRUE(same_text(without_header(r.out), "method return\n   string \"" + std::string(longest, 'x') + "\"\n"));
}

// A call that wants no reply gets none, and none is logged.
TEST_F(BusTest, RandomReplyIsLoggedAsSent)
{
	bus.start_daemon("hci0 Connections * random 17\n");
	// dbus-send cannot ask for no reply.
	DBusError err;
	dbus_error_init(&err);
	DBusConnection *conn = dbus_connection_open_private(bus.address().c_str(), &err);
	ASSERT_TRUE(conn && dbus_bus_register(conn, &err)) << (err.message ? err.message : "");
	DBusMessage *quiet = dbus_message_new_method_call("org.bluez", controller, "org.bluez.Manager", "Connections");
	ASSERT_TRUE(quiet);
	dbus_message_set_no_reply(quiet, TRUE);
	EXPECT_TRUE(dbus_connection_send(conn, quiet, nullptr));
	dbus_connection_flush(conn);
	dbus_message_unref(quiet);
	dbus_connection_close(conn);
	dbus_connection_unref(conn);
	for (int waited_ms = 0; bus.calls().empty(); waited_ms += 10) {
		ASSERT_LT(waited_ms, 10000) << "the call did not reach hcid-sim";
		usleep(10000);
	}
	RunResult r = dbus_send(bus, controller, "org.bluez.Manager.Connections");
	ASSERT_EQ(r.status, 0) << r;
	std::vector<Value> expected = random_reply(17);
	const std::string call = std::string(controller) + "\torg.bluez.Manager\tConnections\t\t";
	EXPECT_EQ(bus.calls(), (std::vector<std::string>{
		call, call, "REPLY\t\t\t" + signature_of(expected) + "\t" + render_values(expected) }));
}

// While a slow reply waits, a call with no delay and one with a short
// delay are answered, each in its own time.
TEST_F(BusTest, DelayedReplyDoesNotHoldUpOthers)
{
	using std::chrono::milliseconds;
	using std::chrono::steady_clock;
	bus.start_daemon("slow RemoteName * delay 4000 reply s \"Slow\"\n"
			 "hci0 RemoteName now reply s \"Now\"\n"
			 "hci0 RemoteName soon delay 200 reply s \"Soon\"\n");
	// A call, its reply and how long it took.
	auto ask = [&](const std::string &device, const std::string &arg) {
		return std::async(std::launch::async, [&bus = bus, device, arg] {
			auto start = steady_clock::now();
			RunResult r = dbus_send(bus, "/org/bluez/Manager/" + device + "/Controller",
						"org.bluez.Manager.RemoteName", { "string:" + arg });
			return std::make_pair(r, steady_clock::now() - start);
		});
	};
	auto slow = ask("slow", "x");
	// Wait until the slow call has arrived, 10 s at the most.
	for (int waited_ms = 0; bus.calls().empty(); waited_ms += 10) {
		ASSERT_LT(waited_ms, 10000) << "the slow call did not reach hcid-sim";
		usleep(10000);
	}
	auto soon = ask("hci0", "soon");
	auto now = ask("hci0", "now");
	auto [now_reply, now_took] = now.get();
	auto [soon_reply, soon_took] = soon.get();
	auto [slow_reply, slow_took] = slow.get();
	EXPECT_NE(now_reply.out.find("string \"Now\""), std::string::npos) << now_reply;
	EXPECT_NE(soon_reply.out.find("string \"Soon\""), std::string::npos) << soon_reply;
	EXPECT_NE(slow_reply.out.find("string \"Slow\""), std::string::npos) << slow_reply;
	EXPECT_LT(now_took, milliseconds(2000));
	EXPECT_GE(soon_took, milliseconds(200));
	EXPECT_LT(soon_took, milliseconds(2200));
	EXPECT_GE(slow_took, milliseconds(4000));
}

RunOptions on_bus(const std::string &address)
{
	RunOptions options;
	options.env["DBUS_SYSTEM_BUS_ADDRESS"] = address;
	return options;
}

// A bad fixture as its user meets it: status 2 before any bus, nothing on
// standard output, one line of ASCII on standard error that names the file,
// the line and the byte that is wrong.
TEST(BadFixture, NamedInOneLineWithStatus2)
{
	TempDir dir("bad-fixture");
	const std::string fixture = dir.path() + "/bad.fixture";
	const std::pair<std::string, std::string> cases[] = {
		{ "hci0 RemoteName * reply s \"a\\ b\"\n", "1: unknown escape: \\ before the byte 0x20" },
		{ "hci0 RemoteName * reply s \"a\\\tb\"\n", "1: unknown escape: \\ before the byte 0x09" },
		{ "hci0 RemoteName * reply s \"a\\\xc3\xa9\"\n", "1: unknown escape: \\ before the byte 0xc3" },
		{ "hci0 RemoteName * reply s \"a\\\x80\"\n", "1: unknown escape: \\ before the byte 0x80" },
		{ "hci0 RemoteName * reply s \"\\x80\"\n", "1: \"\\x80\" is not valid UTF-8" },
		{ "# ok\nhci0 RemoteName * reply s \"a\\x80b\xc3\xa9\"\n", "2: \"a\\x80b\\xc3\\xa9\" is not valid UTF-8" },
	};
	for (const auto &[text, error] : cases) {
		write_file(fixture, text);
		RunResult r = run(hcid_sim_path(), { fixture }, on_bus("unix:path=" + dir.path() + "/no-bus"));
		EXPECT_EQ(r.status, 2) << r;
		EXPECT_EQ(r.out, "") << text;
		EXPECT_EQ(r.err, "hcid-sim: " + fixture + ":" + error + "\n") << text;
	}
}

// Starts hcid-sim on bus, with these options before its fixture and its
// standard error into sim.err in the bus's directory, and waits for its
// "ready" line; its pid, or -1 when it could not be started (never to be
// signalled).
pid_t start_sim(const PrivateBus &bus, const std::string &fixture, std::vector<std::string> args = {})
{
	write_file(bus.dir() + "/own.fixture", fixture);
	args.insert(args.begin(), "hcid-sim");
	args.push_back(bus.dir() + "/own.fixture");
	std::vector<char *> argv;
	for (std::string &arg : args)
		argv.push_back(arg.data());
	argv.push_back(nullptr);
	int err = open((bus.dir() + "/sim.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
	int fds[2];
	if (err < 0 || pipe(fds) != 0) {
		if (err >= 0)
			close(err);
		return -1;
	}
	pid_t pid = fork();
	if (pid < 0) {
		close(fds[0]);
		close(fds[1]);
		close(err);
		return -1;
	}
	if (pid == 0) {
		dup2(fds[1], 1);
		dup2(err, 2);
		close(fds[0]);
		setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
		execv(hcid_sim_path().c_str(), argv.data());
		_exit(127);
	}
	close(fds[1]);
	close(err);
	std::string line = read_line(fds[0], 10000);
	close(fds[0]);
	EXPECT_EQ(line, "ready") << "hcid-sim did not say it was ready within 10 s";
	return pid;
}

// The exit status of pid, or minus the signal that ended it; -100 when it
// had not ended within 10 s (it is killed then).
int exit_status(pid_t pid)
{
	auto [ws, killed] = wait_within(pid, 10000);
	if (killed) {
		ADD_FAILURE() << "hcid-sim did not end within 10 s";
		return -100;
	}
	return WIFEXITED(ws) ? WEXITSTATUS(ws) : -WTERMSIG(ws);
}

// --calls appends: the lines of earlier runs stay. Both spellings.
TEST_F(BusTest, CallsFileIsAppendedTo)
{
	const std::string calls = bus.dir() + "/own-calls";
	const std::string call_line = std::string(controller) + "\torg.bluez.Manager\tConnections\t\t\n";
	write_file(calls, "an earlier line\n");
	std::string expected = "an earlier line\n";
	const std::vector<std::string> options[] = { { "--calls", calls }, { "--calls=" + calls } };
	for (const std::vector<std::string> &option : options) {
		pid_t pid = start_sim(bus, "hci0 Connections * records 0\n", option);
		ASSERT_GT(pid, 0) << "hcid-sim could not be started";
		RunResult r = dbus_send(bus, controller, "org.bluez.Manager.Connections");
		EXPECT_TRUE(exited(r)) << option[0];
		kill(pid, SIGTERM);
		EXPECT_EQ(exit_status(pid), 0) << option[0];
		expected += call_line;
		EXPECT_EQ(read_file(calls), expected) << option[0];
	}
}

// A calls file that cannot be written ends the daemon before it answers:
// no call goes unlogged.
TEST_F(BusTest, CallsFileOnAFullDisk)
{
	pid_t pid = start_sim(bus, "hci0 Connections * records 0\n", { "--calls", "/dev/full" });
	ASSERT_GT(pid, 0) << "hcid-sim could not be started";
	RunResult r = dbus_send(bus, controller, "org.bluez.Manager.Connections");
	EXPECT_EQ(r.status, 1) << r;
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(exit_status(pid), 1);
	EXPECT_EQ(read_file(bus.dir() + "/sim.err"), "hcid-sim: cannot write the calls file: No space left on device\n");
}

TEST_F(BusTest, ExitStatuses)
{
	// A fixture that does not parse: before connecting, status 2.
	write_file(bus.dir() + "/bad.fixture", "# ok\nhci0 RemoteName * reply y 300\n");
	write_file(bus.dir() + "/ok.fixture", "hci0 Connections * records 1\n");
	RunResult bad = run(hcid_sim_path(), { bus.dir() + "/bad.fixture" }, on_bus(bus.address()));
	EXPECT_EQ(bad.status, 2);
	EXPECT_EQ(bad.out, "");
	EXPECT_EQ(bad.err, "hcid-sim: " + bus.dir() + "/bad.fixture:2: '300' is not a value of type y\n");

	// A fixture the bus would refuse, at any depth or length, or one that
	// cannot be read: status 2, one line that names the fixture's line.
	struct Refused {
		std::string fixture, error;
	};
	const std::string deep = "values nested more than 64 containers deep at column 283\n";
	const Refused refused[] = {
		{ "# 65 variants\n" + nested_variants(65), ":2: " + deep },
		{ nested_variants(50000), ":1: " + deep },
		{ nested_variants(1 << 18), ":1: " + deep }, // a line of 1 MiB
	};
	for (const Refused &c : refused) {
		write_file(bus.dir() + "/deep.fixture", c.fixture);
		RunResult r = run(hcid_sim_path(), { bus.dir() + "/deep.fixture" }, on_bus(bus.address()));
		EXPECT_EQ(r.status, 2) << r;
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, "hcid-sim: " + bus.dir() + "/deep.fixture" + c.error) << r;
	}
	RunResult missing = run(hcid_sim_path(), { bus.dir() + "/no-such.fixture" }, on_bus(bus.address()));
	EXPECT_EQ(missing.status, 2);
	EXPECT_EQ(missing.err, "hcid-sim: " + bus.dir() + "/no-such.fixture: No such file or directory\n");

	// A bad command line: the usage line and status 2.
	const std::vector<std::string> bad_command_lines[] = {
		{},
		{ bus.dir() + "/ok.fixture", "extra" },
		{ "--calls" },
		{ "--calls", bus.dir() + "/calls" },
		{ "--calls", bus.dir() + "/calls", bus.dir() + "/ok.fixture", "extra" },
		{ "-v", bus.dir() + "/ok.fixture" },
		{ "-v" },
		{ "--calls", bus.dir() + "/calls", "-v" },
		{ "--print" },
		{ bus.dir() + "/ok.fixture", "--print", "records 1" },
	};
	for (const std::vector<std::string> &args : bad_command_lines) {
		RunResult r = run(hcid_sim_path(), args, on_bus(bus.address()));
		EXPECT_EQ(r.status, 2) << r;
		EXPECT_EQ(r.err, "hcid-sim: usage: hcid-sim [--calls FILE] FIXTURE\n"
				 "       hcid-sim --print ACTION...\n") << r;
	}

	// No bus: status 1, one line.
	RunResult nobus = run(hcid_sim_path(), { bus.dir() + "/ok.fixture" },
			      on_bus("unix:path=" + bus.dir() + "/nosuch"));
	EXPECT_EQ(nobus.status, 1);
	EXPECT_EQ(nobus.err.rfind("hcid-sim: cannot connect to the system bus: ", 0), 0u) << nobus.err;
	EXPECT_EQ(std::count(nobus.err.begin(), nobus.err.end(), '\n'), 1);

	// SIGTERM and SIGINT: status 0.
	for (int sig : { SIGTERM, SIGINT }) {
		pid_t pid = start_sim(bus, "hci0 Connections * records 1\n");
		// kill(-1, ...) as root would signal every process on the machine.
		ASSERT_GT(pid, 0) << "hcid-sim could not be started";
		kill(pid, sig);
		EXPECT_EQ(exit_status(pid), 0) << strsignal(sig);
	}

	// The name is taken: status 1 and one line.
	bus.start_daemon("crash RemoteName * die\n");
	RunResult second = run(hcid_sim_path(), { bus.dir() + "/ok.fixture" }, on_bus(bus.address()));
	EXPECT_EQ(second.status, 1);
	EXPECT_EQ(second.err.rfind("hcid-sim: cannot own org.bluez", 0), 0u) << second.err;
	EXPECT_EQ(std::count(second.err.begin(), second.err.end(), '\n'), 1);

	// die: the caller gets NoReply, the daemon ends with 3.
	RunResult died = dbus_send(bus, "/org/bluez/Manager/crash/Controller", "org.bluez.Manager.RemoteName",
				   { "string:x" });
	EXPECT_EQ(died.err.rfind("Error org.freedesktop.DBus.Error.NoReply", 0), 0u) << died;
	EXPECT_EQ(bus.wait_daemon(), 3);

	// The bus goes away: status 0.
	bus.start_daemon("hci0 Connections * records 1\n");
	bus.kill_bus();
	EXPECT_EQ(bus.wait_daemon(), 0);
}

// ---- the runner, hcid-sim-bus ------------------------------------------------

TEST(WithSimBus, KeepsWhatItsManualPromises)
{
	// Under a path with blanks in it, which the runner must keep whole.
	const std::string dir = make_temp_dir("sim bus runner");
	const std::string sim = dir + "/the sim", fixture = dir + "/a fixture", bad = dir + "/bad fixture";
	ASSERT_EQ(symlink(hcid_sim_path().c_str(), sim.c_str()), 0);
	write_file(fixture, "hci0 RemoteName * reply s Jabra\n");
	write_file(bad, "hci0 RemoteName * reply y 256\n");
	const std::vector<std::string> ask = { "dbus-send", "--system", "--print-reply", "--dest=org.bluez",
					       controller, "org.bluez.Manager.RemoteName", "string:x" };
	auto with = [](std::vector<std::string> words, const std::vector<std::string> &more) {
		words.insert(words.end(), more.begin(), more.end());
		return words;
	};
	using Env = std::map<std::string, std::optional<std::string>>;
	// Neither HCID_SIM nor a hcid-sim in PATH, unless a case sets them.
	const Env plain = { { "HCID_SIM", std::nullopt }, { "PATH", "/usr/bin:/bin" } };
	struct Case {
		std::vector<std::string> args;
		Env env;
		int status;
		std::string out;   // as without_header gives it
		std::string err;   // the whole of it, or with a * at its end its start
	};
	const std::string usage = "with-sim-bus: usage: with-sim-bus [--sim PATH] FIXTURE COMMAND [ARGS...]\n";
	const Case cases[] = {
		{ with({ "--sim", sim, fixture }, ask), plain, 0, "method return\n   string \"Jabra\"\n", "" },
		{ with({ fixture }, ask), { { "HCID_SIM", sim }, { "PATH", "/usr/bin:/bin" } }, 0,
		  "method return\n   string \"Jabra\"\n", "" },
		{ { "--sim", sim, fixture, "sh", "-c", "echo ran; exit 7" }, plain, 7, "ran\n", "" },
		{ { "--sim", sim, bad, "echo", "ran" }, plain, 1, "",
		  "hcid-sim: " + bad + ":1: '256' is not a value of type y\nwith-sim-bus: hcid-sim did not start\n" },
		{ { "--sim", sim, fixture }, plain, 2, "", usage },
		{ { fixture }, plain, 2, "", usage },
		{ {}, plain, 2, "", usage },
		{ { fixture, "echo", "ran" }, plain, 2, "", "with-sim-bus: hcid-sim not found (give --sim PATH)\n" },
	};
	for (const Case &c : cases) {
		std::string shown;
		for (const std::string &a : c.args)
			shown += " '" + a + "'";
		RunOptions options;
		options.env = c.env;
		RunResult r = run(WITH_SIM_BUS, c.args, options);
		EXPECT_EQ(r.status, c.status) << shown << "\n" << r;
		EXPECT_EQ(without_header(r.out), c.out) << shown;
		EXPECT_EQ(r.err, c.err) << shown;
	}
	remove((dir + "/the sim").c_str());
	remove(fixture.c_str());
	remove(bad.c_str());
	rmdir(dir.c_str());
}

} // namespace
