#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright 2026 The bdquery developers
# Reads the log of a package build that ran the suite (dpkg-buildpackage's
# output) and checks that the suite ran and passed and that every test it
# skipped did so for want of root; with --root, that the build ran as
# root, that none skipped at all. Prints ctest's lines for the skipped
# tests and its summary, which scripts/ci counts.
#
#   package_build_suite.sh [--root] LOG
set -euo pipefail
me=package_build_suite.sh
as_root=0
if [ "${1:-}" = --root ]; then
	as_root=1
	shift
fi
if [ $# -ne 1 ]; then
	echo "$me: usage: package_build_suite.sh [--root] LOG" >&2
	exit 2
fi
log=$1
if ! grep -q '^100% tests passed, 0 tests failed out of [0-9]*$' "$log"; then
	echo "$me: $log shows no passing run of the suite" >&2
	exit 1
fi
grep -E '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .*\*\*\*Skipped|^[0-9]+% tests passed' "$log"
status=0
for n in $(sed -n 's/^[[:space:]]*\([0-9]\+\) - .* (Skipped)$/\1/p' "$log"); do
	if [ $as_root -eq 1 ]; then
		echo "$me: test $n skipped in a build as root: $(grep "^[[:space:]]*$n - " "$log")" >&2
		status=1
	elif ! grep -q "^$n: needs root: " "$log"; then
		echo "$me: test $n skipped without needing root: $(grep "^[[:space:]]*$n - " "$log")" >&2
		status=1
	fi
done
exit $status
