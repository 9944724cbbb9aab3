// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright 2026 The bdquery developers
// The generated connection list of `records N`.
#pragma once

#include <dbus/dbus.h>

#include <cstdint>

// Appends one a(qsyyqu) argument of n generated records; false when
// libdbus ran out of memory.
bool append_records(DBusMessageIter *iter, uint64_t n);
