#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright 2026 The bdquery developers
#
# scripts/ci's closing lines, on a copy of it whose install-deps, plain
# pass (scripts/test) and valgrind are stubs, and whose clock (date) each
# stub moves on: the line before the verdict gives the whole run's time,
# from before the packages were installed to the end, in minutes and
# seconds; the verdict stays the last line of standard output, also when
# the pass fails.
#
#   ci_summary_test.sh SOURCE_DIR
set -uo pipefail
here=$(dirname "${BASH_SOURCE[0]}")
source "$here/lib.sh"
src=$(cd "${1:?usage: ci_summary_test.sh SOURCE_DIR}" && pwd)
tmp=$(temp_dir ci-summary)
trap 'rm -rf "$tmp"' EXIT

mkdir -p "$tmp/top/scripts" "$tmp/top/tests" "$tmp/bin"
cp "$src/scripts/ci" "$tmp/top/scripts/"
cp "$src/tests/lib.sh" "$tmp/top/tests/"
export CLOCK=$tmp/clock
# date +%s reads the clock; advance SECONDS moves it on.
printf '#!/bin/sh\n[ "$*" = +%%s ] && exec cat "$CLOCK"\nexec /bin/date "$@"\n' >"$tmp/bin/date"
printf '#!/bin/sh\necho $(($(cat "$CLOCK") + $1)) >"$CLOCK.new" && mv "$CLOCK.new" "$CLOCK"\n' >"$tmp/bin/advance"
printf '#!/bin/sh\necho valgrind-3.0\n' >"$tmp/bin/valgrind"
# Installing takes 100 s of the clock, the pass 3725 s.
printf '#!/bin/sh\nadvance 100\n' >"$tmp/top/scripts/install-deps"
cat >"$tmp/top/scripts/test" <<'STUB'
#!/bin/sh
advance 3725
printf '<testsuite tests="3" failures="%s" disabled="0" skipped="0">\n</testsuite>\n' "$FAILURES" \
	>"$BDQUERY_JUNIT_DIR/suite.xml"
[ "$FAILURES" -eq 0 ]
STUB
chmod +x "$tmp/bin"/* "$tmp/top/scripts"/*

# ends_with FAILURES STATUS VERDICT: the plain pass with FAILURES failed
# tests makes scripts/ci end with STATUS, the time line and VERDICT.
ends_with()
{
	local failed=$1 status=$2 verdict=$3 got ended expected
	echo 1000 >"$CLOCK"
	got=$(cd "$tmp" && FAILURES=$failed PATH=$tmp/bin:$PATH top/scripts/ci plain 2>"$tmp/err")
	ended=$?
	[ $ended -eq "$status" ] || fail "$failed failed: scripts/ci ended with $ended, expected $status"
	expected="ci: the whole run took 63 min 45 s"$'\n'"$verdict"
	[ "$(tail -n 2 <<<"$got")" = "$expected" ] ||
		fail "$failed failed: scripts/ci ended with:"$'\n'"$(tail -n 4 <<<"$got")"$'\n'"expected:"$'\n'"$expected"
	grep -q '^plain  *[0-9-]* *[0-9-]* *[0-9-]*  *3725s  ' <<<"$got" ||
		fail "$failed failed: no row of the plain pass with its 3725 s:"$'\n'"$got"
}
ends_with 0 0 "PASSED: 3 passed, 0 failed, 0 skipped"
ends_with 1 1 "FAILED: 2 passed, 1 failed, 0 skipped; failed passes: plain"
finish ci_summary "the whole run's time stands before the verdict"
