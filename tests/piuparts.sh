#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright 2026 The bdquery developers
# Runs piuparts on the packages of CHANGES (what the package pass built):
# in a fresh minimal system of this machine's release, whose libraries the
# packages were built against, both are installed with their dependencies
# and purged again, and nothing of them may be left. There is no earlier
# version in an archive, so the upgrade test is off. Run by scripts/ci as a
# pass of its own; needs root.
#
#   piuparts.sh CHANGES
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
me=piuparts
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
if [ $# -ne 1 ] || [ ! -f "$1" ]; then
	echo "$me: usage: tests/piuparts.sh CHANGES (an existing .changes file)" >&2
	exit 2
fi
if [ "$(id -u)" -ne 0 ]; then
	echo "$me: piuparts needs root" >&2
	exit 1
fi
release=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[ -n "$release" ] || { echo "$me: no release name in /etc/os-release" >&2; exit 1; }
mirror=$("$top/scripts/debian-mirror")

tmp=$(temp_dir piuparts-pass)
trap 'rm -rf --one-file-system "$tmp"' EXIT
start=$SECONDS
# In a mount namespace of its own, so that no mount of its system is ever
# left on this machine's.
status=0
TMPDIR=$tmp unshare --mount --propagation private \
	piuparts --no-upgrade-test --distribution="$release" --mirror="$mirror" \
	--tmpdir="$tmp" --log-file="$tmp/piuparts.log" "$1" >/dev/null 2>&1 || status=$?
if [ $status -ne 0 ]; then
	tail -n 60 "$tmp/piuparts.log"
	echo "$me: piuparts ended with status $status"
	exit 1
fi
grep -F "PASS:" "$tmp/piuparts.log"
echo "$me: bdquery and bdquery-sim installed and purged cleanly in $release in $((SECONDS - start)) s"
