#!/usr/bin/env bash
# Runs every fuzz target for a bounded time, all at once, over its seed corpus; fails when one
# of them finds a crash or a broken property. New inputs go to a scratch corpus, so the
# committed seeds stay as they are.
#   tests/fuzz/run.sh <build dir of the fuzz preset> [seconds per target]
set -uo pipefail
build=${1:?build directory}
seconds=${2:-20}
seeds="$(cd "$(dirname "$0")" && pwd)/corpus"
work="$build/fuzz-run"
rm -rf "$work"
mkdir -p "$work"

targets=(fuzz_utf8 fuzz_quote fuzz_path fuzz_shim_note)
pids=()
for t in "${targets[@]}"; do
    mkdir -p "$work/$t"
    corpora=("$seeds/$t")
    # Seeds the build made (fuzz_shim_note's ELF images).
    [ -d "$build/tests/fuzz/seeds/$t" ] && corpora+=("$build/tests/fuzz/seeds/$t")
    "$build/tests/fuzz/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$work/$t/" -print_final_stats=1 \
        "$work/$t" "${corpora[@]}" >"$work/$t.log" 2>&1 &
    pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
    t=${targets[$i]}
    if wait "${pids[$i]}"; then
        echo "$t: $(grep -m1 -E '^Done [0-9]+ runs' "$work/$t.log")"
    else
        failed=1
        echo "$t: FAILED (log $work/$t.log)"
        tail -n 40 "$work/$t.log"
        ls "$work/$t"/crash-* "$work/$t"/timeout-* "$work/$t"/oom-* 2>/dev/null
    fi
done
exit $failed
