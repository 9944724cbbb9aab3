#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright 2026 The bdquery developers
# Builds the binary packages of the checkout's commit twice with reprotest
# and its default variations (environment, build path, kernel, ASLR,
# number of CPUs, time, file order, host and domain name, home, locale,
# PATH, time zone, umask), each time with the suite, and requires that
# every .deb is the same byte for byte; on a difference reprotest shows
# what diffoscope finds. Both builds run as root, where no case may skip.
# The user is not varied: reprotest's null backend does it with disorderfs
# mounted as that user, which needs /dev/fuse open to every user; the
# clean-system builds run the suite as a plain user. Run by scripts/ci;
# needs root.
#
#   reprotest.sh
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$top/tests/lib.sh"
me=reprotest

if [ "$(id -u)" -ne 0 ]; then
	echo "$me: varying the host name and mounting the shuffled tree need root" >&2
	exit 1
fi
tmp=$(temp_dir reprotest-pass)
trap 'rm -rf --one-file-system "$tmp"' EXIT
mkdir "$tmp/source"
git -C "$top" archive HEAD | tar -C "$tmp/source" -xf -

# reprotest varies the host name in a UTS namespace entered through sudo
# (a user namespace, its other way, cannot be made in a chroot). It calls
# sudo with -h localhost, which sudo since 1.9.13 takes only with -l: a sudo
# on PATH leaves that option out.
mkdir "$tmp/bin"
printf '#!/bin/sh\n[ "$1" != -h ] || shift 2\nexec /usr/bin/sudo "$@"\n' >"$tmp/bin/sudo"
chmod 755 "$tmp/bin/sudo"
status=0
(cd "$tmp" && PATH=$tmp/bin:$PATH reprotest --vary=domain_host.use_sudo=1 \
	--store-dir="$tmp/out" source -- null) \
	>"$tmp/log" 2>&1 || status=$?
# The suite ran and passed in both builds, and nothing skipped.
if [ "$(grep -c '^100% tests passed, 0 tests failed out of [0-9]*$' "$tmp/log")" -ne 2 ]; then
	echo "$me: the suite did not pass in both builds"
	status=1
fi
"$top/tests/package_build_suite.sh" --root "$tmp/log" 2>&1 || status=1
grep -q '^Reproduction successful' "$tmp/log" || status=1
if [ $status -ne 0 ]; then
	tail -n 100 "$tmp/log"
	grep -E -B 30 '\*\*\*Failed|\*\*\*Timeout' "$tmp/log" | head -n 300
	echo "$me: failed (status $status)"
	exit 1
fi
grep -A 20 '^Reproduction successful' "$tmp/log"
