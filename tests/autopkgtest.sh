#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright 2026 The bdquery developers
# Runs the autopkgtest of debian/tests on the packages of the .changes in
# DIR (what the package pass built), on this machine itself: autopkgtest's
# null virtualisation installs them and the tests' Depends, then runs the
# tests. Run by scripts/ci as a pass of its own; needs root.
#
# It refuses to run where bdquery or bdquery-sim is already known to dpkg,
# and on every way out purges whatever package was not installed before, so
# the machine's packages are left as they were found.
#
#   autopkgtest.sh DIR
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
me=autopkgtest
if [ $# -ne 1 ]; then
	echo "$me: usage: tests/autopkgtest.sh DIR" >&2
	exit 2
fi
changes=("$1"/*.changes)
if [ ${#changes[@]} -ne 1 ] || [ ! -f "${changes[0]}" ]; then
	echo "$me: $1 holds no single .changes" >&2
	exit 2
fi
if [ "$(id -u)" -ne 0 ]; then
	echo "$me: installing the packages needs root" >&2
	exit 1
fi
# What autopkgtest adds to apt's configuration while it runs, and leaves
# when it is stopped, as it leaves the test's pid file.
apt_files=(/etc/apt/sources.list.d/autopkgtest.list /etc/apt/preferences.d/90autopkgtest)
for f in "${apt_files[@]}" /tmp/autopkgtest_script_pid; do
	if [ -e "$f" ]; then
		echo "$me: $f exists already; refusing to run" >&2
		exit 1
	fi
done
for p in bdquery bdquery-sim; do
	status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null)
	if [ -n "$status" ] && [ "$status" != not-installed ]; then
		echo "$me: $p is already known to dpkg ($status); refusing to touch it" >&2
		exit 1
	fi
done

# The installed packages with their versions, one a line.
installed() { dpkg-query -W -f='${db:Status-Status} ${binary:Package} ${Version}\n' | awk '$1 != "not-installed"' | sort; }

tmp=$(temp_dir autopkgtest-pass)
installed >"$tmp/before"
test_pid=
cleanup()
{
	local status=$? new
	trap '' INT TERM HUP
	# Stopped, autopkgtest leaves its children (apt, dpkg, the test) to run
	# on: its whole process group goes, within 30 s.
	if [ -n "$test_pid" ]; then
		kill -TERM -- -"$test_pid" 2>/dev/null
		for _ in $(seq 30); do
			kill -0 -- -"$test_pid" 2>/dev/null || break
			sleep 1
		done
		kill -KILL -- -"$test_pid" 2>/dev/null
		wait "$test_pid" 2>/dev/null
	fi
	new=$(comm -13 <(awk '{ print $2 }' "$tmp/before" | sort) <(installed | awk '{ print $2 }' | sort))
	if [ -n "$new" ]; then
		# shellcheck disable=SC2086
		dpkg --purge $new >"$tmp/purge.log" 2>&1 || { cat "$tmp/purge.log"; status=1; }
	fi
	if ! installed | cmp -s - "$tmp/before"; then
		echo "$me: the installed packages differ from before the tests:"
		installed | diff "$tmp/before" -
		status=1
	fi
	# autopkgtest resets apt when it ends by itself, not when stopped.
	if [ -e "${apt_files[0]}" ] || [ -e "${apt_files[1]}" ]; then
		rm -f "${apt_files[@]}"
		apt-get -q update >"$tmp/apt-update.log" 2>&1 || { cat "$tmp/apt-update.log"; status=1; }
	fi
	rm -rf "$tmp" /tmp/autopkgtest_script_pid
	[ $status -eq 0 ] || echo "$me: failed (status $status)"
	exit $status
}
trap cleanup EXIT
trap 'echo "$me: stopped by a signal"; exit 1' INT TERM HUP

# autopkgtest exits 0 only when every test passed (2: one was skipped).
start=$SECONDS
# In a process group of its own, with its temporary files under $tmp
# (which apt's own user must read: autopkgtest serves the packages from there).
chmod 755 "$tmp"
echo "$me: running autopkgtest on ${changes[0]##*/}"
TMPDIR=$tmp setsid autopkgtest --output-dir="$tmp/out" "${changes[0]}" -- null >"$tmp/log" 2>&1 &
test_pid=$!
wait "$test_pid"
status=$?
test_pid=
if [ $status -ne 0 ]; then
	cat "$tmp/log"
	echo "$me: autopkgtest ended with status $status"
fi
# One line a test: its name and PASS, FAIL or SKIP.
cat "$tmp/out/summary" 2>/dev/null
[ $status -eq 0 ] || exit 1
tests=$(grep -c ' PASS$' "$tmp/out/summary")
echo "$me: the installed packages passed in $((SECONDS - start)) s"
echo "autopkgtest: $tests passed, 0 failed"
