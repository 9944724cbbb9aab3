#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright 2026 The bdquery developers
#
# The cases with the tools under valgrind never vanish unsaid: the source
# configured afresh, with this build's compilers, once with a valgrind
# that complains about the probe (as Debian 12's does about Clang's
# DWARF 5) and once with one that runs it silently. The first leaves the
# cases out, warns on standard error with what valgrind said and registers
# valgrind.cases, which skips with it; the second registers the cases. Then
# with Clang, where it is installed, and the real valgrind: the cases are
# registered.
#
#   valgrind_probe_test.sh CMAKE CTEST SOURCE_DIR C_COMPILER CXX_COMPILER
set -uo pipefail
here=$(dirname "${BASH_SOURCE[0]}")
source "$here/lib.sh"
usage="usage: valgrind_probe_test.sh CMAKE CTEST SOURCE_DIR C_COMPILER CXX_COMPILER"
cmake=${1:?$usage} ctest=${2:?$usage} src=${3:?$usage} cc=${4:?$usage} cxx=${5:?$usage}
tmp=$(temp_dir valgrind-probe-test)
trap 'rm -rf "$tmp"' EXIT

said='stub valgrind: cannot read the debug information of probe'
mkdir "$tmp/complains" "$tmp/silent"
printf '#!/bin/sh\necho "%s" >&2\nexit 1\n' "$said" >"$tmp/complains/valgrind"
# Its options aside, it runs the program.
printf '#!/bin/sh\nwhile [ "${1#-}" != "$1" ]; do shift; done\nexec "$@"\n' >"$tmp/silent/valgrind"
chmod +x "$tmp/complains/valgrind" "$tmp/silent/valgrind"

# configure KIND: the source configured into $tmp/KIND/build with the
# programs of $tmp/KIND first on PATH; its output in $tmp/KIND/out and err.
configure()
{
	PATH="$tmp/$1:$PATH" "$cmake" -S "$src" -B "$tmp/$1/build" -DBUILD_TESTING=ON \
		-DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" >"$tmp/$1/out" 2>"$tmp/$1/err" ||
		fail "$1: configuring failed: $(cat "$tmp/$1/err")"
}

configure complains
grep -qx -- '-- Cases with the tools under valgrind: OFF' "$tmp/complains/out" ||
	fail "complains: the cases were not left out: $(grep -i valgrind "$tmp/complains/out")"
# cmake wraps its warnings: the words of standard error, joined.
[[ $(tr -s ' \n' ' ' <"$tmp/complains/err") == *"valgrind on a program of this build: $said"* ]] ||
	fail "complains: standard error does not give what valgrind said: $(cat "$tmp/complains/err")"
(cd "$tmp/complains/build" && "$ctest" -R '^valgrind\.cases$' --output-junit "$tmp/complains/cases.xml" >/dev/null)
got=$(junit_cases notrun "$tmp/complains/cases.xml" 2>/dev/null)
[ "$got" = "valgrind.cases
    valgrind on a program of this build: $said" ] || fail "complains: valgrind.cases did not skip with the reason: [$got]"

configure silent
grep -qx -- '-- Cases with the tools under valgrind: ON' "$tmp/silent/out" ||
	fail "silent: the cases are left out: $(grep -i valgrind "$tmp/silent/out") $(cat "$tmp/silent/err")"
[ ! -s "$tmp/silent/err" ] || fail "silent: configuring warned: $(cat "$tmp/silent/err")"
! "$ctest" --test-dir "$tmp/silent/build" -N | grep -q 'valgrind\.cases' || fail "silent: valgrind.cases is registered"

# With Clang, where it is installed, the real valgrind checks the probe:
# Clang's default DWARF 5 is one that Debian 12's valgrind cannot read.
clang_case=" (no Clang here: the Clang case left out)"
if command -v clang >/dev/null && command -v clang++ >/dev/null && command -v valgrind >/dev/null; then
	clang_case=
	mkdir "$tmp/clang"
	cc=$(command -v clang) cxx=$(command -v clang++)
	configure clang
	grep -qx -- '-- Cases with the tools under valgrind: ON' "$tmp/clang/out" ||
		fail "clang: the cases are left out: $(cat "$tmp/clang/err")"
fi

finish valgrind_probe "a valgrind that complains leaves the cases out with its words; a silent one lets them in$clang_case"
