#!/usr/bin/env bash
# Checks with licensecheck that every file of the source package in DIR
# (what the package pass built) names its licence, GPL-2.0-or-later, and
# its copyright holder, as debian/copyright says of all of them. Left out
# are the documents, the licence text, Debian's own metadata files and a
# file that holds a program's exact output, none of which is a source.
# Run by scripts/ci.
#
#   licence_test.sh DIR
set -euo pipefail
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
tmp=$(mktemp -d /tmp/licence-test.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
tar -C "$tmp" -xf "${tarballs[0]}"
cd "$tmp"/*/

checked=0 failures=0
while IFS= read -r -d '' f; do
	f=${f#./}
	[[ $f =~ $not_sources ]] && continue
	checked=$((checked + 1))
	# Every file, dot files too (--ignore: a pattern that matches none).
	found=$(licensecheck --check '.*' --ignore 'none^' --copyright --shortname-scheme=spdx -- "$f")
	licence=$(sed -n "1s/^.*: //p" <<<"$found")
	# Debian 12's licensecheck reads the SPDX line GPL-2.0-or-later as
	# GPL-2; that line itself then says which.
	if [ "$licence" = GPL-2 ] && grep -q 'SPDX-License-Identifier: GPL-2.0-or-later$' "$f"; then
		licence=GPL-2.0-or-later
	fi
	if [ "$licence" != GPL-2.0-or-later ] || ! grep -q '^  \[Copyright: .*2026 The bdquery developers' <<<"$found"; then
		echo "FAIL: $f: $(tr '\n' ' ' <<<"$found")"
		failures=$((failures + 1))
	fi
done < <(find . -type f -print0 | sort -z)
echo "$me: $((checked - failures)) passed, $failures failed"
[ $failures -eq 0 ]
