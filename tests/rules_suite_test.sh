#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright 2026 The bdquery developers
# The suite of a package build, as debian/rules runs it (make -n): a
# native build runs every test of this build; a cross build, whose suite
# runs under qemu-user, leaves out the HostileRest/ cases and only those.
#
#   rules_suite_test.sh SOURCE_DIR CTEST BUILD_DIR
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
src=${1:?usage: rules_suite_test.sh SOURCE_DIR CTEST BUILD_DIR}
ctest=${2:?usage: rules_suite_test.sh SOURCE_DIR CTEST BUILD_DIR}
build=${3:?usage: rules_suite_test.sh SOURCE_DIR CTEST BUILD_DIR}
native=$(dpkg --print-architecture)

# left_out HOST: the -E pattern of the build's ctest run for HOST, empty
# for none.
left_out()
{
	local recipe
	recipe=$(cd "$src" && env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL make -s -n -f debian/rules override_dh_auto_test DEB_BUILD_ARCH="$native" \
		DEB_HOST_ARCH="$1") || { echo "debian/rules does not run" >&2; return 1; }
	grep -q 'dh_auto_test' <<<"$recipe" || { echo "debian/rules runs no dh_auto_test" >&2; return 1; }
	sed -n 's/.* ARGS+=-E ARGS+=\([^ ]*\).*/\1/p' <<<"$recipe"
}
# tests [CTEST_ARG...]: the names of this build's tests that ctest lists.
tests() { "$ctest" --test-dir "$build" -N "$@" | sed -n 's/^ *Test *#[0-9]*: //p'; }

all=$(tests)
[ -n "$all" ] || fail "ctest lists no test in $build"
pattern=$(left_out "$native") || fail "the native build's recipe"
[ -z "$pattern" ] || fail "a native build leaves out $pattern"
foreign=s390x
[ "$native" != s390x ] || foreign=amd64
pattern=$(left_out "$foreign") || fail "the cross build's recipe"
if [ -z "$pattern" ]; then
	fail "a cross build leaves out nothing"
else
	rest=$(grep '^HostileRest/' <<<"$all")
	[ -n "$rest" ] || fail "this build has no HostileRest/ case"
	[ "$(tests -R "$pattern")" = "$rest" ] ||
		fail "a cross build leaves out [$(tests -R "$pattern" | head -n 3 | paste -sd ' ')...], not the HostileRest/ cases"
fi

finish rules_suite "a native package build runs every test; a cross build all but HostileRest/"
