#!/usr/bin/env bash
# Runs each libFuzzer target for a bounded time from the seed corpus the tests write.
#   run-fuzzers.sh BUILD_DIR SECONDS
# The saved-state and the impulse-response decoder targets get SECONDS each; the end-to-end
# impulse-response target (file, processor, loader thread, blocks), which runs a few inputs a second,
# gets a third of it. A crash stops the run with the fuzzer's report; the input is kept under
# BUILD_DIR/fuzz-crashes/, to be added to tests/fuzz/regressions/.
set -euo pipefail

build_dir="$1"
seconds="$2"
here="$(cd "$(dirname "$0")" && pwd)"
suppressions="$here/../tests/sanitizers"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export LSAN_OPTIONS="suppressions=$suppressions/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$suppressions/ubsan.supp"

# The seeds: valid states and files, truncated and bit-flipped, and hand-built file layouts.
bash "$here/with-display.sh" "$build_dir/tests/QuelmiraTests" --gtest_filter='FuzzSeeds.*' >/dev/null

mkdir -p "$build_dir/fuzz-crashes"

for target in state:QuelmiraStateFuzzer:1 impulse-response:QuelmiraImpulseResponseDecoderFuzzer:1 \
              impulse-response:QuelmiraImpulseResponseFuzzer:3; do
    IFS=: read -r corpus name share <<< "$target"
    binary="$build_dir/tests/fuzz/$name"
    work="$build_dir/fuzz-work/$name"
    time=$(( seconds / share > 0 ? seconds / share : 1 ))
    mkdir -p "$work"

    echo "fuzz: $name for $time s" >&2
    log="$build_dir/fuzz-work/$name.log"

    if ! bash "$here/with-display.sh" "$binary" -max_total_time="$time" -print_final_stats=1 -timeout=30 -rss_limit_mb=4096 \
            -artifact_prefix="$build_dir/fuzz-crashes/$name-" "$work" "$build_dir/fuzz-corpus/$corpus" >"$log" 2>&1; then
        tail -60 "$log" >&2
        echo "fuzz: $name FAILED; the input is in $build_dir/fuzz-crashes/" >&2
        exit 1
    fi

    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo 0)
    echo "fuzz: $name: $runs executions in $time s ($(( runs / time )) per second), no crash; corpus now $(ls "$work" | wc -l) inputs" >&2
done
