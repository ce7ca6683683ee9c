#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

/** Whether a file the user names can be played as an impulse response (or read as an input), decided
    once for the plug-in's window and the render tool alike: the file is there and readable, its
    header cannot harm JUCE's readers (impulse_response_guard), and JUCE's WAV and AIFF readers can
    decode its audio. */
namespace impulse_response_file
{
    enum class Problem
    {
        none,
        isADirectory,
        noSuchFile,
        cannotBeRead,
        damagedHeader,
        notDecodable,
        noRateOrChannels,
        noSamples
    };

    /** The reason in a few words, for a one-line error message. */
    juce::String describe (Problem problem);

    struct Opened
    {
        std::unique_ptr<juce::AudioFormatReader> reader;    // null unless problem is none
        Problem problem = Problem::none;
    };

    /** Opens the file with the formats given (JUCE's basic formats: WAV and AIFF). A reader comes back
        only for audio JUCE decodes: integer PCM of 8 to 32 bits or 32-bit float. Files JUCE would open
        and then decode to silence (64-bit float, µ-law, A-law, ADPCM, FLAC under a .wav name) are
        refused as not decodable. A file without a single frame is refused unless `allowEmpty`.
        Message thread or a worker; never the audio thread. */
    Opened open (juce::AudioFormatManager& formats, const juce::File& file, bool allowEmpty = false);

    /** The same check with the basic formats, for the plug-in's window: the problem, or none. */
    Problem check (const juce::File& file, double* sampleRate = nullptr);
}
