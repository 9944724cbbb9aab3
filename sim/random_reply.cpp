// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright 2026 The bdquery developers
#include "random_reply.h"

#include "records.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

namespace {

// Turns a seed into a list of D-Bus argument trees, many of them near misses of a record list.
// random_reply makes one Generator; its reply() draws a shape by weight, composes signatures for
// it and has value(), record() and records() recurse over them to fill the trees. They share one
// PRNG state, so adding, dropping or reordering a draw changes what the same seed gives. They also
// share two budgets, which spend() lowers and the array loops check before the next element.
const char basic_types[] = "ybnqiuxtdsog";

// Budgets per reply: the wire size stays a few MiB, far below the bus's
// message limit, and the value tree stays small in memory.
constexpr int64_t byte_budget = 4 << 20;
// Counts values rather than bytes. Integers are charged 8 bytes, so 300000 of them cost 2,400,000
// and this budget ends before the 4,194,304 bytes do.
constexpr int64_t item_budget = 300000;
constexpr size_t max_string = 100000;
constexpr size_t max_array = 50000;
constexpr int max_depth = 4;

// Meant for a single reply: the budgets are set at construction and not refilled, so a second
// reply() would go on with what the first one left.
class Generator {
public:
	Generator(uint64_t seed, const std::string &fields) : state_(seed), fields_(fields) {}

	std::vector<Value> reply();

private:
	uint64_t state_;
	// Must hold one character per field, because record() and reply() index, replace and cut it by
	// field position.
	const std::string fields_; // the record's fields as D-Bus types
	int64_t bytes_left_ = byte_budget;
	int64_t items_left_ = item_budget;

	// splitmix64
	uint64_t next()
	{
		// The state moves by a fixed odd step modulo 2^64, so it passes through every 64-bit value
		// before repeating; seed 0 works like the others. The lines below scramble only the
		// returned copy.
		uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
		z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
		z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
		return z ^ (z >> 31);
	}
	// With n = 0 the result is 0 and nothing is drawn, so the sequence does not advance.
	uint64_t below(uint64_t n) { return n ? next() % n : 0; }
	// Both ends are included: between(1, 5) is 1 + below(5). If hi is lo - 1 the span is 0 and the
	// result is lo.
	uint64_t between(uint64_t lo, uint64_t hi) { return lo + below(hi - lo + 1); }
	bool percent(unsigned p) { return below(100) < p; }
	template <class T, size_t N> T pick(const T (&table)[N]) { return table[below(N)]; }

	// Both counters may be overdrawn, since the cost is known only once a value exists;
	// exhausted() therefore tests for zero or less.
	void spend(int64_t bytes)
	{
		bytes_left_ -= bytes;
		items_left_--;
	}
	bool exhausted() const { return bytes_left_ <= 0 || items_left_ <= 0; }

	// The - 1 leaves out the terminating NUL. The table has no h, so no file descriptor is
	// generated.
	char basic_type() { return basic_types[below(sizeof basic_types - 1)]; }
	char other_basic_type(char not_this)
	{
		char c;
		do
			c = basic_type();
		while (c == not_this);
		return c;
	}

	std::string random_type(int depth, int room = 40);
	std::string random_type_within(int depth, int &room);
	size_t array_length();
	size_t string_length();
	void append_char(std::string &s, size_t limit);
	std::string text(size_t length);
	std::string address();
	std::string object_path();
	uint64_t integer(char type);
	Value value(const std::string &sig, int depth);
	Value record(const std::string &struct_sig, int depth);
	Value records(const std::string &struct_sig, int depth);
	Value variant(const Value &inner);
};

// A complete type, nested at most max_depth deep, whose signature takes
// about room characters at most (a message signature holds 255).
std::string Generator::random_type(int depth, int room)
{
	return random_type_within(depth, room);
}

// Weights: 45 basic, 15 array, 15 struct, 12 variant, 13 dictionary. room is a reference, so
// sibling fields draw on one allowance; it can dip below zero because a container that was started
// still gets its content.
std::string Generator::random_type_within(int depth, int &room)
{
	unsigned r = (unsigned)below(100);
	// The longest opening, a dictionary, needs four characters plus at least one for its value, so
	// it is ruled out before room gets that short.
	if (depth >= max_depth || room < 6 || r < 45) {
		room -= 1;
		return std::string(1, basic_type());
	}
	if (r < 60) {
		room -= 1;
		return "a" + random_type_within(depth + 1, room);
	}
	if (r < 75) {
		room -= 2;
		std::string s = "(";
		uint64_t n = between(1, 4);
		// The first field is made whatever the room, since D-Bus allows no empty struct.
		for (uint64_t i = 0; i < n && (i == 0 || room > 0); i++)
			s += random_type_within(depth + 1, room);
		return s + ")";
	}
	if (r < 87) {
		room -= 1;
		return "v";
	}
	room -= 4;
	char key = basic_type(); // drawn first: operand order of + is unspecified
	return std::string("a{") + key + random_type_within(depth + 1, room) + "}";
}

// An upper bound only: the loops that use it stop earlier when a budget runs out. A quarter of the
// draws are 0 and 5 in 100 are exactly max_array.
size_t Generator::array_length()
{
	unsigned r = (unsigned)below(100);
	if (r < 25)
		return 0;
	if (r < 65)
		return between(1, 5);
	if (r < 88)
		return between(6, 200);
	if (r < 95)
		return between(201, max_array);
	return max_array;
}

size_t Generator::string_length()
{
	unsigned r = (unsigned)below(100);
	if (r < 10)
		return 0;
	if (r < 60)
		return between(1, 32);
	if (r < 88)
		return between(33, 1000);
	if (r < 96)
		return between(1001, max_string);
	return max_string;
}

// One character of valid UTF-8 (no NUL, no surrogates, no noncharacters),
// only if it fits within limit bytes.
void Generator::append_char(std::string &s, size_t limit)
{
	// Needs s.size() below limit, or the unsigned difference would wrap or leave no room; the loop
	// in text() ensures it.
	size_t room = limit - s.size();
	unsigned r = (unsigned)below(100);
	uint32_t cp;
	if (r < 55)
		cp = (uint32_t)between(0x20, 0x7e);
	else if (r < 63)
		cp = percent(90) ? (uint32_t)between(1, 0x1f) : 0x7f;
	else if (r < 68)
		cp = "%\\\"'"[below(4)];
	else if (r < 80)
		cp = (uint32_t)between(0x80, 0x7ff);
	else if (r < 94)
		cp = (uint32_t)between(0x800, 0xfffd);
	else
		cp = (uint32_t)between(0x10000, 0x10fffd);
	// The last test finds the two noncharacters that end a plane: 0x1ffff & 0xfffe is 0xfffe.
	if ((cp >= 0xd800 && cp <= 0xdfff) || (cp >= 0xfdd0 && cp <= 0xfdef) || (cp & 0xfffe) == 0xfffe)
		cp = 'x';

	char buf[4];
	size_t n;
	if (cp < 0x80) {
		buf[0] = (char)cp;
		n = 1;
	} else if (cp < 0x800) {
		buf[0] = (char)(0xc0 | (cp >> 6));
		buf[1] = (char)(0x80 | (cp & 0x3f));
		n = 2;
	} else if (cp < 0x10000) {
		// For example 0x20ac: 0xe0 | 2 gives 0xe2, then 0x80 | 2 gives 0x82, then 0x80 | 0x2c
		// gives 0xac.
		buf[0] = (char)(0xe0 | (cp >> 12));
		buf[1] = (char)(0x80 | ((cp >> 6) & 0x3f));
		buf[2] = (char)(0x80 | (cp & 0x3f));
		n = 3;
	} else {
		buf[0] = (char)(0xf0 | (cp >> 18));
		buf[1] = (char)(0x80 | ((cp >> 12) & 0x3f));
		buf[2] = (char)(0x80 | ((cp >> 6) & 0x3f));
		buf[3] = (char)(0x80 | (cp & 0x3f));
		n = 4;
	}
	if (n > room) {
		buf[0] = 'x';
		n = 1;
	}
	s.append(buf, n);
}

// Valid UTF-8 text of exactly length bytes, now and then with printf
// directives in it to catch a name used as a format.
std::string Generator::text(size_t length)
{
	// Compared as signed because spend() may have taken the budget below zero; as unsigned that
	// would look like a huge allowance.
	if ((int64_t)length > bytes_left_)
		length = bytes_left_ > 0 ? (size_t)bytes_left_ : 0;
	std::string s;
	s.reserve(length);
	bool ascii_only = percent(40);
	while (s.size() < length) {
		if (percent(2) && length - s.size() >= 4) {
			static const char *const directives[] = { "%s", "%n", "%x", "%%", "%99999d", "%p" };
			s += pick(directives);
			continue;
		}
		if (ascii_only)
			s += (char)between(0x20, 0x7e);
		else
			append_char(s, length);
	}
	s.resize(length); // a directive may have run past the end by a byte or two
	while (!s.empty() && !dbus_validate_utf8(s.c_str(), nullptr))
		s.pop_back();
	return s;
}

std::string Generator::address()
{
	static const char hex[] = "0123456789ABCDEF";
	std::string s;
	for (int i = 0; i < 6; i++) {
		unsigned byte = (unsigned)below(256);
		if (i)
			s += ':';
		s += hex[byte >> 4];
		s += hex[byte & 15];
	}
	return s;
}

// Follows the D-Bus path rules: "/" alone, or elements of one to twelve letters, digits or
// underscores, with no empty element and no slash at the end.
std::string Generator::object_path()
{
	if (percent(20))
		return "/";
	std::string path;
	for (uint64_t n = between(1, 6); n; n--) {
		path += '/';
		for (uint64_t len = between(1, 12); len; len--) {
			static const char chars[] =
				"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";
			path += chars[below(sizeof chars - 1)];
		}
	}
	return path;
}

// Edge values half of the time: zero, the extremes, and one off them.
uint64_t Generator::integer(char type)
{
	unsigned bits = type == 'y' ? 8 : type == 'n' || type == 'q' ? 16
		: type == 'i' || type == 'u' ? 32 : 64;
	bool is_signed = type == 'n' || type == 'i' || type == 'x';
	// Shifting a 64-bit value by 64 is undefined, hence the separate case.
	uint64_t mask = bits == 64 ? ~0ULL : (1ULL << bits) - 1;
	uint64_t raw;
	switch (below(8)) {
	case 0: raw = 0; break;
	case 1: raw = mask; break;                        // all ones: max, or -1
	case 2: raw = is_signed ? mask >> 1 : mask - 1; break; // signed max
	case 3: raw = is_signed ? (mask >> 1) + 1 : 1; break; // signed min
	default: raw = next(); break;
	}
	raw &= mask;
	// For n, case 3 gives 0x8000, which becomes 0xffffffffffff8000, or -32768 when num is read as
	// signed. Values read back from a message have the same form.
	if (is_signed && bits < 64 && (raw >> (bits - 1)) & 1)
		raw |= ~mask; // sign-extend
	return raw;
}

Value Generator::variant(const Value &inner)
{
	Value v;
	v.sig = "v";
	v.items.push_back(inner);
	return v;
}

// sig must be one complete, non-empty type; its first character picks the case and the rest
// describes the content. The amounts spent approximate the wire size.
Value Generator::value(const std::string &sig, int depth)
{
	Value v;
	v.sig = sig;
	char type = sig[0];
	switch (type) {
	case 'y': case 'n': case 'q': case 'i': case 'u': case 'x': case 't':
		v.num = integer(type);
		spend(8);
		break;
	case 'b':
		v.num = percent(90) ? below(2) : 1;
		spend(4);
		break;
	case 'd': {
		static const double specials[] = {
			0.0, -0.0, 1.5, -2.25e300, 4.9e-324, std::numeric_limits<double>::infinity(),
			-std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(),
		};
		v.dbl = percent(40) ? pick(specials) : ((double)(int64_t)next()) / 1024.0;
		spend(8);
		break;
	}
	case 's':
		v.str = percent(15) ? address() : text(string_length());
		// A string costs its bytes plus a 4-byte length and a NUL; a signature, below, has a
		// 1-byte length and so adds 2.
		spend((int64_t)v.str.size() + 5);
		break;
	case 'o':
		v.str = object_path();
		spend((int64_t)v.str.size() + 5);
		break;
	case 'g': {
		std::string s;
		for (uint64_t n = below(4); n; n--)
			s += random_type(2, 16);
		v.str = s;
		spend((int64_t)s.size() + 2);
		break;
	}
	case 'a': {
		spend(8);
		std::string elem = sig.substr(1);
		size_t n = array_length();
		// An array may end early and still match its signature. The struct case has no such check,
		// because a struct short of a field would not match.
		for (size_t i = 0; i < n && !exhausted(); i++)
			v.items.push_back(value(elem, depth + 1));
		break;
	}
	case '(': case '{':
		spend(8);
		for (const std::string &field : split_signature(sig.substr(1, sig.size() - 2)))
			v.items.push_back(value(field, depth + 1));
		break;
	case 'v':
		spend(8);
		// The content's type starts one level deeper, so max_depth also limits nesting that passes
		// through variants.
		v.items.push_back(value(random_type(depth + 1), depth + 1));
		break;
	}
	return v;
}

// A record of the record's fields (or more, or fewer), realistic values
// most of the time so that the right-typed places of the six first
// (handle, address, type, out, state, link mode) show believable lines.
Value Generator::record(const std::string &struct_sig, int depth)
{
	Value v;
	v.sig = struct_sig;
	spend(8);
	std::vector<std::string> fields = split_signature(struct_sig.substr(1, struct_sig.size() - 2));
	for (size_t i = 0; i < fields.size(); i++) {
		const std::string &f = fields[i];
		// Matches by position and type code, so after one replaced field the others still get
		// believable values.
		bool right = i < fields_.size() && f.size() == 1 && f[0] == fields_[i];
		if (!right || percent(30)) {
			v.items.push_back(value(f, depth + 1));
			continue;
		}
		Value field;
		field.sig = f;
		static const uint64_t types[] = { 0, 1, 2, 255 };
		static const uint64_t modes[] = { 0x0000, 0x8000, 0x0005, 0x803c, 0x803f, 0xffffffff, 0x0001 };
		// The places follow the order of record_field_table, and the member filled must suit the
		// type there: str for place 1, num for the others.
		switch (i) {
		case 0: field.num = percent(50) ? below(4096) : integer('q'); break;
		case 1: field.str = percent(80) ? address() : text(string_length()); break;
		case 2: field.num = pick(types); break;
		case 3: field.num = pick(types); break;
		case 4: field.num = percent(50) ? below(8) : integer('q'); break;
		case 5: field.num = percent(70) ? pick(modes) : integer('u'); break;
		}
		spend(8 + (int64_t)field.str.size());
		v.items.push_back(std::move(field));
	}
	return v;
}

Value Generator::records(const std::string &struct_sig, int depth)
{
	Value v;
	v.sig = "a" + struct_sig;
	spend(8);
	size_t n = array_length();
	for (size_t i = 0; i < n && !exhausted(); i++)
		v.items.push_back(record(struct_sig, depth + 1));
	return v;
}

// The arguments share the budgets, so a large first one can leave later arrays empty and texts cut
// short.
std::vector<Value> Generator::reply()
{
	std::vector<Value> args;
	const std::string good = "(" + fields_ + ")";
	// A shape's share is its bound minus the one before: 24 - 14 makes plain names 10 in 100.
	unsigned shape = (unsigned)below(100);
	if (shape < 14) {
		args.push_back(records(good, 0));                    // the right thing
	} else if (shape < 24) {
		Value s;
		s.sig = "s";
		s.str = percent(20) ? "" : text(string_length());
		spend((int64_t)s.str.size());
		args.push_back(s);                                   // a plain name
	} else if (shape < 36) {
		std::string fields = fields_;                        // one field of another type
		size_t place = below(fields.size());
		fields[place] = other_basic_type(fields[place]);
		args.push_back(records("(" + fields + ")", 0));
	} else if (shape < 43) {
		size_t keep = between(1, fields_.size() - 1);        // fewer fields
		args.push_back(records("(" + fields_.substr(0, keep) + ")", 0));
	} else if (shape < 50) {
		std::string fields = fields_;                        // more fields
		for (uint64_t n = between(1, 3); n; n--)
			fields += random_type(2, 16);
		args.push_back(records("(" + fields + ")", 0));
	} else if (shape < 55) {
		Value arr;                                           // records wrapped in variants
		arr.sig = "av";
		// Built as a normal list first, then each record is wrapped. arr already has its
		// signature, so an empty list still goes out as av.
		Value inner = records(good, 1);
		for (Value &rec : inner.items)
			arr.items.push_back(variant(rec));
		args.push_back(arr);
	} else if (shape < 59) {
		args.push_back(variant(records(good, 1)));           // the array in a variant
	} else if (shape < 63) {
		args.push_back(record(good, 0));                     // one record, no array
	} else if (shape < 66) {
		args.push_back(value("av", 0));                      // array of anything
	} else if (shape < 70) {
		std::string elem;                                    // array of non-structs
		do
			elem = random_type(1);
		while (elem[0] == '(');
		args.push_back(value("a" + elem, 0));
	} else if (shape < 74) {
		args.push_back(value(std::string(1, basic_type()), 0)); // a lone basic value
	} else {
		for (uint64_t n = between(1, 3); n; n--)           // anything at all
			args.push_back(value(random_type(0), 0));
	}
	// The last shape makes one to three arguments itself; the others made one, so two extras at
	// most keep the total within three.
	if (shape < 74 && percent(30)) {
		for (uint64_t n = between(1, 2); n; n--)            // extra arguments
			args.push_back(value(random_type(0), 0));
	}
	return args;
}

} // namespace

std::string signature_of(const std::vector<Value> &values)
{
	std::string sig;
	for (const Value &v : values)
		sig += v.sig;
	return sig;
}

std::vector<Value> random_reply(uint64_t seed, const std::string &fields)
{
	return Generator(seed, fields).reply();
}
