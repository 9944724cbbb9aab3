#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright 2026 The bdquery developers
# Builds the binary packages of the checkout's commit twice with reprotest
# and its default variations (environment, build path, kernel, ASLR,
# number of CPUs, time, file order, host and domain name, home, locale,
# PATH, time zone, umask), without the suite as the package pass builds
# them, and requires that every .deb is the same byte for byte; on a
# difference reprotest shows what diffoscope finds. The user is not
# varied: reprotest's null backend does it with disorderfs mounted as that
# user, which needs /dev/fuse open to every user. Run by scripts/ci; needs
# root.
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
(cd "$tmp" && DEB_BUILD_OPTIONS=nocheck PATH=$tmp/bin:$PATH reprotest --vary=domain_host.use_sudo=1 \
	--store-dir="$tmp/out" source -- null) \
	>"$tmp/log" 2>&1 || status=$?
grep -q '^Reproduction successful' "$tmp/log" || status=1
if [ $status -ne 0 ]; then
	tail -n 100 "$tmp/log"
	echo "$me: failed (status $status)"
	exit 1
fi
grep -A 20 '^Reproduction successful' "$tmp/log"
