// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright 2026 The bdquery developers
// Generated hostile replies: the same arguments for the same seed on every
// platform (own PRNG, no std:: distributions).
#pragma once

#include "records.h"
#include "value.h"

#include <cstdint>
#include <string>
#include <vector>

// One to three arguments of random types and values, often close misses of
// the connection list of records of these fields (those of records.h) or
// s, sometimes exactly those. Small enough for any bus.
std::vector<Value> random_reply(uint64_t seed, const std::string &fields = record_fields);

// Concatenated signature of a list of arguments.
std::string signature_of(const std::vector<Value> &values);
