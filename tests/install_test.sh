#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright 2026 The bdquery developers
# Installs the build into temporary prefixes (plain, with DESTDIR and each
# install component alone), checks that each holds the files of the list
# installed_files and no other, and runs the installed bdquery against
# the installed simulated daemon through the installed runner, with nothing
# of the build tree on PATH. bash-completion and zsh find the installed
# completion (zsh that of an install into /usr/local, staged with DESTDIR),
# and the install manifest removes every file again.
#
#   install_test.sh CMAKE BUILD_DIR
set -uo pipefail

cmake=${1:?usage: install_test.sh CMAKE BUILD_DIR}
build=${2:?usage: install_test.sh CMAKE BUILD_DIR}
here=$(dirname "${BASH_SOURCE[0]}")
source "$here/lib.sh"
tmp=$(temp_dir install-test)
trap 'rm -rf "$tmp"' EXIT

# check_tree ROOT PREFIX COMPONENT...: ROOT holds the files that an install
# into PREFIX puts there for those components and nothing else, programs
# executable, no file empty.
check_tree()
{
	local root=$1 prefix=$2 f got expected
	shift 2
	expected=$(installed_files "$prefix" "$@")
	got=$(cd "$root" && find . ! -type d | sed 's|^\./||' | sort)
	[ "$got" = "$expected" ] ||
		fail "$root ($*): files differ from the list:"$'\n'"$(diff <(echo "$expected") <(echo "$got"))"
	for f in $expected; do
		[ -s "$root/$f" ] || fail "$root/$f missing or empty"
		case $f in
		bin/*) [ -x "$root/$f" ] || fail "$root/$f not executable" ;;
		esac
	done
}

prefix=$tmp/prefix
"$cmake" --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1 ||
	{ cat "$tmp/install.log"; fail "cmake --install --prefix"; }
check_tree "$prefix" "$prefix" tools sim

[ -e /opt/bdquery ] && opt_before=1 || opt_before=0
DESTDIR=$tmp/stage "$cmake" --install "$build" --prefix /opt/bdquery >"$tmp/install.log" 2>&1 ||
	{ cat "$tmp/install.log"; fail "cmake --install with DESTDIR"; }
check_tree "$tmp/stage/opt/bdquery" /opt/bdquery tools sim
[ $opt_before -eq 1 ] || [ ! -e /opt/bdquery ] || fail "DESTDIR ignored: /opt/bdquery was written"

# Each component alone.
for component in tools sim; do
	"$cmake" --install "$build" --prefix "$tmp/$component" --component "$component" \
		>"$tmp/install.log" 2>&1 ||
		{ cat "$tmp/install.log"; fail "cmake --install --component $component"; }
	check_tree "$tmp/$component" "$tmp/$component" "$component"
done

# A clean environment: the runner must find hcid-sim beside itself and the
# bus config under share/bdquery, not in the source or build tree.
run_installed()
{
	env -i PATH=/usr/bin:/bin HOME="$tmp" ${TMPDIR:+TMPDIR="$TMPDIR"} "$prefix/bin/hcid-sim-bus" "$@"
}

# The installed bdquery asks the installed demo fixture: its answers byte
# for byte as the demo's.
{
	printf '%s\n' 'Using device: hci0' \
		'/org/bluez/Manager/hci0/Controller,org.bluez.Manager,RemoteName, 70:BF:92:1C:4A:E2' \
		'name: Jabra Elite 85h'
	cat "$here/demo_con_output"
} >"$tmp/expected"
run_installed "$prefix/share/bdquery/demo.fixture" sh -c \
	'"$1" -i hci0 name 70:BF:92:1C:4A:E2 && "$1" -i hci0 con' _ "$prefix/bin/bdquery" \
	>"$tmp/got" 2>"$tmp/err"
status=$?
[ $status -eq 0 ] || fail "installed run ended with status $status"
cmp -s "$tmp/got" "$tmp/expected" ||
	fail "installed run printed:"$'\n'"$(cat "$tmp/got")"$'\n'"expected:"$'\n'"$(cat "$tmp/expected")"
[ ! -s "$tmp/err" ] || fail "installed run wrote on stderr: $(cat "$tmp/err")"

# bash-completion finds the installed completion on first use.
got=$(XDG_DATA_DIRS=$prefix/share bash --norc --noprofile -c '
	source /usr/share/bash-completion/bash_completion || exit 1
	for cmd in bdquery busear; do
		__load_completion "$cmd" && complete -p "$cmd"
	done' 2>&1)
[ "$got" = $'complete -F _bdquery bdquery\ncomplete -F _busear busear' ] ||
	fail "bash-completion did not load the installed completion: $got"

# zsh finds the completion of an install into /usr/local where it searches
# on its own, and completes there as from the source tree.
usr_local=$tmp/usr-local
DESTDIR=$usr_local "$cmake" --install "$build" --prefix /usr/local --component tools \
	>"$tmp/install.log" 2>&1 ||
	{ cat "$tmp/install.log"; fail "cmake --install --prefix /usr/local with DESTDIR"; }
check_tree "$usr_local/usr/local" /usr/local tools
run_installed "$build/tests/completion.fixture" zsh "$here/completion_zsh_test.zsh" --usr-local "$usr_local" \
	"$usr_local/usr/local/share/zsh/site-functions" "$usr_local/usr/local/bin" >"$tmp/zsh.log" 2>&1 ||
	fail "zsh did not complete from /usr/local:"$'\n'"$(tail -n 5 "$tmp/zsh.log")"

# The install manifest removes every file of an install (the README's way).
"$cmake" --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1 ||
	{ cat "$tmp/install.log"; fail "cmake --install --prefix, again"; }
(cd "$build" && xargs -d '\n' rm -f -- <install_manifest.txt) || fail "removing the manifest's files"
left=$(find "$prefix" ! -type d)
[ -z "$left" ] || fail "files left after removing those of the manifest:"$'\n'"$left"

finish install "all files in place, installed bdquery answered, zsh completes from /usr/local"
