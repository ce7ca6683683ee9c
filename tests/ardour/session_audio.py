#!/usr/bin/env python3
"""Audio side of the Ardour round trip: makes the test signal, places it in a session, checks exports.

  generate OUT.wav [CHANNELS]           48 kHz float signal, stereo (distinct content per channel)
                                        or mono (the stereo signal's left channel); prints its
                                        length in frames
  import   SESSION_DIR NAME IN.wav TRACK  put the signal on TRACK's playlist at the session start
  audio    SESSION_DIR IN.wav           only write the signal's files where `import` puts them (for
                                        a saved session kept without its audio)
  check    IN.wav EXPORT.wav WET DRY DELAY_SAMPLES [GAIN]
                                        a mono IN must come back in every channel of EXPORT
  state    SESSION.ardour CLASS_ID      how the saved session keeps the plug-in (for the log)
  clicks   OUT.wav                      48 kHz stereo float clicks, the same in both channels;
                                        prints the length in frames
  response OUT.wav LEFT_ECHO RIGHT_ECHO a stereo response: in each channel the direct sound and
                                        one echo at half its level, LEFT_ECHO or RIGHT_ECHO samples
                                        later
  quick-export SESSION.ardour PRESET_UUID
                                        make PRESET_UUID the preset of Ardour's Quick Export
                                        dialog, with nothing to do after the export
  echoes   CLICKS.wav EXPORT.wav LEFT_ECHO RIGHT_ECHO
                                        every click must come back in each channel followed by
                                        that channel's own echo and not the other's (wet only)

Only the standard library is used, so the float WAV reader below is our own.
"""

import base64
import math
import os
import re
import struct
import sys
import time
import xml.etree.ElementTree as ET

RATE = 48000
# Ardour 7 keeps audio-time positions in superclock ticks: 282240000 per second.
SUPERCLOCK_PER_SECOND = 282240000
SUPERCLOCK_PER_SAMPLE = SUPERCLOCK_PER_SECOND // RATE

SIGNAL_FRAMES = 2 * RATE
# Longer than the largest pre-delay (200 ms), so the delayed copy ends inside the exported range.
SILENT_TAIL_FRAMES = RATE // 4

WAVE_FORMAT_PCM = 1
WAVE_FORMAT_IEEE_FLOAT = 3
WAVE_FORMAT_EXTENSIBLE = 0xFFFE


class Failure(Exception):
    pass


def to_float32(value):
    return struct.unpack("<f", struct.pack("<f", value))[0]


# ------------------------------------------------------------------------------------------------
# WAV files

def write_float_wav(path, channels):
    """Writes equally long channels as 32-bit float WAV."""
    frames = len(channels[0])
    count = len(channels)
    interleaved = [channels[c][i] for i in range(frames) for c in range(count)]
    data = struct.pack("<%df" % len(interleaved), *interleaved)
    fmt = struct.pack("<HHIIHH", WAVE_FORMAT_IEEE_FLOAT, count, RATE, RATE * 4 * count, 4 * count, 32)
    # A 'fact' chunk is required for non-PCM data by the format's definition.
    fact = struct.pack("<I", frames)
    body = (b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt
            + b"fact" + struct.pack("<I", len(fact)) + fact
            + b"data" + struct.pack("<I", len(data)) + data)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


def read_wav(path):
    """Returns (rate, channels as lists of floats in -1..1, format description)."""
    with open(path, "rb") as f:
        blob = f.read()

    if len(blob) < 12 or blob[0:4] != b"RIFF" or blob[8:12] != b"WAVE":
        raise Failure("%s is not a WAV file" % path)

    fmt = None
    data = None
    pos = 12
    while pos + 8 <= len(blob):
        chunk_id = blob[pos:pos + 4]
        size = struct.unpack_from("<I", blob, pos + 4)[0]
        body = blob[pos + 8:pos + 8 + size]
        if chunk_id == b"fmt ":
            fmt = body
        elif chunk_id == b"data":
            data = body
        pos += 8 + size + (size & 1)

    if fmt is None or data is None:
        raise Failure("%s has no fmt or data chunk" % path)

    tag, count, rate, _, block_align, bits = struct.unpack_from("<HHIIHH", fmt, 0)
    if tag == WAVE_FORMAT_EXTENSIBLE and len(fmt) >= 26:
        tag = struct.unpack_from("<H", fmt, 24)[0]

    width = bits // 8
    if count < 1 or block_align != count * width:
        raise Failure("%s has an inconsistent fmt chunk" % path)

    frames = len(data) // block_align
    samples = frames * count

    if tag == WAVE_FORMAT_IEEE_FLOAT and bits == 32:
        values = struct.unpack_from("<%df" % samples, data, 0)
        kind = "32-bit float"
    elif tag == WAVE_FORMAT_IEEE_FLOAT and bits == 64:
        values = struct.unpack_from("<%dd" % samples, data, 0)
        kind = "64-bit float"
    elif tag == WAVE_FORMAT_PCM and bits == 16:
        values = [v / 32768.0 for v in struct.unpack_from("<%dh" % samples, data, 0)]
        kind = "16-bit PCM"
    elif tag == WAVE_FORMAT_PCM and bits == 24:
        values = [int.from_bytes(data[i:i + 3], "little", signed=True) / 8388608.0
                  for i in range(0, samples * 3, 3)]
        kind = "24-bit PCM"
    elif tag == WAVE_FORMAT_PCM and bits == 32:
        values = [v / 2147483648.0 for v in struct.unpack_from("<%di" % samples, data, 0)]
        kind = "32-bit PCM"
    else:
        raise Failure("%s has an unsupported sample format (tag %d, %d bits)" % (path, tag, bits))

    channels = [list(values[c::count]) for c in range(count)]
    return rate, channels, kind


# ------------------------------------------------------------------------------------------------
# Test signal

def make_signal():
    """Two channels that differ everywhere, so a swap, a merge or a shift shows up.

    Each channel mixes a tone with seeded noise bursts, starts at full level on sample 0 (so any
    offset at the start of the export is visible) and ends in silence long enough to hold the
    delayed copy.
    """
    state = [0x2545F491, 0x9E3779B9]

    def noise(ch):
        # xorshift32: deterministic without the random module's version-dependent streams.
        x = state[ch]
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        state[ch] = x
        return x / 4294967295.0 * 2.0 - 1.0

    tones = (441.0, 1187.0)
    burst_lengths = (3001, 4999)
    left, right = [], []

    for i in range(SIGNAL_FRAMES + SILENT_TAIL_FRAMES):
        for ch, out in enumerate((left, right)):
            if i >= SIGNAL_FRAMES:
                out.append(0.0)
                continue
            value = 0.3 * math.sin(2.0 * math.pi * tones[ch] * i / RATE)
            if (i // burst_lengths[ch]) % 2 == 0:
                value += 0.15 * noise(ch)
            out.append(to_float32(value))

    return [left, right]


def generate(out_path, count):
    channels = make_signal()[:count]
    write_float_wav(out_path, channels)
    print(len(channels[0]))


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
# Checking an export

def expected_output(source, wet, dry, delay, gain):
    return [[gain * (dry * x[t] + wet * (x[t - delay] if t >= delay else 0.0)) for t in range(len(x))]
            for x in source]


def first_sound(channels, floor=1e-6):
    return min((t for ch in channels for t, v in enumerate(ch) if abs(v) > floor), default=None)


def largest_error(rendered, expected, shift=0):
    """Largest difference when the rendering lags the expectation by `shift` frames."""
    worst, where = 0.0, None
    for ch, (y, e) in enumerate(zip(rendered, expected)):
        for t in range(len(y)):
            s = t - shift
            error = abs(y[t] - (e[s] if 0 <= s < len(e) else 0.0))
            if error > worst:
                worst, where = error, (ch, t)
    return worst, where


def check(input_path, export_path, wet, dry, delay, gain):
    _, source, _ = read_wav(input_path)
    rate, rendered, kind = read_wav(export_path)

    if rate != RATE:
        raise Failure("export runs at %d Hz, not %d" % (rate, RATE))
    if len(source) == 1 and len(rendered) > 1:
        # A mono track's signal belongs in every channel of the mix.
        source = source * len(rendered)
    if len(rendered) != len(source):
        raise Failure("export has %d channels, not %d" % (len(rendered), len(source)))
    frames = len(source[0])
    if len(rendered[0]) != frames:
        raise Failure("export has %d frames, the session range holds %d" % (len(rendered[0]), frames))

    # Float exports are compared to float rounding; fixed-point ones to one step of their grid.
    tolerance = {"32-bit float": 2e-6, "64-bit float": 2e-6,
                 "24-bit PCM": 1.0 / 8388608.0 + 2e-6, "16-bit PCM": 1.0 / 32768.0 + 2e-6}.get(kind, 1e-6)

    expected = expected_output(source, wet, dry, delay, gain)
    worst, where = largest_error(rendered, expected)

    if worst > tolerance:
        start = first_sound(rendered)
        if start is None:
            raise Failure("export is silent (%s)" % kind)
        # Say whether it is the right signal in the wrong place, which points at the host.
        shift = start - first_sound(expected)
        note = ""
        if shift != 0 and largest_error(rendered, expected, shift)[0] <= tolerance:
            note = "; it is the expected output, %d frames %s" % (abs(shift), "late" if shift > 0 else "early")
        ch, t = where
        raise Failure("largest error %.3g at channel %d frame %d: %.9g, expected %.9g (%s export, "
                      "tolerance %.2g, first sound at frame %d)%s"
                      % (worst, ch, t, rendered[ch][t], expected[ch][t], kind, tolerance, start, note))

    print("match: %d channels x %d frames of %s, largest error %.3g (tolerance %.2g)"
          % (len(source), frames, kind, worst, tolerance))


# ------------------------------------------------------------------------------------------------
# A stereo response through a session: clicks in, each channel's own echo out

# Far enough apart for the later echo to die out before the next click, and a tail that holds the
# last click's echoes.
CLICK_SPACING = RATE // 5
CLICK_COUNT = 8
ECHO_LEVEL = 0.5
RESPONSE_FRAMES = 4096

# How far an echo may stray from half the direct sound, and how loud the other channel's echo may
# be, relative to the direct sound (the bounds of the plug-in's own conformance test).  The
# response is normalised, and the plug-in's filters (at 20 Hz and 20 kHz) spread each peak a
# little; one channel's response in both, or none, gives 0 or 0.5 where the other belongs.
ECHO_TOLERANCE = 0.01
STRAY_LIMIT = 0.001
# Below this the click did not come back at all (dry is 0, so only the response passes it).
DIRECT_FLOOR = 0.01


def clicks(out_path):
    frames = CLICK_SPACING * (CLICK_COUNT + 1)
    channel = [0.0] * frames
    for k in range(CLICK_COUNT):
        channel[CLICK_SPACING // 2 + k * CLICK_SPACING] = 1.0
    write_float_wav(out_path, [channel, list(channel)])
    print(frames)


def response(out_path, left_echo, right_echo):
    if not 0 < left_echo < RESPONSE_FRAMES or not 0 < right_echo < RESPONSE_FRAMES:
        raise Failure("echoes must lie between 1 and %d samples" % (RESPONSE_FRAMES - 1))
    channels = []
    for echo in (left_echo, right_echo):
        channel = [0.0] * RESPONSE_FRAMES
        channel[0] = 1.0
        channel[echo] = ECHO_LEVEL
        channels.append(channel)
    write_float_wav(out_path, channels)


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


def check_echoes(clicks_path, export_path, left_echo, right_echo):
    _, source, _ = read_wav(clicks_path)
    rate, rendered, kind = read_wav(export_path)
    if rate != RATE or len(rendered) != 2:
        raise Failure("export is %d channels at %d Hz, not stereo at %d" % (len(rendered), rate, RATE))
    if len(rendered[0]) != len(source[0]):
        raise Failure("export has %d frames, the session range holds %d" % (len(rendered[0]), len(source[0])))

    positions = [t for t, v in enumerate(source[0]) if v != 0.0]
    if not positions or max(positions) + max(left_echo, right_echo) >= len(source[0]):
        raise Failure("%s has no clicks whose echoes fit in it" % clicks_path)

    problems = []
    for ch, (name, own, other) in enumerate((("left", left_echo, right_echo), ("right", right_echo, left_echo))):
        y = rendered[ch]
        directs = [abs(y[p]) for p in positions]
        quietest = min(directs)
        if quietest < DIRECT_FLOOR:
            problems.append("%s: a click came back at %.3g, below %.2g" % (name, quietest, DIRECT_FLOOR))
            continue
        own_ratios = [abs(y[p + own]) / d for p, d in zip(positions, directs)]
        other_ratios = [abs(y[p + other]) / d for p, d in zip(positions, directs)]
        worst_own = max(own_ratios, key=lambda r: abs(r - ECHO_LEVEL))
        worst_other = max(other_ratios)
        print("%s: %d clicks, direct sound %.4g or more; at +%d %.4f of it (expected %.2f +- %.2g), "
              "at +%d at most %.4f (limit %.2g)" % (name, len(positions), quietest, own, worst_own, ECHO_LEVEL,
                                                    ECHO_TOLERANCE, other, worst_other, STRAY_LIMIT))
        if abs(worst_own - ECHO_LEVEL) > ECHO_TOLERANCE:
            problems.append("%s: the echo at +%d is %.4f of the direct sound, not %.2f" % (name, own, worst_own, ECHO_LEVEL))
        if worst_other > STRAY_LIMIT:
            problems.append("%s: an echo at +%d (the other channel's) of %.4f of the direct sound" % (name, other, worst_other))

    if problems:
        raise Failure("; ".join(problems) + " (%s export)" % kind)


# ------------------------------------------------------------------------------------------------
# What the saved session holds for the plug-in

def describe_state(session_file, class_id):
    root = ET.parse(session_file).getroot()
    inserts = [p for p in root.iter("Processor")
               if p.get("type") == "vst3" and p.get("unique-id") == class_id]
    if len(inserts) != 1:
        raise Failure("%s holds %d inserts of %s, not one" % (session_file, len(inserts), class_id))

    insert = inserts[0]
    state = insert.find("vst3")
    ports = state.findall("Port") if state is not None else []
    chunk = state.findtext("chunk") if state is not None else None
    print("state: insert of %d instance(s); %d port values (%s)"
          % (int(insert.get("count", "1")), len(ports),
             ", ".join("%s=%s" % (p.get("id"), p.get("value")) for p in ports)))

    if not chunk:
        print("state: no state chunk")
        return

    data = base64.b64decode(chunk)
    print("state: chunk of %d bytes" % len(data))
    # The plug-in's own state is JUCE's XML, readable inside the chunk.
    for name, value in re.findall(rb'<PARAM id="([^"]+)" value="([^"]*)"', data):
        print("state: chunk has %s = %s" % (name.decode(), value.decode()))


def main(argv):
    try:
        if len(argv) in (3, 4) and argv[1] == "generate":
            generate(argv[2], int(argv[3]) if len(argv) == 4 else 2)
        elif len(argv) == 6 and argv[1] == "import":
            import_signal(argv[2], argv[3], argv[4], argv[5])
        elif len(argv) == 4 and argv[1] == "audio":
            write_channel_files(argv[2], argv[3], read_wav(argv[3])[1])
        elif len(argv) == 4 and argv[1] == "state":
            describe_state(argv[2], argv[3])
        elif len(argv) == 3 and argv[1] == "clicks":
            clicks(argv[2])
        elif len(argv) == 5 and argv[1] == "response":
            response(argv[2], int(argv[3]), int(argv[4]))
        elif len(argv) == 4 and argv[1] == "quick-export":
            set_quick_export(argv[2], argv[3])
        elif len(argv) == 6 and argv[1] == "echoes":
            check_echoes(argv[2], argv[3], int(argv[4]), int(argv[5]))
        elif len(argv) in (7, 8) and argv[1] == "check":
            gain = float(argv[7]) if len(argv) == 8 else 1.0
            check(argv[2], argv[3], float(argv[4]), float(argv[5]), int(argv[6]), gain)
        else:
            print(__doc__, file=sys.stderr)
            return 2
    except (Failure, OSError, ET.ParseError) as failure:
        print(str(failure), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
