// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright 2026 The bdquery developers
#include "records.h"

#include <cstdio>

// Record i (0-based) of `records N`:
//   handle    = i % 65536
//   address   = "00:1B:DC:%02X:%02X:%02X" of (i>>16)&0xff, (i>>8)&0xff, i&0xff
//   type      = i % 2          (0 SCO, 1 ACL)
//   out       = (i / 2) % 2
//   state     = i % 8
//   link_mode = {0x0000, 0x8000, 0x0005, 0x803c}[i % 4]
bool append_records(DBusMessageIter *iter, uint64_t n)
{
	static const uint32_t link_modes[] = { 0x0000, 0x8000, 0x0005, 0x803c };
	DBusMessageIter array;
	if (!dbus_message_iter_open_container(iter, DBUS_TYPE_ARRAY, record_signature.c_str(), &array))
		return false;
	for (uint64_t i = 0; i < n; i++) {
		dbus_uint16_t handle = (dbus_uint16_t)(i % 65536);
		char address[18];
		snprintf(address, sizeof address, "%02X:%02X:%02X:%02X:%02X:%02X", 0, 0x1B, 0xDC,
			 (unsigned)((i >> 16) & 0xff), (unsigned)((i >> 8) & 0xff), (unsigned)(i & 0xff));
		const char *addr = address;
		unsigned char type = (unsigned char)(i % 2);
		unsigned char out = (unsigned char)((i / 2) % 2);
		dbus_uint16_t state = (dbus_uint16_t)(i % 8);
		dbus_uint32_t link_mode = link_modes[i % 4];

		DBusMessageIter rec;
		if (!dbus_message_iter_open_container(&array, DBUS_TYPE_STRUCT, nullptr, &rec) ||
		    !dbus_message_iter_append_basic(&rec, DBUS_TYPE_UINT16, &handle) ||
		    !dbus_message_iter_append_basic(&rec, DBUS_TYPE_STRING, &addr) ||
		    !dbus_message_iter_append_basic(&rec, DBUS_TYPE_BYTE, &type) ||
		    !dbus_message_iter_append_basic(&rec, DBUS_TYPE_BYTE, &out) ||
		    !dbus_message_iter_append_basic(&rec, DBUS_TYPE_UINT16, &state) ||
		    !dbus_message_iter_append_basic(&rec, DBUS_TYPE_UINT32, &link_mode) ||
		    !dbus_message_iter_close_container(&array, &rec))
			return false;
	}
	return dbus_message_iter_close_container(iter, &array);
}
