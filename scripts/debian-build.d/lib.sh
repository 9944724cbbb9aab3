# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright 2026 The bdquery developers
#
# Shared by scripts/debian-build and scripts/debian-tarball; sourced
# (bash), never run. The caller sets me, its name for its messages.
# shellcheck shell=bash disable=SC2154,SC2034

# Set by release.
mirror=''
aptopt=()

# step WHAT...: one line of the run's steps, on standard output.
step() { printf '%s: %s\n' "$me" "$*"; }

# failed LOG WHAT: the end of LOG and what failed, on stderr; exits 1.
failed()
{
	tail -n 60 "$1" >&2
	echo "$me: $2 failed; its whole log: $1" >&2
	exit 1
}

# fetch URL FILE: URL into FILE, by apt's own fetcher, which fails on an
# error page (404 and the like); its error into FILE.err.
fetch()
{
	/usr/lib/apt/apt-helper -o APT::Sandbox::User=root download-file "$1" "$2" >/dev/null 2>"$2.err"
}

# release SUITE DIR: sets mirror, the Debian archive of this machine's
# apt sources (scripts/debian-mirror), and aptopt, mmdebstrap's options
# for SUITE there, from SUITE's Release file, fetched into DIR. A suite the
# archive does not serve fails, whatever page the server sends for it. The
# mirror may be a frozen snapshot: where the Release file has passed its
# own Valid-Until date, apt is told not to check it (that stays in a
# tarball, for sbuild's apt), and a step line says so.
release()
{
	local suite=$1 file=$2/Release until
	mirror=$("$(dirname "${BASH_SOURCE[0]}")/../debian-mirror")
	aptopt=()
	if ! fetch "${mirror%/}/dists/$suite/Release" "$file"; then
		echo "$me: no suite $suite at $mirror: $(grep -m 1 '^E: ' "$file.err" | tr -s ' ')" >&2
		exit 1
	fi
	if ! grep -Eq "^(Suite|Codename): $suite\$" "$file"; then
		echo "$me: no suite $suite at $mirror: its dists/$suite/Release is no Release file of $suite" >&2
		exit 1
	fi
	until=$(sed -n 's/^Valid-Until: //p' "$file" | head -n 1)
	if [ -n "$until" ] && [ "$(date -u -d "$until" +%s)" -le "$(date -u +%s)" ]; then
		step "$suite: the mirror's Release file expired on $until (its Valid-Until); apt does not check that date"
		aptopt=(--aptopt='Acquire::Check-Valid-Until "false"')
	fi
}
