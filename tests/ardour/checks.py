"""The checks on Ardour's exports: the plug-in's mix formula with no response loaded, and the
echoes each channel of the mix carries with the two-echo response loaded.

A NaN in an export fails every check below (the comparisons are written as what must hold).
"""

import numpy as np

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
