#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright 2026 The bdquery developers
#
# The documents' examples against what the tools really print:
# - every line of bdquery(1)'s OUTPUT examples is a line that bdquery
#   prints on the demo fixture;
# - hcid-sim(1)'s first example, run as it stands: its fixture written out,
#   each hcid-sim-bus command run on it, printing exactly the lines shown;
# - the signature that hcid-sim(1) gives for the records action is the one
#   hcid-sim --print shows for it.
#
#   doc_examples_test.sh SOURCE_DIR BDQUERY_DIR HCID_SIM
set -uo pipefail
export LC_ALL=C
here=$(dirname "${BASH_SOURCE[0]}")
source "$here/lib.sh"
usage='usage: doc_examples_test.sh SOURCE_DIR BDQUERY_DIR HCID_SIM'
src=$(cd "${1:?$usage}" && pwd)
bin=$(cd "${2:?$usage}" && pwd)
sim=$(realpath "${3:?$usage}")
tmp=$(temp_dir doc-examples)
trap 'rm -rf "$tmp"' EXIT
# The pages' commands call the tools by name.
export PATH="$bin:$PATH"
demo=$src/sim/fixtures/demo.fixture

on_bus() { "$src/sim/with-sim-bus" --sim "$sim" "$@"; }

# literal PAGE SECTION: the lines of the literal displays of SECTION, with
# mdoc's zero-width escape removed, and a line "@@display" before each.
literal()
{
	awk -v section="$2" '
		/^\.Sh / { inside = substr($0, 5) == section; next }
		inside && /^\.Bd -literal/ { shown = 1; print "@@display"; next }
		shown && /^\.Ed/ { shown = 0; next }
		shown { gsub(/\\&/, ""); print }' "$src/doc/$1"
}

# bdquery(1): the request, name, record and error lines it shows.
printed=$(on_bus "$demo" sh -c 'bdquery -i hci0 name 00:1A:7D:DA:71:13; bdquery -i hci0 name 5C:F3:70:8B:12:44
	bdquery -i hci0 con') || fail "bdquery on the demo fixture failed"
page_lines=0
while IFS= read -r line; do
	[ "$line" != @@display ] || continue
	page_lines=$((page_lines + 1))
	grep -qxF -- "$line" <<<"$printed" ||
		fail "bdquery.1 shows [$line], which bdquery does not print on the demo fixture:"$'\n'"$printed"
done < <(literal bdquery.1 OUTPUT)
[ "$page_lines" -ge 4 ] || fail "bdquery.1's OUTPUT shows $page_lines lines; expected its request, name, record and error lines"

# hcid-sim(1): its first example, run. "$ cat FILE" is followed by FILE's
# lines, "$ hcid-sim-bus FILE COMMAND..." by what the command prints.
run_example()
{
	local kind=$1 file=$2 shown=$3 got words
	if [ "$kind" = cat ]; then
		printf '%s' "$shown" >"$tmp/$file"
		return
	fi
	read -ra words <<<"$kind"
	if ! got=$(cd "$tmp" && on_bus "${words[@]}" 2>&1); then
		fail "hcid-sim.1: \$ hcid-sim-bus $kind failed: $got"
		return
	fi
	[ "$got"$'\n' = "$shown" ] ||
		fail "hcid-sim.1: \$ hcid-sim-bus $kind printed"$'\n'"$got"$'\n'"where the page shows"$'\n'"$shown"
}
kind= file= shown= commands=0
while IFS= read -r line; do
	if [ "$line" = @@display ]; then
		# The first display only.
		[ $commands -eq 0 ] || break
		continue
	fi
	case $line in
	'$ '*)
		[ -z "$kind" ] || run_example "$kind" "$file" "$shown"
		commands=$((commands + 1))
		shown=
		case $line in
		'$ cat '*) kind=cat file=${line#\$ cat } ;;
		'$ hcid-sim-bus '*) kind=${line#\$ hcid-sim-bus } ;;
		*) fail "hcid-sim.1: an example this test cannot run: $line"; kind= ;;
		esac
		;;
	*) shown+=$line$'\n' ;;
	esac
done < <(literal hcid-sim.1 EXAMPLES)
[ -z "$kind" ] || run_example "$kind" "$file" "$shown"
[ "$commands" -ge 3 ] || fail "hcid-sim.1's first example has $commands commands; expected its fixture and two queries"

# hcid-sim(1) on the records action: "... records, signature SIG."
said=$(tr '\n' ' ' <"$src/doc/hcid-sim.1" | sed -n 's/.*generated connection records, signature \([^ ]*\)\. .*/\1/p')
printed_sig=$("$sim" --print 'records 0' | cut -f 1) || fail "hcid-sim --print 'records 0' failed"
[ -n "$said" ] && [ "$said" = "$printed_sig" ] ||
	fail "hcid-sim.1 gives the records action the signature [$said], hcid-sim --print shows [$printed_sig]"
finish doc_examples "bdquery.1 shows $page_lines lines it prints, hcid-sim.1's $commands example commands run as shown," \
	"and it gives the records' signature as printed"
