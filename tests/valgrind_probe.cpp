// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright 2026 The bdquery developers
// Built at configure time with the build's compiler and flags, and run
// under valgrind: valgrind's cases are registered only where it checks
// this program without a word, as it must check the tools.
#include <dbus/dbus.h>

#include <cstdio>
#include <string>

int main()
{
	int major, minor, micro;
	dbus_get_version(&major, &minor, &micro);
	std::string version = std::to_string(major) + "." + std::to_string(minor);
	std::printf("libdbus %s\n", version.c_str());
	return 0;
}
