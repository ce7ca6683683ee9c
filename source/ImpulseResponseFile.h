#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>

#include <sys/types.h>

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
        isAFifo,
        isASocket,
        isACharacterDevice,
        isABlockDevice,
        isASpecialFile,
        noSuchFile,
        cannotBeRead,
        damagedHeader,
        notDecodable,
        noRateOrChannels,
        noSamples
    };

    /** The reason in a few words, for a one-line error message. */
    juce::String describe (Problem problem);

    /** What the path names, through links: none for a regular file, else why it is no audio file
        (a directory, a FIFO or a device, which would block or never end, or nothing at all). Looks
        at the path only; nothing is opened. */
    Problem kindOf (const juce::File& file);

    /** The same for a file's mode as stat gives it (the render tool names files by bytes that
        need not be UTF-8). */
    Problem kindOf (mode_t mode);

    /** The rates a response may have: what recorders and sessions use. A header's rate outside them
        is damage, and resampling from it would take ages. */
    constexpr double lowestResponseRate = 8000.0, highestResponseRate = 768000.0;

    /** A rate as the user reads it: "44.1 kHz", "8 kHz", "22.05 kHz"; in hertz below a kilohertz
        and from a megahertz up ("1 Hz", "2147483647 Hz"), where only a damaged header puts it. */
    juce::String describeRate (double sampleRate);

    /** Asked between the chunks of a long read or resampling: true once its result is not wanted. */
    using ShouldStop = std::function<bool()>;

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
        bool stopped = false;               // shouldStop said so before the end: nothing else is set
    };

    /** Opens the file once (as open() does), reads at most maximumSeconds of it at its own rate, and
        refuses what cannot be played as a response: more than two channels, a rate outside
        lowestResponseRate to highestResponseRate, no sample the convolution's trim would keep (all
        below -80 dBFS), or a sample that is not finite. Reads in chunks, asking shouldStop (if
        given) before each. The plug-in's loader and the render tool both load responses through
        this. Never the audio thread. */
    Decoded decode (const juce::File& file, double maximumSeconds, const ShouldStop& shouldStop = {});

    /** The same on a stream it takes over (the fuzz target's bytes). */
    Decoded decode (std::unique_ptr<juce::InputStream> stream, double maximumSeconds, const ShouldStop& shouldStop = {});

    /** Why these samples cannot be a response (silent or not finite), or an empty string. `where`
        follows the verb when it is not the file itself ("once resampled to 44.1 kHz"). Looks at
        them in chunks, asking shouldStop (if given) before each; empty once stopped. */
    juce::String refusalOf (const juce::AudioBuffer<float>& response, const juce::String& where = {}, const ShouldStop& shouldStop = {});
}
