#!/usr/bin/env bash
# Uses the plug-in the way a user does, through Ardour's own GUI, and exports the session from
# there: run by run-ardour-gui-check.sh, which sets up Ardour's settings in its work directory
# (HOME, XDG_*, VST3_PATH and LV2_PATH) and the session beforehand.
#
# Usage: drive-ardour-gui.sh SESSION_DIR NAME TRACK PLUGIN_NAME SCREENS_DIR MODULE INSERT_Y ACTION [RESPONSE.wav]
#
# On a private Xvfb screen, with no window manager: start Ardour on the session, show the mixer,
# double-click the insert of PLUGIN_NAME on TRACK (on the screen's row INSERT_Y, see below), check
# that Ardour runs the plug-in from MODULE (the shared object of the bundle under test), then in
# the plug-in's window (the VST3's editor, or the LV2's X11 UI, which Ardour embeds the same way)
# do ACTION:
#   load-ir   press LOAD IR, type RESPONSE's path into the file chooser (JUCE's own browser: no
#             zenity or kdialog here) and confirm
#   automate  with the editor shown beside the plug-in's window (the session shows the Wet and
#             Dry lanes, Wet in Touch): raise Dry in the window, draw the first point of the Dry
#             lane near the lane's bottom; then roll the transport and raise Wet to its top in the
#             window, and stop; and print where the window's Wet and Dry sliders then stand
#             ("gui: the window shows Wet at 0.300")
# then export with Quick Export (Ctrl+E), save (Ctrl+S) and quit (Ctrl+Q).  A screenshot of each
# stage goes to SCREENS_DIR.  The last line is "gui-ok" or "gui-failed: STAGE: REASON".
set -uo pipefail

readonly HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# Seconds for any one thing to show up; Ardour takes 2-5 s to open a session.
readonly WAIT="${ARDOUR_GUI_WAIT:-30}"

# The screen every position below was measured on; Ardour's layout follows it.
readonly SCREEN_SIZE=1600x1000x24
# Where a fresh Ardour 7.3 config puts the first insert of the first mixer strip on that screen
# (relative to the main window, which opens at 0,0): the middle of rows 199-215 on a stereo track,
# so the caller passes 207.  Where the strip draws the plug-in's pin wiring above and below the
# insert (a mono track in Strict I/O, its pins wired "1,- 1,-"), the insert takes rows 207-223,
# so the caller passes 215.
readonly INSERT_X=340
# The editor's LOAD IR button: bounds (10, 20, 100, 20) in source/PluginEditor.cpp's resized().
readonly EDITOR_SIZE=650x480
readonly LOAD_X=60 LOAD_Y=30
# The middle of the Wet and Dry sliders, the rows where their thumbs stand at 1 and at 0 (the
# first row's sliders span rows 105-230 above their value boxes, in resized()), and where the
# drags end: Dry about three quarters up, Wet past its top.
readonly WET_X=121 DRY_X=324 SLIDER_TOP=117 SLIDER_BOTTOM=218
readonly DRY_TO_Y=140 WET_TO_Y=80
# Where the screen is read for a slider's thumb: left of its middle, clear of the track.
readonly THUMB_OFFSET=30
# Where the plug-in's window is moved to, clear of the lanes: the bottom right of the screen.
readonly PLUGIN_WINDOW_X=940 PLUGIN_WINDOW_Y=480
# In the main window (from its top right corner, the Edit button; from its top left, the rest):
# the editor's lanes under the track, Wet then Dry, each 68 rows high (the height the session's
# GUI state gives them): Dry spans rows 467-532.  The first point goes near the lane's bottom,
# where the click's height means about 0.1, far from the value the window sets.
readonly EDIT_BUTTON_FROM_RIGHT=22 EDIT_BUTTON_Y=43
readonly POINT_X=700 POINT_Y=524
# JUCE's file chooser window: its file-name box sits this far above the window's bottom edge.
readonly NAME_BOX_FROM_BOTTOM=64
# Ardour's Quick Audio Export dialog: its Export button, from the bottom right corner.
readonly EXPORT_FROM_RIGHT=60 EXPORT_FROM_BOTTOM=31

usage() { echo "gui-failed: usage: $0 SESSION_DIR NAME TRACK PLUGIN_NAME SCREENS_DIR MODULE INSERT_Y load-ir RESPONSE.wav|automate"; exit 2; }
[ $# -ge 8 ] || usage
session_dir="$1" name="$2" track="$3" plugin_name="$4" screens="$5" module="$6" insert_y="$7" action="$8"
response="${9:-}"
case "$action" in
    load-ir) [ $# -eq 9 ] || usage ;;
    automate) [ $# -eq 8 ] || usage ;;
    *) usage ;;
esac

for tool in Xvfb xdotool xwininfo ardour; do
    command -v "$tool" >/dev/null 2>&1 || { echo "gui-failed: setup: $tool not found (scripts/setup.sh installs it)"; exit 1; }
done
mkdir -p "$screens" || { echo "gui-failed: setup: cannot create $screens"; exit 1; }

fb="$(mktemp -d)"
xvfb_pid="" ardour_pid=""
stage=setup
shots=0

cleanup()
{
    [ -z "$ardour_pid" ] || kill "$ardour_pid" 2>/dev/null
    [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null
    rm -rf "$fb"
}
trap cleanup EXIT
# A timeout's TERM ends the run through the EXIT trap too.
trap 'exit 143' TERM INT

shot()
{
    shots=$((shots + 1))
    python3 "$HERE/screen.py" png "$fb/Xvfb_screen0" "$screens/$(printf %02d "$shots")-$1.png" \
        || echo "gui: no screenshot of $1"
}

die()
{
    shot "failed-$stage"
    echo "gui-failed: $stage: $*"
    exit 1
}

# await SECONDS WHAT COMMAND...: polls COMMAND until it succeeds; gives up after SECONDS, or at once
# when Ardour has gone.
await()
{
    local seconds="$1" what="$2" deadline
    shift 2
    deadline=$((SECONDS + seconds))
    until "$@"; do
        [ -z "$ardour_pid" ] || kill -0 "$ardour_pid" 2>/dev/null || die "Ardour ended while waiting for $what"
        [ $SECONDS -lt $deadline ] || die "no $what after ${seconds}s"
        sleep 0.2
    done
}

# window SECONDS REGEX: the id of the first visible window whose name matches, once there is one.
window()
{
    local id
    id="$(timeout "$1" xdotool search --sync --onlyvisible --name "$2" 2>/dev/null | head -n 1)"
    [ -n "$id" ] || return 1
    echo "$id"
}

no_window() { [ -z "$(xdotool search --onlyvisible --name "$1" 2>/dev/null)" ]; }

# Keys go to the window with the input focus, which no window manager hands out here.
focus() { timeout 5 xdotool windowfocus --sync "$1" || die "cannot give window $1 the keyboard"; }

load_ir()
{
    stage=load-ir
    xdotool mousemove --window "$editor" "$LOAD_X" "$LOAD_Y" click 1
    chooser="$(window "$WAIT" '^Select an impulse response\.\.\.$')" || die "LOAD IR opened no file chooser"
    shot file-chooser

    eval "$(xdotool getwindowgeometry --shell "$chooser")"
    xdotool mousemove --window "$chooser" $((WIDTH / 2)) $((HEIGHT - NAME_BOX_FROM_BOTTOM)) click 1
    xdotool type --delay 10 "$response"
    shot path-typed
    # Return on a path moves the browser to its folder with the file chosen; Return again opens it.
    xdotool key Return
    sleep 0.5
    xdotool key Return
    await "$WAIT" "file chooser closing" no_window '^Select an impulse response\.\.\.$'
    shot response-loaded
}

# drag WINDOW X FROM_Y TO_Y: presses the mouse at FROM_Y and moves it to TO_Y in 20 steps over
# about two seconds, as a hand would, then lets go.
drag()
{
    local window="$1" x="$2" from="$3" to="$4" step
    xdotool mousemove --window "$window" "$x" "$from" mousedown 1
    for step in $(seq 1 20); do
        sleep 0.1
        xdotool mousemove --window "$window" "$x" $((from + (to - from) * step / 20))
    done
    xdotool mouseup 1
}

automate()
{
    stage=editor
    xdotool windowmove "$plugin" "$PLUGIN_WINDOW_X" "$PLUGIN_WINDOW_Y"
    eval "$(xdotool getwindowgeometry --shell "$main")"
    xdotool mousemove --window "$main" $((WIDTH - EDIT_BUTTON_FROM_RIGHT)) "$EDIT_BUTTON_Y" click 1
    sleep 1
    shot editor

    stage=first-point
    drag "$editor" "$DRY_X" "$SLIDER_BOTTOM" "$DRY_TO_Y"
    sleep 0.5
    shot dry-raised
    focus "$main"
    xdotool key d
    xdotool mousemove --window "$main" "$POINT_X" "$POINT_Y" click 1
    sleep 0.5
    xdotool key g
    shot first-point

    stage=touch-pass
    focus "$main"
    xdotool key space
    sleep 1
    # The press lands on the thumb where the session put Wet (0.3), so the value does not jump.
    drag "$editor" "$WET_X" $((SLIDER_BOTTOM - (SLIDER_BOTTOM - SLIDER_TOP) * 3 / 10)) "$WET_TO_Y"
    sleep 1
    focus "$main"
    xdotool key space
    sleep 1
    shot touch-pass

    # After the pass Ardour plays the Wet lane again, back where it was; the window must show what
    # Ardour plays, which the caller compares with the values it saved.
    stage=window-values
    local slider value
    eval "$(xdotool getwindowgeometry --shell "$editor")"
    for slider in "Wet $WET_X" "Dry $DRY_X"; do
        set -- $slider
        value="$(python3 "$HERE/screen.py" slider "$fb/Xvfb_screen0" $((X + $2 - THUMB_OFFSET)) \
                 $((Y + SLIDER_TOP)) $((Y + SLIDER_BOTTOM)) 2>&1)" || die "$1: $value"
        echo "gui: the window shows $1 at $value"
    done
}

#-------------------------------------------------------------------------------
# A screen of our own, its framebuffer in a file for the screenshots.  -displayfd picks a free
# display number and says which.
stage=xvfb
Xvfb -displayfd 3 -screen 0 "$SCREEN_SIZE" -nolisten tcp -noreset -fbdir "$fb" 3>"$fb/display" >/dev/null 2>&1 &
xvfb_pid=$!
await 10 "Xvfb display" test -s "$fb/display"
export DISPLAY=":$(cat "$fb/display")"
echo "gui: Xvfb on $DISPLAY, $SCREEN_SIZE"

stage=start
# -n: no splash; -a: no announcements from the network.
(cd "$session_dir" && exec ardour -n -a "$session_dir/$name.ardour") &
ardour_pid=$!

# The engine's settings are in Ardour's config (run-ardour-gui-check.sh writes them), which
# keeps Ardour from asking for them at start.
main_regex="^\*?$name - Ardour\$"
if ! main="$(window "$WAIT" "$main_regex")"; then
    no_window '^Audio/MIDI Setup$' || die "Ardour asks for its audio/MIDI setup: it did not take the engine settings in its config"
    die "no main window for $name"
fi
shot session-open

stage=mixer
focus "$main"
xdotool key alt+m
# The mixer takes a moment to draw; until it has, a double-click there opens nothing.
plugin_regex="^$track: $plugin_name "
plugin=""
for _ in 1 2 3 4 5; do
    xdotool mousemove --window "$main" "$INSERT_X" "$insert_y" click --repeat 2 --delay 80 1
    if plugin="$(window 3 "$plugin_regex")"; then break; fi
done
[ -n "$plugin" ] || die "double-clicking the insert opened no window named \"$track: $plugin_name ...\""
shot plugin-window
# The plug-in in that window must be the bundle under test, not a copy installed elsewhere.
stage=module
mapped="$(awk -v file="/${module##*/}" 'substr($NF, length($NF) - length(file) + 1) == file { print $NF }' \
          "/proc/$ardour_pid/maps" | sort -u)"
[ "$mapped" = "$module" ] || die "Ardour runs the plug-in from \"${mapped:-nowhere}\", not from $module"
echo "gui: plug-in loaded from $module"

# The plug-in's editor is a window of its own inside Ardour's plug-in window, below Ardour's toolbar.
editor="$(xwininfo -tree -id "$plugin" | awk -v size=" $EDITOR_SIZE+" 'index($0, size) { id = $1 } END { print id }')"
[ -n "$editor" ] || die "the plug-in window holds no $EDITOR_SIZE editor"
case "$action" in
    load-ir) load_ir ;;
    automate) automate ;;
esac

stage="export"
# Ardour exports into the session's export folder, which must exist.
rm -f "$session_dir"/export/*.wav
focus "$main"
xdotool key ctrl+e
export_dialog="$(window "$WAIT" '^Quick Audio Export$')" || die "Ctrl+E opened no Quick Audio Export dialog"
shot quick-export
# The preset is already chosen (run-ardour-gui-check.sh puts it in the session); Return would
# open the preset list, which has the focus, so the button is clicked.
eval "$(xdotool getwindowgeometry --shell "$export_dialog")"
xdotool mousemove --window "$export_dialog" $((WIDTH - EXPORT_FROM_RIGHT)) $((HEIGHT - EXPORT_FROM_BOTTOM)) click 1
await "$WAIT" "export" no_window '^Quick Audio Export$'
exported="$(ls "$session_dir"/export/*.wav 2>/dev/null | head -n 1)"
[ -n "$exported" ] || die "the Quick Export dialog closed without a file in $session_dir/export"
echo "gui: exported $exported"
shot exported

stage=save
saved_before="$(stat -c %.9Y "$session_dir/$name.ardour" 2>/dev/null)"
saved() { [ "$(stat -c %.9Y "$session_dir/$name.ardour" 2>/dev/null)" != "$saved_before" ]; }
focus "$main"
xdotool key ctrl+s
await "$WAIT" "saved session" saved
shot saved

stage=quit
focus "$main"
xdotool key ctrl+q
deadline=$((SECONDS + WAIT))
while kill -0 "$ardour_pid" 2>/dev/null && [ $SECONDS -lt $deadline ]; do sleep 0.2; done
if kill -0 "$ardour_pid" 2>/dev/null; then
    # The session is saved and exported; an Ardour that hangs on the way out changes neither.
    shot quit-stalled
    echo "gui: Ardour did not quit within ${WAIT}s; stopped"
else
    wait "$ardour_pid"
    echo "gui: Ardour quit with status $?"
fi
ardour_pid=""
echo "gui-ok"
