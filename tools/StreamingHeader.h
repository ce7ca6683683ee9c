#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// A WAV or AIFF written through a pipe (ffmpeg ... -f wav - | ...) comes with the sizes its writer
// could not go back and fill in: 0 or all ones. Read as they stand, they promise hours of audio or
// none at all; the file holds what lies between the start of its audio and its end.

namespace streaming_header
{
    struct Opened
    {
        std::unique_ptr<juce::InputStream> stream;
        bool streaming = false; // the header's sizes were 0 or all ones, and now say what the file holds
    };

    /** The stream as it is, or, when its header is a streaming writer's (both the outer RIFF or
        FORM size and the audio chunk's size 0 or all ones; RF64 is left alone), a stream whose
        header gives the sizes of what the file holds: the RIFF, FORM, "data" and "SSND" sizes and
        AIFF's frame count. Only the bytes before the audio differ. Any thread. */
    Opened withSizesOfWhatItHolds (std::unique_ptr<juce::InputStream> stream);
}
