#!/usr/bin/env bash
# Round trip of the built VST3 bundle through Ardour 7, a third-party host with its own VST3
# code, run headless on Ardour's dummy audio backend:
#   scan the bundle with Ardour's scanner; then, once on a stereo track and once on a mono track,
#   make a 48 kHz session whose track holds a known signal, insert the plug-in, check that Ardour
#   runs it as one stereo instance (not one copy per channel), set wet 0.5, dry 0.5, pre-delay
#   100 ms through Ardour and export; save, close, reopen, read the parameters back and export
#   again.  With no impulse response loaded the plug-in is exactly
#   out[t] = dry*x[t] + wet*x[t - 4800], which both exports must match to float precision, in both
#   channels of the mix (a mono track's signal in each).
#
# Usage: run-ardour-test.sh BUNDLE.vst3 WORK_DIR
#   WORK_DIR holds everything the run makes (Ardour's settings and caches included, so the
#   user's own are neither read nor touched); what an earlier run left there is replaced.
#
# Ardour 7.3 crashes or stalls now and then, mostly while exporting or tearing a session down
# (with or without this plug-in), so each step runs under a timeout of ARDOUR_TEST_STEP_TIMEOUT
# seconds and is tried up to ARDOUR_TEST_ATTEMPTS times; an export that does not match is tried
# again as well.  A check that fails inside a step (wrong parameter values, plug-in missing) is
# final.
#
# Exits 0 on a pass; otherwise prints the reason on one line.  The last line is always
# "ardour: 1 passed, 0 failed" or "ardour: 0 passed, 1 failed".
set -uo pipefail

readonly HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
readonly ATTEMPTS="${ARDOUR_TEST_ATTEMPTS:-3}"
# A step takes 2-8 s, even on a busy machine; one still running after this has stalled.
readonly STEP_TIMEOUT="${ARDOUR_TEST_STEP_TIMEOUT:-40}"

readonly RATE=48000
readonly SESSION=roundtrip
readonly TRACK=Signal
# 0.5 / 0.5 are also the plug-in's defaults, so only the pre-delay tells a restored state from a
# fresh one; other values can be tried with these variables.
readonly WET="${ARDOUR_TEST_WET:-0.5}"
readonly DRY="${ARDOUR_TEST_DRY:-0.5}"
readonly PREDELAY_MS="${ARDOUR_TEST_PREDELAY_MS:-100}"
readonly PREDELAY_MAX_MS=200
readonly PLUGIN_NAME=QuelmiraConvolutionReverb
readonly PLUGIN_VENDOR="Velkor Quelmira"
readonly EXPORT_PRESET=4f0a9c62-8a51-4c1e-b7e3-9d7d1e2b6c10

readonly ARDOUR_LUA=ardour7-lua
readonly ARDOUR_LIB=/usr/lib/ardour7
readonly VST3_SCANNER="$ARDOUR_LIB/ardour-vst3-scanner"

fail()
{
    echo "ardour: FAIL: $*"
    echo "ardour: 0 passed, 1 failed"
    exit 1
}

[ $# -eq 2 ] || fail "usage: $0 BUNDLE.vst3 WORK_DIR"
awk -v w="$WET" -v d="$DRY" -v p="$PREDELAY_MS" -v m="$PREDELAY_MAX_MS" \
    'BEGIN { exit !(w >= 0 && w <= 1 && d >= 0 && d <= 1 && p >= 0 && p <= m) }' \
    || fail "wet and dry must lie in 0..1 and the pre-delay in 0..$PREDELAY_MAX_MS ms"

bundle="${1%/}"
work="$2"

[ -d "$bundle" ] || fail "no bundle at $bundle"
bundle="$(cd "$bundle" && pwd)"
module="$bundle/Contents/x86_64-linux/$(basename "$bundle" .vst3).so"
[ -f "$module" ] || fail "the bundle has no $module"

command -v "$ARDOUR_LUA" >/dev/null 2>&1 || fail "$ARDOUR_LUA not found (Debian package ardour; scripts/setup.sh installs it)"
[ -x "$VST3_SCANNER" ] || fail "$VST3_SCANNER not found (Debian package ardour)"
command -v timeout >/dev/null 2>&1 || fail "timeout (coreutils) not found"
if [ -x /usr/bin/python3 ]; then python=/usr/bin/python3
elif command -v python3 >/dev/null 2>&1; then python="$(command -v python3)"
else fail "python3 not found"
fi

mkdir -p "$work" || fail "cannot create $work"
work="$(cd "$work" && pwd)"
for d in home vst3 stereo mono two-mono-copies logs; do rm -rf "${work:?}/$d"; done
mkdir -p "$work/home/config/ardour7/export" "$work/home/cache" "$work/vst3" "$work/logs"

# Ardour's settings, plug-in cache and search path all live in the work directory.
export HOME="$work/home"
export XDG_CONFIG_HOME="$work/home/config"
export XDG_CACHE_HOME="$work/home/cache"
export XDG_DATA_HOME="$work/home/data"
export VST3_PATH="$work/vst3"
cp "$HERE/export/float-wav.format" "$HERE/export/float-wav.preset" "$XDG_CONFIG_HOME/ardour7/export/" \
    || fail "cannot install the export preset"

# A copy, so that a rebuild during the run cannot change the plug-in under Ardour's feet.
cp -R "$bundle" "$work/vst3/" || fail "cannot copy the bundle"
readonly local_bundle="$work/vst3/$(basename "$bundle")"
# Ardour takes its scan cache as stale unless it is newer than the module, to the second; a copy
# made in the same second as the scan would never be loaded.
find "$local_bundle" -exec touch -h -d "@$(($(date +%s) - 60))" {} + || fail "cannot date the bundle copy"

readonly predelay_normalised="$(awk -v ms="$PREDELAY_MS" -v max="$PREDELAY_MAX_MS" 'BEGIN { printf "%.9g", ms / max }')"
readonly delay_samples="$(awk -v ms="$PREDELAY_MS" -v rate="$RATE" 'BEGIN { printf "%d", int(rate * ms / 1000 + 0.5) }')"

#-------------------------------------------------------------------------------
# Steps with retries

# Set by the checks below for the attempt log.
reason=""

# run_step LABEL CHECK RESTORE -- COMMAND...
#   Runs COMMAND under the timeout up to ATTEMPTS times.  RESTORE (a function, or "none") puts
#   the session back as it was before the first attempt.  CHECK (a function taking the log) is
#   the attempt's verdict: 0 passed, 1 worth another attempt, 2 a final failure.
run_step()
{
    local label="$1" check="$2" restore="$3"
    shift 4
    local attempt status started elapsed log verdict
    for attempt in $(seq 1 "$ATTEMPTS"); do
        log="$work/logs/$label.$attempt.log"
        [ "$restore" = none ] || "$restore"
        echo "ardour: $label attempt $attempt of $ATTEMPTS"
        started=$SECONDS
        # The braces keep bash's own "Aborted"/"Segmentation fault" notice out of the output.
        { timeout -k 10 "$STEP_TIMEOUT" "$@" >"$log" 2>&1; } 2>/dev/null
        status=$?
        elapsed=$((SECONDS - started))
        reason=""
        "$check" "$log" "$status"
        verdict=$?
        case $verdict in
            0)
                if [ "$status" -ne 0 ]; then
                    echo "ardour: $label attempt $attempt done in ${elapsed}s (Ardour exited with status $status after finishing)"
                else
                    echo "ardour: $label attempt $attempt done in ${elapsed}s"
                fi
                return 0 ;;
            2)
                sed 's/^/    /' "$log" | tail -n 25
                fail "$label: $reason" ;;
            *)
                echo "ardour: $label attempt $attempt failed after ${elapsed}s: $reason"
                tail -n 5 "$log" | sed 's/^/    /' ;;
        esac
    done
    fail "$label failed $ATTEMPTS times, last: $reason"
}

# Common reading of an Ardour step's log: the script's own verdict, or what killed it.
lua_verdict()
{
    local log="$1" status="$2" step="$3"
    if grep -q '^step-failed: ' "$log"; then
        reason="$(grep -m1 '^step-failed: ' "$log" | sed "s/^step-failed: $step: //")"
        return 2
    fi
    if ! grep -q "^step-ok $step\$" "$log"; then
        if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
            reason="Ardour stalled (stopped after ${STEP_TIMEOUT}s)"
        else
            reason="Ardour ended with status $status before finishing"
        fi
        return 1
    fi
    return 0
}

check_scan()
{
    local log="$1" status="$2"
    cache="$(ls "$XDG_CACHE_HOME"/ardour7/vst/*.v3i 2>/dev/null | head -n 1)"
    if [ "$status" -ne 0 ] || [ -z "$cache" ]; then
        reason="the scanner ended with status $status and wrote no cache"
        return 1
    fi
    plugin_id="$(sed -n 's/.*<VST3Info uid="\([0-9A-Fa-f]*\)".*/\1/p' "$cache" | head -n 1)"
    if [ -z "$plugin_id" ] || ! grep -q "name=\"$PLUGIN_NAME\" vendor=\"$PLUGIN_VENDOR\"" "$cache"; then
        reason="Ardour's scanner found no $PLUGIN_NAME by $PLUGIN_VENDOR in the bundle"
        return 2
    fi
    return 0
}

check_create() { lua_verdict "$1" "$2" create; }

# An export step passes when Ardour finished it and the file holds the expected signal.  A
# mismatch is tried again: this Ardour corrupts its own heap now and then and has once written a
# garbled export that it reported as done, while a fault in the plug-in fails every attempt.
check_export()
{
    local log="$1" status="$2" step="$3" file="$4" v
    lua_verdict "$log" "$status" "$step"
    v=$?
    [ $v -eq 0 ] || return $v
    grep -E '^(as reopened|plug-in|after (setting|reopening)):' "$log" | sed "s/^/ardour: $label: /"
    if [ ! -s "$file" ]; then
        reason="Ardour reported the export done but wrote no $file"
        return 1
    fi
    if ! reason="$("$python" "$HERE/session_audio.py" check "$tw/signal.wav" "$file" \
                    "$expected_wet" "$expected_dry" "$expected_delay" 2>&1)"; then
        reason="export differs from $expected_dry*x[t] + $expected_wet*x[t-$expected_delay]: $reason"
        # Kept for a look afterwards (run_step's attempt number is visible here).
        cp "$file" "$work/logs/$label.$attempt.wav" 2>/dev/null
        return 1
    fi
    echo "ardour: $label: $reason"
    return 0
}

check_insert() { check_export "$1" "$2" insert "$tw/exports/first/first.wav"; }
check_verify() { check_export "$1" "$2" verify "$tw/exports/reopened/reopened.wav"; }
check_repin() { check_export "$1" "$2" repin "$tw/exports/reopened/reopened.wav"; }

restore_create() { rm -rf "$tw/session"; }

# Later steps start every attempt from the session as the previous step left it.
restore_session()
{
    rm -rf "$tw/session" "$tw/exports/first" "$tw/exports/reopened"
    cp -a "$tw/snapshot" "$tw/session" || fail "cannot restore the session"
    mkdir -p "$tw/exports/first" "$tw/exports/reopened" || fail "cannot make the export folders"
}

snapshot_session()
{
    rm -rf "$tw/snapshot"
    cp -a "$tw/session" "$tw/snapshot" || fail "cannot copy the session"
}

#-------------------------------------------------------------------------------

started_all=$SECONDS
echo "ardour: $("$ARDOUR_LUA" --version 2>/dev/null | head -n 1)"

plugin_id=""
cache=""
run_step scan check_scan none -- env LD_LIBRARY_PATH="$ARDOUR_LIB" "$VST3_SCANNER" -f "$local_bundle"
echo "ardour: scanned $PLUGIN_NAME, class $plugin_id"

# round_trip KIND CHANNELS: the whole round trip on a track of CHANNELS inputs, in $work/KIND.
round_trip()
{
    local kind="$1" channels="$2" frames message
    tw="$work/$kind"
    mkdir -p "$tw/exports" || fail "cannot create $tw"

    frames="$("$python" "$HERE/session_audio.py" generate "$tw/signal.wav" "$channels" 2>&1)" \
        || fail "cannot write the test signal: $frames"

    local common=(dir="$tw/session" name="$SESSION" track="$TRACK" rate="$RATE" channels="$channels")
    local values=(plugin="$plugin_id" frames="$frames" wet="$WET" dry="$DRY" predelay="$predelay_normalised"
                  preset="$EXPORT_PRESET")

    run_step "$kind-create" check_create restore_create -- "$ARDOUR_LUA" "$HERE/session.lua" create "${common[@]}"

    message="$("$python" "$HERE/session_audio.py" import "$tw/session" "$SESSION" "$tw/signal.wav" "$TRACK" 2>&1)" \
        || fail "cannot import the signal into the session: $message"
    snapshot_session

    run_step "$kind-insert" check_insert restore_session -- "$ARDOUR_LUA" "$HERE/session.lua" insert \
        "${common[@]}" "${values[@]}" export_dir="$tw/exports/first" export_name=first
    snapshot_session
    message="$("$python" "$HERE/session_audio.py" state "$tw/session/$SESSION.ardour" "$plugin_id" 2>&1)" \
        || fail "the saved session does not hold the plug-in: $message"
    echo "$message" | sed "s/^/ardour: $kind: saved /"

    run_step "$kind-verify" check_verify restore_session -- "$ARDOUR_LUA" "$HERE/session.lua" verify \
        "${common[@]}" "${values[@]}" export_dir="$tw/exports/reopened" export_name=reopened
}

# A stereo session saved by the build that listed mono first, where Ardour ran the plug-in as one
# mono copy per channel (tests/ardour/two-mono-copies/, its audio left out; wet 0.5, dry 0.5,
# pre-delay 100 ms).  Ardour reopens it with one stereo instance but keeps the first copy's pin
# wiring, left stream only (printed as "as reopened"); once the pins are reset, as Ardour's pin
# window does, both channels must play.
reopen_two_mono_copies()
{
    local frames message
    tw="$work/two-mono-copies"
    mkdir -p "$tw/snapshot" "$tw/exports" || fail "cannot create $tw"
    cp "$HERE/two-mono-copies/$SESSION.ardour" "$tw/snapshot/" || fail "cannot copy the saved session"
    frames="$("$python" "$HERE/session_audio.py" generate "$tw/signal.wav" 2 2>&1)" \
        || fail "cannot write the test signal: $frames"
    message="$("$python" "$HERE/session_audio.py" audio "$tw/snapshot" "$tw/signal.wav" 2>&1)" \
        || fail "cannot write the saved session's audio: $message"

    expected_wet=0.5 expected_dry=0.5 expected_delay=$((RATE / 10))
    run_step two-mono-copies-repin check_repin restore_session -- "$ARDOUR_LUA" "$HERE/session.lua" repin \
        dir="$tw/session" name="$SESSION" track="$TRACK" rate="$RATE" channels=2 plugin="$plugin_id" \
        frames="$frames" wet=0.5 dry=0.5 predelay=0.5 preset="$EXPORT_PRESET" \
        export_dir="$tw/exports/reopened" export_name=reopened
}

# What check_export compares the exports with, and where the run keeps the current track's files.
expected_wet="$WET" expected_dry="$DRY" expected_delay="$delay_samples"
tw=""
round_trip stereo 2
round_trip mono 1
reopen_two_mono_copies

echo "ardour: round trip passed in $((SECONDS - started_all))s"
echo "ardour: 1 passed, 0 failed"
