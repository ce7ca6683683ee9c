#!/usr/bin/env python3
"""Audio side of the Ardour checks: makes the test signals, places them in a session, checks exports.

  generate OUT.wav [CHANNELS]           48 kHz float signal, stereo (distinct content per channel)
                                        or mono (the stereo signal's left channel); prints its
                                        length in frames
  import   SESSION_DIR NAME IN.wav TRACK  put the signal on TRACK's playlist at the session start
  audio    SESSION_DIR IN.wav           only write the signal's files where `import` puts them (for
                                        a saved session kept without its audio)
  check    IN.wav EXPORT.wav WET DRY DELAY_SAMPLES [GAIN]
                                        a mono IN must come back in every channel of EXPORT
  state    SESSION.ardour PLUGIN_ID [PARAMETER=VALUE...]
                                        how the saved session keeps the plug-in (VST3 class ID or
                                        LV2 URI); each PARAMETER named must be saved at VALUE
  clicks   OUT.wav [CHANNELS]           48 kHz float clicks, the same in each channel, stereo or
                                        mono; prints the length in frames
  response OUT.wav LEFT_ECHO RIGHT_ECHO a stereo response: in each channel the direct sound and
                                        one echo at half its level, LEFT_ECHO or RIGHT_ECHO samples
                                        later
  tone     OUT.wav [CHANNELS]           48 kHz float steady sine, the same in each channel; prints
                                        the length in frames
  lanes    SESSION.ardour PLUGIN_ID LABEL...
                                        show the automation lanes of the plug-in's parameters
                                        LABEL... in Ardour's editor
  automation SESSION.ardour PLUGIN_ID TONE.wav EXPORT.wav WET DRY SHOWN_WET SHOWN_DRY
                                        Dry moved in the plug-in's window from DRY, then the first
                                        point drawn on its lane: the point holds Ardour's value of
                                        Dry; Wet moved from WET to the top in a Touch pass: its lane
                                        rises so; the window shows (SHOWN_*) Ardour's values; and
                                        EXPORT plays TONE at dry + wet as the lanes say
  quick-export SESSION.ardour PRESET_UUID
                                        make PRESET_UUID the preset of Ardour's Quick Export
                                        dialog, with nothing to do after the export
  echoes   CLICKS.wav EXPORT.wav LEFT_ECHO RIGHT_ECHO [SOURCES [REFERENCE.wav GAIN]]
                                        every click must come back in each channel of the stereo
                                        EXPORT followed by the echo of the response channel that
                                        SOURCES names for it (L or R, for the left and the right;
                                        LR by default) and not the other's (wet only); with a
                                        REFERENCE export, each channel must also be GAIN times
                                        REFERENCE's channel of that response channel

The work is done in signals.py (the files), sessions.py (the saved session) and checks.py (the
exports); audio files are read and written with soundfile and numpy.  Exits 0 when done, 1 with
the reason on standard error when a check fails, 2 on a wrong command line.
"""

import sys
import xml.etree.ElementTree as ET

import soundfile as sf

import checks
import sessions
import signals

# name: (the argument counts it takes, what it runs on them)
COMMANDS = {
    "generate": ((1, 2), lambda a: signals.generate(a[0], int(a[1]) if len(a) == 2 else 2)),
    "import": ((4,), lambda a: sessions.import_signal(*a)),
    "audio": ((2,), lambda a: sessions.write_saved_session_audio(*a)),
    "state": (range(2, 10), lambda a: sessions.describe_state(*a)),
    "clicks": ((1, 2), lambda a: signals.clicks(a[0], int(a[1]) if len(a) == 2 else 2)),
    "response": ((3,), lambda a: signals.response(a[0], int(a[1]), int(a[2]))),
    "tone": ((1, 2), lambda a: signals.tone(a[0], int(a[1]) if len(a) == 2 else 2)),
    "lanes": (range(3, 10), lambda a: sessions.show_lanes(*a)),
    "automation": ((8,), lambda a: checks.check_automation(a[0], a[1], a[2], a[3], *map(float, a[4:]))),
    "quick-export": ((2,), lambda a: sessions.set_quick_export(*a)),
    "echoes": ((4, 5, 7), lambda a: checks.check_echoes(a[0], a[1], int(a[2]), int(a[3]),
                                                        a[4] if len(a) > 4 else "LR",
                                                        *((a[5], float(a[6])) if len(a) == 7 else ()))),
    "check": ((5, 6), lambda a: checks.check(a[0], a[1], float(a[2]), float(a[3]), int(a[4]),
                                             float(a[5]) if len(a) == 6 else 1.0)),
}


def main(argv):
    command = COMMANDS.get(argv[1]) if len(argv) > 1 else None
    if command is None or len(argv) - 2 not in command[0]:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        command[1](argv[2:])
    except (signals.Failure, OSError, ET.ParseError, sf.SoundFileError) as failure:
        print(str(failure), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
