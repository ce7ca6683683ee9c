#!/usr/bin/env bash
# Round trip of a built bundle, VST3 or LV2 (told by its extension), through Ardour 7, a
# third-party host with its own VST3 and LV2 code, run headless on Ardour's dummy audio backend:
#   find the plug-in as Ardour does (VST3: Ardour's scanner; LV2: lilv on a private LV2_PATH);
#   then for each row of TRACKS below, make a 48 kHz session whose track holds a known signal,
#   insert the plug-in, check that Ardour loaded it from the bundle under test and runs it as one
#   stereo instance (not one copy per channel), set wet 0.5, dry 0.5, pre-delay 100 ms through
#   Ardour's controls and export; save, check the values in the plug-in's saved state, close,
#   reopen, read the parameters back (where FORMATS says Ardour can) and export again.  With no
#   impulse response loaded the plug-in is exactly out[t] = dry*x[t] + wet*x[t - 4800], which
#   both exports must match to float precision, in both channels of the mix (a mono track's
#   signal in each).  Last, for the VST3, sessions saved by the build that offered mono first are
#   reopened (see reopen_saved_mono_first) and must play the same.
#
# Usage: run-ardour-test.sh BUNDLE.vst3|BUNDLE.lv2 WORK_DIR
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

readonly CHECK_NAME=ardour
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

readonly SESSION=roundtrip
readonly TRACK=Signal
# 0.5 / 0.5 are also the plug-in's defaults, so only the pre-delay tells a restored state from a
# fresh one; other values can be tried with these variables.
readonly WET="${ARDOUR_TEST_WET:-0.5}"
readonly DRY="${ARDOUR_TEST_DRY:-0.5}"
readonly PREDELAY_MS="${ARDOUR_TEST_PREDELAY_MS:-100}"
readonly PREDELAY_MAX_MS=200
# What users run on a session saved while Ardour ran one mono copy per channel.
readonly REWIRE_SCRIPT="$(cd "$HERE/../../tools/ardour" && pwd)/quelmira-rewire-stereo-pins.lua"

# One row a track: its name (the work folder), its inputs and I/O mode, the plug-in's input and
# output pins as Ardour must wire them (the track streams feeding them and fed by them, "-" for
# none), and the gain each channel of the mix carries the formula at.  The same for both formats:
# the LV2's ports are stereo only, the VST3 also offers 1 in / 1 out, and Ardour runs either as
# one stereo instance on every track.
#   mono, Strict I/O (as the Add Track dialog makes it): the plug-in's second input is not fed and
#     its second output goes nowhere, so the track carries the left output alone, which Ardour's
#     mono panner sends to both sides of the mix at -3 dB (10^(-3/20)).
#   mono, Flexible I/O: Ardour feeds the mono signal to both inputs and keeps both outputs.
readonly TRACKS=(
    "stereo        2 strict   1,2 1,2 1"
    "mono-strict   1 strict   1,- 1,- 0.70794578"
    "mono-flexible 1 flexible 1,1 1,2 1"
)

# One row a format: whether Ardour's own controls must read the plug-in's defaults on insertion
# and the set values back after reopening, and whether the sessions saved by the build that
# offered mono first are reopened.
#   LV2: the parameters are control ports, which Ardour owns and saves in the session, as it
#     does a VST3's parameters.  No LV2 build ever offered mono first, so there are no such LV2
#     sessions.
readonly FORMATS=(
    "VST3 defaults=yes readback=yes mono-first=yes"
    "LV2  defaults=yes readback=yes mono-first=no"
)

[ $# -eq 2 ] || fail "usage: $0 BUNDLE.vst3|BUNDLE.lv2 WORK_DIR"
awk -v w="$WET" -v d="$DRY" -v p="$PREDELAY_MS" -v m="$PREDELAY_MAX_MS" \
    'BEGIN { exit !(w >= 0 && w <= 1 && d >= 0 && d <= 1 && p >= 0 && p <= m) }' \
    || fail "wet and dry must lie in 0..1 and the pre-delay in 0..$PREDELAY_MAX_MS ms"

ardour_setup "$1" "$2" stereo mono-strict mono-flexible saved-mono-first-stereo saved-mono-first-mono

read -r _ defaults readback mono_first <<<"$(printf '%s\n' "${FORMATS[@]}" | awk -v f="$format" '$1 == f')"
defaults="${defaults#defaults=}" readback="${readback#readback=}" mono_first="${mono_first#mono-first=}"
[ -n "$defaults" ] && [ -n "$readback" ] && [ -n "$mono_first" ] || fail "no row for $format in FORMATS"

readonly predelay_normalised="$(awk -v ms="$PREDELAY_MS" -v max="$PREDELAY_MAX_MS" 'BEGIN { printf "%.9g", ms / max }')"
readonly delay_samples="$(awk -v ms="$PREDELAY_MS" -v rate="$RATE" 'BEGIN { printf "%d", int(rate * ms / 1000 + 0.5) }')"

# An export step passes when Ardour finished it and the file holds the expected signal.  A
# mismatch is tried again: this Ardour corrupts its own heap now and then and has once written a
# garbled export that it reported as done, while a fault in the plug-in fails every attempt.
check_export()
{
    local log="$1" status="$2" step="$3" file="$4" v
    lua_verdict "$log" "$status" "$step"
    v=$?
    [ $v -eq 0 ] || return $v
    grep -E '^(as reopened|plug-in|on insertion|after (setting|reopening)):' "$log" | sed "s/^/ardour: $label: /"
    if [ ! -s "$file" ]; then
        reason="Ardour reported the export done but wrote no $file"
        return 1
    fi
    if ! reason="$("$python" "$HERE/session_audio.py" check "$tw/signal.wav" "$file" \
                    "$expected_wet" "$expected_dry" "$expected_delay" "$expected_gain" 2>&1)"; then
        reason="export differs from $expected_gain*($expected_dry*x[t] + $expected_wet*x[t-$expected_delay]): $reason"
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

# The session as the previous step left it, and empty export folders.
restore_session()
{
    restore_snapshot
    rm -rf "$tw/exports/first" "$tw/exports/reopened"
    mkdir -p "$tw/exports/first" "$tw/exports/reopened" || fail "cannot make the export folders"
}

#-------------------------------------------------------------------------------

started_all=$SECONDS
echo "ardour: $("$ARDOUR_LUA" --version 2>/dev/null | head -n 1)"

ardour_scan

# round_trip ROW: the whole round trip for one row of TRACKS, in $work/KIND.
round_trip()
{
    local kind channels io pins_in pins_out frames message
    read -r kind channels io pins_in pins_out expected_gain <<<"$1"
    local pins="$pins_in $pins_out"
    tw="$work/$kind"
    mkdir -p "$tw/exports" || fail "cannot create $tw"

    frames="$("$python" "$HERE/session_audio.py" generate "$tw/signal.wav" "$channels" 2>&1)" \
        || fail "cannot write the test signal: $frames"

    local common=(dir="$tw/session" name="$SESSION" track="$TRACK" rate="$RATE" channels="$channels" io="$io" pins="$pins")
    local values=(format="$format" plugin="$plugin_id" module="$module" frames="$frames" wet="$WET" dry="$DRY"
                  predelay="$predelay_normalised" preset="$EXPORT_PRESET")

    run_step "$kind-create" check_create restore_create -- "$ARDOUR_LUA" "$HERE/session.lua" create "${common[@]}"

    message="$("$python" "$HERE/session_audio.py" import "$tw/session" "$SESSION" "$tw/signal.wav" "$TRACK" 2>&1)" \
        || fail "cannot import the signal into the session: $message"
    snapshot_session

    run_step "$kind-insert" check_insert restore_session -- "$ARDOUR_LUA" "$HERE/session.lua" insert \
        "${common[@]}" "${values[@]}" defaults="$defaults" export_dir="$tw/exports/first" export_name=first
    snapshot_session
    message="$("$python" "$HERE/session_audio.py" state "$tw/session/$SESSION.ardour" "$plugin_id" \
                wet="$WET" dry="$DRY" predelay="$PREDELAY_MS" 2>&1)"
    status=$?
    echo "$message" | sed "s/^/ardour: $kind: saved /"
    [ $status -eq 0 ] || fail "the saved session does not hold the plug-in as set: $(echo "$message" | tail -n 1)"

    run_step "$kind-verify" check_verify restore_session -- "$ARDOUR_LUA" "$HERE/session.lua" verify \
        "${common[@]}" "${values[@]}" readback="$readback" script="$REWIRE_SCRIPT" \
        export_dir="$tw/exports/reopened" export_name=reopened
}

# Sessions saved by the build that offered mono first (tests/ardour/saved-mono-first/KIND/, their
# audio left out; wet 0.5, dry 0.5, pre-delay 100 ms), where Ardour ran the plug-in as one mono
# copy per channel.  Ardour reopens both with one stereo instance.  On the mono track it wires the
# pins anew; on the stereo track it keeps the first copy's wiring, left stream only (printed as
# "as reopened"), and plays silence until the rewiring script for users has run.  Rewired and
# saved, the session must then play both channels as it is.
reopen_saved_mono_first()
{
    local kind="$1" channels="$2" frames message
    tw="$work/saved-mono-first-$kind"
    mkdir -p "$tw/snapshot" "$tw/exports" || fail "cannot create $tw"
    cp "$HERE/saved-mono-first/$kind/$SESSION.ardour" "$tw/snapshot/" || fail "cannot copy the saved session"
    frames="$("$python" "$HERE/session_audio.py" generate "$tw/signal.wav" "$channels" 2>&1)" \
        || fail "cannot write the test signal: $frames"
    message="$("$python" "$HERE/session_audio.py" audio "$tw/snapshot" "$tw/signal.wav" 2>&1)" \
        || fail "cannot write the saved session's audio: $message"

    local keys=(dir="$tw/session" name="$SESSION" track="$TRACK" rate="$RATE" channels="$channels"
                format="$format" plugin="$plugin_id" module="$module" frames="$frames" wet=0.5 dry=0.5
                predelay=0.5 readback="$readback" preset="$EXPORT_PRESET"
                script="$REWIRE_SCRIPT" export_dir="$tw/exports/reopened" export_name=reopened)
    expected_wet=0.5 expected_dry=0.5 expected_delay=$((RATE / 10)) expected_gain=1
    if [ "$kind" = stereo ]; then
        run_step "saved-mono-first-$kind-repin" check_repin restore_session -- \
            "$ARDOUR_LUA" "$HERE/session.lua" repin "${keys[@]}"
        snapshot_session
    fi
    run_step "saved-mono-first-$kind-verify" check_verify restore_session -- \
        "$ARDOUR_LUA" "$HERE/session.lua" verify "${keys[@]}"
}

# What check_export compares the exports with, and where the run keeps the current track's files.
expected_wet="$WET" expected_dry="$DRY" expected_delay="$delay_samples" expected_gain=1
tw=""
for row in "${TRACKS[@]}"; do
    round_trip "$row"
done
if [ "$mono_first" = yes ]; then
    reopen_saved_mono_first stereo 2
    reopen_saved_mono_first mono 1
else
    echo "ardour: no sessions saved by the build that offered mono first for $format (see FORMATS)"
fi

echo "ardour: round trip passed in $((SECONDS - started_all))s"
echo "ardour: 1 passed, 0 failed"
