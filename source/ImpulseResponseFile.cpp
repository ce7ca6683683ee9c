#include "ImpulseResponseFile.h"

#include "ImpulseResponseGuard.h"

namespace impulse_response_file
{
namespace
{
    /** JUCE's readers copy samples only for these layouts; any other comes back as silence. The WAV
        reader refuses most others itself, but takes PCM of odd sizes (12 or 20 bits), and the AIFF
        reader takes any size at all. */
    bool decodesToAudio (const juce::AudioFormatReader& reader)
    {
        if (reader.usesFloatingPointData)
            return reader.bitsPerSample == 32;

        return reader.bitsPerSample == 8 || reader.bitsPerSample == 16 || reader.bitsPerSample == 24 || reader.bitsPerSample == 32;
    }
}

juce::String describe (Problem problem)
{
    switch (problem)
    {
        case Problem::none:             return {};
        case Problem::isADirectory:     return "is a directory";
        case Problem::noSuchFile:       return "no such file";
        case Problem::cannotBeRead:     return "cannot be read";
        case Problem::damagedHeader:    return "damaged header (chunk sizes or frame size impossible)";
        case Problem::notDecodable:     return "not a WAV or AIFF file this tool can decode";
        case Problem::noRateOrChannels: return "header has no sample rate or no channels";
        case Problem::noSamples:        return "has no samples";
    }

    return {};
}

Opened open (juce::AudioFormatManager& formats, const juce::File& file, bool allowEmpty)
{
    if (file.isDirectory())
        return { nullptr, Problem::isADirectory };

    if (! file.existsAsFile())
        return { nullptr, Problem::noSuchFile };

    if (! file.hasReadAccess() || file.createInputStream() == nullptr)
        return { nullptr, Problem::cannotBeRead };

    // JUCE's readers crash, hang or allocate gigabytes on some damaged headers.
    if (! impulse_response_guard::isSafeForJuceReaders (file))
        return { nullptr, Problem::damagedHeader };

    // From a stream, as the convolution's loader opens it: every format is tried, whatever the
    // file's extension says.
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file.createInputStream()));

    if (reader == nullptr || ! decodesToAudio (*reader))
        return { nullptr, Problem::notDecodable };

    if (reader->sampleRate <= 0.0 || reader->numChannels == 0)
        return { nullptr, Problem::noRateOrChannels };

    // JUCE's readers believe the length a header declares: a recording cut off after its header
    // declares frames it does not hold, and the loader would read silence. No WAV or AIFF header
    // takes less than 44 bytes, so a file with room for no frame beyond that holds none.
    constexpr juce::int64 smallestHeader = 44;
    const auto bytesPerFrame = (juce::int64) (reader->numChannels * reader->bitsPerSample / 8);
    const auto holdsAFrame = reader->lengthInSamples > 0 && file.getSize() - smallestHeader >= bytesPerFrame;

    if (! holdsAFrame && ! allowEmpty)
        return { nullptr, Problem::noSamples };

    return { std::move (reader), Problem::none };
}

Problem check (const juce::File& file, double* sampleRate)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const auto opened = open (formats, file);

    if (sampleRate != nullptr && opened.reader != nullptr)
        *sampleRate = opened.reader->sampleRate;

    return opened.problem;
}
}
