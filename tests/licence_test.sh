#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright 2026 The bdquery developers
# Checks with licensecheck that every file of the source package in DIR
# (what the package pass built) names its licence, GPL-2.0-or-later, and
# its copyright holder, as debian/copyright says of all of them. Left out
# are the documents, the licence text, Debian's own metadata files and a
# file that holds a program's exact output, none of which is a source.
# Run by scripts/ci.
#
#   licence_test.sh DIR
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
me=licence
if [ $# -ne 1 ]; then
	echo "$me: usage: tests/licence_test.sh DIR" >&2
	exit 2
fi
tarballs=("$1"/*.tar.*)
if [ ${#tarballs[@]} -ne 1 ] || [ ! -f "${tarballs[0]}" ]; then
	echo "$me: $1 holds no single source tarball" >&2
	exit 2
fi
not_sources='^(COPYING|.*\.md|debian/(changelog|control|copyright|source/format|tests/control)|tests/demo_con_output)$'
tmp=$(temp_dir licence-test)
trap 'rm -rf "$tmp"' EXIT
tar -C "$tmp" -xf "${tarballs[0]}"
cd "$tmp"/*/

# One line a file: its path, the licence found and the copyright holders
# found (every file, dot files too: --ignore takes a pattern that matches
# none).
licensecheck --check '.*' --ignore 'none^' --copyright --shortname-scheme=spdx -r . |
	awk '/^\.\// { if (f != "") print f "\t" l "\t" c; f = $0; sub(/: .*/, "", f); sub(/^\.\//, "", f)
		     l = $0; sub(/^.*: /, "", l); c = "" }
	     /^  \[Copyright: / { c = $0 }
	     END { if (f != "") print f "\t" l "\t" c }' >"$tmp/found"

checked=0 failures=0
while IFS=$'\t' read -r f licence copyright; do
	[[ $f =~ $not_sources ]] && continue
	checked=$((checked + 1))
	# Debian 12's and 13's licensecheck read the SPDX line GPL-2.0-or-later
	# as GPL-2; that line itself then says which.
	if [ "$licence" = GPL-2 ] && grep -q 'SPDX-License-Identifier: GPL-2.0-or-later$' "$f"; then
		licence=GPL-2.0-or-later
	fi
	if [ "$licence" != GPL-2.0-or-later ] || [[ $copyright != *"2026 The bdquery developers"* ]]; then
		echo "FAIL: $f: $licence $copyright"
		failures=$((failures + 1))
	fi
done < <(sort "$tmp/found")
if [ "$checked" -ne "$(find . -type f | sed 's|^\./||' | grep -cvE "$not_sources")" ]; then
	echo "FAIL: licensecheck did not report on every file"
	failures=$((failures + 1))
fi
echo "$me: $((checked - failures)) passed, $failures failed"
[ $failures -eq 0 ]
