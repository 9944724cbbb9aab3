#!/usr/bin/env bash
# Builds the binary packages of the checkout's commit twice with reprotest
# and its default variations (environment, build path, kernel, ASLR,
# number of CPUs, time, file order, host and domain name, home, locale,
# PATH, time zone, umask), each time with the suite, and requires that
# every .deb is the same byte for byte; on a difference reprotest shows
# what diffoscope finds. Both builds run as root, where no case may skip:
# reprotest's null backend cannot vary the user, which the clean-system
# builds do (as a plain user). Run by scripts/ci; needs root.
#
#   reprotest.sh
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
me=reprotest

if [ "$(id -u)" -ne 0 ]; then
	echo "$me: varying the host name and mounting the shuffled tree need root" >&2
	exit 1
fi
tmp=$(mktemp -d /tmp/reprotest-pass.XXXXXX)
trap 'rm -rf --one-file-system "$tmp"' EXIT
mkdir "$tmp/source"
git -C "$top" archive HEAD | tar -C "$tmp/source" -xf -

status=0
# The host and domain names are varied in a UTS namespace entered through
# sudo: reprotest's other way, a user namespace, would take root's rights
# from the cases that need them.
(cd "$tmp" && reprotest --vary=domain_host.use_sudo=1 --store-dir="$tmp/out" source -- null) \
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
	echo "$me: failed (status $status)"
	exit 1
fi
grep -A 20 '^Reproduction successful' "$tmp/log"
