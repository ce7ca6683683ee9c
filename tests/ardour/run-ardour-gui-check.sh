#!/usr/bin/env bash
# The plug-in's own window inside Ardour 7's GUI, used as a user does, and what Ardour then plays
# and stores.  The bundle is the VST3 or the LV2 (told by its extension; Ardour embeds the LV2's
# X11 UI as it does the VST3's editor, and both formats take the same passes).  Part of the suite
# (ctest ArdourWindow.VST3 and .LV2), and alone with make ardour-gui.
#
# A stereo impulse response loaded through LOAD IR must reverberate each channel of the mix with
# the response channel its track carries: on a stereo track, each channel with its own; on a mono
# track in Strict I/O (as the Add Track dialog opens), where Ardour feeds only the plug-in's first
# input and keeps only its first output, both channels with the left one, at Ardour's mono pan law
# of -3 dB.  For each such pass (the PASSES table below: the track's inputs, its I/O mode, the
# plug-in's pins):
#   headless (ardour7-lua): a 48 kHz session whose track holds clicks, the plug-in on it with
#     wet 1, dry 0, pre-delay 0, wired as the table says, and those values in the plug-in's saved
#     state; a response whose left channel is the direct sound and an echo at 1000 samples, its
#     right channel the direct sound and an echo at 3000
#   Ardour's GUI on a private Xvfb screen (drive-ardour-gui.sh): the mixer, the insert's window
#     (the plug-in mapped from the bundle under test), LOAD IR, the response's path typed into the
#     file chooser, Quick Export, save, quit
#   the export: in each channel every click is followed by the echo of the response channel the
#     table names for it, at half the click's level, and by nothing where the other response
#     channel's echo would be.  Stereo: +1000 on the left, +3000 on the right.  Mono in Strict
#     I/O: +1000 on both, and each channel is exactly 10^(-3/20) times the stereo export's left
#     channel.  Without the response (never loaded, or one channel of it in both) there is no
#     echo, or the wrong one, where it belongs.
#
# A slider moved in the window must move Ardour's own control of that parameter, so that what
# the user draws and records starts from it (the automation pass, last):
#   headless: a stereo track holding a steady tone, the plug-in on it at Wet 0.3 and Dry 0, Wet's
#     automation in Touch, the Wet and Dry lanes shown in the editor
#   the GUI: Dry raised in the window, then the first point drawn on the Dry lane, near the lane's
#     bottom; the transport rolled while Wet is raised to its top in the window; Quick Export,
#     save, quit
#   the saved session: Ardour's Dry is where the window put it and the first point holds that
#     value (not the click's height, nor the placed 0); the Wet lane rises from 0.3 to 1 as the
#     slider did; and the export plays the tone at Dry + Wet as the lanes hold them, from
#     Dry + 0.3 at the start to Dry + 1 at the end.
#
# The export is Ardour's own, from the GUI: the plug-in does not store the response's file in the
# session, so a reopened session would play without it.
#
# Usage: run-ardour-gui-check.sh BUNDLE.vst3|BUNDLE.lv2 WORK_DIR
#   WORK_DIR as for run-ardour-test.sh; each pass works in WORK_DIR/gui/PASS/, and screenshots of
#   each stage of the GUI go to WORK_DIR/screens/PASS/attempt-N/.
#
# Ardour's GUI takes the same retries as the headless steps: a GUI run that stalls, crashes or
# exports the wrong thing is tried again, from the session as the headless steps left it, up to
# ARDOUR_TEST_ATTEMPTS times.  ARDOUR_GUI_TIMEOUT (default 180) bounds one GUI run in seconds.
#
# The last line is "ardour-gui: 1 passed, 0 failed" or "ardour-gui: 0 passed, 1 failed".
set -uo pipefail

readonly CHECK_NAME=ardour-gui
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

readonly SESSION=reverb
readonly TRACK=Clicks
readonly LEFT_ECHO=1000
readonly RIGHT_ECHO=3000
readonly GUI_TIMEOUT="${ARDOUR_GUI_TIMEOUT:-180}"

# One pass a row: its name; the track's inputs and I/O mode; the plug-in's input and output pins
# as Ardour must wire them (the track streams feeding them and fed by them, "-" for none); which
# response channel (L or R) each channel of the mix, left and right, must carry; and the gain
# relating each channel of the mix to the stereo pass's export ("-": not compared); last, the row
# of the screen where the mixer strip shows the insert (drive-ardour-gui.sh, which measured it:
# the mono strip draws the pins' wiring around it).  On the mono track in Strict I/O the second
# input is not fed and the second output goes nowhere, so the track carries the left output alone,
# which Ardour's mono panner sends to both sides at -3 dB.  The stereo pass comes first: the mono
# pass compares with its export.
readonly STEREO_INSERT_Y=207
readonly PASSES=(
    "stereo      2 strict 1,2 1,2 LR -          $STEREO_INSERT_Y"
    "mono-strict 1 strict 1,- 1,- LL 0.70794578 215"
)
# Where the automation pass places Wet, which its Touch pass then raises to the top.
readonly AUTOMATION_WET=0.3

[ $# -eq 2 ] || fail "usage: $0 BUNDLE.vst3|BUNDLE.lv2 WORK_DIR"
ardour_setup "$1" "$2" gui screens
command -v ardour >/dev/null 2>&1 || fail "ardour (Ardour's GUI) not found (Debian package ardour)"

mkdir -p "$work/gui" "$work/screens" || fail "cannot create $work/gui"
readonly response="$work/gui/two-echoes.wav"

# Ardour's GUI: no first-run wizard (.a7), no plea for donations after an export (.nevernag),
# and the dummy backend at 48 kHz with 8192-sample periods (see session.lua) as the engine it
# starts with, so that no audio/MIDI setup dialog needs answering.
touch "$XDG_CONFIG_HOME/ardour7/.a7" "$XDG_CONFIG_HOME/ardour7/.nevernag" || fail "cannot write Ardour's settings"
cat >"$XDG_CONFIG_HOME/ardour7/config" <<EOF || fail "cannot write Ardour's config"
<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="hide-dummy-backend" value="0"/>
  </Config>
  <Extra>
    <AudioMIDISetup>
      <EngineStates>
        <State backend="None (Dummy)" driver="Normal Speed" device="Silence" input-device="" output-device=""
               sample-rate="$RATE" buffer-size="8192" n-periods="0" input-latency="0" output-latency="0"
               lm-input="" lm-output="" active="1" use-buffered-io="0" midi-option="1 in, 1 out, Silence" lru="1">
          <MIDIDevices/>
        </State>
      </EngineStates>
    </AudioMIDISetup>
  </Extra>
</Ardour>
EOF

check_place() { lua_verdict "$1" "$2" place; }

# The GUI run's verdict: the driver's own, then the export, by the pass's own check
# ($export_check, called with the export's path and the GUI run's log: what it prints is the reason on a failure, the
# findings on a pass).  Everything is
# tried again but a missing tool or a plug-in loaded from elsewhere; a plug-in at fault fails
# every attempt.
check_gui()
{
    local log="$1" status="$2" file
    mv "$screens/run" "$screens/attempt-$attempt" 2>/dev/null
    grep '^gui: ' "$log" | sed "s/^gui: /$CHECK_NAME: $kind: gui: /"
    if grep -qE '^gui-failed: (setup|module): ' "$log"; then
        reason="$(grep -m1 '^gui-failed: ' "$log" | sed 's/^gui-failed: //')"
        return 2
    fi
    if ! grep -q '^gui-ok$' "$log"; then
        reason="$(grep -m1 '^gui-failed: ' "$log" | sed 's/^gui-failed: //')"
        if [ -z "$reason" ]; then
            if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
                reason="the GUI run stalled (stopped after ${GUI_TIMEOUT}s)"
            else
                reason="the GUI run ended with status $status"
            fi
        fi
        return 1
    fi
    file="$(ls "$tw"/session/export/*.wav 2>/dev/null | head -n 1)"
    if [ -z "$file" ]; then
        reason="no export in $tw/session/export"
        return 1
    fi
    if ! reason="$("$export_check" "$file" "$log" 2>&1)"; then
        cp "$file" "$work/logs/$kind-gui.$attempt.wav" 2>/dev/null
        return 1
    fi
    echo "$reason" | sed "s/^/$CHECK_NAME: $kind: export: /"
    exported="$file"
    return 0
}

# The load-IR passes: every click comes back with the echoes the row names.
check_echoes()
{
    local reference=()
    [ "$gain" = - ] || reference=("$stereo_export" "$gain")
    "$python" "$HERE/session_audio.py" echoes "$tw/clicks.wav" "$1" "$LEFT_ECHO" "$RIGHT_ECHO" "$sources" "${reference[@]}"
}

# The automation pass: what the saved session's lanes hold, the export playing them, and the
# window showing what Ardour plays.
check_lanes()
{
    local shown=() name
    for name in Wet Dry; do
        shown+=("$(sed -n "s/^gui: the window shows $name at //p" "$2" | tail -n 1)")
    done
    "$python" "$HERE/session_audio.py" automation "$tw/session/$SESSION.ardour" "$plugin_id" "$tw/tone.wav" "$1" \
        "$AUTOMATION_WET" 0 "${shown[@]}"
}

restore_gui()
{
    restore_snapshot
    rm -rf "$screens/run"
}

#-------------------------------------------------------------------------------

started_all=$SECONDS
echo "$CHECK_NAME: $("$ARDOUR_LUA" --version 2>/dev/null | head -n 1)"

ardour_scan

message="$("$python" "$HERE/session_audio.py" response "$response" "$LEFT_ECHO" "$RIGHT_ECHO" 2>&1)" \
    || fail "cannot write the response: $message"

# gui_pass ROW: one row of PASSES, from a new session to the checked export, in $work/gui/KIND.
gui_pass()
{
    local channels io pins_in pins_out insert_y frames message started=$SECONDS
    read -r kind channels io pins_in pins_out sources gain insert_y <<<"$1"
    [ "$gain" = - ] || [ -n "$stereo_export" ] || fail "$kind compares with the stereo pass, which has not run"
    tw="$work/gui/$kind"
    screens="$work/screens/$kind"
    rm -rf "$tw" "$screens"
    mkdir -p "$tw/snapshot" "$screens" || fail "cannot create $tw"

    frames="$("$python" "$HERE/session_audio.py" clicks "$tw/clicks.wav" "$channels" 2>&1)" \
        || fail "cannot write the clicks: $frames"

    local common=(dir="$tw/session" name="$SESSION" track="$TRACK" rate="$RATE" channels="$channels" io="$io"
                  pins="$pins_in $pins_out")
    run_step "$kind-create" check_create restore_create -- "$ARDOUR_LUA" "$HERE/session.lua" create "${common[@]}"
    message="$("$python" "$HERE/session_audio.py" import "$tw/session" "$SESSION" "$tw/clicks.wav" "$TRACK" 2>&1)" \
        || fail "cannot import the clicks into the session: $message"
    snapshot_session

    run_step "$kind-place" check_place restore_snapshot -- "$ARDOUR_LUA" "$HERE/session.lua" place "${common[@]}" \
        format="$format" plugin="$plugin_id" module="$module" frames="$frames" wet=1 dry=0 predelay=0
    grep -hE '^plug-in:' "$(ls -t "$work/logs/$kind-place."*.log | head -n 1)" | sed "s/^/$CHECK_NAME: $kind: place: /"
    saved_state placed
    # Quick Export remembers its preset in the session; this one writes float WAV at the session rate.
    message="$("$python" "$HERE/session_audio.py" quick-export "$tw/session/$SESSION.ardour" "$EXPORT_PRESET" 2>&1)" \
        || fail "cannot choose the export preset: $message"
    snapshot_session

    # The driver's screenshots go to screens/KIND/run, which check_gui renames after each attempt.
    exported=""
    export_check=check_echoes step_timeout="$GUI_TIMEOUT" run_step "$kind-gui" check_gui restore_gui -- \
        bash "$HERE/drive-ardour-gui.sh" "$tw/session" "$SESSION" "$TRACK" "$PLUGIN_NAME" "$screens/run" \
        "$module" "$insert_y" load-ir "$response"

    # What Ardour saved from the GUI (the response's file is not part of it).
    saved_state "saved by the GUI"
    echo "$CHECK_NAME: $kind passed in $((SECONDS - started))s"
}

# saved_state WHEN: the session must keep the plug-in with the values the place step set.
saved_state()
{
    local message status
    message="$("$python" "$HERE/session_audio.py" state "$tw/session/$SESSION.ardour" "$plugin_id" \
                wet=1 dry=0 predelay=0 2>&1)"
    status=$?
    echo "$message" | sed "s/^/$CHECK_NAME: $kind: $1: /"
    [ $status -eq 0 ] || fail "the session $1 does not hold the plug-in as placed: $(echo "$message" | tail -n 1)"
}

# The automation pass, on a stereo track holding a steady tone: the plug-in placed at Wet 0.3 and
# Dry 0, Wet's automation in Touch, and the Wet and Dry lanes shown in the editor.
automation_pass()
{
    local frames message started=$SECONDS track=Tone
    kind=automation
    tw="$work/gui/$kind"
    screens="$work/screens/$kind"
    rm -rf "$tw" "$screens"
    mkdir -p "$tw/snapshot" "$screens" || fail "cannot create $tw"

    frames="$("$python" "$HERE/session_audio.py" tone "$tw/tone.wav" 2 2>&1)" || fail "cannot write the tone: $frames"
    local common=(dir="$tw/session" name="$SESSION" track="$track" rate="$RATE" channels=2 io=strict pins="1,2 1,2")
    run_step "$kind-create" check_create restore_create -- "$ARDOUR_LUA" "$HERE/session.lua" create "${common[@]}"
    message="$("$python" "$HERE/session_audio.py" import "$tw/session" "$SESSION" "$tw/tone.wav" "$track" 2>&1)" \
        || fail "cannot import the tone into the session: $message"
    snapshot_session

    run_step "$kind-place" check_place restore_snapshot -- "$ARDOUR_LUA" "$HERE/session.lua" place "${common[@]}" \
        format="$format" plugin="$plugin_id" module="$module" frames="$frames" wet="$AUTOMATION_WET" dry=0 predelay=0 \
        touch=Wet
    message="$("$python" "$HERE/session_audio.py" lanes "$tw/session/$SESSION.ardour" "$plugin_id" Wet Dry 2>&1)" \
        || fail "cannot show the lanes: $message"
    message="$("$python" "$HERE/session_audio.py" quick-export "$tw/session/$SESSION.ardour" "$EXPORT_PRESET" 2>&1)" \
        || fail "cannot choose the export preset: $message"
    snapshot_session

    export_check=check_lanes step_timeout="$GUI_TIMEOUT" run_step "$kind-gui" check_gui restore_gui -- \
        bash "$HERE/drive-ardour-gui.sh" "$tw/session" "$SESSION" "$track" "$PLUGIN_NAME" "$screens/run" \
        "$module" "$STEREO_INSERT_Y" automate
    echo "$CHECK_NAME: $kind passed in $((SECONDS - started))s"
}

# Set by each pass (gui_pass, automation_pass, check_gui): its name, files, expectations and export.
kind="" tw="" screens="" sources="" gain="" exported="" stereo_export=""
for row in "${PASSES[@]}"; do
    gui_pass "$row"
    [ "$kind" != stereo ] || stereo_export="$exported"
done
automation_pass

echo "$CHECK_NAME: screenshots in $work/screens/"
echo "$CHECK_NAME: passed in $((SECONDS - started_all))s"
echo "$CHECK_NAME: 1 passed, 0 failed"
