#!/usr/bin/env bash
# Builds the binary packages of the checkout's commit twice with reprotest
# and its default variations (environment, build path, kernel, ASLR,
# number of CPUs, time, file order, host and domain name, home, locale,
# PATH, time zone, umask), each time with the suite, and requires that
# every .deb is the same byte for byte; on a difference reprotest shows
# what diffoscope finds. The first build runs as root; the second as the
# root of a user namespace of its own (reprotest varies the host name
# there), where the cases that need root skip. reprotest's null backend
# cannot vary the user; the clean-system builds run as a plain user. Run
# by scripts/ci; needs root.
#
#   reprotest.sh
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
me=reprotest

if [ "$(id -u)" -ne 0 ]; then
	echo "$me: varying the host name and mounting the shuffled tree need root" >&2
	exit 1
fi
tmp=$(mktemp -d /tmp/reprotest-pass.XXXXXX)
trap 'rm -rf --one-file-system "$tmp"' EXIT
mkdir "$tmp/source"
git -C "$top" archive HEAD | tar -C "$tmp/source" -xf -

status=0
(cd "$tmp" && reprotest --store-dir="$tmp/out" source -- null) \
	>"$tmp/log" 2>&1 || status=$?
# The suite ran and passed in both builds; what skipped needs root.
if [ "$(grep -c '^100% tests passed, 0 tests failed out of [0-9]*$' "$tmp/log")" -ne 2 ]; then
	echo "$me: the suite did not pass in both builds"
	status=1
fi
"$top/tests/package_build_suite.sh" "$tmp/log" 2>&1 || status=1
grep -q '^Reproduction successful' "$tmp/log" || status=1
if [ $status -ne 0 ]; then
	tail -n 100 "$tmp/log"
	grep -E -B 30 '\*\*\*Failed|\*\*\*Timeout' "$tmp/log" | head -n 300
	echo "$me: failed (status $status)"
	exit 1
fi
grep -A 20 '^Reproduction successful' "$tmp/log"
