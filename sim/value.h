// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright 2026 The bdquery developers
// Typed D-Bus values: the tree that fixtures and generated replies are made
// of, how it goes into a message, how a message's arguments come back out,
// and the text form used in fixtures and in the calls file.
#pragma once

#include <dbus/dbus.h>

#include <cstdint>
#include <string>
#include <vector>

struct Value {
	std::string sig;          // one complete type
	uint64_t num = 0;         // integers (two's complement for signed), bool as 0/1
	double dbl = 0;           // d
	std::string str;          // s o g
	std::vector<Value> items; // array elements, struct fields, {key value}, variant content
};

// Length of the complete type that starts at sig[pos], or 0 when there is
// none there (end of string or malformed).
size_t complete_type_length(const std::string &sig, size_t pos);

// Splits a valid signature into its complete types.
std::vector<std::string> split_signature(const std::string &sig);

bool is_basic_type(char c);

// Appends v to a message being built; false when libdbus ran out of memory.
bool append_value(DBusMessageIter *iter, const Value &v);

// dbus-daemon's default limit on the size of one message.
constexpr int bus_max_message_size = 32 << 20;

// A copy of m as a peer receives it: marshalled and read back, which checks
// it as the bus does. Null, with the reason in why, when the bus would
// refuse it (nested too deep, too long). Sets m's serial.
DBusMessage *over_the_wire(DBusMessage *m, std::string &why);

// Reads every remaining argument at iter.
std::vector<Value> read_values(DBusMessageIter *iter);

// Fixture syntax: strings always quoted, control bytes escaped, so a
// rendered value never holds a tab or a line break.
std::string render_value(const Value &v);
std::string render_values(const std::vector<Value> &vs);
std::string quote_string(const std::string &s);
