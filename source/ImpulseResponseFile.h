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
        noSamples,
        silent
    };

    /** The reason in a few words, for a one-line error message. */
    juce::String describe (Problem problem);

    struct Opened
    {
        std::unique_ptr<juce::AudioFormatReader> reader;    // null unless problem is none
        Problem problem = Problem::none;

        /** The frames the file really holds: a recording cut off after its header declares more. */
        juce::int64 framesPresent = 0;
    };

    /** Opens the file once, with the formats given (JUCE's basic formats: WAV and AIFF): the header
        check and the reader share one stream, so the file cannot change between them. A reader comes
        back only for audio JUCE decodes: integer PCM of 8 to 32 bits or 32-bit float. Files JUCE
        would open and then decode to silence (64-bit float, µ-law, A-law, ADPCM, FLAC under a .wav
        name) are refused as not decodable. A file without a whole frame after the start of its audio
        data is refused unless `allowEmpty`. Message thread or a worker; never the audio thread. */
    Opened open (juce::AudioFormatManager& formats, const juce::File& file, bool allowEmpty = false);

    /** The same on a stream it takes over, from the header check on. */
    Opened open (juce::AudioFormatManager& formats, std::unique_ptr<juce::InputStream> stream, bool allowEmpty = false);

    /** The same check with the basic formats: the problem, or none. */
    Problem check (const juce::File& file, double* sampleRate = nullptr);

    /** A response as it will play: decoded from its file, or refused with the reason. */
    struct Decoded
    {
        juce::AudioBuffer<float> audio;     // one or two channels
        double sampleRate = 0.0;
        juce::String refusal;               // a few words; empty when the response can play
    };

    /** Opens the file once (as open() does), reads at most maximumSeconds of it at its own rate, and
        refuses what cannot be played as a response: more than two channels, no sample the
        convolution's trim would keep (all below -80 dBFS), or a sample that is not finite. The
        plug-in's loader and the render tool both load responses through this. Never the audio
        thread. */
    Decoded decode (const juce::File& file, double maximumSeconds);

    /** The same on a stream it takes over (the fuzz target's bytes). */
    Decoded decode (std::unique_ptr<juce::InputStream> stream, double maximumSeconds);

    /** Why these samples cannot be a response (silent or not finite), or an empty string. */
    juce::String refusalOf (const juce::AudioBuffer<float>& response);
}
