#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright 2026 The bdquery developers
# The valgrind pass: on BUILD_DIR, a build with its tests, the groups of
# cases below, each tool they run under tests/valgrind-memcheck (set as
# TOOL_WRAPPER). With BDQUERY_JUNIT_DIR set, ctest leaves its results there.
#
#   tests/valgrind_cases.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
me=valgrind_cases
build=${1:?usage: tests/valgrind_cases.sh BUILD_DIR}
# The groups, as ctest -R patterns: the checkers, the faults and hostile
# replies and words, the output, the terminal, the connection shapes, no
# bus, the transports and busear's command line. Of the hostile replies
# only every fifth seed's (Hostile/, not HostileRest/): under memcheck
# each is many times slower.
groups=('^Checker\.' '^Fault/' '^Hostile/' '^Words/' '^Output/' '^Terminal/' '^Con/ConShapes\.'
	'^Bdquery/NoBus\.' '^Transport\.' '^CommandLine/Busear\.')
if ! valgrind --version >/dev/null 2>&1; then
	echo "$me: valgrind does not run" >&2
	exit 1
fi
cd "$build"
# Each group must hold tests, so that a renamed suite cannot drop out of
# the pass unnoticed.
for g in "${groups[@]}"; do
	if ! ctest -N -R "$g" | grep -q '^Total Tests: [1-9]'; then
		echo "$me: no test matches $g" >&2
		exit 1
	fi
done
pattern=$(IFS='|'; echo "${groups[*]}")
TOOL_WRAPPER="$here/valgrind-memcheck" ctest --output-on-failure --no-tests=error -j"$(nproc)" -R "$pattern" \
	${BDQUERY_JUNIT_DIR:+--output-junit "$BDQUERY_JUNIT_DIR/suite.xml"}
