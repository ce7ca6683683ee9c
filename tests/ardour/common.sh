# shellcheck shell=bash
# Shared by the Ardour checks (run-ardour-test.sh, run-ardour-gui-check.sh); sourced, not run.
#
# The sourcing script sets CHECK_NAME (the prefix of every line it prints) and then calls:
#   ardour_setup BUNDLE WORK_DIR DIR...   check the tools, empty WORK_DIR/DIR... and make WORK_DIR
#                                         Ardour's whole world: settings, caches, the export preset
#                                         and a copy of the bundle on a plug-in search path of its
#                                         own (sets format: VST3 or LV2, from the bundle's
#                                         extension; bundle, local_bundle, module: the copy's
#                                         shared object; work; and python: one with soundfile
#                                         and numpy, for session_audio.py)
#   ardour_scan                           find the plug-in in the copy as Ardour does (sets
#                                         plugin_id: the VST3 class ID or the LV2 URI)
#   run_step LABEL CHECK RESTORE -- COMMAND...
#                                         (step_timeout=SECONDS run_step ... for a longer step)
#   snapshot_session, restore_snapshot    keep $tw/session as $tw/snapshot, and put it back
#   check_create, restore_create          verdict and restore of session.lua's create step
#
# Ardour 7.3 crashes or stalls now and then, mostly while exporting or tearing a session down
# (with or without this plug-in), so each step runs under a timeout of ARDOUR_TEST_STEP_TIMEOUT
# seconds and is tried up to ARDOUR_TEST_ATTEMPTS times.

readonly HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
readonly ATTEMPTS="${ARDOUR_TEST_ATTEMPTS:-3}"
# A step takes 2-8 s, even on a busy machine; one still running after this has stalled.
readonly STEP_TIMEOUT="${ARDOUR_TEST_STEP_TIMEOUT:-40}"

readonly RATE=48000
readonly PLUGIN_NAME=QuelmiraConvolutionReverb
readonly PLUGIN_VENDOR="Velkor Quelmira"
readonly EXPORT_PRESET=4f0a9c62-8a51-4c1e-b7e3-9d7d1e2b6c10

readonly ARDOUR_LUA=ardour7-lua
readonly ARDOUR_LIB=/usr/lib/ardour7
readonly VST3_SCANNER="$ARDOUR_LIB/ardour-vst3-scanner"
# Debian's Ardour carries no LV2 vocabulary bundles of its own: its lilv reads them from the
# system's LV2 folder (package lv2-dev), where they are bundles of Turtle without any binary.
readonly SYSTEM_LV2_DIR=/usr/lib/lv2

fail()
{
    echo "$CHECK_NAME: FAIL: $*"
    echo "$CHECK_NAME: 0 passed, 1 failed"
    exit 1
}

ardour_setup()
{
    [ $# -ge 2 ] || fail "ardour_setup needs a bundle and a work directory"
    bundle="${1%/}"
    work="$2"
    shift 2

    [ -d "$bundle" ] || fail "no bundle at $bundle"
    bundle="$(cd "$bundle" && pwd)"
    local name binary
    name="$(basename "$bundle")"
    case "$name" in
        *.vst3) format=VST3 binary="Contents/x86_64-linux/${name%.vst3}.so" ;;
        *.lv2)
            format=LV2
            # The binary the bundle's manifest names for the plug-in (JUCE names it lib*.so).
            binary="$(sed -n 's/^[[:space:]]*lv2:binary <\([^>]*\)>.*/\1/p' "$bundle/manifest.ttl" 2>/dev/null | head -n 1)"
            [ -n "$binary" ] || fail "$bundle/manifest.ttl names no binary"
            command -v lv2ls >/dev/null 2>&1 && command -v lv2info >/dev/null 2>&1 \
                || fail "lv2ls and lv2info not found (Debian package lilv-utils; scripts/setup.sh test installs it)"
            [ -f "$SYSTEM_LV2_DIR/core.lv2/manifest.ttl" ] \
                || fail "no LV2 vocabulary bundles in $SYSTEM_LV2_DIR (Debian package lv2-dev; scripts/setup.sh installs it)" ;;
        *) fail "$bundle is neither a .vst3 nor an .lv2 bundle" ;;
    esac
    [ -f "$bundle/$binary" ] || fail "the bundle has no $bundle/$binary"

    command -v "$ARDOUR_LUA" >/dev/null 2>&1 || fail "$ARDOUR_LUA not found (Debian package ardour; scripts/setup.sh installs it)"
    [ -x "$VST3_SCANNER" ] || fail "$VST3_SCANNER not found (Debian package ardour)"
    command -v timeout >/dev/null 2>&1 || fail "timeout (coreutils) not found"
    if [ -x /usr/bin/python3 ]; then python=/usr/bin/python3
    elif command -v python3 >/dev/null 2>&1; then python="$(command -v python3)"
    else fail "python3 not found"
    fi
    "$python" -c 'import numpy, soundfile' >/dev/null 2>&1 \
        || fail "$python cannot import soundfile and numpy (Debian packages python3-soundfile and python3-numpy; scripts/setup.sh test installs them)"

    mkdir -p "$work" || fail "cannot create $work"
    # Resolved, so that paths compare equal to those the kernel lists for what Ardour mapped.
    work="$(cd "$work" && pwd -P)"
    local d
    for d in home vst3 lv2 logs "$@"; do rm -rf "${work:?}/$d"; done
    mkdir -p "$work/home/config/ardour7/export" "$work/home/cache" "$work/home/data" "$work/vst3" "$work/lv2" "$work/logs"

    # Ardour's settings, plug-in cache and search paths all live in the work directory: whatever
    # copy of the plug-in is installed in ~/.vst3, ~/.lv2 or the system's folders stays unseen.
    export HOME="$work/home"
    export XDG_CONFIG_HOME="$work/home/config"
    export XDG_CACHE_HOME="$work/home/cache"
    export XDG_DATA_HOME="$work/home/data"
    export VST3_PATH="$work/vst3"
    export LV2_PATH="$work/lv2"
    cp "$HERE/export/float-wav.format" "$HERE/export/float-wav.preset" "$XDG_CONFIG_HOME/ardour7/export/" \
        || fail "cannot install the export preset"

    # LV2_PATH replaces lilv's whole search path, the vocabulary bundles' folder included;
    # without them lilv still loads the plug-in but knows none of the classes (Ardour would file
    # it under "Plugin", not "Reverb"). Only bundles without a binary are linked: no plug-in.
    local spec
    for spec in "$SYSTEM_LV2_DIR"/*.lv2; do
        [ -f "$spec/manifest.ttl" ] || continue
        [ -z "$(find -L "$spec" -name '*.so' -print -quit)" ] || continue
        ln -s "$spec" "$work/lv2/" || fail "cannot link $spec"
    done

    # A copy, so that a rebuild during the run cannot change the plug-in under Ardour's feet.
    cp -R "$bundle" "$work/${format,,}/" || fail "cannot copy the bundle"
    local_bundle="$work/${format,,}/$name"
    module="$local_bundle/$binary"
    # Ardour takes its VST3 scan cache as stale unless it is newer than the module, to the second;
    # a copy made in the same second as the scan would never be loaded.
    find "$local_bundle" -exec touch -h -d "@$(($(date +%s) - 60))" {} + || fail "cannot date the bundle copy"
}

#-------------------------------------------------------------------------------
# Steps with retries

# Set by the checks for the attempt log.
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
        echo "$CHECK_NAME: $label attempt $attempt of $ATTEMPTS"
        started=$SECONDS
        # The braces keep bash's own "Aborted"/"Segmentation fault" notice out of the output.
        { timeout -k 10 "${step_timeout:-$STEP_TIMEOUT}" "$@" >"$log" 2>&1; } 2>/dev/null
        status=$?
        elapsed=$((SECONDS - started))
        reason=""
        "$check" "$log" "$status"
        verdict=$?
        case $verdict in
            0)
                if [ "$status" -ne 0 ]; then
                    echo "$CHECK_NAME: $label attempt $attempt done in ${elapsed}s (Ardour exited with status $status after finishing)"
                else
                    echo "$CHECK_NAME: $label attempt $attempt done in ${elapsed}s"
                fi
                return 0 ;;
            2)
                sed 's/^/    /' "$log" | tail -n 25
                fail "$label: $reason" ;;
            *)
                echo "$CHECK_NAME: $label attempt $attempt failed after ${elapsed}s: $reason"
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

# Ardour finds LV2 plug-ins through lilv at start, with no scanner or cache of its own; lilv's
# tools over the same LV2_PATH must see exactly one plug-in, ours, from the copy.
check_lv2_discovery()
{
    local log="$1" status="$2" uris bundle_line
    uris="$(grep -v '^[[:space:]]*$' "$log")"
    if [ "$status" -ne 0 ] || [ "$(printf '%s\n' "$uris" | wc -l)" -ne 1 ] || [ -z "$uris" ]; then
        reason="lilv lists $(printf '%s' "$uris" | grep -c .) plug-ins on LV2_PATH=$LV2_PATH (status $status), not one"
        return 2
    fi
    plugin_id="$uris"
    if ! lv2info "$plugin_id" >"$work/logs/lv2info.log" 2>&1; then
        reason="lv2info cannot describe $plugin_id"
        return 2
    fi
    bundle_line="$(sed -n 's/^[[:space:]]*Bundle:[[:space:]]*//p' "$work/logs/lv2info.log" | head -n 1)"
    if ! grep -q "^[[:space:]]*Name:[[:space:]]*$PLUGIN_NAME\$" "$work/logs/lv2info.log" \
        || ! grep -q "^[[:space:]]*Author:[[:space:]]*$PLUGIN_VENDOR\$" "$work/logs/lv2info.log"; then
        reason="$plugin_id is not $PLUGIN_NAME by $PLUGIN_VENDOR"
        return 2
    fi
    if [ "$bundle_line" != "file://$local_bundle/" ]; then
        reason="lilv finds $plugin_id in $bundle_line, not in the copy $local_bundle"
        return 2
    fi
    return 0
}

check_create() { lua_verdict "$1" "$2" create; }
restore_create() { rm -rf "$tw/session"; }

# Later steps start every attempt from the session as the previous step left it.
snapshot_session()
{
    rm -rf "$tw/snapshot"
    cp -a "$tw/session" "$tw/snapshot" || fail "cannot copy the session"
}

restore_snapshot()
{
    rm -rf "$tw/session"
    cp -a "$tw/snapshot" "$tw/session" || fail "cannot restore the session"
}

ardour_scan()
{
    plugin_id=""
    cache=""
    case "$format" in
        VST3)
            run_step scan check_scan none -- env LD_LIBRARY_PATH="$ARDOUR_LIB" "$VST3_SCANNER" -f "$local_bundle"
            echo "$CHECK_NAME: scanned $PLUGIN_NAME, class $plugin_id" ;;
        LV2)
            run_step scan check_lv2_discovery none -- lv2ls
            echo "$CHECK_NAME: found $PLUGIN_NAME on LV2_PATH, URI $plugin_id" ;;
    esac
}
