#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright 2026 The bdquery developers
#
# scripts/ci, its make rules and scripts/ci-pass on small fake passes, in
# a copy of the tree whose scripts/ci.mk declares them: a name that is no
# pass is refused before anything is installed; every pass runs, also
# after one has failed, but not one whose needs failed; a pass fails on
# its exit status, on a failed test in its JUnit results even with status
# 0, and on a skipped or disabled test unless it runs as a plain user; the
# counts are ctest's own JUnit results summed; passes run side by side,
# each report in one piece; the closing table, the run's time and the
# verdict; no temporary directory outlives a run, also one stopped by a
# signal. And the real scripts/ci.mk: make can run every pass it declares.
#
#   ci_runner_test.sh SOURCE_DIR CTEST
set -uo pipefail
here=$(dirname "${BASH_SOURCE[0]}")
source "$here/lib.sh"
# The makes it runs are its own, also inside a package build's make.
unset MAKEFLAGS MFLAGS MAKELEVEL
src=${1:?usage: ci_runner_test.sh SOURCE_DIR CTEST}
ctest=${2:?usage: ci_runner_test.sh SOURCE_DIR CTEST}
tmp=$(temp_dir ci-runner-test)
trap 'rm -rf "$tmp"' EXIT

# The fake passes' commands, on PATH. tests NAME:KIND...: one ctest run of
# a test per word, KIND ok, fail, skip (for want of root) or disabled, its
# JUnit results in BDQUERY_JUNIT_DIR; ctest's status.
mkdir "$tmp/bin"
cat >"$tmp/bin/tests" <<'EOF'
#!/usr/bin/env bash
# A run whose directories are not set writes nowhere.
dir=$(mktemp -d "${CASE_DIR:?}/ctest.XXXXXX")
: "${BDQUERY_JUNIT_DIR:?}"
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
exec "$CTEST" --test-dir "$dir" --output-junit "$BDQUERY_JUNIT_DIR/${dir##*/}.xml"
EOF
# stops: a command fails, the next one must not run.
printf '#!/bin/sh\nset -e\nfalse\necho "after a failed command"\n' >"$tmp/bin/stops"
# to_the_log: output that goes to the pass's log only.
printf '#!/bin/sh\necho "a line for the log"\necho "and one from stderr" >&2\n' >"$tmp/bin/to_the_log"
# meet MINE THEIRS: says MINE in CASE_DIR, then waits up to 20 s for
# THEIRS; fails when it does not come. Prints five lines of its own.
cat >"$tmp/bin/meet" <<'EOF'
#!/bin/sh
touch "$CASE_DIR/$1"
tries=0
until [ -e "$CASE_DIR/$2" ]; do
	tries=$((tries + 1))
	[ $tries -le 200 ] || { echo "no $2"; exit 1; }
	sleep 0.1
done
for i in 1 2 3 4 5; do echo "$1 line $i"; done
exit 1
EOF
# The clock: date +%s reads it; advance SECONDS moves it on.
printf '#!/bin/sh\n[ "$*" = +%%s ] && exec cat "$CLOCK"\nexec /bin/date "$@"\n' >"$tmp/bin/date"
printf '#!/bin/sh\necho $(($(cat "$CLOCK") + $1)) >"$CLOCK.new" && mv "$CLOCK.new" "$CLOCK"\n' >"$tmp/bin/advance"
chmod +x "$tmp/bin"/*

# tree CASE DECLARATIONS: in $tmp/CASE, a copy of the runner in top whose
# scripts/ci.mk holds DECLARATIONS, an empty TMPDIR tmp and the clock at
# 1000 s. Its install-deps logs that it ran, takes 100 s of the clock and
# exits with INSTALL_STATUS.
tree()
{
	local dir=$tmp/$1
	mkdir -p "$dir/top/scripts" "$dir/top/tests" "$dir/tmp"
	cp "$src/scripts/ci" "$src/scripts/ci-pass" "$src/scripts/ci-rules.mk" "$dir/top/scripts/"
	cp "$src/tests/lib.sh" "$dir/top/tests/"
	printf '%s\ninclude scripts/ci-rules.mk\n' "$2" >"$dir/top/scripts/ci.mk"
	cat >"$dir/top/scripts/install-deps" <<'EOF'
#!/bin/sh
echo "install-deps $*" >>"$CASE_DIR/installed"
echo "installing"
advance 100
exit "${INSTALL_STATUS:-0}"
EOF
	chmod +x "$dir/top/scripts/install-deps"
	echo 1000 >"$dir/clock"
}

# in_tree CASE COMMAND...: COMMAND with the environment of CASE's runs.
in_tree()
{
	local dir=$tmp/$1
	shift
	CASE_DIR=$dir CTEST=$ctest CLOCK=$dir/clock TMPDIR=$dir/tmp PATH="$tmp/bin:$PATH" "$@"
}

# ci CASE STATUS DECLARATIONS [ARG...]: scripts/ci ARGS in CASE's tree with
# DECLARATIONS; its status must be STATUS. Its output is in $tmp/CASE/out
# and err, its logs in $tmp/CASE/top/build-ci.
ci()
{
	local case=$1 want=$2 dir=$tmp/$1 status
	tree "$case" "$3"
	shift 3
	in_tree "$case" "$dir/top/scripts/ci" "$@" >"$dir/out" 2>"$dir/err" </dev/null
	status=$?
	[ "$status" -eq "$want" ] ||
		fail "$case: status $status, expected $want; stdout:"$'\n'"$(cat "$dir/out")"$'\n'"stderr: $(cat "$dir/err")"
	[ -z "$(ls -A "$dir/tmp")" ] || fail "$case: left in TMPDIR: $(ls -A "$dir/tmp")"
}

# has CASE WHERE LINE...: WHERE (out, err, a log's path under top) of CASE
# holds each LINE whole; "!LINE": it does not.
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

# table CASE ROWS: the closing table's rows, times aside, are ROWS, each
# run of blanks as one.
table()
{
	local got want
	got=$(sed -n '/^== ci: summary$/,/^ci: /p' "$tmp/$1/out" | sed '1,2d;$d' | sed -E 's/ +[0-9]+s  / TIME  /' | tr -s ' ')
	want=$(tr -s ' ' <<<"$2")
	[ "$got" = "$want" ] || fail "$1: the closing table is"$'\n'"$got"$'\n'"expected:"$'\n'"$want"
}

# installed CASE TIMES: install-deps ran TIMES times.
installed()
{
	local got=0
	[ ! -e "$tmp/$1/installed" ] || got=$(grep -c '^install-deps' "$tmp/$1/installed")
	[ "$got" -eq "$2" ] || fail "$1: install-deps ran $got times, expected $2"
}

two='passes := one two
one.user = root
one.checks = the first pass
one.run = tests a:ok b:ok
two.needs = one
two.user = plain
two.checks = the second, as a plain user
two.run = tests c:ok d:skip
patterns := thing-%
thing-%.checks = a product named by its pattern
thing-%.run = tests $*:ok'

# A name must be a pass's whole name, or match a pattern, and is refused
# before anything is installed or run.
for name in on ne o.e "one other" thing; do
	case=name-${name// /_}
	ci "$case" 2 "$two" "$name"
	has "$case" err "ci: no pass $name (scripts/ci --list names them)"
	installed "$case" 0
	[ ! -s "$tmp/$case/out" ] || fail "$case: printed $(cat "$tmp/$case/out")"
done

ci list 0 "$two" --list
[ "$(cat "$tmp/list/out")" = 'one            root   the first pass
two            plain  the second, as a plain user
thing-*        root   a product named by its pattern' ] || fail "list: printed [$(cat "$tmp/list/out")]"
installed list 0

# Every pass passes: counted, summed, status 0. A plain-user pass may skip;
# a pass without JUnit results has no counts; its output goes to its log
# only. A pass named runs after what it needs; a pattern's product, with
# its part of the name.
ci pass 0 "$two
passes += logged runs made uses clean
logged.user = root
logged.run = to_the_log
runs.needs = thing-x
runs.user = root
runs.run = tests e:ok f:ok
made.user = root
made.run = sh -c 'test -d \"\$(products)\" && touch \"\$(products)/made\"'
uses.needs = made
uses.user = root
uses.run = sh -c 'test -d \"\$(products)\" && test -f \"\$(products)/made\"'
clean.user = root
clean.run = sh -c '[ -z \"\$\$MAKEFLAGS\$\$MAKELEVEL\" ]'" two logged runs uses clean
installed pass 1
verdict pass one 'passed, 2 passed, 0 failed, 0 skipped'
verdict pass two 'passed, 1 passed, 0 failed, 1 skipped'
verdict pass logged 'passed, - passed, - failed, - skipped'
verdict pass thing-x 'passed, 1 passed, 0 failed, 0 skipped'
verdict pass runs 'passed, 2 passed, 0 failed, 0 skipped'
# A product in the run's products directory serves the passes after it; a
# command gets nothing of the make that runs it.
verdict pass uses 'passed, - passed, - failed, - skipped'
verdict pass clean 'passed, - passed, - failed, - skipped'
has pass out '== ci: one pass' '== ci: two pass' '== ci: logged pass' '== ci: runs pass' \
	'!a line for the log' '!and one from stderr'
has pass top/build-ci/logged.log 'a line for the log' 'and one from stderr'
table pass 'one                  2       0        0 TIME  passed
two                  1       0        1 TIME  passed
logged               -       -        - TIME  passed
thing-x              1       0        0 TIME  passed
runs                 2       0        0 TIME  passed
made                 -       -        - TIME  passed
uses                 -       -        - TIME  passed
clean                -       -        - TIME  passed'
last pass 'PASSED: 6 passed, 0 failed, 1 skipped'
[ ! -s "$tmp/pass/err" ] || fail "pass: wrote on stderr: $(cat "$tmp/pass/err")"

# A pass fails on its status, also where a command inside it failed and
# the last did not; on a failed test with status 0, listing the first ten
# with their output; every other pass runs after one has failed, but not
# one that needs it, whatever an earlier run left in build-ci.
mkdir -p "$tmp/fail/top/build-ci"
printf 'needs-failed\t1\t0\t0\t1\tpassed\n' >"$tmp/fail/top/build-ci/needs-failed.row"
ci fail 1 'passes := stopped quiet status after needs-failed
stopped.user = root
stopped.run = stops
quiet.user = root
quiet.run = sh -c "tests a:ok f1:fail f2:fail f3:fail f4:fail f5:fail f6:fail f7:fail f8:fail f9:fail f10:fail f11:fail; true"
status.user = root
status.run = tests b:ok g:fail
after.user = root
after.run = tests c:ok
needs-failed.needs = status
needs-failed.user = root
needs-failed.run = tests h:ok'
verdict fail stopped 'FAILED, - passed, - failed, - skipped'
verdict fail quiet 'FAILED, 1 passed, 11 failed, 0 skipped'
verdict fail status 'FAILED, 1 passed, 1 failed, 0 skipped'
verdict fail after 'passed, 1 passed, 0 failed, 0 skipped'
has fail top/build-ci/stopped.log '!after a failed command'
has fail out "ci: stopped: FAILED (exit status 1); its whole log: $tmp/fail/top/build-ci/stopped.log" \
	"ci: quiet: FAILED (exit status 0); its whole log: $tmp/fail/top/build-ci/quiet.log" \
	'ci: quiet: the failed tests and their output (the first ten):' f1 '    output of f1: <&>' f10 \
	'!f11' "ci: and 1 more failed tests, in $tmp/fail/top/build-ci/quiet.log" \
	'!a' '!    output of a' "ci: status: its log: $tmp/fail/top/build-ci/status.log" '!== ci: needs-failed pass'
table fail 'stopped              -       -        - TIME  FAILED
quiet                1      11        0 TIME  FAILED
status               1       1        0 TIME  FAILED
after                1       0        0 TIME  passed
needs-failed         -       -        -       -  FAILED (not run: what it needs failed)'
last fail 'FAILED: 3 passed, 12 failed, 0 skipped; failed passes: stopped quiet status needs-failed'

# As root nothing may skip: one skipped test, or a disabled one, fails the
# pass, which lists them with their output.
ci skip 1 'passes := skipped disabled plain
skipped.user = root
skipped.run = tests a:ok s:skip
disabled.user = root
disabled.run = tests b:ok d:disabled
plain.user = plain
plain.run = tests c:skip e:disabled'
verdict skip skipped 'FAILED (skipped tests), 1 passed, 0 failed, 1 skipped'
verdict skip disabled 'FAILED (skipped tests), 1 passed, 0 failed, 1 skipped'
verdict skip plain 'passed, 0 passed, 0 failed, 2 skipped'
has skip out "ci: skipped: 1 tests skipped or disabled in a pass as root; its whole log: $tmp/skip/top/build-ci/skipped.log" \
	s '    s: needs root' d '!a' '!b'
last skip 'FAILED: 2 passed, 0 failed, 4 skipped; failed passes: skipped disabled'

# Passes run side by side, each of two waiting for the other to have
# started; each report, five lines of its log among them, comes in one
# piece.
ci side-by-side 1 'passes := one two
one.user = root
one.run = meet one two
two.user = root
two.run = meet two one'
started=$(grep -n '^== ci: \(one\|two\) pass$' "$tmp/side-by-side/out" | tail -n 1 | cut -d : -f 1)
reported=$(grep -n '^ci: \(one\|two\): ' "$tmp/side-by-side/out" | head -n 1 | cut -d : -f 1)
[ -n "$started" ] && [ -n "$reported" ] && [ "$started" -lt "$reported" ] ||
	fail "side-by-side: a pass's start line did not come before the first report:"$'\n'"$(cat "$tmp/side-by-side/out")"
for p in one two; do
	verdict side-by-side $p 'FAILED, - passed, - failed, - skipped'
	report=$(sed '/^== ci: summary$/q' "$tmp/side-by-side/out" | grep -n "^ci: $p: \|^$p line " | cut -d : -f 1)
	[ "$(($(tail -n 1 <<<"$report") - $(head -n 1 <<<"$report")))" -eq "$(($(wc -l <<<"$report") - 1))" ] ||
		fail "side-by-side: pass $p's report is not in one piece:"$'\n'"$(cat "$tmp/side-by-side/out")"
done

# The whole run's time, from before the packages were installed (100 s)
# to the end, stands before the verdict.
ci clock 0 'passes := long
long.user = root
long.run = advance 3725'
[ "$(tail -n 2 "$tmp/clock/out")" = $'ci: the whole run took 63 min 45 s\nPASSED: 0 passed, 0 failed, 0 skipped' ] ||
	fail "clock: scripts/ci ended with:"$'\n'"$(tail -n 4 "$tmp/clock/out")"
grep -Eq '^long +- +- +- +3725s +passed$' "$tmp/clock/out" || fail "clock: no row of the pass with its 3725 s:"$'\n'"$(cat "$tmp/clock/out")"

# Packages that cannot be installed end the run before any pass.
INSTALL_STATUS=1 ci install 1 "$two"
has install out "ci: scripts/install-deps failed; its whole log: $tmp/install/top/build-ci/install-deps.log" \
	'!== ci: one pass'

# The run's products directory is there for its passes, and gone after a
# run stopped by a signal to its process group, as a CI's timeout stops it.
dir=$tmp/stopped
tree stopped "passes := wait
wait.user = root
wait.run = sh -c 'test -d \"\$(products)\" && touch $dir/started && sleep 60'"
# exec: the background process is setsid, whose group gets the signal.
in_tree stopped exec setsid "$dir/top/scripts/ci" >"$dir/out" 2>&1 </dev/null &
run=$!
ended() { ! kill -0 "$run" 2>/dev/null; }
if wait_for 200 test -e "$dir/started"; then
	kill -TERM -- "-$run"
	wait_for 100 ended || fail "stopped: scripts/ci still runs 10 s after SIGTERM"
	[ -z "$(ls -A "$dir/tmp")" ] || fail "stopped: left in TMPDIR: $(ls -A "$dir/tmp")"
else
	fail "stopped: the pass did not start in 20 s:"$'\n'"$(cat "$dir/out")"
fi
kill -KILL -- "-$run" 2>/dev/null
wait "$run" 2>/dev/null

# The real declarations: make finds a rule for every pass and every need,
# and would run each pass once.
if ! dry=$(make --no-print-directory -n -C "$src" -f scripts/ci.mk logs=/logs products=/products 2>&1); then
	fail "scripts/ci.mk: make cannot run its passes: $dry"
fi
listed=$(make --no-print-directory -C "$src" -f scripts/ci.mk list | cut -d ' ' -f 1 | grep -v '\*' | sort)
ran=$(sed -n 's|^scripts/ci-pass /logs \([^ ]*\) .*|\1|p' <<<"$dry" | grep -v '^tarball-' | sort)
[ "$ran" = "$listed" ] || fail "scripts/ci.mk: make would run [$(paste -sd ' ' <<<"$ran")], it lists [$(paste -sd ' ' <<<"$listed")]"

finish ci_runner "scripts/ci's verdicts, counts, table and exit status on fake passes as promised"
