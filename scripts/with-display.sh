#!/usr/bin/env bash
# Runs a command with an X display: the current one if DISPLAY is set, otherwise a private Xvfb
# server started for the command and stopped afterwards.
#   with-display.sh COMMAND [ARGS...]
set -euo pipefail

if [ -n "${DISPLAY:-}" ]; then
    exec "$@"
fi

command -v Xvfb >/dev/null 2>&1 && command -v xprop >/dev/null 2>&1 \
    || { echo "with-display: Xvfb or xprop is missing; run 'make setup'" >&2; exit 1; }

for n in $(seq 90 140); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { display=":$n"; break; }
done

# -noreset: the server keeps its atoms when the last client leaves (see below).
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill $xvfb_pid 2>/dev/null || true' EXIT

for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
export DISPLAY="$display"

# Any window manager creates the ICCCM/EWMH atoms; a bare server has none, and JUCE's top-level
# windows (its own file browser, a host's plug-in window) then set properties named by atom 0,
# which Xlib answers by ending the process. Interning them makes the server look like a desktop.
for atom in WM_PROTOCOLS WM_TAKE_FOCUS WM_DELETE_WINDOW WM_STATE WM_CHANGE_STATE _NET_WM_PING \
            _NET_WM_WINDOW_TYPE _NET_WM_WINDOW_TYPE_NORMAL _NET_WM_STATE _NET_WM_STATE_HIDDEN; do
    xprop -root -f _QUELMIRA_ATOM 32a -set _QUELMIRA_ATOM "$atom"
done

"$@"
