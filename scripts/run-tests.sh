#!/usr/bin/env bash
# Runs every test through ctest. Editor and hosting tests need an X display: without one, a
# private Xvfb server is started for the run and stopped afterwards.
set -euo pipefail

build_dir="${1:-build}"
shift || true

if [ -z "${DISPLAY:-}" ]; then
    command -v Xvfb >/dev/null 2>&1 || { echo "run-tests: Xvfb is missing; run 'make setup'" >&2; exit 1; }

    for n in $(seq 90 140); do
        [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { display=":$n"; break; }
    done

    Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    trap 'kill $xvfb_pid 2>/dev/null || true' EXIT

    for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
    export DISPLAY="$display"
fi

ctest --test-dir "$build_dir" --output-on-failure --timeout 600 -j 2 "$@"
