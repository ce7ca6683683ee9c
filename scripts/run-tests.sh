#!/usr/bin/env bash
# Runs every test through ctest, with an X display for the editor and hosting tests.
#   run-tests.sh BUILD_DIR [CTEST_ARGS...]
set -euo pipefail

build_dir="${1:-build}"
shift || true

exec bash "$(dirname "$0")/with-display.sh" \
    ctest --test-dir "$build_dir" --output-on-failure --timeout 600 -j 2 "$@"
