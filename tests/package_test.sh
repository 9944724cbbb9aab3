#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright 2026 The bdquery developers
# Builds the source and binary packages with scripts/package (the suite
# runs in that build, where no case may skip as root, unless
# DEB_BUILD_OPTIONS holds nocheck), checks them with
# lintian --pedantic -I (no tag but those accepted below) and the build
# log with blhc, checks their
# file lists, Depends, that bdquery links the shared Bluetooth library
# and that every program is BIND_NOW,
# installs bdquery and bdquery-sim into the real /usr with dpkg, runs the
# installed demo, then purges both and checks that nothing of them is
# left. Run by scripts/ci as a pass of its own; needs root.
#
# It refuses to run where bdquery or bdquery-sim is already installed (or
# left configured) or any of their files is in /usr, and purges both on
# every way out, so the machine is left as it was found. With OUTDIR (a new
# or empty directory) the packages it built stay there, for the autopkgtest
# pass. With --built DIR it builds nothing and checks the packages that
# another build left in DIR, laid out as scripts/package lays them (the
# build log as the .build file); their suite is that build's to check.
#
#   package_test.sh [OUTDIR]
#   package_test.sh --built DIR
set -uo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$top/tests/lib.sh"
packages=(bdquery bdquery-sim)

# package_files PACKAGE: the files of a package, as paths under /, sorted:
# its install component's, the copyright and changelog from debhelper, and
# bdquery's lintian overrides.
package_files()
{
	local component
	case $1 in
	bdquery) component=tools ;;
	bdquery-sim) component=sim ;;
	esac
	{
		installed_files /usr "$component" | sed 's|^|usr/|'
		printf 'usr/share/doc/%s/%s\n' "$1" copyright "$1" changelog.gz
		[ "$1" = bdquery ] && echo usr/share/lintian/overrides/bdquery
	} | sort
}

# installed_status PACKAGE: dpkg's status word, empty when dpkg does not
# know the package.
installed_status()
{
	dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null
}

# with_dpkg_lock COMMAND...: runs a dpkg command, waiting while another
# package manager on the machine holds the lock.
with_dpkg_lock()
{
	local try out status
	for try in $(seq 60); do
		out=$("$@" 2>&1)
		status=$?
		if [ $status -eq 0 ] || ! grep -q 'lock' <<<"$out"; then
			printf '%s\n' "$out"
			return $status
		fi
		sleep 5
	done
	printf '%s\n' "$out"
	return $status
}

if [ "$(id -u)" -ne 0 ]; then
	echo "package_test.sh: installing with dpkg needs root" >&2
	exit 1
fi
for p in "${packages[@]}"; do
	status=$(installed_status "$p")
	if [ -n "$status" ] && [ "$status" != not-installed ]; then
		echo "package_test.sh: $p is already known to dpkg ($status); refusing to touch it" >&2
		exit 1
	fi
	for f in $(package_files "$p"); do
		if [ -e "/$f" ] || [ -L "/$f" ]; then
			echo "package_test.sh: /$f exists already; refusing to install over it" >&2
			exit 1
		fi
	done
done

tmp=$(temp_dir package-test)
# The traps report on the test's own output, even when a signal comes
# while a command's output goes to a log.
exec 3>&1 4>&2
# Purges both packages and checks that none of their files or directories
# is left, whatever way the test ends.
cleanup()
{
	local status=$? p f left
	# Nothing stops the purge once it has begun.
	trap '' INT TERM HUP
	exec 1>&3 2>&4
	echo "package: purging the packages"
	with_dpkg_lock dpkg --purge "${packages[@]}" >"$tmp/purge.log" ||
		{ cat "$tmp/purge.log"; fail "dpkg --purge"; }
	for p in "${packages[@]}"; do
		left=$(installed_status "$p")
		[ -z "$left" ] || [ "$left" = not-installed ] || fail "$p still known to dpkg after the purge ($left)"
		for f in $(package_files "$p"); do
			[ ! -e "/$f" ] || fail "/$f left after the purge"
		done
	done
	for f in /usr/share/bdquery /usr/share/doc/bdquery /usr/share/doc/bdquery-sim; do
		[ ! -e "$f" ] || fail "$f left after the purge"
	done
	rm -rf "$tmp"
	if [ $failures -ne 0 ] || [ $status -ne 0 ]; then
		echo "package: $failures failures (status $status)"
		exit 1
	fi
	echo "package: both packages lintian-clean, installed, ran and purged"
}
trap cleanup EXIT
trap 'echo "package: stopped by a signal"; exit 1' INT TERM HUP

if [ "${1:-}" = --built ]; then
	out=${2:?}
	echo "package: the packages built in $out"
else
	out=${1:-$tmp/out}
	if [ -n "$(ls -A "$out" 2>/dev/null)" ]; then
		fail "$out is not empty"
		exit 1
	fi
	echo "package: building the packages with scripts/package"
	"$top/scripts/package" "$out" >"$tmp/package.log" 2>&1 ||
		{ cat "$tmp/package.log"; fail "scripts/package"; exit 1; }
fi
version=$(sed -n 's/^project(bdquery VERSION \([^ ]*\) .*/\1/p' "$top/CMakeLists.txt")
arch=$(dpkg --print-architecture)
expected=$(printf '%s\n' "bdquery_$version.dsc" "bdquery_$version.tar.xz" \
	"bdquery_${version}_$arch".{build,buildinfo,changes} \
	{bdquery,bdquery-sim}{,-dbgsym}"_${version}_$arch.deb" | sort)
got=$(ls "$out")
[ "$got" = "$expected" ] || { fail "scripts/package wrote:"$'\n'"$got"$'\n'"expected:"$'\n'"$expected"; exit 1; }

# The suite ran in the package build, as root: no case failed and none
# skipped; unless DEB_BUILD_OPTIONS holds nocheck, where it did not run,
# or another build made the packages.
if [ "${1:-}" = --built ]; then
	:
elif [[ " ${DEB_BUILD_OPTIONS:-} " == *" nocheck "* ]]; then
	echo "package: built without the suite (DEB_BUILD_OPTIONS=nocheck)"
else
	"$top/tests/package_build_suite.sh" --root "$out/bdquery_${version}_$arch.build" ||
		fail "the suite of the package build"
fi

echo "package: checking the packages"
# lintian on the source and every binary package, with the pedantic and
# informational tags: no tag at all but these, each accepted because an
# older release on which the package builds still needs what it is about;
# the log shows each accepted tag with its reason.
declare -A accepted=(
	[newer-standards-version]="Debian 12's and 13's lintian know an older policy than 4.7.4"
	[package-uses-old-debhelper-compat-version]="Debian 13's debhelper has no compat level 14, its newest is 13"
	[redundant-priority-optional-field]="Debian 12's dpkg 1.21 gives the binary packages no Priority without it, and its lintian warns (recommended-field)"
	[redundant-rules-requires-root-no-field]="Debian 12's dpkg 1.21 builds under fakeroot without it"
)
# Packages built elsewhere (sbuild) come with a .changes whose
# Distribution is the release they were built in, not the changelog's:
# lintian gets the source and binary packages themselves.
lintian_input=("$out/bdquery_${version}_$arch.changes")
[ "${1:-}" != --built ] || lintian_input=("$out/bdquery_$version.dsc" "$out"/*.deb)
# Its own temporary files, which it leaves, go with the test's.
mkdir "$tmp/lintian-tmp"
TMPDIR=$tmp/lintian-tmp lintian --pedantic --display-info --fail-on none "${lintian_input[@]}" \
	>"$tmp/lintian.log" 2>&1 || { cat "$tmp/lintian.log"; fail "lintian did not run"; }
while IFS= read -r line; do
	case $line in
	"running with root privileges is not recommended!") continue ;;
	esac
	tag=$(sed -n 's/^[A-Z]: [^ :]*\( source\)\{0,1\}: \([^ ]*\).*/\2/p' <<<"$line")
	if [ -n "$tag" ] && [ -n "${accepted[$tag]+set}" ]; then
		echo "package: lintian: accepted: $line (${accepted[$tag]})"
	else
		fail "lintian: $line"
	fi
done <"$tmp/lintian.log"

# Every compiler and linker line of the build has the hardening flags.
# CMake's progress lines are left out: with parallel jobs one may stand
# far from its compiler line, and blhc then takes it for a hidden command;
# that the build shows its compiler lines is checked here instead.
build_log=$out/bdquery_${version}_$arch.build
shows_compiler_line "$build_log" || fail "the build log shows no compiler line"
blhc --debian --line-numbers --ignore-line '\[ *[0-9]+%\] Building (C|CXX) object .*' "$build_log" ||
	fail "blhc reports missing flags"

# Both packages unpacked, each into $tmp/extract/ under its file name.
tools_deb=$out/bdquery_${version}_$arch.deb
sim_deb=$out/bdquery-sim_${version}_$arch.deb
for deb in "$tools_deb" "$sim_deb"; do
	mkdir -p "$tmp/extract/${deb##*/}"
	dpkg-deb -x "$deb" "$tmp/extract/${deb##*/}"
done

# The packaged bdquery links the shared Bluetooth library, so that its
# fixes reach bdquery without a rebuild; no package embeds a library, so
# none names one in Built-Using.
readelf -d "$tmp/extract/${tools_deb##*/}/usr/bin/bdquery" | grep -q '(NEEDED).*\[libbluetooth\.so\.3\]' ||
	fail "the packaged bdquery does not link the shared libbluetooth"
for deb in "$tools_deb" "$sim_deb"; do
	got=$(dpkg-deb -f "$deb" Built-Using)
	[ -z "$got" ] || fail "${deb##*/} Built-Using: [$got], expected none"
done

# Every ELF file in both packages binds all its symbols at start (BIND_NOW).
elves=0
while IFS= read -r -d '' f; do
	cmp -s -n 4 "$f" <(printf '\177ELF') || continue
	elves=$((elves + 1))
	readelf -d "$f" | grep -q '(FLAGS).*BIND_NOW' || fail "${f#"$tmp/extract/"} is not BIND_NOW"
done < <(find "$tmp/extract" -type f -print0)
[ $elves -eq 3 ] || fail "$elves ELF files in the packages, expected bdquery, busear and hcid-sim"

# File lists: exactly the files of each component, under /usr.
for p in "${packages[@]}"; do
	deb=$out/${p}_${version}_$arch.deb
	got=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\./||' | sort)
	expected=$(package_files "$p")
	[ "$got" = "$expected" ] ||
		fail "$p: files differ from the list:"$'\n'"$(diff <(echo "$expected") <(echo "$got"))"
done

# Depends: what dpkg-shlibdeps finds in the packaged binaries, and for
# the simulated daemon the bus daemon its runner starts.
shlibdeps()
{
	local root=$tmp/extract/${1##*/}
	shift
	mkdir -p "$root/debian"
	printf 'Source: bdquery\n\nPackage: bdquery\nArchitecture: any\n' >"$root/debian/control"
	(cd "$root" && dpkg-shlibdeps -O "${@/#/-e}" 2>/dev/null) | sed -n 's/^shlibs:Depends=//p'
}
expected=$(shlibdeps "$tools_deb" usr/bin/bdquery usr/bin/busear)
got=$(dpkg-deb -f "$tools_deb" Depends)
[ -n "$expected" ] && [ "$got" = "$expected" ] || fail "bdquery Depends: [$got], expected [$expected]"
expected="dbus-daemon, $(shlibdeps "$sim_deb" usr/bin/hcid-sim)"
got=$(dpkg-deb -f "$sim_deb" Depends)
[ "$got" = "$expected" ] || fail "bdquery-sim Depends: [$got], expected [$expected]"

# Installed, the demo runs from /usr with nothing of the checkout on PATH.
echo "package: installing the packages with dpkg and running the demo"
with_dpkg_lock dpkg -i "$tools_deb" "$sim_deb" >"$tmp/install.log" ||
	{ cat "$tmp/install.log"; fail "dpkg -i"; exit 1; }
for p in "${packages[@]}"; do
	[ "$(installed_status "$p")" = installed ] || fail "$p not installed after dpkg -i"
done
expected=$(cat "$top/tests/demo_con_output")
got=$(cd / && env -i PATH=/usr/bin:/bin HOME="$tmp" \
	hcid-sim-bus /usr/share/bdquery/demo.fixture bdquery -i hci0 con 2>"$tmp/err")
status=$?
[ $status -eq 0 ] || fail "installed demo ended with status $status: $(cat "$tmp/err")"
[ "$got" = "$expected" ] || fail "installed demo printed:"$'\n'"$got"$'\n'"expected:"$'\n'"$expected"
[ ! -s "$tmp/err" ] || fail "installed demo wrote on stderr: $(cat "$tmp/err")"

# man and zsh find what the package installed (Debian's zsh searches
# vendor-completions on its own).
# hcid-sim-bus(1) is a link to hcid-sim(1).
for page in bdquery:bdquery busear:busear hcid-sim:hcid-sim hcid-sim-bus:hcid-sim; do
	got=$(man -w "${page%%:*}" 2>&1)
	[ "$got" = "/usr/share/man/man1/${page#*:}.1.gz" ] || fail "man -w ${page%%:*}: $got"
done
got=$(HOME=$tmp zsh -f -c 'autoload -Uz compinit && compinit -u -D && print -r -- $_comps[bdquery] $_comps[busear]' 2>&1)
[ "$got" = "_bdquery _busear" ] || fail "zsh did not find the installed completion: $got"
