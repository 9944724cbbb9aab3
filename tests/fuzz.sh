#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright 2026 The bdquery developers
# The fuzz pass: builds the fixture parser's fuzz target with Clang
# (-DFUZZ=ON, in BUILD_DIR) and fuzzes it for FUZZ_SECONDS (60) on two
# workers, starting from its inputs (sim/CMakeLists.txt lists them). Fails
# on any crash, leak, timeout, running out of memory or broken property;
# the input that did it stays in OUT_DIR/findings, the corpus grown in
# OUT_DIR/corpus, each worker's log in OUT_DIR/fuzz-N.log. Ends with each
# worker's runs, runs per second and edges covered.
#
#   tests/fuzz.sh BUILD_DIR OUT_DIR
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:?usage: fuzz.sh BUILD_DIR OUT_DIR}
out=${2:?usage: fuzz.sh BUILD_DIR OUT_DIR}
seconds=${FUZZ_SECONDS:-60}
workers=2

CC=clang CXX=clang++ "$top/scripts/build" "$build" -DFUZZ=ON -DBUILD_TESTING=OFF
mkdir -p "$out"
# The workers start in OUT_DIR.
build=$(cd "$build" && pwd)
out=$(cd "$out" && pwd)
rm -rf "$out/corpus" "$out/findings" "$out"/fuzz-*.log
mkdir "$out/corpus" "$out/findings"
while IFS= read -r input; do
	cp "$input" "$out/corpus/"
done <"$build/sim/fuzz-inputs"

# Each worker writes fuzz-N.log into the directory it starts in. A run of
# the target over 10 s counts as a timeout; libFuzzer's leak check is on.
# Inputs are cut to 64 KiB, which keeps the runs fast: the plain build
# replays the longer reproducers whole.
status=0
(cd "$out" && env -u LD_PRELOAD LC_ALL=C ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	timeout --kill-after=30 $((seconds + 120)) "$build/sim/fixture_fuzz" \
	-jobs=$workers -workers=$workers -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
	-print_final_stats=1 -artifact_prefix="$out/findings/" "$out/corpus") || status=$?

# The workers' figures: the final stats and the last coverage line.
runs=0
shopt -s nullglob
for log in "$out"/fuzz-*.log; do
	executed=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
	per_second=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
	edges=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | cut -d ' ' -f 2 || true)
	echo "fuzz: $(basename "$log"): ${executed:-?} runs, ${per_second:-?} per second, ${edges:-?} edges covered"
	runs=$((runs + ${executed:-0}))
done
echo "fuzz: $runs runs in all, $(ls "$out/corpus" | wc -l) inputs in the corpus"

findings=$(ls "$out/findings")
if [ -n "$findings" ] || [ "$status" -ne 0 ]; then
	echo "fuzz: FAILED (status $status); what the workers reported:" >&2
	grep -h -B2 -A30 -E '^==[0-9]+==|^fixture_fuzz: |^SUMMARY' "$out"/fuzz-*.log | head -n 150 >&2 || true
	for f in $findings; do
		echo "fuzz: the input that did it: $out/findings/$f" >&2
	done
	exit 1
fi
echo "fuzz: nothing found"
