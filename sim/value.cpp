// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright 2026 The bdquery developers
#include "value.h"

#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>

// Measures and splits D-Bus signatures, moves Value trees into and out of libdbus messages, and
// prints them as fixture text. Nesting is handled by pairs that call each other: append_value with
// append_container, read_value with read_values, render_into with render_items. Writing and
// printing choose their case by the first character of sig, so a Value needs a non-empty sig that
// agrees with its items. over_the_wire works on a whole message instead, marshalling it and
// reading it back.
bool is_basic_type(char c)
{
	switch (c) {
	case 'y': case 'b': case 'n': case 'q': case 'i': case 'u':
	case 'x': case 't': case 'd': case 's': case 'o': case 'g': case 'h':
		return true;
	default:
		return false;
	}
}

// Recurses into containers. In "a{sv}i" at 0, the a asks for the length at 1, where the braces
// with s and v give 4, so the result is 5 and the i is left over. A 0 from an inner type makes the
// outer one 0 too.
size_t complete_type_length(const std::string &sig, size_t pos)
{
	if (pos >= sig.size())
		return 0;
	char c = sig[pos];
	if (is_basic_type(c) || c == 'v')
		return 1;
	if (c == 'a') {
		size_t n = complete_type_length(sig, pos + 1);
		return n ? n + 1 : 0;
	}
	if (c == '(' || c == '{') {
		char close = c == '(' ? ')' : '}';
		size_t p = pos + 1;
		while (p < sig.size() && sig[p] != close) {
			size_t n = complete_type_length(sig, p);
			if (!n)
				return 0;
			p += n;
		}
		// Running off the end means the closing bracket is missing.
		return p < sig.size() ? p + 1 - pos : 0;
	}
	return 0;
}

std::vector<std::string> split_signature(const std::string &sig)
{
	std::vector<std::string> types;
	size_t pos = 0;
	while (pos < sig.size()) {
		size_t n = complete_type_length(sig, pos);
		// A length of 0 would leave pos where it is and loop for ever; the types found so far are
		// returned.
		if (!n)
			break;
		types.push_back(sig.substr(pos, n));
		pos += n;
	}
	return types;
}

// contained is the element or content signature for arrays and variants, and null for structs and
// dictionary entries, as libdbus requires. It lets an array without items keep its type.
static bool append_container(DBusMessageIter *iter, int type, const char *contained,
			     const std::vector<Value> &items)
{
	DBusMessageIter sub;
	if (!dbus_message_iter_open_container(iter, type, contained, &sub))
		return false;
	for (const Value &item : items) {
		if (!append_value(&sub, item)) {
			// An opened container has to be closed or abandoned before its parent can be dealt
			// with.
			dbus_message_iter_abandon_container(iter, &sub);
			return false;
		}
	}
	return dbus_message_iter_close_container(iter, &sub);
}

// libdbus reads as many bytes as the type has from the address it is given, so num is first
// narrowed into a variable of that exact width. Sign-extended numbers survive this: all ones
// becomes -1 as int16_t.
bool append_value(DBusMessageIter *iter, const Value &v)
{
	switch (v.sig[0]) {
	case 'y': {
		uint8_t x = (uint8_t)v.num;
		return dbus_message_iter_append_basic(iter, DBUS_TYPE_BYTE, &x);
	}
	case 'b': {
		// libdbus accepts only 0 and 1 as a boolean, so other non-zero numbers become TRUE.
		dbus_bool_t x = v.num ? TRUE : FALSE;
		return dbus_message_iter_append_basic(iter, DBUS_TYPE_BOOLEAN, &x);
	}
	case 'n': {
		int16_t x = (int16_t)v.num;
		return dbus_message_iter_append_basic(iter, DBUS_TYPE_INT16, &x);
	}
	case 'q': {
		uint16_t x = (uint16_t)v.num;
		return dbus_message_iter_append_basic(iter, DBUS_TYPE_UINT16, &x);
	}
	case 'i': {
		int32_t x = (int32_t)v.num;
		return dbus_message_iter_append_basic(iter, DBUS_TYPE_INT32, &x);
	}
	case 'u': {
		uint32_t x = (uint32_t)v.num;
		return dbus_message_iter_append_basic(iter, DBUS_TYPE_UINT32, &x);
	}
	case 'x': {
		int64_t x = (int64_t)v.num;
		return dbus_message_iter_append_basic(iter, DBUS_TYPE_INT64, &x);
	}
	case 't': {
		uint64_t x = v.num;
		return dbus_message_iter_append_basic(iter, DBUS_TYPE_UINT64, &x);
	}
	case 'd': {
		double x = v.dbl;
		return dbus_message_iter_append_basic(iter, DBUS_TYPE_DOUBLE, &x);
	}
	case 's': case 'o': case 'g': {
		const char *x = v.str.c_str();
		return dbus_message_iter_append_basic(iter, v.sig[0], &x);
	}
	case 'a':
		// The signature without its a is the element type: "a(qs)" passes "(qs)".
		return append_container(iter, DBUS_TYPE_ARRAY, v.sig.c_str() + 1, v.items);
	case '(':
		return append_container(iter, DBUS_TYPE_STRUCT, nullptr, v.items);
	case '{':
		return append_container(iter, DBUS_TYPE_DICT_ENTRY, nullptr, v.items);
	case 'v':
		// A variant holds exactly one item, and its type has to be named when the container is
		// opened.
		return append_container(iter, DBUS_TYPE_VARIANT, v.items[0].sig.c_str(), v.items);
	}
	return false;
}

// Reads the value at iter without moving past it; read_values does the advancing.
static Value read_value(DBusMessageIter *iter)
{
	Value v;
	// The string is allocated by libdbus and must go back through dbus_free, which accepts null.
	char *sig = dbus_message_iter_get_signature(iter);
	v.sig = sig ? sig : "";
	dbus_free(sig);

	int type = dbus_message_iter_get_arg_type(iter);
	switch (type) {
	case DBUS_TYPE_BYTE: {
		uint8_t x;
		dbus_message_iter_get_basic(iter, &x);
		v.num = x;
		break;
	}
	case DBUS_TYPE_BOOLEAN: {
		dbus_bool_t x;
		dbus_message_iter_get_basic(iter, &x);
		v.num = x ? 1 : 0;
		break;
	}
	case DBUS_TYPE_INT16: {
		int16_t x;
		dbus_message_iter_get_basic(iter, &x);
		// Widened as signed first, so -1 is stored as 64 one bits and prints as -1 again.
		v.num = (uint64_t)(int64_t)x;
		break;
	}
	case DBUS_TYPE_UINT16: {
		uint16_t x;
		dbus_message_iter_get_basic(iter, &x);
		v.num = x;
		break;
	}
	case DBUS_TYPE_INT32: {
		int32_t x;
		dbus_message_iter_get_basic(iter, &x);
		v.num = (uint64_t)(int64_t)x;
		break;
	}
	case DBUS_TYPE_UINT32: {
		uint32_t x;
		dbus_message_iter_get_basic(iter, &x);
		v.num = x;
		break;
	}
	case DBUS_TYPE_INT64: {
		int64_t x;
		dbus_message_iter_get_basic(iter, &x);
		v.num = (uint64_t)x;
		break;
	}
	case DBUS_TYPE_UINT64: {
		uint64_t x;
		dbus_message_iter_get_basic(iter, &x);
		v.num = x;
		break;
	}
	case DBUS_TYPE_DOUBLE:
		dbus_message_iter_get_basic(iter, &v.dbl);
		break;
	case DBUS_TYPE_UNIX_FD: {
		// libdbus hands out a duplicate; we only note its number.
		int fd = -1;
		dbus_message_iter_get_basic(iter, &fd);
		if (fd >= 0)
			close(fd);
		v.num = (uint64_t)(int64_t)fd;
		break;
	}
	case DBUS_TYPE_STRING: case DBUS_TYPE_OBJECT_PATH: case DBUS_TYPE_SIGNATURE: {
		const char *x = nullptr;
		dbus_message_iter_get_basic(iter, &x);
		v.str = x ? x : "";
		break;
	}
	case DBUS_TYPE_ARRAY: case DBUS_TYPE_STRUCT:
	case DBUS_TYPE_DICT_ENTRY: case DBUS_TYPE_VARIANT: {
		DBusMessageIter sub;
		dbus_message_iter_recurse(iter, &sub);
		v.items = read_values(&sub);
		break;
	}
	}
	return v;
}

std::vector<Value> read_values(DBusMessageIter *iter)
{
	std::vector<Value> values;
	while (dbus_message_iter_get_arg_type(iter) != DBUS_TYPE_INVALID) {
		values.push_back(read_value(iter));
		dbus_message_iter_next(iter);
	}
	return values;
}

// Whether s is valid UTF-8, NUL bytes aside (which libdbus's check stops at).
static bool is_utf8(const std::string &s)
{
	// "a\0b" is checked as "a" and then "b". min turns npos into the size for the last piece, and
	// from then passes the size, which ends the loop.
	for (size_t from = 0; from <= s.size();) {
		size_t nul = std::min(s.find('\0', from), s.size());
		if (!dbus_validate_utf8(s.substr(from, nul - from).c_str(), nullptr))
			return false;
		from = nul + 1;
	}
	return true;
}

static void quote_into(std::string &out, const std::string &s)
{
	// Bytes above 0x7f stay as they are in valid UTF-8 and are escaped in
	// anything else (only fixture error messages can show such text). The
	// runs of bytes that stay go in whole: texts may be 100 000 bytes.
	bool utf8 = std::none_of(s.begin(), s.end(), [](char c) { return (unsigned char)c > 0x7f; }) || is_utf8(s);
	out += '"';
	size_t run = 0; // where the bytes that stay began
	for (size_t i = 0; i < s.size(); i++) {
		unsigned char c = s[i];
		if (c >= 0x20 && c != '"' && c != '\\' && c != 0x7f && (c < 0x80 || utf8))
			continue;
		// Flushes the plain bytes before the one to escape. For a"b this adds a at i = 1 and sets
		// run to 2; the append after the loop adds b.
		out.append(s, run, i - run);
		run = i + 1;
		switch (c) {
		case '"': out += "\\\""; break;
		case '\\': out += "\\\\"; break;
		case '\n': out += "\\n"; break;
		case '\t': out += "\\t"; break;
		default:
			static const char hex[] = "0123456789abcdef";
			out += "\\x";
			out += hex[c >> 4];
			out += hex[c & 15];
		}
	}
	out.append(s, run, std::string::npos);
	out += '"';
}

std::string quote_string(const std::string &s)
{
	std::string out;
	quote_into(out, s);
	return out;
}

static void render_into(std::string &out, const Value &v);

static void render_items(std::string &out, const char *open, const char *close,
			 const std::vector<Value> &items)
{
	out += open;
	for (const Value &item : items) {
		out += ' ';
		render_into(out, item);
	}
	// No items gives "[ ]" and one gives "[ 1 ]": brackets stay separate words.
	out += ' ';
	out += close;
}

static void render_into(std::string &out, const Value &v)
{
	char buf[64];
	switch (v.sig[0]) {
	case 'y': case 'q': case 'u': case 't':
		snprintf(buf, sizeof buf, "%" PRIu64, v.num);
		out += buf;
		break;
	case 'n': case 'i': case 'x': case 'h':
		snprintf(buf, sizeof buf, "%" PRId64, (int64_t)v.num);
		out += buf;
		break;
	case 'b':
		out += v.num ? "true" : "false";
		break;
	case 'd':
		// Seventeen significant digits are enough to read the same double back.
		snprintf(buf, sizeof buf, "%.17g", v.dbl);
		out += buf;
		break;
	case 's': case 'o': case 'g':
		quote_into(out, v.str);
		break;
	case 'a':
		render_items(out, "[", "]", v.items);
		break;
	case '(':
		render_items(out, "(", ")", v.items);
		break;
	case '{':
		render_items(out, "{", "}", v.items);
		break;
	case 'v':
		// The content's type is written out, as in "< i 42 >", because the outer signature says
		// only v.
		out += "< ";
		out += v.items[0].sig;
		out += ' ';
		render_into(out, v.items[0]);
		out += " >";
		break;
	}
}

std::string render_value(const Value &v)
{
	std::string out;
	render_into(out, v);
	return out;
}

std::string render_values(const std::vector<Value> &vs)
{
	std::string out;
	for (size_t i = 0; i < vs.size(); i++) {
		if (i)
			out += ' ';
		render_into(out, vs[i]);
	}
	return out;
}

// The result is a new message that the caller must unref; m remains the caller's. why is left as
// it was on success.
DBusMessage *over_the_wire(DBusMessage *m, std::string &why)
{
	dbus_message_set_serial(m, 1); // a message without one does not demarshal
	char *wire = nullptr;
	int length = 0;
	if (!dbus_message_marshal(m, &wire, &length)) {
		why = "out of memory";
		return nullptr;
	}
	DBusError err;
	dbus_error_init(&err);
	DBusMessage *back = nullptr;
	// Checked here because libdbus's own limit is higher than the bus's, so demarshalling alone
	// would let such a message pass.
	if (length > bus_max_message_size)
		why = "it is " + std::to_string(length) + " bytes long, the bus takes " +
		      std::to_string(bus_max_message_size);
	else if (!(back = dbus_message_demarshal(wire, length, &err)))
		why = err.message ? err.message : "out of memory";
	dbus_error_free(&err);
	dbus_free(wire);
	return back;
}
