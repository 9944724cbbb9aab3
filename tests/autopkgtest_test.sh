#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright 2026 The bdquery developers
# The autopkgtests of debian/tests, run as autopkgtest runs them (from the
# top of the source tree, AUTOPKGTEST_TMP their own, a word on standard
# error a failure) against this build's tools installed into a temporary
# prefix: each passes. Against the same tools but a bdquery that ends its
# last line of output with a blank, each fails.
#
#   autopkgtest_test.sh SOURCE_DIR BUILD_DIR CMAKE
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
usage='usage: autopkgtest_test.sh SOURCE_DIR BUILD_DIR CMAKE'
src=$(cd "${1:?$usage}" && pwd)
build=${2:?$usage}
cmake=${3:?$usage}
tmp=$(temp_dir autopkgtest-test) && [ -d "$tmp" ] || { echo "FAIL: no temporary directory"; exit 1; }
trap 'rm -rf "$tmp"' EXIT

# The packages' files, each package a component of the install.
real=$tmp/real/usr
for component in tools sim; do
	"$cmake" --install "$build" --prefix "$real" --component "$component" >"$tmp/install.log" 2>&1 ||
		{ cat "$tmp/install.log"; fail "installing $component into $real"; finish autopkgtest ""; }
done

# The wrong tools: links to the real ones, but for bdquery.
wrong=$tmp/wrong/usr
mkdir -p "$wrong/bin"
ln -s "$real/share" "$wrong/share"
ln -s "$real"/bin/* "$wrong/bin/"
rm "$wrong/bin/bdquery"
cat >"$wrong/bin/bdquery" <<EOF
#!/bin/sh
"$real/bin/bdquery" "\$@" >"$tmp/wrong/out.\$\$"
status=\$?
sed '\$s/\$/ /' "$tmp/wrong/out.\$\$"
rm -f "$tmp/wrong/out.\$\$"
exit \$status
EOF
chmod +x "$wrong/bin/bdquery"

# autopkgtest TEST PREFIX: runs debian/tests/TEST on the tools in PREFIX;
# it passes with status 0 and nothing on standard error. The output goes
# to $tmp/TEST.out and .err. Each test has one AUTOPKGTEST_TMP for both
# runs, so that installed-tools builds the suite once; what the harness
# keeps of a failed case goes into a TMPDIR of the test's own.
autopkgtest()
{
	local test=$1 prefix=$2 status
	mkdir -p "$tmp/$test.tmp" "$tmp/$test.tmpdir"
	(cd "$src" && AUTOPKGTEST_TMP=$tmp/$test.tmp TMPDIR=$tmp/$test.tmpdir BDQUERY_PREFIX=$prefix \
		"debian/tests/$test") \
		>"$tmp/$test.out" 2>"$tmp/$test.err" </dev/null
	status=$?
	[ $status -eq 0 ] && [ ! -s "$tmp/$test.err" ]
}

for test in demo installed-tools; do
	if ! autopkgtest "$test" "$real"; then
		cat "$tmp/$test.out" "$tmp/$test.err"
		fail "$test failed on this build's tools"
	fi
	if autopkgtest "$test" "$wrong"; then
		cat "$tmp/$test.out" "$tmp/$test.err"
		fail "$test passed on a bdquery that prints a wrong line"
	fi
done

finish autopkgtest "demo and installed-tools pass on this build's tools and fail on a wrong bdquery"
