#!/usr/bin/env bash
# Runs each libFuzzer target for a bounded time from the seed corpus the tests write.
#   run-fuzzers.sh BUILD_DIR SECONDS
# The saved-state and the impulse-response decoder targets get SECONDS each; the end-to-end
# impulse-response target (file, processor, loader thread, blocks), which runs a few inputs a second,
# gets a third of it. FUZZ_TARGETS (target names, space-separated) runs only those.
#
# A crash, and an input slower than its target's timeout, stop the run with the fuzzer's report; the
# input is kept under BUILD_DIR/fuzz-crashes/ (crash-*, timeout-*), to be added to
# tests/fuzz/regressions/. The state and decoder targets take well under a millisecond an input
# even under the sanitizers, so 2 s is a thousand times their normal cost and a finding, not a slow
# machine; the end-to-end target decodes each file and builds its convolution, so it gets 20 s.
# Inputs slower than a second (five for the end-to-end target) are reported and kept too
# (slow-unit-*), without failing the run.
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

# corpus:target:share of SECONDS:timeout:slow-unit report, in seconds
for target in state:QuelmiraStateFuzzer:1:2:1 impulse-response:QuelmiraImpulseResponseDecoderFuzzer:1:2:1 \
              impulse-response:QuelmiraImpulseResponseFuzzer:3:20:5; do
    IFS=: read -r corpus name share timeout slow <<< "$target"

    if [[ -n "${FUZZ_TARGETS:-}" && " $FUZZ_TARGETS " != *" $name "* ]]; then
        continue
    fi

    binary="$build_dir/tests/fuzz/$name"
    work="$build_dir/fuzz-work/$name"
    time=$(( seconds / share > 0 ? seconds / share : 1 ))
    mkdir -p "$work"

    echo "fuzz: $name for $time s" >&2
    log="$build_dir/fuzz-work/$name.log"
    slow_before=$(ls "$build_dir/fuzz-crashes" | grep -c "^$name-slow-unit-" || true)

    if ! bash "$here/with-display.sh" "$binary" -max_total_time="$time" -print_final_stats=1 -timeout="$timeout" \
            -report_slow_units="$slow" -rss_limit_mb=4096 -artifact_prefix="$build_dir/fuzz-crashes/$name-" \
            "$work" "$build_dir/fuzz-corpus/$corpus" >"$log" 2>&1; then
        tail -60 "$log" >&2
        echo "fuzz: $name FAILED (a crash, or an input slower than $timeout s); the input is in $build_dir/fuzz-crashes/" >&2
        exit 1
    fi

    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo 0)
    slow_after=$(ls "$build_dir/fuzz-crashes" | grep -c "^$name-slow-unit-" || true)
    echo "fuzz: $name: $runs executions in $time s ($(( runs / time )) per second), no crash, none over $timeout s;" \
         "corpus now $(ls "$work" | wc -l) inputs" >&2

    if (( slow_after > slow_before )); then
        echo "fuzz: $name: $(( slow_after - slow_before )) input(s) over $slow s kept as $build_dir/fuzz-crashes/$name-slow-unit-*" >&2
    fi
done
