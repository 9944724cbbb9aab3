#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright 2026 The bdquery developers
# bench/run, in a copy of the checkout, on this build's bdquery, floor and
# simulated daemon. What measures is stubbed on PATH with known figures:
# hyperfine's CSV exports, callgrind's count, GNU time's peak memory; the
# generic bus clients are stand-ins that ask through the floor, so that
# their packages need not be installed; cmake builds nothing. The table
# shows those figures, pooled over the rounds (the mean, its spread, the
# smallest minimum and the largest maximum, each client against bdquery);
# --save writes it to bench/results.md, which a run without --save leaves
# as it was; no run leaves anything in TMPDIR.
#
#   bench_run_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
usage='usage: bench_run_test.sh SOURCE_DIR BUILD_DIR'
src=$(cd "${1:?$usage}" && pwd)
build=$(cd "${2:?$usage}" && pwd)
tmp=$(temp_dir bench-run-test) && [ -d "$tmp" ] || { echo "FAIL: no temporary directory"; exit 1; }
trap 'rm -rf "$tmp"' EXIT

# The checkout: bench/run and the simulated daemon's runner and fixtures,
# and a results.md of its own.
mkdir -p "$tmp/top/bench"
ln -s "$src/bench/run" "$tmp/top/bench/run"
ln -s "$src/sim" "$tmp/top/sim"
echo "an earlier table" >"$tmp/top/bench/results.md"
# The two builds it takes, as links to this build's programs (whatever
# this build's options: bench/run refuses a sanitized or static one).
mkdir -p "$tmp/default/sample" "$tmp/default/sim" "$tmp/default/bench" "$tmp/static/sample"
echo 'CMAKE_BUILD_TYPE:STRING=RelWithDebInfo' >"$tmp/default/CMakeCache.txt"
echo 'BDQUERY_STATIC:BOOL=ON' >"$tmp/static/CMakeCache.txt"
ln -s "$build/sample/bdquery" "$tmp/default/sample/bdquery"
ln -s "$build/sim/hcid-sim" "$tmp/default/sim/hcid-sim"
ln -s "$build/bench/bench-floor" "$tmp/default/bench/bench-floor"
ln -s "$build/sample/bdquery" "$tmp/static/sample/bdquery"

# The stubs. hyperfine's k-th call writes, for each client, the mean of
# the table below, a spread of 0.3 ms, and a minimum and a maximum that
# alternate between calls: 0.5 ms and 0.1 ms below the mean, 1 ms and
# 2 ms above it.
stubs=$tmp/bin
mkdir "$stubs"
cat >"$stubs/hyperfine" <<'EOF'
#!/usr/bin/env bash
[ "$1" != --version ] || { echo "hyperfine 1.15.0"; exit 0; }
declare -A ms=([bdquery]=2 ["bdquery static"]=1 [floor]=1.5 [dbus-send]=2.5 [busctl]=3 [gdbus]=4)
calls=$(cat "$STUBS/hyperfine.calls" 2>/dev/null || echo 0)
echo $((calls + 1)) >"$STUBS/hyperfine.calls"
csv= names=()
while [ $# -gt 0 ]; do
	case $1 in
	-n) names+=("$2"); shift 2 ;;
	--export-csv) csv=$2; shift 2 ;;
	--style | --warmup | --runs | --output) shift 2 ;;
	*) shift ;;
	esac
done
[ -n "$csv" ] || exit 1
{
	echo command,mean,stddev,median,user,system,min,max
	for name in "${names[@]}"; do
		awk -v n="$name" -v m="${ms[$name]}" -v odd=$((calls % 2)) 'BEGIN {
			m /= 1000
			printf "%s,%.9f,%.9f,%.9f,0,0,%.9f,%.9f\n", n, m, 0.0003, m,
				m - (odd ? 0.0001 : 0.0005), m + (odd ? 0.002 : 0.001) }'
	done
} >"$csv"
EOF
cat >"$stubs/valgrind" <<'EOF'
#!/bin/sh
shift 2
"$@" >/dev/null || exit
echo "==1== Collected : 1234567" >&2
EOF
cat >"$stubs/time" <<'EOF'
#!/bin/sh
# time -f %M -o FILE COMMAND...
echo 3210 >"$4"
shift 4
exec "$@"
EOF
printf '#!/bin/sh\n[ "$1" = --build ]\n' >"$stubs/cmake"
# A generic client: the floor, given the object path, the method and the
# address that the client's own arguments hold.
cat >"$stubs/client" <<'EOF'
#!/usr/bin/env bash
path= method= addr=
for arg; do
	arg=${arg#string:}
	case $arg in
	/org/bluez/*) path=$arg ;;
	*Connections | *RemoteName) method=${arg##*.} ;;
	??:??:??:??:??:??) addr=$arg ;;
	esac
done
exec "$BENCH_FLOOR" "$path" "$method" $addr
EOF
chmod +x "$stubs"/*
for client in dbus-send busctl gdbus; do
	ln -s client "$stubs/$client"
done
export STUBS=$stubs BENCH_FLOOR=$build/bench/bench-floor PATH=$stubs:$PATH
unset BENCH_ON_BUS BENCH_FIXTURE

# bench NAME [--save]: runs bench/run with a TMPDIR of its own, its output
# in $tmp/NAME.out and .err; fails when the TMPDIR is not left empty.
bench()
{
	local name=$1 status
	shift
	mkdir "$tmp/$name.tmp"
	TMPDIR=$tmp/$name.tmp BENCH_RUNS=20 "$tmp/top/bench/run" "$@" "$tmp/default" "$tmp/static" \
		>"$tmp/$name.out" 2>"$tmp/$name.err" </dev/null
	status=$?
	[ -z "$(ls -A "$tmp/$name.tmp")" ] || fail "bench/run $*: left in TMPDIR: $(ls -A "$tmp/$name.tmp")"
	[ $status -eq 0 ] || { cat "$tmp/$name.err"; fail "bench/run $*: status $status"; return 1; }
}

if bench plain; then
	[ "$(cat "$tmp/top/bench/results.md")" = "an earlier table" ] ||
		fail "bench/run without --save changed bench/results.md"
	# Each workload's table has each client's row: mean ± spread, min, max
	# in ms, relative to bdquery, peak RSS, millions of instructions.
	for row in \
		'| bdquery | 2.00 ± 0.30 | 1.50 | 4.00 | 1.00 | 3210 | 1.23 |' \
		'| bdquery static | 1.00 ± 0.30 | 0.50 | 3.00 | 0.50 | 3210 | 1.23 |' \
		'| floor | 1.50 ± 0.30 | 1.00 | 3.50 | 0.75 | 3210 | 1.23 |' \
		'| dbus-send | 2.50 ± 0.30 | 2.00 | 4.50 | 1.25 | 3210 | 1.23 |' \
		'| busctl | 3.00 ± 0.30 | 2.50 | 5.00 | 1.50 | 3210 | 1.23 |' \
		'| gdbus | 4.00 ± 0.30 | 3.50 | 6.00 | 2.00 | 3210 | 1.23 |'; do
		n=$(grep -cxF -- "$row" "$tmp/plain.out")
		[ "$n" -eq 3 ] || fail "the row [$row] is in $n of the 3 tables"
	done
	[ "$(grep -c '^| ' "$tmp/plain.out")" -eq $((3 * 7)) ] ||
		fail "the tables have other rows:"$'\n'"$(grep '^| ' "$tmp/plain.out")"
fi
if bench save --save; then
	cmp -s "$tmp/save.out" "$tmp/top/bench/results.md" ||
		fail "bench/run --save did not write its table to bench/results.md"
fi

finish bench_run "the table shows the pooled figures; --save writes bench/results.md; TMPDIR is left empty"
