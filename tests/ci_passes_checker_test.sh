#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright 2026 The bdquery developers
#
# tests/ci_passes_test.sh on copies of scripts/ci and the documents, each
# with one fault in a document: it fails on every one and passes on the
# copy left as it is.
#
#   ci_passes_checker_test.sh SOURCE_DIR
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/lib.sh"
src=$(cd "${1:?usage: ci_passes_checker_test.sh SOURCE_DIR}" && pwd)
tmp=$(temp_dir ci-passes-checker)
trap 'rm -rf "$tmp"' EXIT

# checked NAME STATUS [FILE SED]: ci_passes ends with STATUS on the copy
# whose FILE has had the sed script SED applied.
checked()
{
	local name=$1 status=$2 file=${3:-} edit=${4:-} tree=$tmp/$1 ended
	mkdir -p "$tree/scripts" "$tree/tests" "$tree/doc"
	cp "$src/scripts/ci" "$tree/scripts/"
	cp "$src/tests/lib.sh" "$tree/tests/"
	cp "$src/README.md" "$tree/"
	cp "$src"/doc/*.md "$tree/doc/"
	if [ -n "$file" ]; then
		sed -i "$edit" "$tree/$file"
		! cmp -s "$src/$file" "$tree/$file" || fail "$name: the sed script changed nothing in $file"
	fi
	"$here/ci_passes_test.sh" "$tree" >"$tmp/$name.log" 2>&1
	ended=$?
	[ $ended -eq "$status" ] || fail "$name: ci_passes ended with $ended, expected $status:"$'\n'"$(cat "$tmp/$name.log")"
}
checked unchanged 0
checked rows-swapped 1 doc/ci.md '/^| plain |/{h;d}; /^| sanitized |/G'
checked row-dropped 1 doc/ci.md '/^| licence |/d'
checked row-twice 1 doc/ci.md '/^| licence |/p'
checked mark-dropped 1 doc/ci.md 's/^| cross (plain user) |/| cross |/'
checked mark-added 1 doc/ci.md 's/^| plain |/| plain (plain user) |/'
checked readme-names-no-pass 1 README.md '$a The `cros` pass.'
checked column-names-no-pass 1 doc/architectures.md 's/| `i386` |$/| `i38` |/'
finish ci_passes_checker "ci_passes failed on each fault of the documents"
