#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright 2026 The bdquery developers
# The newest entry of the Debian changelog has the project version.
#
#   changelog_version_test.sh PROJECT_VERSION CHANGELOG
set -u
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
project=${1:?usage: changelog_version_test.sh PROJECT_VERSION CHANGELOG}
changelog=${2:?usage: changelog_version_test.sh PROJECT_VERSION CHANGELOG}
got=$(dpkg-parsechangelog -l "$changelog" -S Version) || {
	echo "FAIL: dpkg-parsechangelog cannot read $changelog"
	exit 1
}
if [ "$got" != "$project" ]; then
	echo "FAIL: $changelog says $got, the project version is $project"
	exit 1
fi
echo "changelog: version $got, the project version"
