// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright 2026 The bdquery developers
// The record lines of con, from sources other than the tool: the fields
// of each record as the daemon sent them, the record line's form
// (records.h), and the Bluetooth library's own text for the link mode.
#pragma once

#include "records.h"
#include "value.h"

#include <bluetooth/bluetooth.h>
#include <bluetooth/hci.h>
#include <bluetooth/hci_lib.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// hci_lmtostr writes into a buffer of this size without checking.
constexpr size_t library_link_mode_buffer = 50;

// hci_lmtostr's text for lm, taken from the library. A value whose text
// would not fit the library's buffer is never handed to it: SECURE, the
// last bit it names, is then added to its text of the other bits.
inline std::string library_link_mode_text(uint32_t lm)
{
	auto library = [](uint32_t bits) {
		char *s = hci_lmtostr(bits);
		if (!s) {
			ADD_FAILURE() << "hci_lmtostr returned null for " << bits;
			return std::string();
		}
		std::string text = s;
		bt_free(s);
		EXPECT_LT(text.size(), library_link_mode_buffer) << "library text for " << bits << ": " << text;
		return text;
	};
	const std::string secure = "SECURE ";
	std::string others = library(lm & ~uint32_t(HCI_LM_SECURE));
	if (!(lm & HCI_LM_SECURE))
		return others;
	if (others.size() + secure.size() < library_link_mode_buffer)
		return library(lm);
	return others + secure;
}

// The text of one field as the record line shows it.
inline std::string shown_field(const Value &field, Shown shown)
{
	switch (shown) {
	case Shown::direction:
		return field.num ? "<" : ">";
	case Shown::link_type:
		return field.num == ACL_LINK ? "ACL" : "SCO";
	case Shown::text:
		return field.str;
	case Shown::number:
		return render_value(field);
	case Shown::link_mode:
		return library_link_mode_text(uint32_t(field.num));
	}
	ADD_FAILURE() << "records.h: a line part shown in a way record_lines.h does not know";
	return "";
}

// A field given another value (fixture syntax) than the test record's,
// and the text the record line shows for it.
struct FieldShown {
	std::string field, value, shown;
};

// The place of a field that a test names; a failure naming records.h when
// the record has no such field.
inline size_t field_place(const std::string &name)
{
	size_t place = record_place(name);
	if (place == record_field_count)
		ADD_FAILURE() << "the record (sim/records.h record_field_table) has no field \"" << name << "\"";
	return place;
}

// The line of one record, a structure of the record's fields (more fields
// are not printed); the fields that changed names are shown as given there.
inline std::string record_line(const Value &record, const std::vector<FieldShown> &changed = {})
{
	std::string line;
	for (const LinePart &part : record_line_parts) {
		size_t place = field_place(part.field);
		if (place >= record.items.size()) {
			ADD_FAILURE() << "the record line's part \"" << part.field << "\" (sim/records.h record_line_parts) "
				      << "is not a field of the record " << render_value(record);
			return "";
		}
		std::string text = shown_field(record.items[place], part.shown);
		for (const FieldShown &c : changed)
			if (c.field == part.field)
				text = c.shown;
		line += part.before + text;
	}
	return line + "\n";
}

// The lines of every record of a list of records.
inline std::string record_lines(const Value &records)
{
	std::string lines;
	for (const Value &record : records.items)
		lines += record_line(record);
	return lines;
}

// The record the tests start from, record 1 of `records N`: an incoming
// ACL link, handle 1, state 1, link mode ACCEPT. In fixture syntax, with
// the fields in changed set to their values.
inline std::string record_text(const std::vector<FieldShown> &changed = {})
{
	std::vector<std::string> fields;
	for (const Value &field : generated_record(1).items)
		fields.push_back(render_value(field));
	for (const FieldShown &c : changed) {
		size_t place = field_place(c.field);
		if (place < fields.size())
			fields[place] = c.value;
	}
	std::string text = "(";
	for (const std::string &f : fields)
		text += " " + f;
	return text + " )";
}

// The record line of record_text(changed): the test record's fields
// shown by the record line's form, each changed field as the case says.
inline std::string record_line_of(const std::vector<FieldShown> &changed = {})
{
	return record_line(generated_record(1), changed);
}

// A reply action of these records, in fixture syntax.
inline std::string connections_reply(const std::vector<std::string> &records)
{
	std::string action = "reply " + connections_signature + " [";
	for (const std::string &r : records)
		action += " " + r;
	return action + " ]";
}
