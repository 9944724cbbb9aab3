#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright 2026 The bdquery developers
# The package pass's guard before blhc: a build log counts as showing its
# compiler lines whatever name the C++ compiler has there, and a log that
# shows none fails.
set -u
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
tmp=$(temp_dir compiler-line)
trap 'rm -rf "$tmp"' EXIT

# Each case: yes or no, then one line of a build log.
cases=(
	'yes|cd /build/obj-x86_64-linux-gnu/sample && /usr/bin/c++ -DX -g -O2 -o CMakeFiles/bdquery.dir/bdquery.cpp.o -c /build/src/sample/bdquery.cpp'
	'yes|/usr/bin/x86_64-linux-gnu-g++ -g -O2 -fPIE -o f.cpp.o -c /build/src/sim/fixture.cpp'
	'yes|cd /build/obj && /usr/bin/s390x-linux-gnu-g++-14 -O2 -o v.cpp.o -c /build/src/sim/value.cpp'
	'yes|g++-16 -O2 -o a.o -c a.cpp'
	'yes|c++ -O2 -o a.o -c a.cpp'
	'yes|/usr/bin/arm-linux-gnueabihf-g++ -O2 -o a.o -c /b/a.cpp'
	'no|[ 40%] Building CXX object sample/CMakeFiles/bdquery.dir/bdquery.cpp.o'
	'no|	cmake -DCMAKE_CXX_COMPILER=/usr/bin/x86_64-linux-gnu-g++ -DCMAKE_BUILD_TYPE=None ..'
	'no|/usr/bin/x86_64-linux-gnu-g++ -g -O2 -Wl,-z,now CMakeFiles/bdquery.dir/bdquery.cpp.o -o bdquery -ldbus-1'
	'no|/usr/bin/cc -O2 -o c.o -c /b/library_call_log.c'
	'no|'
)
for c in "${cases[@]}"; do
	want=${c%%|*}
	printf 'dpkg-buildpackage: info: source package bdquery\n%s\n' "${c#*|}" >"$tmp/log"
	got=no
	shows_compiler_line "$tmp/log" && got=yes
	[ "$got" = "$want" ] || fail "a log with [${c#*|}]: $got compiler line, expected $want"
done
finish compiler_line "${#cases[@]} build logs judged as expected"
