#!/usr/bin/env bash
# Drives the bash completion of bdquery and busear in a real bash over a
# table of partial command lines.
#
#   completion_test.sh COMPLETION_DIR
set -uo pipefail
export LC_ALL=C

dir=${1:?usage: completion_test.sh COMPLETION_DIR}
for f in "$dir/bdquery" "$dir/busear"; do
	[ -f "$f" ] || { echo "FAIL: $f: no such file"; exit 1; }
done
tmp=$(mktemp -d /tmp/completion-test.XXXXXX)
trap 'rm -rf "$tmp"' EXIT

# Fake sysfs trees: two adapters beside a connection entry and a name the
# tool would refuse, and one with no adapters at all.
mkdir -p "$tmp/two/hci0" "$tmp/two/hci1" "$tmp/two/hci0:12" "$tmp/two/toolong0" "$tmp/none"

failures=0 count=0

# complete SYSFS LINE: the words bash offers for LINE, the cursor at its
# end, one per line, sorted. Words are split at blanks; a trailing blank
# starts an empty word.
complete_line()
{
	local sysfs=$1 line=$2
	BDQUERY_SYSFS_BLUETOOTH=$sysfs COMPLETION_LINE=$line \
		bash --norc --noprofile -c '
		source "$1/bdquery" && source "$1/busear" || exit 1
		read -r -a COMP_WORDS <<<"$COMPLETION_LINE"
		[[ $COMPLETION_LINE == *" " ]] && COMP_WORDS+=("")
		COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
		COMP_LINE=$COMPLETION_LINE
		COMP_POINT=${#COMP_LINE}
		# The function that bash itself would call for this command.
		compspec=$(complete -p "${COMP_WORDS[0]}") || exit 1
		func=${compspec#*-F }
		func=${func%% *}
		prev=
		((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
		"$func" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "$prev" || exit 1
		((${#COMPREPLY[@]})) && printf "%s\n" "${COMPREPLY[@]}" | sort
		exit 0' _ "$dir"
}

# offers SYSFS LINE EXPECTED [SHELL]: one case of the table (see there).
offers()
{
	local sysfs=$tmp/$1 line=$2 expected=$3 shell=${4:-bash} got status
	[[ $shell == bash ]] || return 0
	count=$((count + 1))
	got=$(complete_line "$sysfs" "$line")
	status=$?
	got=$(printf '%s' "$got" | tr '\n' ' ')
	if [[ $status -ne 0 || $got != "$expected" ]]; then
		printf 'FAIL: "%s" (sysfs %s): expected [%s], got [%s]\n' \
			"$line" "$1" "$expected" "$got"
		failures=$((failures + 1))
	fi
}

source "$(dirname "${BASH_SOURCE[0]}")/completion_cases"

echo "$count cases, $failures failed"
[ "$failures" -eq 0 ]
