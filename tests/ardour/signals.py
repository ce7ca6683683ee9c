"""The audio files of the Ardour checks: the test signal, the clicks, the two-echo response, and
reading and writing WAV files (with soundfile; channels are the rows of a numpy array).
"""

import math

import numpy as np
import soundfile as sf

RATE = 48000

SIGNAL_FRAMES = 2 * RATE
# Longer than the largest pre-delay (200 ms), so the delayed copy ends inside the exported range.
SILENT_TAIL_FRAMES = RATE // 4

# Far enough apart for the later echo to die out before the next click, and a tail that holds the
# last click's echoes.
CLICK_SPACING = RATE // 5
CLICK_COUNT = 8
ECHO_LEVEL = 0.5
RESPONSE_FRAMES = 4096
# Long enough for a pass over a slider while the transport rolls, with steady level either side.
TONE_FRAMES = 12 * RATE
TONE_LEVEL = 0.25

# The sample formats the checks read, by soundfile's subtype, under the names the checks'
# tolerances and messages use.
KINDS = {"FLOAT": "32-bit float", "DOUBLE": "64-bit float",
         "PCM_16": "16-bit PCM", "PCM_24": "24-bit PCM", "PCM_32": "32-bit PCM"}


class Failure(Exception):
    pass


# ------------------------------------------------------------------------------------------------
# WAV files

def write_float_wav(path, channels):
    """Writes equally long channels (rows) as 32-bit float WAV."""
    frames = np.asarray(channels, dtype=np.float32).T
    sf.write(path, frames, RATE, subtype="FLOAT", format="WAV")


def read_wav(path):
    """Returns (rate, channels as the rows of a float64 array in -1..1, format description)."""
    # Opened here, so that a missing or unreadable file says so as an OSError.
    with open(path, "rb") as f:
        try:
            sound = sf.SoundFile(f)
        except sf.SoundFileError:
            raise Failure("%s is not a WAV file" % path)
        with sound:
            if sound.format not in ("WAV", "WAVEX"):
                raise Failure("%s is not a WAV file" % path)
            kind = KINDS.get(sound.subtype)
            if kind is None:
                raise Failure("%s has an unsupported sample format (%s)" % (path, sound.subtype_info))
            data = sound.read(dtype="float64", always_2d=True)
            return sound.samplerate, data.T, kind


# ------------------------------------------------------------------------------------------------
# Test signal

def make_signal():
    """Two channels that differ everywhere, so a swap, a merge or a shift shows up.

    Each channel mixes a tone with seeded noise bursts, starts at full level on sample 0 (so any
    offset at the start of the export is visible) and ends in silence long enough to hold the
    delayed copy.
    """
    seeds = (0x2545F491, 0x9E3779B9)
    tones = (441.0, 1187.0)
    burst_lengths = (3001, 4999)
    signal = np.zeros((2, SIGNAL_FRAMES + SILENT_TAIL_FRAMES), dtype=np.float32)

    for ch, (x, tone, burst) in enumerate(zip(seeds, tones, burst_lengths)):
        out = signal[ch]
        for i in range(SIGNAL_FRAMES):
            value = 0.3 * math.sin(2.0 * math.pi * tone * i / RATE)
            if (i // burst) % 2 == 0:
                # xorshift32: deterministic without the random module's version-dependent streams.
                x ^= (x << 13) & 0xFFFFFFFF
                x ^= x >> 17
                x ^= (x << 5) & 0xFFFFFFFF
                value += 0.15 * (x / 4294967295.0 * 2.0 - 1.0)
            out[i] = value

    return signal


def generate(out_path, count):
    """The test signal, stereo or mono (the stereo signal's left channel); prints its length."""
    channels = make_signal()[:count]
    write_float_wav(out_path, channels)
    print(channels.shape[1])


# ------------------------------------------------------------------------------------------------
# The two-echo response through a session: clicks in, echoes out

def clicks(out_path, count):
    """Clicks, the same in each of `count` channels; prints the length in frames."""
    frames = CLICK_SPACING * (CLICK_COUNT + 1)
    channel = np.zeros(frames)
    channel[CLICK_SPACING // 2 + CLICK_SPACING * np.arange(CLICK_COUNT)] = 1.0
    write_float_wav(out_path, [channel] * count)
    print(frames)


def response(out_path, left_echo, right_echo):
    """In each channel the direct sound and one echo at half its level, LEFT_ECHO or RIGHT_ECHO later."""
    if not 0 < left_echo < RESPONSE_FRAMES or not 0 < right_echo < RESPONSE_FRAMES:
        raise Failure("echoes must lie between 1 and %d samples" % (RESPONSE_FRAMES - 1))
    channels = np.zeros((2, RESPONSE_FRAMES))
    channels[:, 0] = 1.0
    channels[0, left_echo] = ECHO_LEVEL
    channels[1, right_echo] = ECHO_LEVEL
    write_float_wav(out_path, channels)


# ------------------------------------------------------------------------------------------------
# A steady tone, whose level in an export shows the mix's gain at every moment

def tone(out_path, count):
    """A 441 Hz sine at TONE_LEVEL, the same in each of `count` channels; prints the length in frames."""
    channel = TONE_LEVEL * np.sin(2.0 * np.pi * 441.0 * np.arange(TONE_FRAMES) / RATE)
    write_float_wav(out_path, [channel] * count)
    print(TONE_FRAMES)
