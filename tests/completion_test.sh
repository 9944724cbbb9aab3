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

# check SYSFS LINE EXPECTED: EXPECTED lists the offered words separated by
# blanks, in sorted order, or is empty for nothing offered.
check()
{
	local sysfs=$1 line=$2 expected=$3 got status
	count=$((count + 1))
	got=$(complete_line "$sysfs" "$line")
	status=$?
	got=$(printf '%s' "$got" | tr '\n' ' ')
	if [[ $status -ne 0 || $got != "$expected" ]]; then
		printf 'FAIL: "%s" (sysfs %s): expected [%s], got [%s]\n' \
			"$line" "${sysfs##*/}" "$expected" "$got"
		failures=$((failures + 1))
	fi
}

two=$tmp/two none=$tmp/none

#     sysfs  line                              offered
# commands at the command position
check $two  'bdquery '                         'con name'
check $two  'bdquery c'                        'con'
check $two  'bdquery na'                       'name'
check $two  'bdquery x'                        ''
check $two  'bdquery -i hci0 '                 'con name'
check $two  'bdquery --device=hci1 '           'con name'
check $two  'bdquery --device = hci1 '         'con name'
check $two  'bdquery -ihci0 '                  'con name'
check $two  'bdquery -- '                      'con name'
check $two  'bdquery -i -- '                   'con name'
# options
check $two  'bdquery -'                        '--device --help -h -i'
check $two  'bdquery --'                       '--device --help'
check $two  'bdquery --d'                      '--device'
check $two  'bdquery -i hci0 --h'              '--help'
# adapters after -i and --device, only names the tool takes
check $two  'bdquery -i '                      'hci0 hci1'
check $two  'bdquery -i hci1'                  'hci1'
check $two  'bdquery --device '                'hci0 hci1'
check $two  'bdquery --dev h'                  'hci0 hci1'
check $two  'bdquery --device = '              'hci0 hci1'
check $two  'bdquery --device = hci0'          'hci0'
check $two  'bdquery --device=h'               '--device=hci0 --device=hci1'
check $two  'bdquery -ih'                      '-ihci0 -ihci1'
check $two  'bdquery -i hci0 -i '              'hci0 hci1'
check $none 'bdquery -i '                      ''
check $none 'bdquery --device=h'               ''
check $tmp/missing 'bdquery -i '               ''
# nothing after the command word, after "--" and its command, after -h
check $two  'bdquery con '                     ''
check $two  'bdquery con -'                    ''
check $two  'bdquery connections '             ''
check $two  'bdquery name '                    ''
check $two  'bdquery name 00:11:22:33:44:55 '  ''
check $two  'bdquery -i hci0 con -i '          ''
check $two  'bdquery -- con '                  ''
check $two  'bdquery -- -'                     ''
check $two  'bdquery -h '                      ''
check $two  'bdquery -x '                      ''
check $two  'bdquery - '                       ''
# busear: its options anywhere, nothing for the argument of -r
check $two  'busear '                          '--help -c -d -h -i -l -p -r'
check $two  'busear -'                         '--help -c -d -h -i -l -p -r'
check $two  'busear --'                        '--help'
check $two  'busear -r'                        '-r'
check $two  'busear word -'                    '--help -c -d -h -i -l -p -r'
check $two  'busear -r '                       ''
check $two  'busear w'                         ''

echo "$count cases, $failures failed"
[ "$failures" -eq 0 ]
