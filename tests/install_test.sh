#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright 2026 The bdquery developers
# Builds the checkout as a new user does, in a build directory of its own
# (a tree of links to the checkout with its own build/): scripts/demo
# configures and builds it, then the rest is built. Installs that build
# into temporary prefixes (plain, with DESTDIR and each install component
# alone), checks that each holds the files of the list installed_files and
# no other, and runs the installed bdquery against the installed simulated
# daemon through the installed runner, with nothing of the build tree on
# PATH. bash-completion and zsh find the installed completion (zsh that of
# an install into /usr/local, staged with DESTDIR). The README's uninstall
# lines, as it has them, remove exactly what the install before them put
# there, after a plain install and after one with DESTDIR; its build block
# turns the tests on in the build that the demo configured without them.
# USER_BUILD_DIR, the build the suite runs in, is only read: its install
# manifest stays as it was. A cross build passes TOOLCHAIN, a CMake
# toolchain file of its own settings: its tree is configured with that
# instead of by scripts/demo, which builds for the build machine, with
# packages of the build machine's that a cross build does not have.
#
#   install_test.sh CMAKE SOURCE_DIR USER_BUILD_DIR [TOOLCHAIN]
set -uo pipefail

usage='usage: install_test.sh CMAKE SOURCE_DIR USER_BUILD_DIR [TOOLCHAIN]'
cmake=${1:?$usage}
src=$(cd "${2:?$usage}" && pwd)
user_build=${3:?$usage}
toolchain=${4-}
here=$(dirname "${BASH_SOURCE[0]}")
source "$here/lib.sh"
tmp=$(temp_dir install-test)
trap 'rm -rf "$tmp"' EXIT
manifest_before=$(cat "$user_build/install_manifest.txt" 2>/dev/null || echo none)

# The checkout as links, beside a build/ and a stage/ (the README's) that
# are the test's own.
mkdir "$tmp/top"
for entry in "$src"/*; do
	case ${entry##*/} in
	build | stage) ;;
	*) ln -s "$entry" "$tmp/top/${entry##*/}" ;;
	esac
done
build=$tmp/top/build

# scripts/demo may find nothing to install: apt-get is a stub that fails.
# Its standard error is one line per step, its standard output the
# session's alone, and it leaves nothing in TMPDIR.
mkdir "$tmp/no-apt" "$tmp/demo-tmp"
printf '#!/bin/sh
echo "apt-get $*: the test installs nothing" >&2
exit 1
' >"$tmp/no-apt/apt-get"
chmod +x "$tmp/no-apt/apt-get"
if [ -n "$toolchain" ]; then
	"$cmake" -S "$tmp/top" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DBUILD_TESTING=OFF \
		>"$tmp/configure.log" 2>&1 ||
		{ cat "$tmp/configure.log"; fail "configuring with $toolchain"; finish install ""; }
else
	PATH=$tmp/no-apt:$PATH TMPDIR=$tmp/demo-tmp "$tmp/top/scripts/demo" >"$tmp/demo.out" 2>"$tmp/demo.err" </dev/null ||
		{ cat "$tmp/demo.out" "$tmp/demo.err"; fail "scripts/demo"; finish install ""; }
	expected="demo: installing what the demo needs (scripts/install-deps demo)
demo: building bdquery, busear and hcid-sim in $tmp/top/build
demo: asking the simulated daemon on a private bus"
	[ "$(cat "$tmp/demo.err")" = "$expected" ] ||
		fail "scripts/demo's steps:"$'\n'"$(cat "$tmp/demo.err")"$'\n'"expected:"$'\n'"$expected"
	"$tmp/top/sim/with-sim-bus" --sim "$build/sim/hcid-sim" "$src/sim/fixtures/demo.fixture" \
		"$src/scripts/demo-session" "$build/sample" >"$tmp/session.out" 2>&1 </dev/null
	cmp -s "$tmp/demo.out" "$tmp/session.out" ||
		fail "scripts/demo printed other than the session:"$'\n'"$(diff "$tmp/session.out" "$tmp/demo.out")"
	[ -z "$(ls -A "$tmp/demo-tmp")" ] || fail "scripts/demo left in TMPDIR: $(ls -A "$tmp/demo-tmp")"
fi
"$cmake" --build "$build" -j"$(nproc)" >"$tmp/build.log" 2>&1 ||
	{ tail -n 30 "$tmp/build.log"; fail "building what scripts/demo left out"; finish install ""; }

# readme_block SECTION N: the Nth sh block of the README's section.
readme_block()
{
	awk -v section="## $1" -v want="$2" '
		/^## / { inside = $0 == section }
		inside && /^```sh$/ { n++; if (n == want) { on = 1; next } }
		on && /^```$/ { exit }
		on { print }' "$src/README.md"
}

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
run_installed "$user_build/tests/completion.fixture" zsh "$here/completion_zsh_test.zsh" --usr-local "$usr_local" \
	"$usr_local/usr/local/share/zsh/site-functions" "$usr_local/usr/local/bin" >"$tmp/zsh.log" 2>&1 ||
	fail "zsh did not complete from /usr/local:"$'\n'"$(tail -n 5 "$tmp/zsh.log")"

# The README's install and uninstall, its prefix /usr/local replaced: the
# uninstall removes the files of the install and leaves a file that was
# there before. After a DESTDIR install it removes the staged files; there
# the prefix is one that exists nowhere, so that an uninstall that missed
# DESTDIR finds nothing of this machine to remove.
# run_readme_block N PREFIX: the block run in the top of the checkout.
run_readme_block()
{
	readme_block "Installing and uninstalling" "$1" | sed "s|/usr/local|$2|g" >"$tmp/block$1"
	[ -s "$tmp/block$1" ] || { fail "no sh block $1 in the README's install section"; return; }
	(cd "$tmp/top" && bash -e "$tmp/block$1") >"$tmp/block$1.log" 2>&1 ||
		fail "the README's install block $1 failed:"$'\n'"$(cat "$tmp/block$1.log")"
}
mkdir -p "$prefix/bin"
echo unrelated >"$prefix/bin/unrelated"
run_readme_block 1 "$prefix"
left=$(cd "$prefix" && find . ! -type d)
[ "$left" = ./bin/unrelated ] || fail "files left after the README's uninstall:"$'\n'"$left"
nowhere=/nonexistent/bdquery-install-test
run_readme_block 2 "$nowhere"
[ -d "$tmp/top/stage$nowhere/bin" ] || fail "the README's DESTDIR install staged nothing under stage/"
left=$(find "$tmp/top/stage" ! -type d)
[ -z "$left" ] || fail "files left after the README's uninstall of a DESTDIR install:"$'\n'"$left"

# The README's build block, after the demo: the tests are configured.
readme_block Building 1 | head -n 1 >"$tmp/configure"
(cd "$tmp/top" && bash -e "$tmp/configure") >"$tmp/configure.log" 2>&1 ||
	fail "the README's configure line failed:"$'\n'"$(cat "$tmp/configure.log")"
tests=$(cd "$build" && ctest -N | sed -n 's/^Total Tests: //p')
[ "${tests:-0}" -gt 0 ] ||
	fail "the README's build block after scripts/demo configures no tests ($(cat "$tmp/configure"))"

[ "$(cat "$user_build/install_manifest.txt" 2>/dev/null || echo none)" = "$manifest_before" ] ||
	fail "$user_build/install_manifest.txt was changed"

finish install "all files in place, installed bdquery answered, zsh completes from /usr/local," \
	"the README's uninstall removed what its install put there"
