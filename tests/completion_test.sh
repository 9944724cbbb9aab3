#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright 2026 The bdquery developers
# Drives the bash completion of bdquery and busear in a real bash over a
# table of partial command lines, with the simulated daemon of
# completion.fixture on the bus that DBUS_SYSTEM_BUS_ADDRESS names.
#
#   with-sim-bus completion.fixture completion_test.sh COMPLETION_DIR BDQUERY_DIR
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

usage='usage: with-sim-bus completion.fixture completion_test.sh COMPLETION_DIR BDQUERY_DIR'
dir=${1:?$usage}
bdquery_dir=${2:?$usage}
[ -n "${DBUS_SYSTEM_BUS_ADDRESS:-}" ] || { echo "FAIL: no bus with the simulated daemon; $usage"; exit 1; }
for f in "$dir/bdquery" "$dir/busear" "$bdquery_dir/bdquery"; do
	[ -f "$f" ] || { echo "FAIL: $f: no such file"; exit 1; }
done
tmp=$(temp_dir completion-test)
trap 'rm -rf "$tmp"' EXIT
# The completion asks the bdquery that is being completed, not the one on
# PATH: each line is typed with ./bdquery in its build directory, and the
# bdquery on PATH offers an address that no fixture has.
mkdir "$tmp/path"
printf '#!/bin/sh\nprintf "\\t< ACL 0E:0E:0E:0E:0E:0E handle 1 state 1 lm \\n"\n' >"$tmp/path/bdquery"
chmod +x "$tmp/path/bdquery"
export PATH=$tmp/path:$PATH

# Fake sysfs trees: two adapters beside a connection entry and a name the
# tool would refuse, and one with no adapters at all.
mkdir -p "$tmp/two/hci0" "$tmp/two/hci1" "$tmp/two/hci0:12" "$tmp/two/toolong0" "$tmp/none"

failures=0 count=0

# complete_line SYSFS LINE: the words bash offers for LINE, the cursor at
# its end, one per line, sorted. Words are split as bash splits them for a
# completion: at blanks, and around each run of the other characters of
# its COMP_WORDBREAKS (the quotes aside, which quote), so that
# "--device=h" is the three words "--device", "=" and "h"; a trailing
# blank starts an empty word. The word being completed, the function's
# second argument, is the text after the last of those characters. What
# the completion prints itself goes to $tmp/printed, and the seconds it
# took to $tmp/seconds.
complete_line()
{
	local sysfs=$1 line=${2/#bdquery /./bdquery }
	BDQUERY_SYSFS_BLUETOOTH=$sysfs COMPLETION_LINE=$line \
		bash --norc --noprofile -c '
		source "$1/bdquery" && source "$1/busear" && cd "$3" || exit 1
		COMP_WORDS=()
		breaks=$(printf %s "$COMP_WORDBREAKS" | tr -d " \t\n\42\47")
		[[ -n $breaks ]] || exit 1
		run="^([$breaks]+|[^$breaks]+)(.*)$"
		read -r -a words <<<"$COMPLETION_LINE"
		for word in "${words[@]}"; do
			while [[ $word =~ $run ]]; do
				COMP_WORDS+=("${BASH_REMATCH[1]}")
				word=${BASH_REMATCH[2]}
			done
		done
		[[ $COMPLETION_LINE == *" " ]] && COMP_WORDS+=("")
		COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
		COMP_LINE=$COMPLETION_LINE
		COMP_POINT=${#COMP_LINE}
		# The function that bash itself would call for this command: that
		# of its path, else that of its name.
		compspec=$(complete -p "${COMP_WORDS[0]}" 2>/dev/null || complete -p "${COMP_WORDS[0]##*/}") || exit 1
		func=${compspec#*-F }
		func=${func%% *}
		prev=
		((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
		cur=${COMP_WORDS[COMP_CWORD]}
		[[ $cur =~ ^[$breaks]+$ ]] && cur=
		start=$EPOCHREALTIME
		"$func" "${COMP_WORDS[0]}" "$cur" "$prev" >"$2/printed" 2>&1 || exit 1
		awk -v a="$start" -v b="$EPOCHREALTIME" "BEGIN { print b - a }" >"$2/seconds"
		((${#COMPREPLY[@]})) && printf "%s\n" "${COMPREPLY[@]}" | sort
		exit 0' _ "$dir" "$tmp" "$bdquery_dir"
}

# offers SETUP LINE EXPECTED [SHELL]: one case of the table (see there),
# in the time the table allows. Every completion prints nothing.
offers()
{
	local setup=$1 line=$2 expected=$3 shell=${4:-bash} got status
	[[ $shell == bash ]] || return 0
	count=$((count + 1))
	local sysfs=$tmp/$setup
	if [[ $setup == nobus ]]; then
		sysfs=$tmp/two
		got=$(DBUS_SYSTEM_BUS_ADDRESS=unix:path=$tmp/no-bus complete_line "$sysfs" "$line")
	else
		got=$(complete_line "$sysfs" "$line")
	fi
	status=$?
	got=$(printf '%s' "$got" | tr '\n' ' ')
	if [[ $status -ne 0 || $got != "$expected" ]]; then
		printf 'FAIL: "%s" (%s): expected [%s], got [%s]\n' \
			"$line" "$setup" "$expected" "$got"
		failures=$((failures + 1))
	elif [ -s "$tmp/printed" ]; then
		printf 'FAIL: "%s" (%s): the completion printed [%s]\n' "$line" "$setup" "$(cat "$tmp/printed")"
		failures=$((failures + 1))
	elif ! awk -v slow=$([[ $line == *" $slow_adapter "* ]] && echo 1 || echo 0) -v bound="$bound_seconds" \
		-v margin="$margin_seconds" '{ exit !(slow ? $1 >= bound && $1 < bound + margin : $1 < bound) }' \
		"$tmp/seconds"; then
		printf 'FAIL: "%s" (%s): the completion took %s s\n' "$line" "$setup" "$(cat "$tmp/seconds")"
		failures=$((failures + 1))
	fi
}

source "$(dirname "${BASH_SOURCE[0]}")/completion_cases"

echo "$count cases, $failures failed"
[ "$failures" -eq 0 ]
