#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright 2026 The bdquery developers
# Installs the build into temporary prefixes (plain, with DESTDIR and each
# install component alone), checks that each holds the files of the list
# installed_files and no other, and runs the installed bdquery against
# the installed simulated daemon through the installed runner, with nothing
# of the build tree on PATH.
#
#   install_test.sh CMAKE BUILD_DIR
set -uo pipefail

cmake=${1:?usage: install_test.sh CMAKE BUILD_DIR}
build=${2:?usage: install_test.sh CMAKE BUILD_DIR}
tmp=$(mktemp -d /tmp/install-test.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
failures=0

fail()
{
	echo "FAIL: $*"
	failures=$((failures + 1))
}

# component_files COMPONENT...: the files of those components, sorted.
component_files()
{
	local pattern
	pattern=$(IFS='|'; echo "$*")
	awk -v re="^($pattern)\$" '!/^#/ && NF == 2 && $1 ~ re { print $2 }' \
		"$(dirname "${BASH_SOURCE[0]}")/installed_files" | sort
}

# check_tree ROOT COMPONENT...: ROOT holds the files of those components
# and nothing else, programs executable, no file empty.
check_tree()
{
	local root=$1 f got expected
	shift
	expected=$(component_files "$@")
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
check_tree "$prefix" tools sim

[ -e /opt/bdquery ] && opt_before=1 || opt_before=0
DESTDIR=$tmp/stage "$cmake" --install "$build" --prefix /opt/bdquery >"$tmp/install.log" 2>&1 ||
	{ cat "$tmp/install.log"; fail "cmake --install with DESTDIR"; }
check_tree "$tmp/stage/opt/bdquery" tools sim
[ $opt_before -eq 1 ] || [ ! -e /opt/bdquery ] || fail "DESTDIR ignored: /opt/bdquery was written"

# Each component alone.
for component in tools sim; do
	"$cmake" --install "$build" --prefix "$tmp/$component" --component "$component" \
		>"$tmp/install.log" 2>&1 ||
		{ cat "$tmp/install.log"; fail "cmake --install --component $component"; }
	check_tree "$tmp/$component" "$component"
done

# A clean environment: the runner must find hcid-sim beside itself and the
# bus config under share/bdquery, not in the source or build tree.
run_installed()
{
	env -i PATH=/usr/bin:/bin HOME="$tmp" "$prefix/bin/hcid-sim-bus" "$@"
}

cat >"$tmp/test.fixture" <<'EOF'
hci0 RemoteName 00:11:22:33:44:55 reply s "Installed Headset"
hci0 Connections * reply a(qsyyqu) [ ( 11 "00:11:22:33:44:55" 1 1 1 0x8000 ) ]
EOF
expected=$(printf '%s\n' \
	'Using device: hci0' \
	'/org/bluez/Manager/hci0/Controller,org.bluez.Manager,RemoteName, 00:11:22:33:44:55' \
	'name: Installed Headset' \
	'Using device: hci0' \
	'/org/bluez/Manager/hci0/Controller,org.bluez.Manager,Connections' \
	$'\t< ACL 00:11:22:33:44:55 handle 11 state 1 lm PERIPHERAL ACCEPT ')
got=$(run_installed "$tmp/test.fixture" sh -c \
	'"$1" -i hci0 name 00:11:22:33:44:55 && "$1" -i hci0 con' _ "$prefix/bin/bdquery" 2>"$tmp/err")
status=$?
[ $status -eq 0 ] || fail "installed run ended with status $status"
[ "$got" = "$expected" ] || fail "installed run printed:"$'\n'"$got"$'\n'"expected:"$'\n'"$expected"
[ ! -s "$tmp/err" ] || fail "installed run wrote on stderr: $(cat "$tmp/err")"

# The installed demo fixture answers too, byte for byte as the demo does.
run_installed "$prefix/share/bdquery/demo.fixture" "$prefix/bin/bdquery" -i hci0 con \
	>"$tmp/demo.out" 2>"$tmp/err"
status=$?
[ $status -eq 0 ] || fail "demo fixture run ended with status $status"
demo_expected=$(dirname "${BASH_SOURCE[0]}")/demo_con_output
cmp -s "$tmp/demo.out" "$demo_expected" ||
	fail "demo fixture run printed:"$'\n'"$(cat "$tmp/demo.out")"$'\n'"expected:"$'\n'"$(cat "$demo_expected")"
[ ! -s "$tmp/err" ] || fail "demo fixture run wrote on stderr: $(cat "$tmp/err")"

# bash-completion finds the installed completion on first use.
got=$(XDG_DATA_DIRS=$prefix/share bash --norc --noprofile -c '
	source /usr/share/bash-completion/bash_completion || exit 1
	for cmd in bdquery busear; do
		__load_completion "$cmd" && complete -p "$cmd"
	done' 2>&1)
[ "$got" = $'complete -F _bdquery bdquery\ncomplete -F _busear busear' ] ||
	fail "bash-completion did not load the installed completion: $got"

if [ $failures -ne 0 ]; then
	echo "$failures failures"
	exit 1
fi
echo "install: all files in place, installed bdquery answered"
