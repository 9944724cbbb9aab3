#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright 2026 The bdquery developers
#
# tests/package_build_suite.sh on ctest's own JUnit results, as a file and
# inside a build log: what passes a build as a plain user and as root.
#
#   package_build_suite_test.sh SOURCE_DIR
set -uo pipefail
here=$(dirname "${BASH_SOURCE[0]}")
source "$here/lib.sh"
src=${1:?usage: package_build_suite_test.sh SOURCE_DIR}
tmp=$(temp_dir package-build-suite-test)
trap 'rm -rf "$tmp"' EXIT
unset BDQUERY_JUNIT_DIR

# Each case: its tests (pass, fail, disabled, root: skips for want of
# root, skip: skips for another reason), the statuses expected as a plain
# user and with --root, and the line expected on standard error when one
# fails.
cases=(
	"pass pass|0|0|"
	"pass disabled|1|1|t2 is disabled"
	"pass root|0|1|t2 skipped in a build as root"
	"pass skip|1|1|t2 skipped without needing root"
	"pass fail|1|1|the suite did not pass"
	"disabled|1|1|the suite did not pass"
)
n=0
for c in "${cases[@]}"; do
	IFS='|' read -r tests plain root message <<<"$c"
	n=$((n + 1))
	dir=$tmp/$n
	mkdir "$dir"
	i=0
	for t in $tests; do
		i=$((i + 1))
		case $t in
		pass) echo "add_test(t$i sh -c \"exit 0\")" ;;
		fail) echo "add_test(t$i sh -c \"exit 1\")" ;;
		disabled) echo "add_test(t$i sh -c \"exit 0\")"
			echo "set_tests_properties(t$i PROPERTIES DISABLED TRUE)" ;;
		root) echo "add_test(t$i sh -c \"echo needs root: a mount namespace; exit 77\")"
			echo "set_tests_properties(t$i PROPERTIES SKIP_RETURN_CODE 77)" ;;
		skip) echo "add_test(t$i sh -c \"echo no reason; exit 77\")"
			echo "set_tests_properties(t$i PROPERTIES SKIP_RETURN_CODE 77)" ;;
		esac
	done >"$dir/CTestTestfile.cmake"
	(cd "$dir" && ctest --output-junit results.xml >/dev/null 2>&1)
	# The same results in a build log, as debian/rules copies them there.
	{
		echo "dh_auto_test"
		echo '--- begin ctest JUnit results ---'
		cat "$dir/results.xml"
		echo '--- end ctest JUnit results ---'
	} >"$dir/build.log"
	for input in results.xml build.log; do
		for mode in plain root; do
			expected=$plain
			opt=()
			[ $mode = plain ] || { expected=$root opt=(--root); }
			"$src/tests/package_build_suite.sh" "${opt[@]}" "$dir/$input" >"$dir/out" 2>"$dir/err"
			status=$?
			[ $status -eq "$expected" ] ||
				fail "[$tests] $mode, $input: status $status, expected $expected: $(cat "$dir/out" "$dir/err")"
			[ "$expected" -eq 0 ] || grep -qF "package_build_suite.sh: $message" "$dir/err" ||
				fail "[$tests] $mode, $input: no [$message] in: $(cat "$dir/err")"
		done
	done
done
finish package_build_suite "${#cases[@]} kinds of results, as a plain user and as root"
