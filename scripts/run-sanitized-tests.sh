#!/usr/bin/env bash
# Runs tests built with a sanitizer, failing on the first report.
#   run-sanitized-tests.sh address|thread BUILD_DIR
# address: every test (AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer).
# thread:  the tests that run the audio thread beside the message thread or the response loader (ThreadSanitizer).
set -euo pipefail

kind="$1"
build_dir="$2"
suppressions="$(cd "$(dirname "$0")/../tests/sanitizers" && pwd)"

export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$suppressions/ubsan.supp"

case "$kind" in
    address)
        export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1"
        export LSAN_OPTIONS="suppressions=$suppressions/lsan.supp:print_suppressions=0"
        exec bash "$(dirname "$0")/run-tests.sh" "$build_dir"
        ;;
    thread)
        export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$suppressions/tsan.supp"
        exec bash "$(dirname "$0")/run-tests.sh" "$build_dir" -R 'Realtime\.|ResponseLoading\.|Lv2Client\.'
        ;;
    *)
        echo "run-sanitized-tests: unknown kind '$kind' (address or thread)" >&2
        exit 2
        ;;
esac
