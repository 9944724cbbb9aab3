#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright 2026 The bdquery developers
# Runs scripts/install-deps over a table of machines: this machine's
# architecture or one without valgrind, root or a plain user, a dpkg
# database of the test's own in which the packages are installed, missing
# or only known to dpkg. dpkg-checkbuilddeps and dpkg-query are the real
# ones, reading the real debian/control and that database (DPKG_ADMINDIR);
# apt-get, id and dpkg --print-architecture are stubs, and PATH holds
# nothing else, so that the script can call no other program unnoticed.
#
#   install_deps_test.sh SOURCE_DIR
set -uo pipefail
here=$(dirname "${BASH_SOURCE[0]}")
source "$here/lib.sh"
src=$(cd "${1:?usage: install_deps_test.sh SOURCE_DIR}" && pwd)
tmp=$(temp_dir install-deps-test)
trap 'rm -rf "$tmp"' EXIT

# The programs install-deps may run, as they are, beside the stubs.
mkdir "$tmp/bin"
for tool in bash env dirname sed sort grep awk dpkg-query dpkg-checkbuilddeps; do
	path=$(command -v "$tool") || { fail "$tool is not installed"; finish install-deps ""; }
	ln -s "$path" "$tmp/bin/$tool"
done
real_dpkg=$(command -v dpkg) real_id=$(command -v id)
cat >"$tmp/bin/dpkg" <<EOF
#!/bin/sh
[ "\$1" = --print-architecture ] && { echo "\$STUB_ARCH"; exit 0; }
exec $real_dpkg "\$@"
EOF
cat >"$tmp/bin/id" <<EOF
#!/bin/sh
[ "\$1" = -u ] && { echo "\$STUB_UID"; exit 0; }
exec $real_id "\$@"
EOF
cat >"$tmp/bin/apt-get" <<'EOF'
#!/bin/sh
echo "apt-get $*${DEB_BUILD_PROFILES+ [DEB_BUILD_PROFILES=$DEB_BUILD_PROFILES]}" >>"$APT_LOG"
EOF
chmod +x "$tmp/bin/dpkg" "$tmp/bin/id" "$tmp/bin/apt-get"

# Other machines' dpkg-checkbuilddeps, each in a copy of bin: Debian 13's,
# which writes "unmet" in lower case; one that fails without naming what
# is unmet; none at all (no dpkg-dev).
real_checkbuilddeps=$(command -v dpkg-checkbuilddeps)
for machine in dpkg13 broken nodev; do
	mkdir "$tmp/bin-$machine"
	cp -P "$tmp"/bin/* "$tmp/bin-$machine/"
	rm "$tmp/bin-$machine/dpkg-checkbuilddeps"
done
cat >"$tmp/bin-dpkg13/dpkg-checkbuilddeps" <<EOF
#!/bin/sh
report=\$($real_checkbuilddeps "\$@" 2>&1)
status=\$?
[ -z "\$report" ] || printf '%s\\n' "\$report" | sed 's/error: Unmet build/error: unmet build/' >&2
exit \$status
EOF
cat >"$tmp/bin-broken/dpkg-checkbuilddeps" <<'EOF'
#!/bin/sh
echo "dpkg-checkbuilddeps: error: cannot read debian/control: Permission denied" >&2
exit 2
EOF
chmod +x "$tmp/bin-dpkg13/dpkg-checkbuilddeps" "$tmp/bin-broken/dpkg-checkbuilddeps"

# What a machine with everything holds: the Build-Depends and the
# packages of each group beyond them.
build_packages='build-essential debhelper cmake pkgconf libdbus-1-dev libbluetooth-dev'
test_packages='bash-completion dbus-bin dbus-daemon dbus-system-bus-common iproute2 libgtest-dev mandoc mount
	valgrind zsh'
bench_packages='hyperfine time libglib2.0-bin systemd'
check_packages='lintian man-db git diffoscope-minimal autopkgtest debian-archive-keyring
	piuparts reprotest faketime disorderfs locales-all sudo blhc licensecheck sbuild mmdebstrap arch-test uidmap'
fuzz_packages='clang libclang-rt-dev'
all_packages="$build_packages $test_packages $bench_packages $check_packages $fuzz_packages"

# database DIR ARCH STATE...: a dpkg database in DIR for a machine of ARCH.
# STATE: none (nothing installed) or all, then changes: -NAME not known to
# dpkg at all, NAME=rc removed with its configuration left, NAME=pn known
# but never installed, NAME=iU unpacked but not configured.
database()
{
	local dir=$1 arch=$2 p status
	shift 2
	local -A state=()
	if [ "$1" = all ]; then
		for p in $all_packages; do
			state[$p]='install ok installed'
		done
	fi
	shift
	for p; do
		case $p in
		-*) unset "state[${p#-}]" ;;
		*=rc) state[${p%=*}]='deinstall ok config-files' ;;
		*=pn) state[${p%=*}]='purge ok not-installed' ;;
		*=iU) state[${p%=*}]='install ok unpacked' ;;
		esac
	done
	mkdir -p "$dir"
	: >"$dir/status"
	for p in "${!state[@]}"; do
		status=${state[$p]}
		printf 'Package: %s\nStatus: %s\nPriority: optional\nSection: misc\n' "$p" "$status" >>"$dir/status"
		printf 'Maintainer: Test <test@example.org>\nArchitecture: %s\nVersion: 1.0-1\n' "$arch" >>"$dir/status"
		[ "$p" != debhelper ] || printf 'Provides: debhelper-compat (= 13)\n' >>"$dir/status"
		printf 'Description: %s\n\n' "$p" >>"$dir/status"
	done
}

count=0

# check ARCH USER GROUPS DATABASE STATUS EXPECTED: one case of the table,
# in the caller's environment CASE_ENV, with the programs of CASE_PATH
# (else bin), in the directory CASE_CWD (else the test's own); a plain
# user's line is CASE_LINE, where that is set.
# EXPECTED: for a plain user the words that standard error must name
# (all of them) and, each with a leading !, words it must not name; for
# root the apt-get calls, separated by ";".
check()
{
	local arch=$1 user=$2 groups=$3 db=$4 status=$5 expected=$6 uid=1000 word got words
	local case="$arch $user [$groups] [$db]" dir=$tmp/case$count
	count=$((count + 1))
	[ "$user" = plain ] || uid=0
	read -r -a db_state <<<"$db"
	database "$dir/dpkg" "$arch" "${db_state[@]}"
	: >"$dir/apt.log"
	# shellcheck disable=SC2086 # the groups are words
	(cd "${CASE_CWD:-$tmp}" && env -i PATH="${CASE_PATH:-$tmp/bin}" ${TMPDIR:+TMPDIR="$TMPDIR"} DPKG_ADMINDIR="$dir/dpkg" STUB_ARCH="$arch" STUB_UID="$uid" \
		APT_LOG="$dir/apt.log" ${CASE_ENV:-} "$src/scripts/install-deps" $groups \
		>"$dir/out" 2>"$dir/err" </dev/null)
	got=$?
	[ "$got" -eq "$status" ] || fail "$case: status $got, expected $status; stderr: $(cat "$dir/err")"
	[ ! -s "$dir/out" ] || fail "$case: wrote on stdout: $(cat "$dir/out")"
	if [ "$user" = root ]; then
		got=$(paste -sd ';' "$dir/apt.log" | sed 's/;/; /g')
		[ "$got" = "$expected" ] || fail "$case: apt-get calls [$got], expected [$expected]"
		[ ! -s "$dir/err" ] || fail "$case: wrote on stderr: $(cat "$dir/err")"
		return
	fi
	[ ! -s "$dir/apt.log" ] || fail "$case: a plain user ran $(cat "$dir/apt.log")"
	if [ -z "$expected" ]; then
		[ ! -s "$dir/err" ] || fail "$case: wrote on stderr: $(cat "$dir/err")"
		return
	fi
	got=$(cat "$dir/err")
	# The command by its path, or as the README names it from the top.
	command="run as root: $src/scripts/install-deps${groups:+ $groups}"
	[ "${CASE_CWD:-}" != "$src" ] || command="run as root: scripts/install-deps${groups:+ $groups}"
	[ "$(wc -l <"$dir/err")" -eq 1 ] && [[ $got == "install-deps: missing "*"; $command" ]] ||
		fail "$case: stderr is not the one line expected (install-deps: missing ...; $command): $got"
	[ -z "${CASE_LINE:-}" ] || [ "$got" = "$CASE_LINE" ] || fail "$case: stderr [$got], expected [$CASE_LINE]"
	# The names, parted by commas.
	got=${got#install-deps: missing }
	got=${got%; run as root: *}
	read -r -a words <<<"${got//,/}"
	for word in $expected; do
		if [[ $word == !* ]]; then
			[[ " ${words[*]} " != *" ${word#!} "* ]] || fail "$case: named ${word#!}: $got"
		else
			[[ " ${words[*]} " == *" $word "* ]] || fail "$case: did not name $word: $got"
		fi
	done
}

top=$src/
build='build-essential:native debhelper-compat cmake pkgconf libdbus-1-dev libbluetooth-dev'
tests='bash-completion dbus-bin dbus-daemon dbus-system-bus-common iproute2 libgtest-dev mandoc mount valgrind:native zsh:native'
no_tests='!bash-completion !dbus-bin !dbus-system-bus-common !iproute2 !libgtest-dev !mandoc !mount !valgrind:native !zsh:native'
checks='lintian man-db git diffoscope-minimal autopkgtest debian-archive-keyring piuparts reprotest
	faketime disorderfs locales-all sudo blhc licensecheck sbuild mmdebstrap arch-test uidmap'

#     arch    user  groups          database              status  expected
# Each group's packages on a machine that has none of them: the Build-
# Depends of the tests only for test and package, valgrind only where
# debian/control lists it.
check amd64   plain demo            none                  1  "$build dbus-daemon $no_tests"
check amd64   plain test            none                  1  "$build $tests !hyperfine !lintian"
check riscv64 plain test            none                  1  "$build ${tests/valgrind:native/!valgrind:native}"
check amd64   plain bench           none                  1  "$build dbus-daemon dbus-bin $bench_packages valgrind !libgtest-dev !valgrind:native"
check amd64   plain package         none                  1  "$build $tests !lintian"
check amd64   plain package-checks  none                  1  "$build $checks !libgtest-dev"
check amd64   plain fuzz            none                  1  "$build $fuzz_packages !libgtest-dev !lintian"
check amd64   plain ''              none                  1  "$build $tests $bench_packages $checks $fuzz_packages"
# From the top of the tree, as the README runs it: a fresh system's second
# round, build-essential installed, names the Build-Depends as relations,
# parted by commas.
CASE_CWD=$src CASE_LINE='install-deps: missing debhelper-compat (= 13), cmake, dbus-daemon; run as root: scripts/install-deps demo' \
check amd64   plain demo            'all -debhelper -cmake -dbus-daemon' 1  'debhelper-compat cmake dbus-daemon'
CASE_LINE='install-deps: missing mandoc:native | mandoc, zsh:native, hyperfine; run as root: '"$src"'/scripts/install-deps test bench' \
check amd64   plain 'test bench'    'all -mandoc -zsh -hyperfine'        1  'mandoc zsh:native hyperfine'
# The caller's profiles, language or locale change nothing.
CASE_ENV=DEB_BUILD_PROFILES=nocheck \
check amd64   plain test            'all -libgtest-dev'   1  libgtest-dev
CASE_ENV='LANGUAGE=de_DE:de LANG=de_DE.UTF-8' \
check amd64   plain test            'all -libgtest-dev'   1  libgtest-dev
# A caller's LC_ALL needs that locale here: bash warns of one that is not.
german=$(locale -a 2>/dev/null | grep -ix 'de_DE.utf-\?8' | head -n 1)
[ -z "$german" ] || CASE_ENV="LC_ALL=$german" \
check amd64   plain test            'all -libgtest-dev'   1  libgtest-dev
# Debian 13's dpkg-checkbuilddeps; none at all, which build-essential brings.
CASE_PATH=$tmp/bin-dpkg13 \
check amd64   plain test            'all -libgtest-dev'   1  'libgtest-dev !cmake'
CASE_PATH=$tmp/bin-nodev \
check amd64   plain demo            all                   1  'build-essential !dbus-daemon'
# A machine that has everything: nothing named, apt never run.
check amd64   plain ''              all                   0  ''
check riscv64 plain ''              all                   0  ''
check amd64   root  ''              all                   0  ''
check riscv64 root  test            'all -valgrind'       0  ''
# Known to dpkg is not installed.
check amd64   plain test            'all valgrind=rc'     1  'valgrind:native !zsh:native !cmake'
check amd64   plain test            'all zsh=pn'          1  'zsh:native !valgrind:native'
check amd64   plain bench           'all hyperfine=pn'    1  'hyperfine !valgrind'
check amd64   plain package-checks  'all lintian=rc'      1  'lintian !blhc'
check amd64   plain demo            'all dbus-daemon=iU'  1  'dbus-daemon'
# As root: apt-get build-dep for the Build-Depends, with nocheck unless the
# tests are asked for, apt-get install for the rest.
check amd64   root  demo            'all -cmake'          0  "apt-get update -q; apt-get build-dep -y -q --no-install-recommends -P nocheck $top"
check amd64   root  test            'all -valgrind'       0  "apt-get update -q; apt-get build-dep -y -q --no-install-recommends $top"
check amd64   root  package         'all libgtest-dev=rc' 0  "apt-get update -q; apt-get build-dep -y -q --no-install-recommends $top"
CASE_ENV=DEB_BUILD_PROFILES=nocheck \
check amd64   root  test            'all -libgtest-dev'   0  "apt-get update -q; apt-get build-dep -y -q --no-install-recommends $top"
CASE_PATH=$tmp/bin-dpkg13 \
check amd64   root  package         'all -cmake'          0  "apt-get update -q; apt-get build-dep -y -q --no-install-recommends $top"
CASE_PATH=$tmp/bin-nodev \
check amd64   root  demo            all                   0  "apt-get update -q; apt-get build-dep -y -q --no-install-recommends -P nocheck $top"
check amd64   root  demo            'all dbus-daemon=pn'  0  "apt-get update -q; apt-get install -y -q --no-install-recommends dbus-daemon"
check amd64   root  bench           'all hyperfine=pn'    0  "apt-get update -q; apt-get install -y -q --no-install-recommends hyperfine"
check amd64   root  package-checks  'all -blhc sudo=rc'   0  "apt-get update -q; apt-get install -y -q --no-install-recommends blhc sudo"
check riscv64 root  ''              none                  0  "apt-get update -q; apt-get build-dep -y -q --no-install-recommends $top; apt-get install -y -q --no-install-recommends $(printf '%s\n' dbus-daemon dbus-bin valgrind $bench_packages $checks $fuzz_packages | sort -u | paste -sd ' ')"

# A group that does not exist.
database "$tmp/unknown" amd64 all
got=$(env -i PATH="$tmp/bin" ${TMPDIR:+TMPDIR="$TMPDIR"} DPKG_ADMINDIR="$tmp/unknown" STUB_ARCH=amd64 STUB_UID=0 APT_LOG="$tmp/unknown/apt.log" \
	"$src/scripts/install-deps" demo nonsense 2>&1)
status=$?
[ $status -eq 2 ] && [ "$got" = "install-deps: unknown group nonsense (known: demo test bench package package-checks fuzz)" ] ||
	fail "an unknown group: status $status, [$got]"
[ ! -e "$tmp/unknown/apt.log" ] || fail "an unknown group ran $(cat "$tmp/unknown/apt.log")"

# dpkg-checkbuilddeps fails without naming what is unmet: its report,
# status 1, nothing installed.
database "$tmp/broken" amd64 all
got=$(env -i PATH="$tmp/bin-broken" ${TMPDIR:+TMPDIR="$TMPDIR"} DPKG_ADMINDIR="$tmp/broken" STUB_ARCH=amd64 STUB_UID=0 \
	APT_LOG="$tmp/broken/apt.log" "$src/scripts/install-deps" test 2>&1 >/dev/null)
status=$?
[ $status -eq 1 ] && [ "$got" = "install-deps: dpkg-checkbuilddeps failed:
dpkg-checkbuilddeps: error: cannot read debian/control: Permission denied" ] ||
	fail "dpkg-checkbuilddeps failing: status $status, [$got]"
[ ! -e "$tmp/broken/apt.log" ] || fail "dpkg-checkbuilddeps failing ran $(cat "$tmp/broken/apt.log")"

left_out=
[ -n "$german" ] || left_out=" (the caller's LC_ALL case left out: no German locale here)"
finish install-deps "$count cases$left_out"
