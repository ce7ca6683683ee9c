"""What the Ardour checks write into and read out of a saved session (its .ardour XML and audio)."""

import base64
import os
import re
import time
import xml.etree.ElementTree as ET

from signals import RATE, Failure, read_wav, write_float_wav

# Ardour 7 keeps audio-time positions in superclock ticks: 282240000 per second.
SUPERCLOCK_PER_SECOND = 282240000
SUPERCLOCK_PER_SAMPLE = SUPERCLOCK_PER_SECOND // RATE


# ------------------------------------------------------------------------------------------------
# Placing the signal in a session
#
# The headless Lua host has no import call (that lives in the editor), so this does what an import
# with "copy files to session" does: one mono file per channel in the session's audio folder, a
# Source for each, a whole-file Region, a Region on the track's playlist at the session start and
# the session range around it.  Ardour then reads all of it back when it loads the session.

def write_channel_files(session_dir, wav_path, channels):
    """One mono file per channel in the session's audio folder; returns their names."""
    # Ardour names the session's folder below interchange/ after the session's directory.
    audio_dir = os.path.join(session_dir, "interchange", os.path.basename(os.path.normpath(session_dir)), "audiofiles")
    os.makedirs(audio_dir, exist_ok=True)
    base = os.path.splitext(os.path.basename(wav_path))[0]
    names = []
    for ch, suffix in enumerate(("%L", "%R") if len(channels) == 2 else ("",)):
        names.append(base + suffix + ".wav")
        write_float_wav(os.path.join(audio_dir, names[-1]), [channels[ch]])
    return names


def write_saved_session_audio(session_dir, wav_path):
    """Only the signal's files, where import_signal puts them (for a session kept without audio)."""
    write_channel_files(session_dir, wav_path, read_wav(wav_path)[1])


def import_signal(session_dir, name, wav_path, track_name):
    rate, channels, _ = read_wav(wav_path)
    if rate != RATE or len(channels) not in (1, 2):
        raise Failure("the signal must be mono or stereo at %d Hz" % RATE)

    frames = len(channels[0])
    session_file = os.path.join(session_dir, name + ".ardour")
    tree = ET.parse(session_file)
    root = tree.getroot()

    if root.get("sample-rate") != str(RATE):
        raise Failure("session rate is %s, not %d" % (root.get("sample-rate"), RATE))

    routes = [r for r in root.iter("Route") if r.get("name") == track_name]
    if len(routes) != 1:
        raise Failure("session has no single track named %s" % track_name)
    playlist_id = routes[0].get("audio-playlist")
    playlists = [p for p in root.find("Playlists") if p.get("id") == playlist_id]
    if len(playlists) != 1:
        raise Failure("track %s has no playlist %s" % (track_name, playlist_id))
    playlist = playlists[0]
    if len(playlist) != 0:
        raise Failure("track %s already holds regions" % track_name)

    # New objects take IDs past the session's counter, which is then moved beyond them.
    next_id = int(root.get("id-counter"))

    def new_id():
        nonlocal next_id
        next_id += 1
        return str(next_id)

    base = os.path.splitext(os.path.basename(wav_path))[0]
    sources = root.find("Sources")
    source_ids = []
    for ch, file_name in enumerate(write_channel_files(session_dir, wav_path, channels)):
        source_id = new_id()
        source_ids.append(source_id)
        ET.SubElement(sources, "Source", {
            "name": file_name, "type": "audio", "flags": "", "id": source_id,
            "natural-position": "a0", "captured-for": "", "channel": "0",
            "origin": os.path.basename(wav_path), "gain": "1"})

    length = "a%d@a0" % (frames * SUPERCLOCK_PER_SAMPLE)

    def region_attributes(whole_file):
        attributes = {
            "name": base, "muted": "0", "opaque": "1", "locked": "0", "video-locked": "0",
            "automatic": "0", "whole-file": "1" if whole_file else "0", "import": "1",
            "external": "0", "sync-marked": "0", "left-of-split": "0", "right-of-split": "0",
            "hidden": "0", "position-locked": "0", "valid-transients": "0",
            "start": "a0", "length": length, "sync-position": "a0",
            "ancestral-start": "a0", "ancestral-length": "a0@a0", "stretch": "1", "shift": "1",
            "layering-index": "0", "tags": "", "contents": "0", "envelope-active": "0",
            # Default fades would shape the first and last samples of the region.
            "default-fade-in": "0", "default-fade-out": "0",
            "fade-in-active": "0", "fade-out-active": "0",
            "scale-amplitude": "1", "id": new_id(), "type": "audio", "first-edit": "nothing",
            "channels": str(len(channels))}
        for ch, source_id in enumerate(source_ids):
            attributes["source-%d" % ch] = source_id
            attributes["master-source-%d" % ch] = source_id
        return attributes

    ET.SubElement(root.find("Regions"), "Region", region_attributes(True))
    ET.SubElement(playlist, "Region", region_attributes(False))

    locations = root.find("Locations")
    for old in [l for l in locations if "IsSessionRange" in (l.get("flags") or "")]:
        locations.remove(old)
    ET.SubElement(locations, "Location", {
        "id": new_id(), "name": "session", "start": "a0",
        "end": "a%d" % (frames * SUPERCLOCK_PER_SAMPLE), "flags": "IsSessionRange",
        "locked": "0", "timestamp": str(int(time.time())), "cue": "0"})

    root.set("id-counter", str(next_id + 1))
    tree.write(session_file, encoding="UTF-8", xml_declaration=True)


# ------------------------------------------------------------------------------------------------
# Ardour's Quick Export

def set_quick_export(session_file, preset):
    """What Ardour's Quick Export dialog remembers, as it saves it in the session's Extra node."""
    tree = ET.parse(session_file)
    root = tree.getroot()
    extra = root.find("Extra")
    if extra is None:
        extra = ET.SubElement(root, "Extra")
    for old in extra.findall("QuickExport"):
        extra.remove(old)
    # PostExport 1 is the dialog's "Do nothing" (0 would open a file manager).
    ET.SubElement(extra, "QuickExport", {"PresetUUID": preset, "PostExport": "1"})
    tree.write(session_file, encoding="UTF-8", xml_declaration=True)


# ------------------------------------------------------------------------------------------------
# What the saved session holds for the plug-in
#
# A VST3 keeps the plug-in's own state, JUCE's XML behind its 8-byte binary header, with each
# parameter as <PARAM id="wet" value="0.3"/> in the parameter's own units, which Ardour keeps in the
# session file, base64 in the insert's <vst3><chunk>.  The LV2's parameters are control ports, whose
# values Ardour keeps in the session file itself, as <Port symbol="wet" value="0.3"/> in the insert's
# <lv2>, the symbol being the parameter's ID; the LV2 stores no state of its own.

# Values are written from floats; an exact match is not to be had.
STATE_TOLERANCE = 1e-5


def find_insert(root, plugin_id, session_file):
    inserts = [p for p in root.iter("Processor")
               if p.get("type") in ("vst3", "lv2") and p.get("unique-id") == plugin_id]
    if len(inserts) != 1:
        raise Failure("%s holds %d inserts of %s, not one" % (session_file, len(inserts), plugin_id))
    return inserts[0]


def describe_state(session_file, plugin_id, *expected):
    """Prints how the session keeps the plug-in; each of `expected` (ID=VALUE) must be in the
    plug-in's saved state at that value."""
    insert = find_insert(ET.parse(session_file).getroot(), plugin_id, session_file)
    kind = insert.get("type")
    state = insert.find(kind)
    ports = state.findall("Port") if state is not None else []
    print("state: %s insert of %d instance(s); %d port values (%s)"
          % (kind, int(insert.get("count", "1")), len(ports),
             ", ".join("%s=%s" % (p.get("id", p.get("symbol")), p.get("value")) for p in ports)))

    if kind == "lv2":
        # The control ports, by symbol.
        saved = {p.get("symbol"): p.get("value") for p in ports if p.get("symbol")}
    else:
        chunk = state.findtext("chunk") if state is not None else None
        data = base64.b64decode(chunk) if chunk else None
        if not data:
            if expected:
                raise Failure("the session keeps no state of the plug-in")
            print("state: no state chunk")
            return
        print("state: %d bytes" % len(data))
        saved = {}
        # The plug-in's own state is JUCE's XML, readable inside.
        for name, value in re.findall(rb'<PARAM id="([^"]+)" value="([^"]*)"', data):
            saved[name.decode()] = value.decode()
            print("state: has %s = %s" % (name.decode(), value.decode()))

    problems = []
    for item in expected:
        name, _, value = item.partition("=")
        if name not in saved:
            problems.append("no %s" % name)
        elif not abs(float(saved[name]) - float(value)) <= STATE_TOLERANCE * max(1.0, abs(float(value))):
            problems.append("%s = %s, not %s" % (name, saved[name], value))
    if problems:
        raise Failure("the plug-in's saved state holds " + ", ".join(problems))


# ------------------------------------------------------------------------------------------------
# The plug-in's automation: Ardour's control of a parameter (a <Controllable> of the insert, named
# as the plug-in names the parameter) and its lane (the insert's <AutomationList> whose id is
# "parameter-N", N the control's "parameter")

def parameter_control(insert, label):
    controls = [c for c in insert.findall("Controllable") if c.get("name") == label]
    if len(controls) != 1:
        raise Failure("the insert has %d controls named %s, not one" % (len(controls), label))
    return controls[0]


def show_lanes(session_file, plugin_id, *labels):
    """Shows the automation lanes of the plug-in's parameters named, as Ardour's editor keeps a
    lane shown: visible in the session's GUI state, under "automation CONTROL_ID"."""
    tree = ET.parse(session_file)
    root = tree.getroot()
    insert = find_insert(root, plugin_id, session_file)
    state = root
    for tag in ("Extra", "UI", "GUIObjectState"):
        child = state.find(tag)
        state = child if child is not None else ET.SubElement(state, tag)
    for label in labels:
        control_id = parameter_control(insert, label).get("id")
        ET.SubElement(state, "Object", {"id": "automation " + control_id, "height": "68", "visible": "1"})
    tree.write(session_file, encoding="UTF-8", xml_declaration=True)


def automation(session_file, plugin_id, label):
    """(Ardour's value of the parameter, its lane's points as (sample, value) in time order)."""
    root = ET.parse(session_file).getroot()
    insert = find_insert(root, plugin_id, session_file)
    control = parameter_control(insert, label)
    lists = [a for a in insert.iter("AutomationList") if a.get("automation-id") == "parameter-" + control.get("parameter")]
    if len(lists) != 1:
        raise Failure("the insert has %d automation lists for %s, not one" % (len(lists), label))
    # One point a line: its time (b: in ticks of the tempo map; a: audio time) and its value.
    points = []
    for line in (lists[0].findtext("events") or "").splitlines():
        if line.strip():
            when, value = line.split()
            if when[0] == "b":
                samples = int(when[1:]) * samples_per_tick(root)
            else:
                samples = int(when[1:]) / SUPERCLOCK_PER_SAMPLE
            points.append((samples, float(value)))
    return float(control.get("value")), points


# Ardour's musical time: 1920 ticks a quarter note.
TICKS_PER_QUARTER = 1920


def samples_per_tick(root):
    """For a session with one constant tempo, which is what the checks make."""
    tempos = root.findall("TempoMap/Tempos/Tempo")
    if len(tempos) != 1 or tempos[0].get("type") != "Tempo::Constant":
        raise Failure("the session has %d tempos, not one constant tempo" % len(tempos))
    quarters_per_minute = float(tempos[0].get("npm")) * 4.0 / float(tempos[0].get("note-type"))
    return RATE * 60.0 / (quarters_per_minute * TICKS_PER_QUARTER)
