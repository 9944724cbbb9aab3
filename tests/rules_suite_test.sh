#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright 2026 The bdquery developers
# The suite of a package build, as debian/rules runs it (make -n): a
# native build runs every test of this build; a cross build, whose suite
# runs under qemu-user, leaves out the HostileRest/ cases and those
# labelled native-speed (the completions'), and only those.
#
#   rules_suite_test.sh SOURCE_DIR CTEST BUILD_DIR
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
src=${1:?usage: rules_suite_test.sh SOURCE_DIR CTEST BUILD_DIR}
ctest=${2:?usage: rules_suite_test.sh SOURCE_DIR CTEST BUILD_DIR}
build=${3:?usage: rules_suite_test.sh SOURCE_DIR CTEST BUILD_DIR}
native=$(dpkg --print-architecture)

# left_out HOST: the ctest options of the build's run for HOST that leave
# tests out (-E PATTERN, -LE LABEL), one a line; none for none.
left_out()
{
	local recipe
	recipe=$(cd "$src" && env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL make -s -n -f debian/rules override_dh_auto_test DEB_BUILD_ARCH="$native" \
		DEB_HOST_ARCH="$1") || { echo "debian/rules does not run" >&2; return 1; }
	grep -q 'dh_auto_test' <<<"$recipe" || { echo "debian/rules runs no dh_auto_test" >&2; return 1; }
	{ grep -o 'ARGS+=-L\?E ARGS+=[^ ]*' <<<"$recipe" || true; } | sed 's/ARGS+=//g'
}
# tests [CTEST_ARG...]: the names of this build's tests that ctest lists.
tests() { ctest_names "$ctest" "$build" "$@"; }

all=$(tests)
[ -n "$all" ] || fail "ctest lists no test in $build"
options=$(left_out "$native") || fail "the native build's recipe"
[ -z "$options" ] || fail "a native build leaves out: $(paste -sd ' ' <<<"$options")"
foreign=s390x
[ "$native" != s390x ] || foreign=amd64
options=$(left_out "$foreign") || fail "the cross build's recipe"
rest=$(grep '^HostileRest/' <<<"$all")
slow=$(tests -L '^native-speed$')
[ -n "$rest" ] && [ -n "$slow" ] || fail "this build has no HostileRest/ case or none labelled native-speed"
# The label is the completions' cases, which give bdquery one second.
[ "$slow" = "$(grep '^completion\.' <<<"$all")" ] ||
	fail "the cases labelled native-speed are [$(paste -sd ' ' <<<"$slow")], not the completions'"
# shellcheck disable=SC2086
left=$(comm -23 <(sort <<<"$all") <(tests $options | sort))
[ "$left" = "$(sort <<<"$rest"$'\n'"$slow")" ] ||
	fail "a cross build leaves out [$(head -n 3 <<<"$left" | paste -sd ' ')...], not the HostileRest/ and native-speed cases"

finish rules_suite "a native package build runs every test; a cross build all but HostileRest/ and native-speed"
