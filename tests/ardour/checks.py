"""The checks on Ardour's exports: the plug-in's mix formula with no response loaded, and the
echoes each channel of the mix carries with the two-echo response loaded.

A NaN in an export fails every check below (the comparisons are written as what must hold).
"""

import numpy as np

import sessions
from signals import ECHO_LEVEL, RATE, Failure, read_wav

# Float exports are compared to float rounding; fixed-point ones to one step of their grid.
TOLERANCES = {"32-bit float": 2e-6, "64-bit float": 2e-6,
              "24-bit PCM": 1.0 / 8388608.0 + 2e-6, "16-bit PCM": 1.0 / 32768.0 + 2e-6}

# How far an echo may stray from half the direct sound, and how loud the other channel's echo may
# be, relative to the direct sound (the bounds of the plug-in's own conformance test).  The
# response is normalised, and the plug-in's filters (at 20 Hz and 20 kHz) spread each peak a
# little; one channel's response in both, or none, gives 0 or 0.5 where the other belongs.
ECHO_TOLERANCE = 0.01
STRAY_LIMIT = 0.001
# Below this the click did not come back at all (dry is 0, so only the response passes it).
DIRECT_FLOOR = 0.01


# ------------------------------------------------------------------------------------------------
# The mix formula: out[t] = gain * (dry * x[t] + wet * x[t - delay])

def expected_output(source, wet, dry, delay, gain):
    delayed = np.zeros_like(source)
    frames = source.shape[1]
    if delay < frames:
        delayed[:, delay:] = source[:, :frames - delay]
    return gain * (dry * source + wet * delayed)


def first_sound(channels, floor=1e-6):
    loud = np.flatnonzero((np.abs(channels) > floor).any(axis=0))
    return int(loud[0]) if loud.size else None


def largest_error(rendered, expected, shift=0):
    """Largest difference when the rendering lags the expectation by `shift` frames, and where
    (channel, frame) it first occurs; a NaN counts as the largest."""
    frames = rendered.shape[1]
    lagged = np.zeros_like(rendered)
    start, end = max(0, shift), min(frames, shift + expected.shape[1])
    if start < end:
        lagged[:, start:end] = expected[:, start - shift:end - shift]
    errors = np.abs(rendered - lagged)
    if errors.size == 0:
        return 0.0, None
    where = divmod(int(np.argmax(errors)), frames)
    return float(errors[where]), where


def check(input_path, export_path, wet, dry, delay, gain):
    _, source, _ = read_wav(input_path)
    rate, rendered, kind = read_wav(export_path)

    if rate != RATE:
        raise Failure("export runs at %d Hz, not %d" % (rate, RATE))
    if len(source) == 1 and len(rendered) > 1:
        # A mono track's signal belongs in every channel of the mix.
        source = np.repeat(source, len(rendered), axis=0)
    if len(rendered) != len(source):
        raise Failure("export has %d channels, not %d" % (len(rendered), len(source)))
    frames = source.shape[1]
    if rendered.shape[1] != frames:
        raise Failure("export has %d frames, the session range holds %d" % (rendered.shape[1], frames))

    tolerance = TOLERANCES.get(kind, 1e-6)

    expected = expected_output(source, wet, dry, delay, gain)
    worst, where = largest_error(rendered, expected)

    if not worst <= tolerance:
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
# The two-echo response: every click comes back with the echo of the response channel it went
# through, and not the other's

RESPONSE_CHANNELS = {"L": "left", "R": "right"}


def check_echoes(clicks_path, export_path, left_echo, right_echo, sources="LR", reference_path=None, gain=None):
    """`sources` names the response channel (L or R) heard in each channel of the export (left,
    right).  With a reference export, each channel must also be `gain` times the reference's
    channel of that response channel, sample for sample."""
    if len(sources) != 2 or any(s not in RESPONSE_CHANNELS for s in sources):
        raise Failure("%s names no response channel (L or R) for each of the two channels" % sources)
    _, source, _ = read_wav(clicks_path)
    rate, rendered, kind = read_wav(export_path)
    if rate != RATE or len(rendered) != 2:
        raise Failure("export is %d channels at %d Hz, not stereo at %d" % (len(rendered), rate, RATE))
    if rendered.shape[1] != source.shape[1]:
        raise Failure("export has %d frames, the session range holds %d" % (rendered.shape[1], source.shape[1]))

    positions = np.flatnonzero(source[0] != 0.0)
    if positions.size == 0 or positions[-1] + max(left_echo, right_echo) >= source.shape[1]:
        raise Failure("%s has no clicks whose echoes fit in it" % clicks_path)

    echoes = {"L": left_echo, "R": right_echo}
    problems = []
    for ch, (name, heard) in enumerate(zip(("left", "right"), sources)):
        unheard = "R" if heard == "L" else "L"
        own, other = echoes[heard], echoes[unheard]
        y = rendered[ch]
        directs = np.abs(y[positions])
        quietest = directs.min()
        if not quietest >= DIRECT_FLOOR:
            problems.append("%s: a click came back at %.3g, below %.2g" % (name, quietest, DIRECT_FLOOR))
            continue
        own_ratios = np.abs(y[positions + own]) / directs
        other_ratios = np.abs(y[positions + other]) / directs
        worst_own = own_ratios[np.argmax(np.abs(own_ratios - ECHO_LEVEL))]
        worst_other = other_ratios.max()
        print("%s: %d clicks, direct sound %.4g or more; at +%d %.4f of it (expected %.2f +- %.2g), "
              "at +%d at most %.4f (limit %.2g)" % (name, len(positions), quietest, own, worst_own, ECHO_LEVEL,
                                                    ECHO_TOLERANCE, other, worst_other, STRAY_LIMIT))
        if not abs(worst_own - ECHO_LEVEL) <= ECHO_TOLERANCE:
            problems.append("%s: the echo at +%d (the %s response channel's) is %.4f of the direct sound, not %.2f"
                            % (name, own, RESPONSE_CHANNELS[heard], worst_own, ECHO_LEVEL))
        if not worst_other <= STRAY_LIMIT:
            problems.append("%s: an echo at +%d (the %s response channel's) of %.4f of the direct sound"
                            % (name, other, RESPONSE_CHANNELS[unheard], worst_other))

    if reference_path is not None:
        problems += compare_with_reference(rendered, kind, positions, sources, reference_path, gain)

    if problems:
        raise Failure("; ".join(problems) + " (%s export)" % kind)


def compare_with_reference(rendered, kind, positions, sources, reference_path, gain):
    """Each channel against `gain` times the reference's channel of the same response channel;
    returns the problems."""
    rate, reference, reference_kind = read_wav(reference_path)
    if rate != RATE or reference.shape != rendered.shape:
        raise Failure("%s is %d channels x %d frames at %d Hz, not the export's %d x %d at %d"
                      % (reference_path, len(reference), reference.shape[1], rate,
                         len(rendered), rendered.shape[1], RATE))
    tolerance = max(TOLERANCES.get(kind, 1e-6), TOLERANCES.get(reference_kind, 1e-6))
    problems = []
    for ch, (name, heard) in enumerate(zip(("left", "right"), sources)):
        expected = gain * reference["LR".index(heard)]
        errors = np.abs(rendered[ch] - expected)
        t = int(np.argmax(errors))
        # What the gain measures: the direct sound's level against the reference's, click by click.
        measured = rendered[ch][positions] / reference["LR".index(heard)][positions]
        print("%s: %.8f to %.8f times the reference's %s channel at the clicks (expected %.8f); "
              "largest difference from %.8f times it %.3g (tolerance %.2g)"
              % (name, measured.min(), measured.max(), RESPONSE_CHANNELS[heard], gain, gain, errors[t], tolerance))
        if not errors[t] <= tolerance:
            problems.append("%s: differs from %.8f times the %s channel of %s by %.3g at frame %d: %.9g, expected %.9g"
                            % (name, gain, RESPONSE_CHANNELS[heard], reference_path, errors[t], t, rendered[ch][t], expected[t]))
    return problems


# ------------------------------------------------------------------------------------------------
# Automation made in the plug-in's window: Dry moved there, then the first point drawn on its lane;
# Wet raised to its top during a Touch pass.  With no response loaded the mix is (dry + wet) * x,
# so the export's level over the tone shows both lanes playing.

# How far a moved control must be from where it was placed: a drag, not float rounding.
MOVED = 0.25
# The top of a range a drag went past.
TOP = 0.99
# A pixel of the slider's travel of about 100 rows: where the press on the thumb may land.
PIXEL = 0.015
# How far the window's slider, read off the screen, may stand from Ardour's value.
SHOWN_TOLERANCE = 0.02
# The export's level is measured over windows this long, least squares against the tone, and
# compared with dry + wet from the lanes where they hold still for STILL around the window:
# Ardour hands a lane's value to a plug-in once a cycle and the plug-in smooths each change, so
# while a lane moves the level trails it.
LEVEL_WINDOW = RATE // 20
STILL = RATE // 4
LEVEL_TOLERANCE = 0.005


def lane_values(points, frames):
    """A lane's value at every frame: straight lines between its points, held before and after."""
    times, values = zip(*points)
    return np.interp(np.arange(frames), times, values)


def check_automation(session_file, plugin_id, tone_path, export_path, placed_wet, placed_dry, shown_wet, shown_dry):
    dry, dry_points = sessions.automation(session_file, plugin_id, "Dry")
    wet, wet_points = sessions.automation(session_file, plugin_id, "Wet")
    wet_values = [v for _, v in wet_points]
    print("Dry: Ardour's control %.6f (placed at %.6f), %d point(s) on its lane, the first %s"
          % (dry, placed_dry, len(dry_points), "%.6f" % dry_points[0][1] if dry_points else "missing"))
    print("Wet: Ardour's control %.6f; %d point(s) on its lane: %s"
          % (wet, len(wet_points), " ".join("%.3f" % v for v in wet_values)))
    print("the window shows Wet at %.3f and Dry at %.3f" % (shown_wet, shown_dry))

    problems = []
    if not abs(dry - placed_dry) >= MOVED:
        problems.append("Dry moved in the window left Ardour's control at %.6f (placed at %.6f)" % (dry, placed_dry))
    if not dry_points:
        problems.append("no point on the Dry lane")
    elif not abs(dry_points[0][1] - dry) <= 1e-6:
        problems.append("the first point drawn on the Dry lane is %.6f, not the control's %.6f" % (dry_points[0][1], dry))
    top = int(np.argmax(wet_values)) if wet_values else 0
    if not (len(wet_values) >= 3 and abs(wet_values[0] - placed_wet) <= 0.02 and wet_values[top] >= TOP
            and all(b >= a - PIXEL for a, b in zip(wet_values[:top], wet_values[1:top + 1]))):
        problems.append("the Touch pass did not record Wet rising from %.2f to the top as the slider did" % placed_wet)
    for name, shown, value in (("Wet", shown_wet, wet), ("Dry", shown_dry, dry)):
        if not abs(shown - value) <= SHOWN_TOLERANCE:
            problems.append("the window shows %s at %.3f while Ardour plays %.3f" % (name, shown, value))
    if problems:
        raise Failure("; ".join(problems))

    _, source, _ = read_wav(tone_path)
    rate, rendered, kind = read_wav(export_path)
    if rate != RATE or rendered.shape != source.shape:
        raise Failure("export is %d x %d at %d Hz, not the tone's %d x %d at %d"
                      % (len(rendered), rendered.shape[1], rate, len(source), source.shape[1], RATE))
    windows = source.shape[1] // LEVEL_WINDOW
    frames = windows * LEVEL_WINDOW
    x = source[:, :frames].reshape(len(source), windows, LEVEL_WINDOW)
    y = rendered[:, :frames].reshape(len(source), windows, LEVEL_WINDOW)
    levels = (x * y).sum(axis=2) / (x * x).sum(axis=2)
    lanes = lane_values(dry_points, frames) + lane_values(wet_points, frames)
    still, expected = [], []
    for w in range(windows):
        around = lanes[max(0, w * LEVEL_WINDOW - STILL):(w + 1) * LEVEL_WINDOW + STILL]
        if around.max() - around.min() <= 1e-6:
            still.append(w)
            expected.append(around[0])
    if not still:
        raise Failure("the lanes never hold still for %d ms" % (1000 * STILL // RATE))
    errors = np.abs(levels[:, still] - expected)
    worst = np.unravel_index(int(np.argmax(errors)), errors.shape)
    # Ardour ends a Touch pass soon after the value stops changing, so the lane holds its top
    # only briefly: the export must reach it there.
    top, loudest = dry + max(wet_values), levels.max(axis=1)
    print("level: where the lanes hold still (%d of %d windows of %d ms), dry + wet %.4f to %.4f and the level "
          "differs by %.2g at most; the level peaks at %s for the lanes' %.4f (tolerance %.2g)"
          % (len(still), windows, 1000 * LEVEL_WINDOW // RATE, min(expected), max(expected), errors[worst],
             "/".join("%.4f" % v for v in loudest), top, LEVEL_TOLERANCE))
    if not errors[worst] <= LEVEL_TOLERANCE:
        w = still[worst[1]]
        raise Failure("the export plays %.4f at %.2f s where the lanes hold dry + wet = %.4f (%s export)"
                      % (levels[worst[0], w], w * LEVEL_WINDOW / RATE, expected[worst[1]], kind))
    if not np.all(np.abs(loudest - top) <= LEVEL_TOLERANCE):
        raise Failure("the export peaks at %s, not at the top of the Touch pass, dry + wet = %.4f (%s export)"
                      % ("/".join("%.4f" % v for v in loudest), top, kind))
