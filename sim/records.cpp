// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright 2026 The bdquery developers
#include "records.h"

// Writes n generated records into a message one struct at a time, without holding the list in
// memory. The array is opened with record_signature, so n = 0 still gives a correctly typed empty
// list.
bool append_records(DBusMessageIter *iter, uint64_t n)
{
	DBusMessageIter array;
	if (!dbus_message_iter_open_container(iter, DBUS_TYPE_ARRAY, record_signature.c_str(), &array))
		return false;
	for (uint64_t i = 0; i < n; i++) {
		DBusMessageIter rec;
		if (!dbus_message_iter_open_container(&array, DBUS_TYPE_STRUCT, nullptr, &rec))
			return false;
		for (const RecordField &f : record_field_table)
			if (!append_value(&rec, f.generated(i)))
				return false;
		if (!dbus_message_iter_close_container(&array, &rec))
			return false;
	}
	return dbus_message_iter_close_container(iter, &array);
}
