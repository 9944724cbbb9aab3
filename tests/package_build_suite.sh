#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright 2026 The bdquery developers
# Reads the log of a package build that ran the suite (dpkg-buildpackage's
# output, into which debian/rules copies ctest's JUnit results), or the
# JUnit results of a ctest run themselves (a .xml file), and checks
# that the suite ran and passed and that every test it skipped did so for
# want of root; with --root, that none skipped at all. A disabled test is
# never a pass, nor a skip for want of root. Prints the counts
# and the skipped tests. With BDQUERY_JUNIT_DIR set (scripts/ci), the JUnit
# results are left there, named after the log, for the pass's counts.
#
#   package_build_suite.sh [--root] LOG|RESULTS.xml
set -euo pipefail
me=package_build_suite.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
as_root=0
if [ "${1:-}" = --root ]; then
	as_root=1
	shift
fi
if [ $# -ne 1 ]; then
	echo "$me: usage: package_build_suite.sh [--root] LOG|RESULTS.xml" >&2
	exit 2
fi
log=$1
tmp=$(temp_dir package-build-suite)
trap 'rm -rf "$tmp"' EXIT
# Named after the log's directory too: several builds' logs share a name.
junit=${BDQUERY_JUNIT_DIR:-$tmp}/$(basename "$(dirname "$log")")-$(basename "$log" .xml).xml
if [[ $log == *.xml ]]; then
	cp "$log" "$junit"
else
	sed -n '/^--- begin ctest JUnit results ---$/,/^--- end ctest JUnit results ---$/p' "$log" |
		sed '1d;$d' >"$junit"
fi
if [ ! -s "$junit" ]; then
	rm -f "$junit"
	echo "$me: $log holds no results of the suite" >&2
	exit 1
fi
read -r passed failed skipped < <(junit_counts "$junit")
echo "$me: $passed passed, $failed failed, $skipped skipped in $(basename "$log")"
if [ "$failed" -ne 0 ] || [ "$passed" -eq 0 ]; then
	echo "$me: the suite did not pass:" >&2
	junit_cases fail "$junit" >&2
	exit 1
fi
# Each skipped test: its name, then its output.
status=0 name=
while IFS= read -r line; do
	case $line in
	"    "*)
		if [ -n "$name" ] && [[ $line == *"needs root: "* ]]; then
			echo "$me: skipped ${name%%  #*}: ${line#*needs root: }"
			[ $as_root -eq 0 ] || { echo "$me: $name skipped in a build as root" >&2; status=1; }
			name=
		fi
		;;
	*)
		[ -z "$name" ] || { echo "$me: $name skipped without needing root" >&2; status=1; }
		name=$line
		;;
	esac
done < <(junit_cases notrun "$junit"; echo)
while IFS= read -r name; do
	echo "$me: ${name%%  #*} is disabled" >&2
	status=1
done < <(junit_cases disabled "$junit" | grep -v '^    ')
exit $status
