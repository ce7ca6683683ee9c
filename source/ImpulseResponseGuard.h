#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/** Keeps impulse-response and audio files away from the places where JUCE's WAV and AIFF readers
    misbehave on a damaged or hostile header (found by fuzzing the decoder). */
namespace impulse_response_guard
{
    /** Whether JUCE's WAV and AIFF readers can take this stream without harm. JUCE's WAV reader
        allocates each metadata chunk (cue, smpl, bext, LIST, ...) at the size it declares and builds
        tables from it, so a few hundred bytes declaring a 2 GB cue chunk would cost gigabytes; both
        readers step through the audio a whole number of frames at a time through a 5760-byte
        buffer, so a frame of no bytes divides by zero (a crash) and a larger one loops for ever;
        and a negative channel count becomes some four billion channels, used as a negative index.
        So every chunk but the audio data must fit in the stream, every format chunk (WAV "fmt ",
        AIFF "COMM") must give frames of 1 to 5760 bytes, and no channel count may be negative.
        Inside metadata chunks the readers follow counts and lengths wherever they lead, and hand
        XML to JUCE's parser: so every AIFF comment and marker, and every WAV label, note and
        labelled text, must hold its fields and end inside its chunk; an AIFF category chunk must
        hold its header and not end in a tag; and WAV iXML and axml text must be well-formed XML,
        without a document type, nested at most 64 deep, with no processing instruction inside an
        element (the reasons are beside each check). Anything else passes (a file that is not audio
        is JUCE's to refuse). Reads the chunk headers and the records of those chunks. Any thread.
        Where the audio data starts (the first sample's offset in the stream) goes to audioDataStart
        when given and found; it is left alone otherwise. Where each chunk starts that the readers
        would parse for metadata alone (anything but the format, the audio and the sizes) goes to
        metadataChunks when given. */
    bool isSafeForJuceReaders (juce::InputStream& stream, juce::int64* audioDataStart = nullptr,
                               std::vector<juce::int64>* metadataChunks = nullptr);
}
