// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright 2026 The bdquery developers
// What the fixture parser's errors promise of their text: UTF-8 without a
// NUL or another control character (C0, DEL or C1, U+0080 to U+009F). The
// suite and the fuzz target check every error against it.
#pragma once

#include <dbus/dbus.h>

#include <string>

inline bool is_plain_line(const std::string &text)
{
	if (text.find('\0') != std::string::npos || !dbus_validate_utf8(text.c_str(), nullptr))
		return false;
	for (size_t i = 0; i < text.size(); i++) {
		unsigned char c = text[i], next = i + 1 < text.size() ? text[i + 1] : 0;
		if (c < 0x20 || c == 0x7f || (c == 0xc2 && next >= 0x80 && next <= 0x9f))
			return false;
	}
	return true;
}
