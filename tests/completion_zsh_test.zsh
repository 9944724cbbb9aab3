#!/usr/bin/env zsh
# Drives the zsh completion of bdquery and busear in a real interactive
# zsh on a pseudo-terminal (zpty): compinit loads the completion from
# COMPLETION_DIR, each partial command line of the table is typed and
# completed with Tab, and the matches the completion adds are compared.
#
#   completion_zsh_test.zsh COMPLETION_DIR
emulate -R zsh
setopt no_unset pipe_fail
export LC_ALL=C
zmodload zsh/zpty

dir=${1:?usage: completion_zsh_test.zsh COMPLETION_DIR}
dir=${dir:A}
for f in $dir/_bdquery $dir/_busear; do
	[[ -f $f ]] || { print -r -- "FAIL: $f: no such file"; exit 1 }
done
tmp=$(mktemp -d /tmp/completion-zsh-test.XXXXXX)
trap 'zpty -d 2>/dev/null; rm -rf $tmp' EXIT

# Fake sysfs trees, as in the bash test.
mkdir -p $tmp/two/{hci0,hci1,hci0:12,toolong0} $tmp/none

# Sourced by the zsh under test. compadd is wrapped to append each match it
# adds (with the prefix moved out of the word by compset) to
# $COMPLETION_OUT; calls that only ask which words match (-O, -A, -D) pass
# through. Tab completes and then prints the end marker.
cat >$tmp/setup.zsh <<SETUP
fpath=($dir \$fpath)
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
complete-and-mark() { zle complete-word; print -n -- '\n@@comp''leted@@\n' }
zle -N complete-and-mark
bindkey '^I' complete-and-mark
SETUP

failures=0 count=0

# complete_line SYSFS LINE: the words zsh offers for LINE, the cursor at its
# end, sorted and separated by blanks.
complete_line()
{
	local sysfs=$1 line=$2 out=$tmp/matches screen
	: >$out
	export BDQUERY_SYSFS_BLUETOOTH=$sysfs COMPLETION_OUT=$out
	zpty shell zsh -f -i || return 1
	zpty -w shell "source $tmp/setup.zsh"
	zpty -w -n shell "$line"$'\t'
	zpty -r shell screen '*@@completed@@*' || { zpty -d shell; return 1 }
	zpty -d shell
	print -r -- ${(j: :)${(o)${(f)"$(<$out)"}}}
}

# offers SYSFS LINE EXPECTED [SHELL]: one case of the table (see there).
offers()
{
	local sysfs=$tmp/$1 line=$2 expected=$3 shell=${4:-zsh} got
	[[ $shell == zsh ]] || return 0
	(( count++ ))
	got=$(complete_line $sysfs $line)
	if [[ $? -ne 0 || $got != $expected ]]; then
		printf 'FAIL: "%s" (sysfs %s): expected [%s], got [%s]\n' \
			"$line" "$1" "$expected" "$got"
		(( failures++ ))
	fi
}

source ${0:A:h}/completion_cases

print -r -- "$count cases, $failures failed"
(( failures == 0 ))
