#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright 2026 The bdquery developers
#
# The passes of scripts/ci (its pass lines, as scripts/ci --list prints
# them) against the documents: doc/ci.md's table of the passes has one row
# for each, in the same order, with "(plain user)" on exactly those that
# run the suite as a plain user; every pass that a table's "CI pass" column
# or a "`NAME` pass" in the README or doc/ names is one of them; and the
# cross pass builds what doc/architectures.md says.
#
#   ci_passes_test.sh SOURCE_DIR
set -uo pipefail
export LC_ALL=C
here=$(dirname "${BASH_SOURCE[0]}")
source "$here/lib.sh"
src=${1:?usage: ci_passes_test.sh SOURCE_DIR}

passes=$("$src/scripts/ci" --list) || fail "scripts/ci --list failed"
[ -n "$passes" ] || fail "scripts/ci --list printed no pass"

# The first column of the table under "## The passes", as --list prints it.
rows=$(awk '
	/^## / { inside = $0 == "## The passes"; next }
	inside && /^\| *[^ |-]/ && !/^\| *pass *\|/ {
		split($0, cell, "|")
		name = cell[2]
		gsub(/^ +| +$/, "", name)
		if (sub(/ \(plain user\)$/, "", name))
			name = name " plain-user"
		print name
	}' "$src/doc/ci.md")
[ "$rows" = "$passes" ] ||
	fail "doc/ci.md's table of the passes and scripts/ci disagree (< scripts/ci --list, > doc/ci.md):" \
		$'\n'"$(diff <(echo "$passes") <(echo "$rows") | grep '^[<>]')"

# doc_passes FILE: the passes FILE names, one a line: the backquoted words
# of a table's "CI pass" column, and NAME in "`NAME` pass".
doc_passes()
{
	awk '
		/^\|/ {
			n = split($0, cell, "|")
			if (!column) {
				for (i = 2; i < n; i++)
					if (cell[i] ~ /^ *CI pass *$/)
						column = i
				next
			}
			rest = cell[column]
			while (match(rest, /`[^`]+`/)) {
				print substr(rest, RSTART + 1, RLENGTH - 2)
				rest = substr(rest, RSTART + RLENGTH)
			}
			next
		}
		{ column = 0 }' "$1"
	grep -o '`[a-z0-9]*` pass' "$1" | sed 's/`\(.*\)` pass/\1/'
}

names=$(cut -d ' ' -f 1 <<<"$passes")
for doc in "$src/README.md" "$src"/doc/*.md; do
	while read -r name; do
		grep -qxF "$name" <<<"$names" || fail "${doc#"$src"/} names a pass $name that scripts/ci does not have"
	done < <(doc_passes "$doc")
done
# The cross pass's builds (cross_archs in scripts/ci) against the rows of
# doc/architectures.md whose CI pass is cross: ARCH, --nocheck where the
# row builds with the nocheck profile, --static where an "ARCH, static" row
# is there; each as its words in order.
eval "$(sed -n '/^cross_archs=(/,/)$/p' "$src/scripts/ci")"
[ ${#cross_archs[@]} -gt 0 ] || fail "scripts/ci has no cross_archs"
ran=$(for a in "${cross_archs[@]}"; do tr ' ' '\n' <<<"$a" | sort | paste -sd ' '; done | sort)
documented=$(awk -F '|' '$6 ~ /`cross`/ {
		arch = $2; gsub(/^ +| +$/, "", arch)
		if (sub(/, static$/, "", arch)) { static[arch] = 1; next }
		order[++n] = arch
		nocheck[arch] = $4 ~ /nocheck/
	}
	END {
		for (i = 1; i <= n; i++) {
			a = order[i]
			print a (nocheck[a] ? " --nocheck" : "") (static[a] ? " --static" : "")
		}
	}' "$src/doc/architectures.md" | while read -r line; do tr ' ' '\n' <<<"$line" | sort | paste -sd ' '; done | sort)
[ -n "$documented" ] || fail "doc/architectures.md has no row for the cross pass"
[ "$ran" = "$documented" ] || fail "scripts/ci's cross builds and doc/architectures.md disagree (< scripts/ci, > the document):" \
	$'\n'"$(diff <(echo "$ran") <(echo "$documented") | grep '^[<>]')"

finish ci_passes "doc/ci.md and the README agree with scripts/ci on its $(wc -l <<<"$passes") passes"
