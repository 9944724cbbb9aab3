// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright 2026 The bdquery developers
// The record lines of con, from sources other than the tool: the fields
// of each record as the daemon sent them, and the Bluetooth library's own
// text for the link mode.
#pragma once

#include "value.h"

#include <bluetooth/bluetooth.h>
#include <bluetooth/hci.h>
#include <bluetooth/hci_lib.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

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

// The line of one record, a structure of the fields handle, address, type,
// out, state and link mode (more fields are not printed).
inline std::string record_line(const Value &record)
{
	const auto &f = record.items;
	return std::string("\t") + (f.at(3).num ? "<" : ">") + " " + (f.at(2).num == ACL_LINK ? "ACL" : "SCO") + " " +
	       f.at(1).str + " handle " + std::to_string(f.at(0).num) + " state " + std::to_string(f.at(4).num) +
	       " lm " + library_link_mode_text(uint32_t(f.at(5).num)) + "\n";
}

// The lines of every record of a list of records.
inline std::string record_lines(const Value &records)
{
	std::string lines;
	for (const Value &record : records.items)
		lines += record_line(record);
	return lines;
}
