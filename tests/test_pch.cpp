// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright 2026 The bdquery developers
// test_pch compiles the tool tests' precompiled header; CMake needs a
// source for the target.
#include <gtest/gtest.h>
