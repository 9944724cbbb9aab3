#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright 2026 The bdquery developers
# debian/rules' build target, as dpkg-buildpackage runs it, with cmake and
# ctest stubbed on PATH, in a copy of the checkout: under the nocheck build
# option and under the nocheck build profile, each alone, the tree
# configures (with the real cmake) on a system without GoogleTest, which
# the profile leaves out of the Build-Depends, and no suite runs;
# otherwise the suite is configured on and run, and its failure is the
# build's.
#
#   rules_build_test.sh SOURCE_DIR CMAKE
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
usage='usage: rules_build_test.sh SOURCE_DIR CMAKE'
src=$(cd "${1:?$usage}" && pwd)
export REAL_CMAKE=${2:?$usage}
tmp=$(temp_dir rules-build-test) && [ -d "$tmp" ] || { echo "FAIL: no temporary directory"; exit 1; }
trap 'rm -rf "$tmp"' EXIT

# The stubs log their arguments, one run a line. cmake, with NO_GTEST
# set, first configures the tree for real as where GoogleTest is not
# installed; then it makes the build directory's Makefile, whose test
# target runs ctest as CMake's does. ctest writes a JUnit file where asked
# and ends with CTEST_STATUS.
mkdir "$tmp/bin"
cat >"$tmp/bin/cmake" <<'EOF'
#!/bin/sh
echo "$*" >>"$STUB_LOG/cmake"
[ -z "$NO_GTEST" ] || "$REAL_CMAKE" "$@" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON || exit
printf 'all:\ntest:\n\tctest $(ARGS)\n' >Makefile
EOF
cat >"$tmp/bin/ctest" <<'EOF'
#!/bin/sh
echo "$*" >>"$STUB_LOG/ctest"
while [ $# -gt 0 ]; do
	[ "$1" != --output-junit ] || echo '<testsuite tests="1" failures="0"/>' >"$2"
	shift
done
exit "$CTEST_STATUS"
EOF
chmod +x "$tmp/bin/cmake" "$tmp/bin/ctest"

# The variables of a package build that this one runs in (dpkg's and
# debhelper's, make's), which a native build on its own has not.
unset_args=()
for var in $(compgen -e | grep -E '^(DEB_|DH_|MAKEFLAGS$|MFLAGS$|MAKELEVEL$)'); do
	unset_args+=(-u "$var")
done

# build NAME CTEST_STATUS [VAR=VALUE...]: runs debian/rules build in a new
# copy of the checkout (links to it, debian/ copied, no build trees) with
# the variables given and no other build options or profiles; its status,
# with the stubs' logs in $tmp/NAME.
build()
{
	local status=$2 dir=$tmp/$1 entry
	shift 2
	mkdir -p "$dir/src" "$dir/log"
	for entry in "$src"/*; do
		case ${entry##*/} in
		build* | obj-* | debian) ;;
		*) ln -s "$entry" "$dir/src/${entry##*/}" ;;
		esac
	done
	cp -r "$src/debian" "$dir/src/"
	: >"$dir/log/cmake"
	: >"$dir/log/ctest"
	(cd "$dir/src" && env "${unset_args[@]}" \
		PATH="$tmp/bin:$PATH" STUB_LOG="$dir/log" CTEST_STATUS="$status" NO_GTEST= "$@" \
		debian/rules build) >"$dir/out" 2>&1
}

# nocheck NAME: the build NAME configured the suite off and ran none of it.
nocheck()
{
	local log=$tmp/$1/log
	[ "$(wc -l <"$log/cmake")" -eq 1 ] || fail "$1: cmake ran $(wc -l <"$log/cmake") times, not once"
	grep -q -- '-DBUILD_TESTING=OFF' "$log/cmake" ||
		fail "$1: configured with the tests on, needing GoogleTest: cmake $(cat "$log/cmake")"
	[ ! -s "$log/ctest" ] || fail "$1: ran the suite: ctest $(cat "$log/ctest")"
}

for how in DEB_BUILD_OPTIONS DEB_BUILD_PROFILES; do
	build "$how" 1 "$how=nocheck" NO_GTEST=1 ||
		{ cat "$tmp/$how/out"; fail "$how=nocheck: the build failed without GoogleTest"; }
	nocheck "$how"
done

build checked 0 || { cat "$tmp/checked/out"; fail "with the suite passing, the build failed"; }
! grep -q -- '-DBUILD_TESTING=OFF' "$tmp/checked/log/cmake" ||
	fail "without nocheck, configured with the tests off: cmake $(cat "$tmp/checked/log/cmake")"
[ -s "$tmp/checked/log/ctest" ] || fail "without nocheck, the suite did not run"
grep -qx -- '--- begin ctest JUnit results ---' "$tmp/checked/out" ||
	fail "the build log holds no JUnit results"

# ctest's status when a test fails.
build failing 8
status=$?
[ "$status" -ne 0 ] || fail "with a failing suite, debian/rules build ended with status 0"
[ -s "$tmp/failing/log/ctest" ] || fail "the failing build ran no suite"

finish rules_build "nocheck as option or profile configures the tests off and runs none; a failing suite fails the build"
