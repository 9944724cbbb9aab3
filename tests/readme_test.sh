#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright 2026 The bdquery developers
#
# Runs the commands of the README's "Running it without Bluetooth hardware"
# section exactly as the README has them, each block pasted into a fresh
# shell in a directory that holds the checkout's sim/ and the build as
# build/: each prints the demo's answers, and afterwards no variable of the
# block is left in the shell, no process it started runs and its temporary
# directory is gone.
#
#   readme_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
here=$(dirname "${BASH_SOURCE[0]}")
source "$here/lib.sh"
src=${1:?usage: readme_test.sh SOURCE_DIR BUILD_DIR}
build=${2:?usage: readme_test.sh SOURCE_DIR BUILD_DIR}
tmp=$(temp_dir readme-test)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/top" "$tmp/tmp"
ln -s "$(cd "$src" && pwd)/sim" "$tmp/top/sim"
ln -s "$(cd "$build" && pwd)" "$tmp/top/build"

# The section's sh blocks, one file each: block1, block2...
awk -v dir="$tmp" '
	/^## / { inside = $0 == "## Running it without Bluetooth hardware" }
	inside && /^```sh$/ { n++; file = dir "/block" n; next }
	file && /^```$/ { close(file); file = ""; next }
	file { print > file }' "$src/README.md"

name_lines='Using device: hci0
/org/bluez/Manager/hci0/Controller,org.bluez.Manager,RemoteName, 00:1A:7D:DA:71:13
name: Living Room Speaker'
con_lines=$(cat "$here/demo_con_output")
expected=("$con_lines" "$name_lines"$'\n'"$con_lines")
[ -f "$tmp/block2" ] && [ ! -f "$tmp/block3" ] ||
	fail "expected two sh blocks in the README's section, found: $(cd "$tmp" && echo block*)"

for i in 1 2; do
	[ -f "$tmp/block$i" ] || continue
	# Pasted: read from standard input by a shell without the bus address;
	# what it has left is printed after a marker.
	got=$( (cat "$tmp/block$i"; echo 'echo @@after@@; compgen -v | grep -xE "dir|bus|sim|DBUS_SYSTEM_BUS_ADDRESS"') |
		(cd "$tmp/top" && env -u DBUS_SYSTEM_BUS_ADDRESS TMPDIR="$tmp/tmp" \
			bash --norc --noprofile -s) 2>"$tmp/err$i")
	[ "${got%%$'\n'@@after@@*}" = "${expected[i - 1]}" ] ||
		fail "block $i printed:"$'\n'"$got"$'\n'"expected:"$'\n'"${expected[i - 1]}"$'\n'"$(cat "$tmp/err$i")"
	[ "${got#*@@after@@}" = "" ] || fail "block $i left variables set:${got#*@@after@@}"
	[ ! -s "$tmp/err$i" ] || fail "block $i wrote on stderr: $(cat "$tmp/err$i")"
	[ -z "$(ls -A "$tmp/tmp")" ] || fail "block $i left files: $(ls -A "$tmp/tmp")"
	for cwd in /proc/[0-9]*/cwd; do
		[ "$(readlink "$cwd")" != "$tmp/top" ] || fail "block $i left $(tr '\0' ' ' <"${cwd%/cwd}/cmdline")running"
	done
done
finish readme "both blocks answered and left nothing behind"
