#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright 2026 The bdquery developers
# Runs a GoogleTest program as a build without a network runs it: in a
# network namespace with only loopback up, and with an empty /etc/hosts, in
# which not even localhost has an address. Run as root, where none of its
# cases may skip; as a plain user, or where no private mount namespace
# can be had, it skips (status 77).
#
#   no_network_test.sh PROGRAM [ARG...]
set -u
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
[ $# -gt 0 ] || { echo "usage: no_network_test.sh PROGRAM [ARG...]" >&2; exit 2; }
if [ "$(id -u)" -ne 0 ]; then
	echo "needs root: a network and mount namespace of its own"
	exit 77
fi
# A plain chroot, whose / is not a mount point, cannot give the mount
# namespace for the empty /etc/hosts: skip there, naming the cause.
if ! refused=$(unshare --mount true 2>&1); then
	echo "needs a private mount namespace for an empty /etc/hosts, but $refused"
	exit 77
fi
out=$(unshare --net --mount sh -c '
	set -e
	ip link set lo up
	[ ! -e /etc/hosts ] || mount --bind /dev/null /etc/hosts
	exec "$@"' sh "$@" 2>&1)
status=$?
printf '%s\n' "$out"
[ $status -eq 0 ] || fail "$1 ended with status $status"
grep -q '^\[  PASSED  \] [1-9]' <<<"$out" || fail "no case of $1 passed"
! grep -q '^\[  SKIPPED \]' <<<"$out" || fail "a case skipped as root"
finish no_network "$1 passed without a network and without /etc/hosts"
