#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright 2026 The bdquery developers
#
# The README's first steps, scripts/demo then scripts/test, on copies of
# them in a small project of the test's own (real CMake, ctest and
# GoogleTest; the installer and the private bus are stubs):
# - the demo builds on a machine without GoogleTest (a cmake that cannot
#   find it), as its group installs none;
# - scripts/test then runs the suite in the demo's build: its tests pass,
#   and each skipped test is shown with its reason, a shell test's and a
#   GoogleTest case's;
# - a failing case shows its output, and the status is not 0;
# - with a build directory and CMake arguments, it builds and tests there;
# - a plain user's missing packages: each script shows its first step,
#   then the installer's line naming them, and stops with status 1.
#
#   first_steps_test.sh SOURCE_DIR
set -uo pipefail
here=$(dirname "${BASH_SOURCE[0]}")
source "$here/lib.sh"
src=$(cd "${1:?usage: first_steps_test.sh SOURCE_DIR}" && pwd)
tmp=$(temp_dir first-steps-test)
trap 'rm -rf "$tmp"' EXIT
top=$tmp/top
mkdir -p "$top/scripts" "$top/tests" "$top/sim/fixtures" "$tmp/bin" "$tmp/tmp"
cp "$src/scripts/demo" "$src/scripts/test" "$src/scripts/build" "$top/scripts/"
cp "$src/tests/lib.sh" "$top/tests/"
cat >"$top/scripts/install-deps" <<'EOF'
#!/bin/sh
[ -z "$STUB_MISSING" ] && exit 0
echo "install-deps: missing $STUB_MISSING" >&2
exit 1
EOF
printf '#!/bin/sh\necho "the demo answered"\n' >"$top/sim/with-sim-bus"
cat >"$top/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.16)
project(first_steps CXX)
add_custom_target(bdquery)
add_custom_target(busear)
add_custom_target(hcid-sim)
option(BUILD_TESTING "Build the test suite" ON)
if(BUILD_TESTING)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
  file(WRITE ${CMAKE_BINARY_DIR}/cases.cpp [[
#include <gtest/gtest.h>
TEST(Cases, Pass) {}
TEST(Cases, Skip) { GTEST_SKIP() << "needs root: a GoogleTest case's reason"; }
]])
  add_executable(cases ${CMAKE_BINARY_DIR}/cases.cpp)
  target_link_libraries(cases GTest::gtest_main)
  gtest_discover_tests(cases)
  add_test(NAME shell.pass COMMAND sh -c "exit 0")
  add_test(NAME shell.fail COMMAND sh -c "[ -z \"$FAIL_CASE\" ] || { echo 'the failing case says why'; exit 1; }")
  add_test(NAME shell.skip COMMAND sh -c "echo 'needs root: a shell test reason'; exit 77")
  set_tests_properties(shell.skip PROPERTIES SKIP_RETURN_CODE 77)
  if(EXTRA_CASE)
    add_test(NAME shell.extra COMMAND sh -c "exit 0")
  endif()
endif()
EOF
# A machine without GoogleTest: every configure is told not to find it.
real_cmake=$(command -v cmake)
cat >"$tmp/bin/cmake" <<EOF
#!/bin/sh
case " \$* " in
*" -S "*) exec $real_cmake -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON "\$@" ;;
esac
exec $real_cmake "\$@"
EOF
chmod +x "$tmp/bin/cmake" "$top/scripts"/* "$top/sim/with-sim-bus"

# run NAME SCRIPT [ENV...]: SCRIPT's status, standard output and error
# into NAME.status, NAME.out and NAME.err.
run()
{
	local name=$1 script=$2
	shift 2
	env TMPDIR="$tmp/tmp" STUB_MISSING= FAIL_CASE= "$@" "$top/scripts/$script" \
		>"$tmp/$name.out" 2>"$tmp/$name.err" </dev/null
	echo $? >"$tmp/$name.status"
}

# said NAME: what NAME printed, for a failure message.
said()
{
	echo "status $(cat "$tmp/$1.status"); stdout:"$'\n'"$(cat "$tmp/$1.out")"$'\n'"stderr:"$'\n'"$(cat "$tmp/$1.err")"
}

run demo demo PATH="$tmp/bin:$PATH"
[ "$(cat "$tmp/demo.status")" = 0 ] && [ "$(cat "$tmp/demo.out")" = "the demo answered" ] ||
	fail "scripts/demo without GoogleTest: $(said demo)"

# scripts/test's group installs GoogleTest.
"$real_cmake" -U CMAKE_DISABLE_FIND_PACKAGE_GTest -S "$top" -B "$top/build" >/dev/null
run test test
[ "$(cat "$tmp/test.status")" = 0 ] || fail "scripts/test after scripts/demo: $(said test)"
grep -q '100% tests passed.* out of 5$' "$tmp/test.out" || fail "scripts/test did not run the 5 tests: $(said test)"
for reason in "Cases.Skip: needs root: a GoogleTest case's reason" "shell.skip: needs root: a shell test reason"; do
	grep -qxF "test: skipped $reason" "$tmp/test.err" || fail "scripts/test did not show the skip $reason: $(said test)"
done
[ -z "$(ls -A "$tmp/tmp")" ] || fail "scripts/test left files in TMPDIR: $(ls -A "$tmp/tmp")"

run failing test FAIL_CASE=1
[ "$(cat "$tmp/failing.status")" != 0 ] || fail "scripts/test with a failing case ended with 0"
grep -qx 'the failing case says why' "$tmp/failing.out" || fail "scripts/test did not show the failing case's output: $(said failing)"

# A build directory and CMake arguments of the caller's, as CI's passes
# give them.
env TMPDIR="$tmp/tmp" STUB_MISSING= FAIL_CASE= "$top/scripts/test" "$tmp/other" -DEXTRA_CASE=ON \
	>"$tmp/other.out" 2>"$tmp/other.err" </dev/null
echo $? >"$tmp/other.status"
[ "$(cat "$tmp/other.status")" = 0 ] && grep -q '100% tests passed.* out of 6$' "$tmp/other.out" &&
	[ -f "$tmp/other/CMakeCache.txt" ] || fail "scripts/test DIR -DEXTRA_CASE=ON did not build and test there: $(said other)"

for script in demo test; do
	run "missing-$script" "$script" STUB_MISSING="dbus-daemon; run as root: scripts/install-deps $script"
	expected="$script: installing what the $script needs (scripts/install-deps $script)
install-deps: missing dbus-daemon; run as root: scripts/install-deps $script"
	[ "$script" = demo ] || expected=${expected/what the test needs/what the suite needs}
	[ "$(cat "$tmp/missing-$script.status")" = 1 ] && [ "$(cat "$tmp/missing-$script.err")" = "$expected" ] &&
		[ ! -s "$tmp/missing-$script.out" ] ||
		fail "scripts/$script with packages missing: $(said "missing-$script")"$'\n'"expected on stderr:"$'\n'"$expected"
done
finish first-steps "scripts/demo then scripts/test ran the suite, showed its skips and failures, and named what was missing"
