#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright 2026 The bdquery developers
# Lints the manual pages with mandoc; any warning or error fails.
#
#   man_lint.sh PAGE...
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
[ $# -gt 0 ] || { echo "man_lint.sh: no pages given" >&2; exit 2; }
failed=0
for page in "$@"; do
	if [ ! -f "$page" ]; then
		echo "FAIL: $page: no such page"
		failed=1
		continue
	fi
	out=$(mandoc -T lint -W warning "$page" 2>&1)
	status=$?
	if [ $status -ne 0 ] || [ -n "$out" ]; then
		echo "FAIL: $page (mandoc status $status)"
		[ -z "$out" ] || printf '%s\n' "$out"
		failed=1
	fi
done
exit $failed
