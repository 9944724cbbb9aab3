#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright 2026 The bdquery developers
#
# The documents' examples against what the tools really print:
# - every line of bdquery(1)'s OUTPUT examples is a line that bdquery
#   prints on the demo fixture;
# - hcid-sim(1)'s first example, run as it stands: its fixture written out,
#   each hcid-sim-bus command run on it, printing exactly the lines shown;
# - the comment on the demo fixture's connection records names one field
#   per value of each record, and the handle, address, type and state that
#   it names are those that bdquery con prints for that record.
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

# The demo fixture's comment on its records, as "FIELD, FIELD (VALUE TEXT,
# VALUE TEXT), ...", against the records of hci0's Connections rule and
# the lines that bdquery con prints for them, in the same order.
comment=$(sed -n 's/^# Active connections: *//p' "$demo" | sed 's/\.$//')
[ -n "$comment" ] || fail "no comment on the connection records in demo.fixture"
fields=() types=
while read -r field; do
	if [[ $field =~ ^(.*)\ \((.*)\)$ ]]; then
		field=${BASH_REMATCH[1]}
		[ "$field" != type ] || types=${BASH_REMATCH[2]}
	fi
	fields+=("$field")
done < <(sed 's/, \([a-z][a-z ]*\)/\n\1/g' <<<"$comment")
records=$(grep '^hci0 *Connections ' "$demo" | grep -o '( [^)]* )')
lines=$(grep $'^\t' <<<"$printed")
[ "$(wc -l <<<"$records")" = "$(wc -l <<<"$lines")" ] ||
	fail "demo.fixture's hci0 records and bdquery con's lines differ in number:"$'\n'"$records"$'\n'"$lines"
while IFS= read -r record && IFS= read -r line <&3; do
	read -ra values <<<"${record:2:${#record}-4}"
	[ "${#values[@]}" -eq "${#fields[@]}" ] ||
		fail "demo.fixture's comment names ${#fields[@]} fields (${fields[*]}), its record $record has ${#values[@]}"
	declare -A value=()
	for i in "${!fields[@]}"; do
		value[${fields[i]}]=${values[i]:-}
	done
	type=$(grep -o "${value[type]:-?} [A-Z]*" <<<"${types//, /$'\n'}" | cut -d ' ' -f 2)
	expected="$type ${value[address]//\"/} handle ${value[handle]:-?} state ${value[state]:-?} "
	[[ $line == *" $expected"* ]] ||
		fail "demo.fixture's comment reads $record as [$expected], bdquery con printed [$line]"
done <<<"$records" 3<<<"$lines"
finish doc_examples "bdquery.1 shows $page_lines lines it prints, hcid-sim.1's $commands example commands run as shown," \
	"demo.fixture's comment reads its records as bdquery does"
