#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright 2026 The bdquery developers
#
# scripts/ci's runner on small fake passes (BDQUERY_CI_TEST_SETUP): a name
# that is no pass is refused before anything is installed; every pass
# runs, also after one has failed; a pass fails on its exit status, on a
# failed test in its JUnit results even with status 0, and on a skipped
# or disabled test unless it runs as a plain user; the counts are ctest's
# own JUnit results summed; the exit status and the last line give the
# verdict; lanes of passes run side by side and print without losing a
# line, and the closing table keeps the passes' order; the cross pass's
# first build does not wait for the plain pass, the others use its build
# once it is tested. Also: the valgrind
# pass's groups are as many as the kinds of cases doc/ci.md names for it,
# and each selects tests of this build.
#
#   ci_runner_test.sh SOURCE_DIR CTEST BUILD_DIR
set -uo pipefail
here=$(dirname "${BASH_SOURCE[0]}")
source "$here/lib.sh"
src=${1:?usage: ci_runner_test.sh SOURCE_DIR CTEST BUILD_DIR}
ctest=${2:?usage: ci_runner_test.sh SOURCE_DIR CTEST BUILD_DIR}
build=${3:?usage: ci_runner_test.sh SOURCE_DIR CTEST BUILD_DIR}
tmp=$(temp_dir ci-runner-test)
trap 'rm -rf "$tmp"' EXIT

# valgrind, which the runner checks after installing, runs unless
# VALGRIND_BROKEN is set; install-deps logs that it ran and exits with
# INSTALL_STATUS.
mkdir "$tmp/bin"
cat >"$tmp/bin/valgrind" <<'EOF'
#!/bin/sh
[ -z "${VALGRIND_BROKEN:-}" ]
EOF
cat >"$tmp/bin/install-deps" <<'EOF'
#!/bin/sh
echo "install-deps $*" >>"$CASE_DIR/installed"
echo "installing"
exit "${INSTALL_STATUS:-0}"
EOF
chmod +x "$tmp/bin/valgrind" "$tmp/bin/install-deps"

# The fake passes' commands, sourced by the setup file.
cat >"$tmp/fakes.sh" <<'EOF'
# tests NAME:KIND...: one ctest run of a test per word, KIND ok, fail, skip
# (for want of root) or disabled, its JUnit results in BDQUERY_JUNIT_DIR;
# ctest's status.
tests()
{
	local dir word name
	dir=$(mktemp -d "$CASE_DIR/ctest.XXXXXX")
	for word; do
		name=${word%%:*}
		case ${word#*:} in
		ok) echo "add_test($name sh -c \"echo output of $name\")" ;;
		fail) echo "add_test($name sh -c \"echo 'output of $name: <&>'; exit 1\")" ;;
		skip) echo "add_test($name sh -c \"echo '$name: needs root'; exit 77\")"
			echo "set_tests_properties($name PROPERTIES SKIP_RETURN_CODE 77)" ;;
		disabled) echo "add_test($name sh -c \"exit 0\")"
			echo "set_tests_properties($name PROPERTIES DISABLED TRUE)" ;;
		esac
	done >"$dir/CTestTestfile.cmake"
	"$CTEST" --test-dir "$dir" --output-junit "$BDQUERY_JUNIT_DIR/${dir##*/}.xml"
}
# tests_status_0 NAME:KIND...: the same, with status 0 whatever the tests.
tests_status_0() { tests "$@" || true; }
# two_runs: two ctest runs in one pass, three tests passed.
two_runs() { tests a:ok; tests b:ok c:ok; }
# stops: a command fails, the next one must not run.
stops() { false; echo "after a failed command"; }
# print_valgrind_groups: the runner's valgrind groups into CASE_DIR/groups.
print_valgrind_groups() { printf '%s\n' "${valgrind_groups[@]}" >"$CASE_DIR/groups"; }
# cross_order: the plain pass's and the cross pass's steps (plain_suite,
# cross_builds) into CASE_DIR/calls, with the builds and flock stubbed:
# each flock as its lock and command, each debian-build as its arguments.
cross_order()
{
	local top=$CASE_DIR/top
	flock() { echo "flock ${1#"$logs"/} ${2#"$top"/}" >>"$CASE_DIR/calls"; }
	mkdir -p "$top/scripts"
	printf '#!/bin/sh\necho "debian-build $*" >>"$CASE_DIR/calls"\n' >"$top/scripts/debian-build"
	chmod +x "$top/scripts/debian-build"
	plain_suite
	cross_builds
	sed -i "s|$top/|TOP/|g" "$CASE_DIR/calls"
}
# to_the_log: output that goes to the pass's log only.
to_the_log() { echo "a line for the log"; echo "and one from stderr" >&2; }
# meet MINE THEIRS: says MINE in CASE_DIR, then waits up to 20 s for
# THEIRS; fails when it does not come.
meet()
{
	local tries=0
	touch "$CASE_DIR/$1"
	until [ -e "$CASE_DIR/$2" ]; do
		tries=$((tries + 1))
		[ $tries -le 200 ] || { echo "no $2"; return 1; }
		sleep 0.1
	done
}
EOF

# ci CASE STATUS PASSES [ARG...]: scripts/ci ARGS with the pass lines
# PASSES; its status must be STATUS. Its output is in $tmp/CASE/out and
# err, its logs in $tmp/CASE/build-ci.
ci()
{
	local case=$1 want=$2 lines=$3 dir=$tmp/$1 status
	shift 3
	mkdir "$dir"
	cat >"$dir/setup" <<EOF
logs=$dir/build-ci
install_deps=$tmp/bin/install-deps
source $tmp/fakes.sh
passes()
{
$lines
}
EOF
	CASE_DIR=$dir CTEST=$ctest PATH="$tmp/bin:$PATH" BDQUERY_CI_TEST_SETUP=$dir/setup \
		"$src/scripts/ci" "$@" >"$dir/out" 2>"$dir/err" </dev/null
	status=$?
	[ "$status" -eq "$want" ] ||
		fail "$case: status $status, expected $want; stdout:"$'\n'"$(cat "$dir/out")"$'\n'"stderr: $(cat "$dir/err")"
}

# has CASE WHERE LINE...: WHERE (out, err, a log's name) of CASE holds each
# LINE whole; "!LINE": it does not.
has()
{
	local case=$1 file=$tmp/$1/$2 line
	shift 2
	for line; do
		if [[ $line == !* ]]; then
			! grep -qxF -- "${line#!}" "$file" || fail "$case: ${file#"$tmp"/} holds [${line#!}]"
		else
			grep -qxF -- "$line" "$file" || fail "$case: ${file#"$tmp"/} lacks [$line]:"$'\n'"$(cat "$file")"
		fi
	done
}

# last CASE LINE: the last line of CASE's standard output.
last()
{
	local got
	got=$(tail -n 1 "$tmp/$1/out")
	[ "$got" = "$2" ] || fail "$1: the last line is [$got], expected [$2]"
}

# verdict CASE PASS TEXT: PASS's line of verdict and counts, its time aside.
verdict()
{
	local got
	got=$(grep "^ci: $2: .* in [0-9]* s\$" "$tmp/$1/out" | sed 's/ in [0-9]* s$//')
	[ "$got" = "ci: $2: $3" ] || fail "$1: pass $2's verdict is [$got], expected [ci: $2: $3]"
}

# installed CASE TIMES: install-deps ran TIMES times (without arguments).
installed()
{
	local got=0
	[ ! -e "$tmp/$1/installed" ] || got=$(grep -cx 'install-deps ' "$tmp/$1/installed")
	[ "$got" -eq "$2" ] || fail "$1: install-deps ran $got times, expected $2"
}

two='pass one tests a:ok b:ok
pass --skips-expected two tests c:ok d:skip'

# A name must be a pass's whole name, and is refused before anything is
# installed or run.
for name in plai lain pla.n "plain other"; do
	case=name-${name// /_}
	ci "$case" 2 "pass plain true
pass other true" "$name"
	has "$case" err "ci: no pass $name (passes: plain other)"
	installed "$case" 0
	[ ! -s "$tmp/$case/out" ] || fail "$case: printed $(cat "$tmp/$case/out")"
done
ci name-later 2 "$two" one tw
installed name-later 0

ci list 0 "$two" --list
[ "$(cat "$tmp/list/out")" = $'one\ntwo plain-user' ] || fail "list: printed [$(cat "$tmp/list/out")]"
installed list 0

# Every pass passes: counted, summed, status 0. A plain-user pass may skip;
# a pass without JUnit results has no counts.
ci pass 0 "$two
pass logged to_the_log
pass runs two_runs"
installed pass 1
verdict pass one 'passed, 2 passed, 0 failed, 0 skipped'
verdict pass two 'passed, 1 passed, 0 failed, 1 skipped'
verdict pass logged 'passed, - passed, - failed, - skipped'
verdict pass runs 'passed, 3 passed, 0 failed, 0 skipped'
last pass 'PASSED: 6 passed, 0 failed, 1 skipped'
has pass out '== ci: one pass' '== ci: two pass' '== ci: logged pass' '== ci: runs pass' \
	'!a line for the log' '!and one from stderr'
has pass build-ci/logged.log 'a line for the log' 'and one from stderr'
[ ! -s "$tmp/pass/err" ] || fail "pass: wrote on stderr: $(cat "$tmp/pass/err")"

# Passes that end at once, each stopping its progress ticker just after
# it started: nothing on standard error.
ci quick 0 "$(for i in $(seq 60); do echo "pass quick$i true"; done)"
[ ! -s "$tmp/quick/err" ] || fail "quick: wrote on stderr: $(sort -u "$tmp/quick/err")"

# Only the passes named, in the passes' order.
ci only 0 "$two" two
has only out '!== ci: one pass' '== ci: two pass'
last only 'PASSED: 1 passed, 0 failed, 1 skipped'
ci selected 0 "$two
pass three tests e:ok" three one
installed selected 1
has selected out '== ci: one pass' '!== ci: two pass' '== ci: three pass'
last selected 'PASSED: 3 passed, 0 failed, 0 skipped'
[ "$(grep '^== ci: .* pass$' "$tmp/selected/out" | paste -sd ' ')" = '== ci: one pass == ci: three pass' ] ||
	fail "selected: not in the passes' order: $(grep '^== ci: ' "$tmp/selected/out")"

# A pass fails on its status, also where a command inside it failed and
# the last did not; on a failed test with status 0, listing the first ten
# with their output; every pass runs after one has failed.
fails='pass stopped stops
pass quiet tests_status_0 a:ok f1:fail f2:fail f3:fail f4:fail f5:fail f6:fail f7:fail f8:fail f9:fail f10:fail f11:fail
pass status tests b:ok g:fail
pass after tests c:ok'
ci fail 1 "$fails"
verdict fail stopped 'FAILED, - passed, - failed, - skipped'
verdict fail quiet 'FAILED, 1 passed, 11 failed, 0 skipped'
verdict fail status 'FAILED, 1 passed, 1 failed, 0 skipped'
verdict fail after 'passed, 1 passed, 0 failed, 0 skipped'
has fail build-ci/stopped.log '!after a failed command'
has fail out "ci: stopped: FAILED (exit status 1); its whole log: $tmp/fail/build-ci/stopped.log" \
	"ci: quiet: FAILED (exit status 0); its whole log: $tmp/fail/build-ci/quiet.log" \
	'ci: quiet: the failed tests and their output (the first ten):' f1 '    output of f1: <&>' f10 \
	'!f11' "ci: and 1 more failed tests, in $tmp/fail/build-ci/quiet.log" \
	'!a' '!    output of a' "ci: status: its log: $tmp/fail/build-ci/status.log"
last fail 'FAILED: 3 passed, 12 failed, 0 skipped; failed passes: stopped quiet status'

# As root nothing may skip: one skipped test, or a disabled one, fails the
# pass, which lists the skipped tests with their output.
ci skip 1 'pass skipped tests a:ok s:skip
pass disabled tests b:ok d:disabled
pass --skips-expected plain tests c:skip e:disabled'
verdict skip skipped 'FAILED (skipped tests), 1 passed, 0 failed, 1 skipped'
verdict skip disabled 'FAILED (skipped tests), 1 passed, 0 failed, 1 skipped'
verdict skip plain 'passed, 0 passed, 0 failed, 2 skipped'
has skip out "ci: skipped: 1 tests skipped in a pass that runs as root; its whole log: $tmp/skip/build-ci/skipped.log" \
	s '    s: needs root' d '!a' '!b'
# The closing table, the times aside.
got=$(sed -n '/^== ci: summary$/,$p' "$tmp/skip/out" | sed -E 's/ +[0-9]+s  / TIME  /' | sed -n 2,5p)
[ "$got" = "pass          passed  failed  skipped    time  verdict
skipped            1       0        1 TIME  FAILED (skipped tests)
disabled           1       0        1 TIME  FAILED (skipped tests)
plain              0       0        2 TIME  passed" ] || fail "skip: the closing table is"$'\n'"$got"
last skip 'FAILED: 2 passed, 0 failed, 4 skipped; failed passes: skipped disabled'

# Lanes run side by side: each of two passes waits for the other to have
# started. The table keeps the passes' order, whichever ends first. A lane
# that stops (here: a pass's directory already there) leaves its pass
# without a verdict, which fails the run.
lanes='pass first tests a:ok
lane_one() { pass one meet one two; pass last tests b:ok; }
lane_two() { pass two meet two one; }
side_by_side lane_one lane_two'
ci lanes 0 "$lanes"
verdict lanes one 'passed, - passed, - failed, - skipped'
verdict lanes two 'passed, - passed, - failed, - skipped'
got=$(sed -n '/^== ci: summary$/,$p' "$tmp/lanes/out" | sed -n '3,$p' | cut -d ' ' -f 1 | paste -sd ' ')
[ "$got" = "first one last two ci: PASSED:" ] || fail "lanes: the closing table's passes are [$got]"
ci list-lanes 0 "$lanes" --list
[ "$(paste -sd ' ' "$tmp/list-lanes/out")" = 'first one last two' ] ||
	fail "list-lanes: printed [$(cat "$tmp/list-lanes/out")]"
# Lanes that print at the same time lose no line: eight of 50 quick
# passes each, every pass's name and verdict line whole.
ci crowded 0 'lane() { for i in $(seq 50); do pass "$1$i" true; done; }
lane_a() { lane a; }
lane_b() { lane b; }
lane_c() { lane c; }
lane_d() { lane d; }
lane_e() { lane e; }
lane_f() { lane f; }
lane_g() { lane g; }
lane_h() { lane h; }
side_by_side lane_a lane_b lane_c lane_d lane_e lane_f lane_g lane_h'
names=$(printf '%s\n' {a,b,c,d,e,f,g,h}{1..50} | sort)
got=$(sed -n 's/^== ci: \([a-h][0-9]*\) pass$/\1/p' "$tmp/crowded/out" | sort)
[ "$got" = "$names" ] || fail "crowded: passes announced: $(diff <(echo "$names") <(echo "$got") | grep '^[<>]' | paste -sd ' ')"
got=$(sed -n 's/^ci: \([a-h][0-9]*\): passed, - passed, - failed, - skipped in [0-9]* s$/\1/p' "$tmp/crowded/out" | sort)
[ "$got" = "$names" ] || fail "crowded: verdicts: $(diff <(echo "$names") <(echo "$got") | grep '^[<>]' | paste -sd ' ')"
ci stopped-lane 1 'lane_one() { pass spoil mkdir "$logs/spoilt"; pass spoilt true; }
lane_two() { pass other true; }
side_by_side lane_one lane_two'
has stopped-lane out 'spoilt             -       -        -       -  FAILED (no verdict)'
last stopped-lane 'FAILED: 0 passed, 0 failed, 0 skipped; failed passes: spoilt'

# Packages that cannot be installed, or a valgrind that does not run, end
# the run before any pass.
INSTALL_STATUS=1 ci install 1 "$two"
has install out "ci: scripts/install-deps failed; its whole log: $tmp/install/build-ci/install-deps.log" \
	'installing' '!== ci: one pass'
VALGRIND_BROKEN=1 ci valgrind 1 "$two"
has valgrind err 'ci: valgrind does not run; the valgrind pass cannot be made'
has valgrind out '!== ci: one pass'

# The plain pass builds and tests under the lock of the plain build; the
# cross pass's first build needs no harness and does not wait for it; the
# others get the plain build, once the lock lets plain_build through.
ci cross-order 0 'pass cross-order cross_order'
want='flock plain-build.lock scripts/test
debian-build --host loong64 sid TOP/build-clean/cross/loong64
flock plain-build.lock scripts/build
debian-build --host s390x --static --harness TOP/build sid TOP/build-clean/cross/s390x
debian-build --host arm64 --nocheck --static --harness TOP/build sid TOP/build-clean/cross/arm64
debian-build --host armhf --nocheck --harness TOP/build sid TOP/build-clean/cross/armhf
debian-build --host ppc64el --nocheck --harness TOP/build sid TOP/build-clean/cross/ppc64el
debian-build --host riscv64 --nocheck --harness TOP/build sid TOP/build-clean/cross/riscv64'
got=$(cat "$tmp/cross-order/calls" 2>/dev/null)
[ "$got" = "$want" ] || fail "cross-order: the steps were:"$'\n'"$got"

# The valgrind pass's groups against doc/ci.md ("the checker, fault, ...
# cases"): one group for each kind of case it names, and each selects
# tests of this build.
ci groups 0 'pass groups print_valgrind_groups'
kinds=$(grep -o 'the checker, [a-z, -]* cases' "$src/doc/ci.md" | head -n 1 | sed 's/^the //; s/ cases$//; s/ and /, /' |
	tr ',' '\n' | sed '/^ *$/d')
groups=$(cat "$tmp/groups/groups" 2>/dev/null)
[ -n "$kinds" ] && [ "$(wc -l <<<"$kinds")" -eq "$(wc -l <<<"$groups")" ] ||
	fail "the valgrind pass has the groups [$(paste -sd ' ' <<<"$groups")]; doc/ci.md names the kinds [$(paste -sd ',' <<<"$kinds")]"
tests=$(ctest_names "$ctest" "$build")
[ -n "$tests" ] || fail "ctest lists no test in $build"
while read -r group; do
	grep -Eq -- "$group" <<<"$tests" || fail "the valgrind pass's group $group selects no test of $build"
done <<<"$groups"

finish ci_runner "scripts/ci's verdicts, counts and exit status on fake passes as promised"
