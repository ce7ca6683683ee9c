#pragma once

#include <juce_core/juce_core.h>

// The header of the float WAVs quelmira-render writes, completed after JUCE's writer has closed
// them, so that sox, ffmpeg and libsndfile read them without a remark.

namespace float_wav_header
{
    /** Completes the header of a mono or stereo 32-bit float WAV as JUCE's writer lays it out, in
        place, without moving the audio. A RIFF file gets the extensible format with its channel
        mask and a "fact" chunk: JUCE's plain float header lacks the extension size field that every
        encoding but integer PCM needs (sox warns about every file) and a channel layout (ffmpeg
        warns that it guesses one). An RF64 file (over 4 GiB), which JUCE already writes in the
        extensible format, gets the channel mask JUCE leaves at 0 for mono and stereo. A file laid
        out otherwise is left as it is. */
    void complete (const juce::File& file);

    /** The same through streams on the file: its header read from one, the changes written
        through the other. */
    void complete (juce::InputStream& in, juce::OutputStream& out);
}
