// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright 2026 The bdquery developers
// The connection record of the Connections reply, in one place: its fields
// in order with their D-Bus types, what record i of `records N` holds in
// each, and how bdquery's record line shows them. The daemon, its
// generator and the tests take the record from here; a field is added,
// moved or retyped here alone.
#pragma once

#include "value.h"

#include <dbus/dbus.h>

#include <cstdint>
#include <cstdio>
#include <string>

struct RecordField {
	const char *name;
	char type;                       // its D-Bus type code
	Value (*generated)(uint64_t i);  // its value in record i (0-based) of `records N`
};

inline Value record_value(char type, uint64_t num, const std::string &str = "")
{
	Value v;
	v.sig = std::string(1, type);
	v.num = num;
	v.str = str;
	return v;
}

inline const RecordField record_field_table[] = {
	{ "handle", 'q', [](uint64_t i) { return record_value('q', i % 65536); } },
	{ "address", 's',
	  [](uint64_t i) {
		  // One address for each of the 2^24 first records.
		  char text[18];
		  snprintf(text, sizeof text, "00:1B:DC:%02X:%02X:%02X", (unsigned)((i >> 16) & 0xff),
			   (unsigned)((i >> 8) & 0xff), (unsigned)(i & 0xff));
		  return record_value('s', 0, text);
	  } },
	{ "type", 'y', [](uint64_t i) { return record_value('y', i % 2); } },  // 0 SCO, 1 ACL
	{ "out", 'y', [](uint64_t i) { return record_value('y', i / 2 % 2); } },
	{ "state", 'q', [](uint64_t i) { return record_value('q', i % 8); } },
	{ "link_mode", 'u',
	  [](uint64_t i) {
		  static const uint32_t link_modes[] = { 0x0000, 0x8000, 0x0005, 0x803c };
		  return record_value('u', link_modes[i % 4]);
	  } },
};

constexpr size_t record_field_count = sizeof record_field_table / sizeof record_field_table[0];

// How the record line shows a field.
enum class Shown {
	direction,  // "<" when non-zero (outgoing), ">" when 0
	link_type,  // "ACL" when 1, "SCO" for every other value
	text,       // the string as the daemon sent it
	number,     // in decimal, negative only for a signed type
	link_mode,  // the names of the link-mode bits, as hci_lmtostr gives them
};

// The record line: each part's text, then the field it names as shown, in
// this order (not the record's), then a line end.
struct LinePart {
	const char *before;
	const char *field;
	Shown shown;
};

inline const LinePart record_line_parts[] = {
	{ "\t", "out", Shown::direction },
	{ " ", "type", Shown::link_type },
	{ " ", "address", Shown::text },
	{ " handle ", "handle", Shown::number },
	{ " state ", "state", Shown::number },
	{ " lm ", "link_mode", Shown::link_mode },
};

// The place of the field called name in the record; record_field_count
// when no field has that name.
inline size_t record_place(const std::string &name)
{
	size_t place = 0;
	while (place < record_field_count && name != record_field_table[place].name)
		place++;
	return place;
}

// The record's fields as D-Bus types, and its signature.
inline const std::string record_fields = [] {
	std::string types;
	for (const RecordField &f : record_field_table)
		types += f.type;
	return types;
}();
inline const std::string record_signature = "(" + record_fields + ")";
inline const std::string connections_signature = "a" + record_signature;

// Record i of `records N`.
inline Value generated_record(uint64_t i)
{
	Value record;
	record.sig = record_signature;
	for (const RecordField &f : record_field_table)
		record.items.push_back(f.generated(i));
	return record;
}

// Appends one argument of n generated records, connections_signature; false when
// libdbus ran out of memory.
bool append_records(DBusMessageIter *iter, uint64_t n);
