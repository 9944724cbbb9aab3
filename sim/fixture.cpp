// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright 2026 The bdquery developers
#include "fixture.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// One piece of a fixture line: a bare word, a quoted string with its escapes already decoded, or a
// single bracket character.
struct Token {
	std::string text;
	// Keeps a literal apart from syntax: "[" or "*" in quotes is plain text, while the bare
	// character opens an array or matches anything.
	bool quoted = false;
	bool glued = false; // no blank between this token and the one before
	size_t column = 0;  // 1-based byte offset of its first character
};

bool is_blank(char c)
{
	// A carriage return counts as a blank, so a file with CRLF line ends reads the same; the
	// newline itself never gets here, as getline removes it.
	return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

bool is_special(char c)
{
	// strchr also finds the terminating NUL of its string, so without the second test a NUL byte
	// would count as a bracket.
	return strchr("[](){}<>", c) != nullptr && c != '\0';
}

// Gives -1 for any other character. parse_integer uses this for decimal digits too and refuses
// results of 10 and above itself.
int hex_digit(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

// A C1 control (U+0080 to U+009F) in UTF-8 starts at s[i].
bool is_c1_at(const std::string &s, size_t i)
{
	return (unsigned char)s[i] == 0xc2 && i + 1 < s.size() && (unsigned char)s[i + 1] >= 0x80 &&
	       (unsigned char)s[i + 1] <= 0x9f;
}

// Text as an error message shows it: in double quotes, escaped as
// quote_string escapes it, and each C1 control escaped byte by byte too,
// so that the message is one line of text that drives no terminal.
std::string escaped(const std::string &text)
{
	// quote_string keeps bytes above 0x7f only in valid UTF-8, where 0xc2
	// always starts a character.
	const std::string quoted = quote_string(text);
	std::string out;
	for (size_t i = 0; i < quoted.size(); i++) {
		if (!is_c1_at(quoted, i)) {
			out += quoted[i];
			continue;
		}
		static const char hex[] = "0123456789abcdef";
		// The index moves on to the second byte, so the pair is consumed together: the bytes c2 9b
		// come out as the eight characters \xc2\x9b.
		unsigned char second = (unsigned char)quoted[++i];
		out += "\\xc2\\x";
		out += hex[second >> 4];
		out += hex[second & 15];
	}
	return out;
}

// A bare word of the fixture as an error message shows it: in single
// quotes, or as escaped() shows it where it holds a control character
// (C0, DEL, C1) or is no UTF-8.
std::string in_quotes(const std::string &text)
{
	// The validator stops at the first NUL, but a NUL inside text still ends up escaped, because
	// the loop below treats it as a control character.
	bool plain = dbus_validate_utf8(text.c_str(), nullptr);
	for (size_t i = 0; plain && i < text.size(); i++)
		plain = (unsigned char)text[i] >= 0x20 && text[i] != 0x7f && !is_c1_at(text, i);
	return plain ? "'" + text + "'" : escaped(text);
}

// Splits a line into tokens, leaving the list empty for a blank or comment-only line. On false,
// error holds the reason without a line number, which parse_fixture puts in front.
bool tokenize(const std::string &line, std::vector<Token> &tokens, std::string &error)
{
	size_t i = 0;
	// Starts out true so that the first token of a line is never marked as glued.
	bool after_blank = true;
	while (i < line.size()) {
		char c = line[i];
		if (is_blank(c)) {
			after_blank = true;
			i++;
			continue;
		}
		// A comment may start right after a word, without a blank; inside quotes the character is
		// ordinary text, since the quoted branch below reads it.
		if (c == '#')
			break;
		Token t;
		// The bare text a(qs) becomes the four tokens a, (, qs and ), the last three glued, which
		// is how signature() knows to join them again.
		t.glued = !after_blank;
		t.column = i + 1;
		after_blank = false;
		if (c == '"') {
			t.quoted = true;
			i++;
			for (;;) {
				if (i >= line.size()) {
					error = "unterminated quoted string";
					return false;
				}
				c = line[i++];
				if (c == '"')
					break;
				if (c != '\\') {
					t.text += c;
					continue;
				}
				if (i >= line.size()) {
					error = "unterminated quoted string";
					return false;
				}
				c = line[i++];
				switch (c) {
				case '"': t.text += '"'; break;
				case '\\': t.text += '\\'; break;
				case 'n': t.text += '\n'; break;
				case 't': t.text += '\t'; break;
				case 'x': {
					// The bounds are tested before each digit is read, so a line ending in the
					// middle of an escape gives -1 and the message below, not a read past the end.
					int hi = i < line.size() ? hex_digit(line[i]) : -1;
					int lo = i + 1 < line.size() ? hex_digit(line[i + 1]) : -1;
					if (hi < 0 || lo < 0) {
						error = "\\x needs two hex digits";
						return false;
					}
					// \x41 gives 4 * 16 + 1 = 65, the letter A. \x00 is accepted here too, so text
					// may hold a NUL, and the parser has to look for one before it hands c_str()
					// to libdbus.
					t.text += (char)(hi * 16 + lo);
					i += 2;
					break;
				}
				default: {
					// Shown as written when it is printable ASCII.
					unsigned char byte = (unsigned char)c;
					char value[8];
					snprintf(value, sizeof value, "0x%02x", byte);
					error = byte > ' ' && byte < 0x7f ? std::string("unknown escape \\") + c
						: std::string("unknown escape: \\ before the byte ") + value;
					return false;
				}
				}
			}
		} else if (is_special(c)) {
			t.text = c;
			i++;
		} else {
			// The first character is none of these stops, so a bare token is never empty and the
			// outer loop always advances. A quote ends the word: ab"c" makes two tokens, the
			// second glued.
			while (i < line.size() && !is_blank(line[i]) && line[i] != '"' &&
			       line[i] != '#' && !is_special(line[i]))
				t.text += line[i++];
		}
		tokens.push_back(std::move(t));
	}
	return true;
}

// Recursive-descent parser over one line's tokens.
struct Parser {
	// A reference, not a copy: the token list must outlive the parser.
	const std::vector<Token> &tokens;
	// Index of the next unread token. Methods that succeed leave it just past what they read;
	// after a failure it may have moved, so parsing cannot resume from there.
	size_t pos = 0;
	std::string error;
	int depth = 0;  // containers open around the value being read
	int delays = 0; // delays read so far in this rule

	bool at_end() const { return pos >= tokens.size(); }

	// The word at tokens[at] as it was written, quoted or bare.
	std::string shown(size_t at) const
	{
		const Token &t = tokens[at];
		return t.quoted ? escaped(t.text) : in_quotes(t.text);
	}

	std::string shown() const { return at_end() ? "end of line" : shown(pos); }

	std::string column() const
	{
		return at_end() ? "at the end of the line"
				: "at column " + std::to_string(tokens[pos].column);
	}

	// Keeps the first message, the one from the innermost failure, and returns false so that a
	// caller can report and return in one statement.
	bool fail(const std::string &what)
	{
		if (error.empty())
			error = what;
		return false;
	}

	// A quoted token never matches, whatever its text, so keywords, brackets and the star have to
	// be written bare.
	bool is_bare(const char *text) const
	{
		return !at_end() && !tokens[pos].quoted && tokens[pos].text == text;
	}

	bool expect(const char *text)
	{
		if (!is_bare(text))
			return fail(std::string("expected '") + text + "' but found " + shown());
		pos++;
		return true;
	}

	// A word: quoted, or bare and not one of the bracket characters.
	bool word(std::string &out, const char *what)
	{
		// On failure pos stays put, so shown() names the offending token. The quoted test comes
		// first because a quoted token may be empty.
		if (at_end() || (!tokens[pos].quoted && is_special(tokens[pos].text[0])))
			return fail(std::string("expected ") + what + " but found " + shown());
		out = tokens[pos++].text;
		return true;
	}

	// A signature may be written bare, in which case its brackets come out
	// of the tokenizer as tokens of their own: glue the adjacent ones back.
	bool signature(std::string &out, bool single)
	{
		if (at_end())
			return fail("expected a signature but found end of line");
		if (tokens[pos].quoted) {
			out = tokens[pos++].text;
		} else {
			out = tokens[pos++].text;
			// Joining stops only at a blank or a quoted token, so a bare signature needs one of
			// them before its values: in ay [1 2] the bracket starts the array, in ay[1 2] it
			// would become part of the signature.
			while (!at_end() && tokens[pos].glued && !tokens[pos].quoted)
				out += tokens[pos++].text;
		}
		DBusError err;
		dbus_error_init(&err);
		// The NUL test comes first because the validators see a C string and would judge only the
		// part before the NUL.
		bool ok = out.find('\0') == std::string::npos &&
			  (single ? dbus_signature_validate_single(out.c_str(), &err)
				  : dbus_signature_validate(out.c_str(), &err));
		dbus_error_free(&err);
		if (!ok)
			return fail("invalid signature " + escaped(out) +
				    (single ? " (one complete type expected)" : ""));
		// Looks at the whole string, so an h nested in a container is refused too, and a variant's
		// inner type passes through here as well.
		if (out.find('h') != std::string::npos)
			return fail("unix fd (h) values are not supported in " + escaped(out));
		return true;
	}

	bool unsigned_number(const char *what, uint64_t max, uint64_t &out)
	{
		// word() moves pos on, so the position is kept for naming the refused token in the
		// message.
		size_t at = pos;
		std::string text;
		if (!word(text, what))
			return false;
		bool neg;
		uint64_t mag;
		if (!parse_integer(text, neg, mag) || neg || mag > max)
			return fail("expected a number from 0 to " + std::to_string(max) +
				    " but found " + shown(at));
		out = mag;
		return true;
	}

	// Decimal or 0x hex with an optional minus sign.
	static bool parse_integer(const std::string &text, bool &neg, uint64_t &mag)
	{
		size_t i = 0;
		neg = false;
		if (i < text.size() && text[i] == '-') {
			neg = true;
			i++;
		}
		// The prefix needs a digit after it: 0x alone leaves nothing to read and is refused below.
		int base = 10;
		if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
			base = 16;
			i += 2;
		}
		if (i >= text.size())
			return false;
		mag = 0;
		for (; i < text.size(); i++) {
			int d = hex_digit(text[i]);
			if (d < 0 || d >= base)
				return false;
			// Tests before multiplying that mag * base + d still fits. In decimal, after
			// 1844674407370955161 a digit 5 passes and gives UINT64_MAX, while a 6 lowers the
			// limit to 1844674407370955160 and is refused.
			if (mag > (UINT64_MAX - (uint64_t)d) / (uint64_t)base)
				return false;
			mag = mag * base + d;
		}
		return true;
	}

	bool integer_value(char type, Value &v)
	{
		size_t at = pos;
		std::string text;
		if (!word(text, "a number"))
			return false;
		bool neg;
		uint64_t mag;
		bool ok = parse_integer(text, neg, mag);
		if (ok) {
			uint64_t umax = 0;
			uint64_t smax = 0; // magnitude limit of the positive side
			bool is_signed = false;
			switch (type) {
			case 'y': umax = UINT8_MAX; break;
			case 'q': umax = UINT16_MAX; break;
			case 'u': umax = UINT32_MAX; break;
			case 't': umax = UINT64_MAX; break;
			case 'n': smax = INT16_MAX; is_signed = true; break;
			case 'i': smax = INT32_MAX; is_signed = true; break;
			case 'x': smax = INT64_MAX; is_signed = true; break;
			}
			// The negative side reaches one further than the positive: for type n the limit is
			// 32767, so -32768 passes with magnitude 32768 and 32768 does not. Unsigned types
			// refuse any minus sign, even in -0.
			if (!is_signed)
				ok = !neg && mag <= umax;
			else if (neg)
				ok = mag <= smax + 1;
			else
				ok = mag <= smax;
			// A negative number is stored in two's complement over 64 bits: -2 becomes
			// 0xfffffffffffffffe, whose low bits are also -2 in each narrower signed type.
			if (ok)
				v.num = neg ? (uint64_t)0 - mag : mag;
		}
		if (!ok)
			return fail(shown(at) + " is not a value of type " + std::string(1, type));
		return true;
	}

	// Containers nest at most max_nesting deep, which also bounds the
	// recursion here, whatever the line's length.
	bool value(const std::string &sig, Value &v)
	{
		// Tested before depth is raised. A basic value is still allowed at the limit, since it
		// opens nothing and cannot recurse further.
		if (!is_basic_type(sig[0]) && depth == max_nesting)
			return fail("values nested more than " + std::to_string(max_nesting) +
				    " containers deep " + column());
		depth++;
		bool ok = value_of_type(sig, v);
		depth--;
		return ok;
	}

	// Reads one value of the complete type sig, which must not be empty, and leaves pos after it.
	// Containers call back through value() for their members, so that the depth is counted.
	bool value_of_type(const std::string &sig, Value &v)
	{
		// Kept with each value because the items alone cannot tell the type: an empty array of
		// strings has no item to look at.
		v.sig = sig;
		char type = sig[0];
		switch (type) {
		case 'y': case 'n': case 'q': case 'i': case 'u': case 'x': case 't':
			return integer_value(type, v);
		case 'b':
			if (is_bare("true"))
				v.num = 1;
			else if (is_bare("false"))
				v.num = 0;
			else
				return fail("expected true or false but found " + shown());
			pos++;
			return true;
		case 'd': {
			size_t at = pos;
			std::string text;
			if (!word(text, "a number"))
				return false;
			char *end = nullptr;
			// strtod sets errno on a range error but does not clear it otherwise, so an old ERANGE
			// could be taken for an overflow.
			errno = 0;
			v.dbl = strtod(text.c_str(), &end);
			// Underflow to a subnormal or zero is fine; overflow is not.
			if (text.empty() || *end != '\0' || (errno == ERANGE && std::isinf(v.dbl)))
				return fail(shown(at) + " is not a value of type d");
			return true;
		}
		case 's': case 'o': case 'g': {
			if (!word(v.str, "a string"))
				return false;
			// Has to come before the checks below, which would stop at the NUL and pass a string
			// whose rest was never examined.
			if (v.str.find('\0') != std::string::npos)
				return fail("a string may not hold a NUL byte");
			bool ok = type == 's' ? dbus_validate_utf8(v.str.c_str(), nullptr)
				: type == 'o' ? dbus_validate_path(v.str.c_str(), nullptr)
				: dbus_signature_validate(v.str.c_str(), nullptr);
			if (!ok)
				return fail(escaped(v.str) +
					    (type == 's' ? " is not valid UTF-8"
					     : type == 'o' ? " is not a valid object path"
						    : " is not a valid signature"));
			return true;
		}
		case 'a': {
			if (!expect("["))
				return false;
			// The signature was validated, so what follows the a is exactly one complete type:
			// a{sv} gives {sv}, and each entry is then written in braces, as in [{"k" <u 5>}].
			std::string elem = sig.substr(1);
			while (!is_bare("]")) {
				if (at_end())
					return fail("expected ']' but found end of line");
				Value item;
				if (!value(elem, item))
					return false;
				v.items.push_back(std::move(item));
			}
			pos++;
			return true;
		}
		case '(': case '{': {
			if (!expect(type == '(' ? "(" : "{"))
				return false;
			// The brackets are cut off and the rest is split, so (qs) asks for a q and then an s.
			// The signature fixes the number of fields: a surplus value fails at the closing
			// bracket.
			for (const std::string &field : split_signature(sig.substr(1, sig.size() - 2))) {
				Value item;
				if (!value(field, item))
					return false;
				v.items.push_back(std::move(item));
			}
			return expect(type == '(' ? ")" : "}");
		}
		case 'v': {
			// A variant names its type in front of its value, as in <u 5>, and keeps the value as
			// its single item.
			if (!expect("<"))
				return false;
			std::string inner;
			if (!signature(inner, true))
				return false;
			Value item;
			if (!value(inner, item))
				return false;
			v.items.push_back(std::move(item));
			return expect(">");
		}
		}
		return fail("unsupported type " + sig);
	}

	// Reads one action and stops after it; leftover tokens are for rule() to refuse.
	bool action(Action &a)
	{
		if (at_end())
			return fail("missing action");
		if (is_bare("reply")) {
			pos++;
			a.kind = Action::Reply;
			if (!signature(a.sig, false))
				return false;
			// One value is read for each complete type, in order: reply su "a" 5 reads "a" as s
			// and 5 as u.
			for (const std::string &type : split_signature(a.sig)) {
				Value v;
				// Tested here so that the message can name the missing type.
				if (at_end())
					return fail("missing value of type " + type);
				if (!value(type, v))
					return false;
				a.values.push_back(std::move(v));
			}
			return true;
		}
		if (is_bare("error")) {
			pos++;
			a.kind = Action::Error;
			// Both the name and the message are required, but the message may be empty if written
			// as "".
			if (!word(a.error_name, "an error name"))
				return false;
			if (a.error_name.find('\0') != std::string::npos ||
			    !dbus_validate_error_name(a.error_name.c_str(), nullptr))
				return fail(escaped(a.error_name) + " is not a valid error name");
			if (!word(a.error_message, "an error message"))
				return false;
			if (a.error_message.find('\0') != std::string::npos)
				return fail("an error message may not hold a NUL byte");
			if (!dbus_validate_utf8(a.error_message.c_str(), nullptr))
				return fail("the error message is not valid UTF-8");
			return true;
		}
		if (is_bare("records")) {
			pos++;
			a.kind = Action::Records;
			return unsigned_number("a record count", max_records, a.count);
		}
		if (is_bare("random")) {
			pos++;
			a.kind = Action::Random;
			return unsigned_number("a seed", UINT64_MAX, a.seed);
		}
		if (is_bare("delay")) {
			// Bounds the recursion here and in Action's destructor.
			if (delays == max_delays)
				return fail("more than " + std::to_string(max_delays) + " delays " + column());
			delays++;
			pos++;
			a.kind = Action::Delay;
			if (!unsigned_number("milliseconds", max_delay_ms, a.delay_ms))
				return false;
			// Allocated before the next action is read, so each delay that parses has a non-null
			// then; parse_fixture and render_action follow it without a test. In delay 5 die, it
			// holds the die action.
			a.then = std::make_unique<Action>();
			return action(*a.then);
		}
		if (is_bare("die")) {
			pos++;
			a.kind = Action::Die;
			return true;
		}
		return fail("unknown action " + shown() +
			    " (reply, error, records, random, delay or die)");
	}

	// DEVICE, METHOD or ARG: a bare * matches anything.
	bool selector(bool &any, std::string &text, const char *what)
	{
		// any is written only for a star and otherwise keeps the value it had. A quoted "*" goes
		// to word() and is compared as an ordinary star.
		if (is_bare("*")) {
			pos++;
			any = true;
			return true;
		}
		return word(text, what);
	}

	// Reads a whole line in fixed order: device, method, argument, action. Each named part is
	// checked as it is read, so the message concerns the leftmost fault.
	bool rule(Rule &r)
	{
		if (!selector(r.any_device, r.device, "a device name"))
			return false;
		if (!r.any_device) {
			bool ok = !r.device.empty();
			// isalnum depends on the locale, so the range test keeps the result to ASCII; the cast
			// is needed because a negative char is not a valid argument to it.
			for (char c : r.device)
				ok = ok && (isalnum((unsigned char)c) || c == '_') && (unsigned char)c < 0x80;
			if (!ok)
				return fail("device " + escaped(r.device) +
					    " cannot be an element of an object path");
		}
		if (!selector(r.any_method, r.method, "a method name"))
			return false;
		if (!r.any_method && (r.method.find('\0') != std::string::npos ||
				      !dbus_validate_member(r.method.c_str(), nullptr)))
			return fail(escaped(r.method) + " is not a valid method name");
		if (!selector(r.any_arg, r.arg, "an argument"))
			return false;
		if (!action(r.action))
			return false;
		// Catches surplus words, as in die now, and values beyond those the signature of a reply
		// asks for.
		if (!at_end())
			return fail("unexpected " + shown() + " after the action");
		return true;
	}
};

} // namespace

// Builds the message for a reply or an error and returns what over_the_wire makes of it. The
// caller owns the result and must unref it. Any other kind gives null, a delay included, so a
// caller first follows then to the last action.
DBusMessage *fixed_reply(const Action &a, std::string &why)
{
	if (a.kind != Action::Reply && a.kind != Action::Error) {
		why = "no fixed reply";
		return nullptr;
	}
	// Both message types are valid only with a reply serial, and zero is not a valid serial, so 1
	// is set below.
	DBusMessage *m = dbus_message_new(a.kind == Action::Reply ? DBUS_MESSAGE_TYPE_METHOD_RETURN
								   : DBUS_MESSAGE_TYPE_ERROR);
	// The caller's unique name goes into the header too: the longest one
	// a bus hands out, so the size checked is never below the real one.
	bool built = m && dbus_message_set_reply_serial(m, 1) &&
		     dbus_message_set_destination(m, ":4294967295.4294967295");
	DBusMessageIter iter;
	if (built && a.kind == Action::Reply) {
		dbus_message_iter_init_append(m, &iter);
		for (const Value &v : a.values)
			built = built && append_value(&iter, v);
	} else if (built) {
		// libdbus takes the address of a string pointer here, not the string, hence the variable.
		const char *text = a.error_message.c_str();
		built = dbus_message_set_error_name(m, a.error_name.c_str()) &&
			dbus_message_append_args(m, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
	}
	DBusMessage *back = nullptr;
	if (built)
		back = over_the_wire(m, why);
	else
		why = "out of memory";
	// The message built here is released on success and failure alike; only back is handed out.
	if (m)
		dbus_message_unref(m);
	return back;
}

// Appends to rules without clearing it, so after a failure the rules of earlier lines are still
// there. error reads "3: reason" for the third line.
bool parse_fixture(const std::string &text, std::vector<Rule> &rules, std::string &error)
{
	std::istringstream in(text);
	std::string line;
	int number = 0;
	while (std::getline(in, line)) {
		// Blank and comment lines are counted too, so the number matches the line in the file.
		number++;
		std::vector<Token> tokens;
		std::string what;
		if (!tokenize(line, tokens, what)) {
			error = std::to_string(number) + ": " + what;
			return false;
		}
		if (tokens.empty())
			continue;
		// A new parser for each line, so the error, the depth and the count of delays start
		// afresh.
		Parser p{tokens, 0, {}};
		Rule r;
		r.line = number;
		if (!p.rule(r)) {
			error = std::to_string(number) + ": " + p.error;
			return false;
		}
		// Refused now rather than by the bus on the first call.
		const Action *a = &r.action;
		// Delays say nothing about the content of the reply, so the check applies to the action at
		// the end of the chain.
		while (a->kind == Action::Delay)
			a = a->then.get();
		if (a->kind == Action::Reply || a->kind == Action::Error) {
			DBusMessage *m = fixed_reply(*a, what);
			if (!m) {
				error = std::to_string(number) + ": the bus would refuse this reply: " + what;
				return false;
			}
			// The message was built only to see whether it can be; the rule keeps the action
			// itself.
			dbus_message_unref(m);
		}
		// The order of the file is kept, and it matters: match_rule takes the first rule that
		// fits.
		rules.push_back(std::move(r));
	}
	return true;
}

// Writes an action in the syntax Parser::action reads, recursing through delays, so then must not
// be null for a delay.
static std::string render_action(const Action &a)
{
	switch (a.kind) {
	case Action::Reply:
		return "reply " + quote_string(a.sig) + (a.values.empty() ? "" : " " + render_values(a.values));
	case Action::Error:
		return "error " + quote_string(a.error_name) + " " + quote_string(a.error_message);
	case Action::Records:
		return "records " + std::to_string(a.count);
	case Action::Random:
		return "random " + std::to_string(a.seed);
	case Action::Delay:
		return "delay " + std::to_string(a.delay_ms) + " " + render_action(*a.then);
	case Action::Die:
		break;
	}
	return "die";
}

std::string render_rule(const Rule &r)
{
	// Text is always quoted and the wildcard never is, so a rule for a literal star does not turn
	// into one that matches anything when read back.
	auto selector = [](bool any, const std::string &text) { return any ? "*" : quote_string(text); };
	return selector(r.any_device, r.device) + " " + selector(r.any_method, r.method) + " " +
	       selector(r.any_arg, r.arg) + " " + render_action(r.action);
}

bool load_fixture(const std::string &file, std::vector<Rule> &rules, std::string &error)
{
	// Binary mode keeps the bytes as they are in the file; tokenize deals with carriage returns.
	std::ifstream in(file, std::ios::binary);
	if (!in) {
		error = file + ": " + strerror(errno);
		return false;
	}
	std::ostringstream text;
	// With an empty file this sets failbit on text, not on in, so the load goes on and succeeds
	// without adding a rule.
	text << in.rdbuf();
	if (in.bad()) {
		error = file + ": read error";
		return false;
	}
	if (!parse_fixture(text.str(), rules, error)) {
		// parse_fixture's error begins with the line number, so the result has the form file:3:
		// reason.
		error = file + ":" + error;
		return false;
	}
	return true;
}

// Returns the first rule that fits, so specific rules belong before general ones. The pointer goes
// into rules and is valid only while that vector is unchanged. match_object becomes true once a
// rule fits the device, even if null is returned, which tells an unknown device from an unanswered
// call.
const Rule *match_rule(const std::vector<Rule> &rules, const std::string &device,
		       const std::string &method, const char *first_string_arg, bool *match_object)
{
	*match_object = false;
	// An empty device matches nothing, not even a rule with a star.
	if (device.empty())
		return nullptr;
	for (const Rule &r : rules) {
		if (!r.any_device && r.device != device)
			continue;
		*match_object = true;
		if (!r.any_method && r.method != method)
			continue;
		// A call without a string argument fits only rules whose argument is a star; the null test
		// also guards the comparison.
		if (!r.any_arg && (!first_string_arg || r.arg != first_string_arg))
			continue;
		return &r;
	}
	return nullptr;
}
