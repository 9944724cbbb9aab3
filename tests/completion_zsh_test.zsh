#!/usr/bin/env zsh
# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright 2026 The bdquery developers
# Drives the zsh completion of bdquery and busear in a real interactive
# zsh on a pseudo-terminal (zpty): compinit loads the completion from
# COMPLETION_DIR, each partial command line of the table is typed and
# completed with Tab, and the matches the completion adds are compared. The
# simulated daemon of completion.fixture is on the bus that
# DBUS_SYSTEM_BUS_ADDRESS names. With --staged STAGE the completion is
# not added to zsh's fpath: it must be found in zsh's own fpath, each of
# its directories that STAGE holds taken from under STAGE, where an install
# with DESTDIR=STAGE put it.
#
#   with-sim-bus completion.fixture zsh completion_zsh_test.zsh [--staged STAGE] \
#       COMPLETION_DIR BDQUERY_DIR
emulate -R zsh
setopt no_unset pipe_fail
# The shell tests' environment (lib.sh): the C locale, no preloaded library.
export LC_ALL=C LANG=C
unset LD_PRELOAD POSIXLY_CORRECT
zmodload zsh/zpty zsh/datetime

usage='usage: with-sim-bus completion.fixture zsh completion_zsh_test.zsh [--staged STAGE] COMPLETION_DIR BDQUERY_DIR'
stage=
if [[ ${1:-} == --staged ]]; then
	stage=${${2:?$usage}:A}
	shift 2
fi
dir=${1:?$usage}
dir=${dir:A}
if [[ -n $stage ]]; then
	fpath_setup="for i in {1..\$#fpath}; do [[ -d ${(q)stage}\$fpath[i] ]] && fpath[i]=${(q)stage}\$fpath[i]; done"
else
	fpath_setup="fpath=($dir \$fpath)"
fi
bdquery_dir=${2:?$usage}
[[ -n ${DBUS_SYSTEM_BUS_ADDRESS:-} ]] || { print -r -- "FAIL: no bus with the simulated daemon; $usage"; exit 1 }
for f in $dir/_bdquery $dir/_busear $bdquery_dir/bdquery; do
	[[ -f $f ]] || { print -r -- "FAIL: $f: no such file"; exit 1 }
done
bdquery_dir=${bdquery_dir:A}
tmp=$(mktemp -d ${TMPDIR:-/tmp}/completion-zsh-test.XXXXXX)
trap 'zpty -d 2>/dev/null; rm -rf $tmp' EXIT
# The completion asks the bdquery that is being completed, not the one on
# PATH: each line is typed with ./bdquery in its directory, and the bdquery
# on PATH offers an address that no fixture has.
mkdir $tmp/path
print -r -- '#!/bin/sh
printf "\t< ACL 0E:0E:0E:0E:0E:0E handle 1 state 1 lm \n"' >$tmp/path/bdquery
chmod +x $tmp/path/bdquery
export PATH=$tmp/path:$PATH
# zsh's own temporary files (here-documents), this one's and those of the
# zsh under test, go there too.
export TMPPREFIX=$tmp/zsh

# Fake sysfs trees, as in the bash test.
mkdir -p $tmp/two/{hci0,hci1,hci0:12,toolong0} $tmp/none

# Sourced by the zsh under test. compadd is wrapped to append each match it
# adds (with the prefix moved out of the word by compset) to
# $COMPLETION_OUT; calls that only ask which words match (-O, -A, -D) pass
# through. Tab completes, writes the seconds it took to $COMPLETION_TIME
# and then prints the end marker.
cat >$tmp/setup.zsh <<SETUP
$fpath_setup
cd ${(q)bdquery_dir}
zmodload zsh/datetime
autoload -Uz compinit && compinit -u -d $tmp/zcompdump
unsetopt auto_list beep
compadd()
{
	local arg word
	local -a matches
	for arg; do
		[[ \$arg == -- ]] && break
		[[ \$arg == -[OAD] ]] && { builtin compadd "\$@"; return }
	done
	builtin compadd -O matches "\$@"
	for word in \$matches; do
		print -r -- "\$IPREFIX\$word" >>\$COMPLETION_OUT
	done
	builtin compadd "\$@"
}
complete-and-mark()
{
	local start=\$EPOCHREALTIME
	zle complete-word
	print -r -- \$((EPOCHREALTIME - start)) >\$COMPLETION_TIME
	print -n -- '\n@@comp''leted@@\n'
}
zle -N complete-and-mark
bindkey '^I' complete-and-mark
SETUP

failures=0 count=0 finished=0

# How long the zsh under test may take from its start to the end marker
# (starting, loading the completion, completing), in seconds.
screen_bound=10

# read_screen: what the zsh under test shows, up to and with the end
# marker, into screen; fails when the marker has not come within
# screen_bound seconds.
read_screen()
{
	local chunk deadline=$((EPOCHREALTIME + screen_bound))
	screen=
	while [[ $screen != *@@completed@@* ]]; do
		if zpty -r -t shell chunk; then
			screen+=$chunk
		elif (( EPOCHREALTIME >= deadline )); then
			return 1
		else
			sleep 0.02
		fi
	done
}

# complete_line SYSFS LINE: the words zsh offers for LINE, the cursor at its
# end, sorted and separated by blanks. The screen from the typed line to
# the end marker goes to $tmp/screen. When the marker does not come, it
# says so on standard error and leaves $tmp/stuck.
complete_line()
{
	local sysfs=$1 line=${2/#bdquery /./bdquery } out=$tmp/matches screen
	: >$out
	export BDQUERY_SYSFS_BLUETOOTH=$sysfs COMPLETION_OUT=$out COMPLETION_TIME=$tmp/seconds
	zpty shell zsh -f -i || return 1
	zpty -w shell "source $tmp/setup.zsh"
	zpty -w -n shell "$line"$'\t'
	if ! read_screen; then
		print -r -- "FAIL: \"$line\": no end marker from zsh within $screen_bound s; the screen: ${(q+)screen}" >&2
		: >$tmp/stuck
		zpty -d shell
		return 1
	fi
	zpty -d shell
	print -r -- ${screen#*$line} >$tmp/screen
	print -r -- ${(j: :)${(o)${(f)"$(<$out)"}}}
}

# offers SETUP LINE EXPECTED [SHELL]: one case of the table (see there),
# for zsh unless SHELL names another. A shell error inside a case unwinds
# the whole table without a failure of its own: the case then never
# counts as finished, which the end checks.
offers()
{
	[[ ${4:-zsh} == zsh ]] || return 0
	(( count++ ))
	zsh_case "$@"
	(( ++finished ))
}

# zsh_case SETUP LINE EXPECTED: the case, in the time the table allows.
# Every completion shows none of the tool's lines.
zsh_case()
{
	local setup=$1 line=$2 expected=$3 got screen got_status seconds
	if [[ $setup == nobus ]]; then
		got=$(DBUS_SYSTEM_BUS_ADDRESS=unix:path=$tmp/no-bus complete_line $tmp/two $line)
	else
		got=$(complete_line $tmp/$setup $line)
	fi
	got_status=$?
	# A zsh that does not complete in time would not for the cases after.
	[[ ! -e $tmp/stuck ]] || { print -r -- "$count cases run, stopped at the stuck one"; exit 1 }
	if [[ $got_status -ne 0 || $got != $expected ]]; then
		printf 'FAIL: "%s" (%s): expected [%s], got [%s]\n' \
			"$line" "$setup" "$expected" "$got"
		(( failures++ ))
		return
	fi
	screen=$(<$tmp/screen)
	if [[ $screen == *bdquery:* || $screen == *'[DBUS]'* || $screen == *'Using device'* ]]; then
		printf 'FAIL: "%s" (%s): the completion printed [%s]\n' "$line" "$setup" "$screen"
		(( failures++ ))
	elif ! { seconds=$(<$tmp/seconds)
		if [[ $line == *" $slow_adapter "* ]]; then
			(( seconds >= bound_seconds && seconds < bound_seconds + margin_seconds ))
		else
			(( seconds < bound_seconds ))
		fi }; then
		printf 'FAIL: "%s" (%s): the completion took %s s\n' "$line" "$setup" "$(<$tmp/seconds)"
		(( failures++ ))
	fi
}

source ${0:A:h}/completion_cases

if (( finished != count )); then
	print -r -- "FAIL: case $count stopped on a shell error; the cases after it did not run"
	exit 1
fi
print -r -- "$count cases, $failures failed"
(( failures == 0 ))
