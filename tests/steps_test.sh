#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright 2026 The bdquery developers
#
# The step lines of scripts/demo and scripts/package, on copies of them
# whose installer and build tools are stubs.
# - scripts/package: one line per step on standard error, each shown while
#   the build is at it (the stub dpkg-buildpackage waits for its line before
#   it goes on), the test step only when the suite runs; standard output
#   the paths of what OUTDIR got. A failed build ends with the path of its
#   log and status 1, and prints no path.
# - scripts/demo: a failed build shows the end of its output and a line
#   that says so, with status 1, and leaves no temporary file.
#
#   steps_test.sh SOURCE_DIR
set -uo pipefail
here=$(dirname "${BASH_SOURCE[0]}")
source "$here/lib.sh"
src=$(cd "${1:?usage: steps_test.sh SOURCE_DIR}" && pwd)
tmp=$(temp_dir steps-test)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/top/scripts" "$tmp/top/debian" "$tmp/bin" "$tmp/tmp"
cp "$src/scripts/package" "$src/scripts/demo" "$tmp/top/scripts/"
cp "$src/debian/changelog" "$tmp/top/debian/"
printf '#!/bin/sh\nexit 0\n' >"$tmp/top/scripts/install-deps"
export VERSION ARCH STEPS=$tmp/err
VERSION=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version)
ARCH=$(dpkg --print-architecture)

# A build whose log starts each step with the line that scripts/package
# watches for, then waits (at most 10 s) until that step is shown.
cat >"$tmp/bin/dpkg-buildpackage" <<'STUB'
#!/bin/bash
started()
{
	echo "$1"
	for _ in $(seq 100); do
		grep -qxF "package: $2" "$STEPS" && return
		sleep 0.1
	done
	echo "stub: not shown while the build was at it: $2"
	exit 3
}
# dpkg-source and dpkg-deb log a line per file they build; each step shows once.
started "dpkg-source: info: building bdquery in bdquery_$VERSION.tar.xz" "building the source package"
echo "dpkg-source: info: building bdquery in bdquery_$VERSION.dsc"
# dh names an override of its own where the package has one.
if [ "$BUILD" = nocheck ]; then
	started "   debian/rules override_dh_auto_configure" "compiling the programs"
else
	started "   dh_auto_configure -O--buildsystem=cmake" "compiling the programs"
fi
[ "$BUILD" = nocheck ] || started "Test project $PWD/obj" "running the test suite"
[ "$BUILD" != fail ] || { echo "stub: the suite failed"; exit 2; }
started "dpkg-deb: building package 'bdquery' in '../bdquery_${VERSION}_$ARCH.deb'." "making the binary packages"
echo "dpkg-deb: building package 'bdquery-sim' in '../bdquery-sim_${VERSION}_$ARCH.deb'."
echo deb >"../bdquery_${VERSION}_$ARCH.deb"
printf 'Files:\n 0123456789abcdef0123456789abcdef 4 utils optional bdquery_%s_%s.deb\n' "$VERSION" "$ARCH" \
	>"../bdquery_${VERSION}_$ARCH.changes"
STUB
printf '#!/bin/sh\necho "-- Configuring incomplete"\necho "CMake Error: the stub fails" >&2\nexit 1\n' >"$tmp/bin/cmake"
chmod +x "$tmp/bin"/* "$tmp/top/scripts"/*

# package BUILD STATUS STEP...: scripts/package with the stub build BUILD
# (check, nocheck, fail) ends with STATUS, its standard error the steps.
package()
{
	local build=$1 status=$2 out=$tmp/out-$1 ended expected got
	shift 2
	expected=$(printf 'package: %s\n' "${@//OUT/$out}")
	BUILD=$build PATH=$tmp/bin:$PATH TMPDIR=$tmp/tmp "$tmp/top/scripts/package" "$out" >"$tmp/out" 2>"$STEPS"
	ended=$?
	[ $ended -eq "$status" ] || fail "$build: scripts/package ended with $ended, expected $status"
	got=$(grep '^package: ' "$STEPS")
	[ "$got" = "$expected" ] ||
		fail "$build: scripts/package's steps:"$'\n'"$(cat "$STEPS")"$'\n'"expected:"$'\n'"$expected"
	if [ "$status" -eq 0 ]; then
		expected=$(printf '%s\n' "$out/bdquery_${VERSION}_$ARCH."{deb,changes,build})
		[ "$(cat "$tmp/out")" = "$expected" ] ||
			fail "$build: scripts/package printed:"$'\n'"$(cat "$tmp/out")"$'\n'"expected:"$'\n'"$expected"
	else
		[ ! -s "$tmp/out" ] || fail "$build: a failed scripts/package printed: $(cat "$tmp/out")"
		grep -qx 'stub: the suite failed' "$STEPS" || fail "$build: the end of the log was not shown"
	fi
}
log="OUT/bdquery_${VERSION}_$ARCH.build"
package check 0 "installing what packaging needs (scripts/install-deps package)" \
	"building with dpkg-buildpackage; the log is $log" "building the source package" \
	"compiling the programs" "running the test suite" "making the binary packages" "copying the packages into OUT"
package nocheck 0 "installing what packaging needs (scripts/install-deps package)" \
	"building with dpkg-buildpackage; the log is $log" "building the source package" \
	"compiling the programs" "making the binary packages" "copying the packages into OUT"
package fail 1 "installing what packaging needs (scripts/install-deps package)" \
	"building with dpkg-buildpackage; the log is $log" "building the source package" \
	"compiling the programs" "running the test suite" "dpkg-buildpackage failed; the whole log is $log"

# scripts/demo whose build fails.
PATH=$tmp/bin:$PATH TMPDIR=$tmp/tmp "$tmp/top/scripts/demo" >"$tmp/out" 2>"$tmp/err" </dev/null
ended=$?
expected="demo: installing what the demo needs (scripts/install-deps demo)
demo: building bdquery, busear and hcid-sim in $tmp/top/build
-- Configuring incomplete
CMake Error: the stub fails
demo: the build failed"
[ $ended -eq 1 ] || fail "scripts/demo with a failed build ended with $ended"
[ "$(cat "$tmp/err")" = "$expected" ] ||
	fail "scripts/demo with a failed build said:"$'\n'"$(cat "$tmp/err")"$'\n'"expected:"$'\n'"$expected"
[ ! -s "$tmp/out" ] || fail "scripts/demo with a failed build printed: $(cat "$tmp/out")"
[ -z "$(ls -A "$tmp/tmp")" ] || fail "files left in TMPDIR: $(ls -A "$tmp/tmp")"
finish steps "scripts/package and scripts/demo showed their steps"
