// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright 2026 The bdquery developers
// The generated connection list of `records N`.
#pragma once

#include <dbus/dbus.h>

#include <cstdint>
#include <string>

// The fields of a connection record as D-Bus types, in order: handle,
// address, type, out, state, link mode. The daemon, its generator and the
// tests take the record's signature from here.
inline const std::string record_fields = "qsyyqu";
inline const std::string record_signature = "(" + record_fields + ")";
inline const std::string connections_signature = "a" + record_signature;

// Appends one argument of n generated records, connections_signature; false when
// libdbus ran out of memory.
bool append_records(DBusMessageIter *iter, uint64_t n);
