#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright 2026 The bdquery developers
#
# scripts/debian-mirror against apt sources of each kind, an apt-get in
# PATH printing them as apt-get indextargets does: the first archive of a
# suite named by a plain word, never -updates, -security, a backports
# suite or a flat repository ("./"); no such archive is a failure.
#
#   debian_mirror_test.sh SOURCE_DIR
set -uo pipefail
export LC_ALL=C
here=$(dirname "${BASH_SOURCE[0]}")
source "$here/lib.sh"
src=${1:?usage: debian_mirror_test.sh SOURCE_DIR}
tmp=$(temp_dir debian-mirror-test)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/bin"
# It answers only the question that gives each archive's URI and suite,
# once for each of its components' package lists.
cat >"$tmp/bin/apt-get" <<'STUB'
#!/bin/sh
[ "$*" = 'indextargets --format $(REPO_URI) $(RELEASE) Created-By: Packages' ] ||
	{ echo "stub apt-get: unexpected $*" >&2; exit 100; }
cat "$APT_SOURCES"
STUB
chmod +x "$tmp/bin/apt-get"

# Each case: the expected mirror (empty: none, a failure), then the
# sources as "URI RELEASE" lines, one for each component (main, contrib,
# non-free).
cases=(
	"http://deb.debian.org/debian/
http://deb.debian.org/debian/ bookworm
http://deb.debian.org/debian/ bookworm-updates
http://deb.debian.org/debian-security/ bookworm-security"
	"http://deb.debian.org/debian/
file:/tmp/autopkgtest.Xa1b2C/binaries/ ./
http://deb.debian.org/debian-security/ trixie-security
http://deb.debian.org/debian/ trixie-backports
http://deb.debian.org/debian/ trixie"
	"http://snapshot.debian.org/archive/debian/20261201T000000Z/
http://snapshot.debian.org/archive/debian/20261201T000000Z/ sid"
	"http://ftp.de.debian.org/debian/
http://ftp.de.debian.org/debian/ bookworm
http://ftp.de.debian.org/debian/ bookworm
http://ftp.de.debian.org/debian/ bookworm
http://deb.debian.org/debian/ bookworm"
	"
file:/tmp/autopkgtest.Xa1b2C/binaries/ ./
http://deb.debian.org/debian/ bookworm-updates"
	""
)
for c in "${cases[@]}"; do
	expected=${c%%$'\n'*}
	sources=${c#*$'\n'}
	[ "$sources" != "$c" ] || sources=
	printf '%s\n' "$sources" | sed '/^$/d' >"$tmp/sources"
	got=$(PATH="$tmp/bin:$PATH" APT_SOURCES="$tmp/sources" "$src/scripts/debian-mirror" 2>"$tmp/err")
	status=$?
	if [ -n "$expected" ]; then
		[ "$status" -eq 0 ] && [ "$got" = "$expected" ] && [ ! -s "$tmp/err" ] ||
			fail "sources [$sources]: printed [$got], status $status, stderr [$(cat "$tmp/err")]; expected $expected"
	else
		[ "$status" -ne 0 ] && [ -z "$got" ] && grep -q '^debian-mirror: ' "$tmp/err" ||
			fail "sources [$sources]: printed [$got], status $status, stderr [$(cat "$tmp/err")]; expected a failure"
	fi
done
finish debian_mirror "${#cases[@]} kinds of apt sources"
