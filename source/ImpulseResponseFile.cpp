#include "ImpulseResponseFile.h"

#include "ImpulseResponseGuard.h"
#include "NonFiniteSamples.h"

#include <cmath>
#include <limits>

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
        case Problem::notDecodable:     return "not a WAV or AIFF file that can be decoded";
        case Problem::noRateOrChannels: return "header has no sample rate or no channels";
        case Problem::noSamples:        return "has no samples";
        case Problem::silent:           return "is silent (no sample above -80 dBFS)";
    }

    return {};
}

Opened open (juce::AudioFormatManager& formats, const juce::File& file, bool allowEmpty)
{
    if (file.isDirectory())
        return { nullptr, Problem::isADirectory };

    if (! file.existsAsFile())
        return { nullptr, Problem::noSuchFile };

    auto stream = std::make_unique<juce::FileInputStream> (file);

    if (! file.hasReadAccess() || ! stream->openedOk())
        return { nullptr, Problem::cannotBeRead };

    return open (formats, std::move (stream), allowEmpty);
}

Opened open (juce::AudioFormatManager& formats, std::unique_ptr<juce::InputStream> stream, bool allowEmpty)
{
    // JUCE's readers crash, hang or allocate gigabytes on some damaged headers. The check reads the
    // headers through a buffer; the reader then gets the same stream from its start.
    juce::int64 audioDataStart = -1;
    const auto safe = [&]
    {
        juce::BufferedInputStream buffered (*stream, 1 << 16);
        return impulse_response_guard::isSafeForJuceReaders (buffered, &audioDataStart);
    }();

    if (! safe)
        return { nullptr, Problem::damagedHeader };

    const auto totalBytes = stream->getTotalLength();

    if (! stream->setPosition (0))
        return { nullptr, Problem::cannotBeRead };

    // Every format is tried, whatever the file's extension says.
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (std::move (stream)));

    if (reader == nullptr || ! decodesToAudio (*reader))
        return { nullptr, Problem::notDecodable };

    // An AIFF header holds its rate as an extended float, which can be anything; below 1 Hz (or not
    // a number) no length in seconds means anything.
    if (! (reader->sampleRate >= 1.0 && std::isfinite (reader->sampleRate)) || reader->numChannels == 0)
        return { nullptr, Problem::noRateOrChannels };

    // JUCE's readers believe the length a header declares: a recording cut off after its header
    // declares frames it does not hold, and they would be read as silence. What follows the start
    // of the audio data is what the file holds (wherever metadata put that start).
    const auto bytesPerFrame = (juce::int64) (reader->numChannels * reader->bitsPerSample / 8);
    constexpr juce::int64 smallestHeader = 44;
    const auto dataBytes = totalBytes - (audioDataStart >= 0 ? audioDataStart : smallestHeader);
    // An AIFF header's frame count past 2^31 comes back from JUCE's reader as a negative length.
    const auto framesHeld = bytesPerFrame > 0 ? dataBytes / bytesPerFrame : (juce::int64) 0;
    const auto framesPresent = juce::jmax ((juce::int64) 0, juce::jmin (reader->lengthInSamples, framesHeld));

    if (framesPresent == 0 && ! allowEmpty)
        return { nullptr, Problem::noSamples };

    return { std::move (reader), Problem::none, framesPresent };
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

juce::String refusalOf (const juce::AudioBuffer<float>& response)
{
    NonFiniteSamples nonFinite;
    nonFinite.countIn (response, response.getNumSamples(), 0);

    if (nonFinite.count > 0)
        return "holds " + juce::String (nonFinite.count) + " non-finite sample" + (nonFinite.count == 1 ? "" : "s")
             + " (the first at frame " + juce::String (nonFinite.firstFrame) + ")";

    // The convolution's trim keeps samples from -80 dBFS up; a response with none would play as
    // silence.
    if (response.getMagnitude (0, response.getNumSamples()) < juce::Decibels::decibelsToGain (-80.0f))
        return describe (Problem::silent);

    return {};
}

namespace
{
    Decoded decodeOpened (const Opened& opened, double maximumSeconds)
    {
        if (opened.problem != Problem::none)
            return { {}, 0.0, describe (opened.problem) };

        auto& reader = *opened.reader;

        // A true-stereo layout (four channels) played as its first two would give the right output
        // the left-to-right path.
        if (reader.numChannels > 2)
            return { {}, 0.0, "has " + juce::String (reader.numChannels) + " channels; mono or stereo responses only" };

        // No more than the file holds (at most one frame a byte), cut at maximumSeconds.
        const auto cut = juce::jmax (1.0, std::ceil (maximumSeconds * reader.sampleRate));
        const auto frames = (int) juce::jmin ((double) opened.framesPresent, cut, (double) std::numeric_limits<int>::max());

        Decoded decoded { juce::AudioBuffer<float> ((int) reader.numChannels, frames), reader.sampleRate, {} };

        if (! reader.read (decoded.audio.getArrayOfWritePointers(), decoded.audio.getNumChannels(), 0, frames))
            return { {}, 0.0, describe (Problem::cannotBeRead) };

        decoded.refusal = refusalOf (decoded.audio);

        if (decoded.refusal.isNotEmpty())
        {
            decoded.audio.setSize (0, 0);
            return decoded;
        }

        // A float file may hold samples up to 3.4e38, which resampling and JUCE's normalisation
        // (a sum of squares in float) would take past infinity. The convolution normalises the
        // level anyway, so a response louder than any recording (60 dB over full scale) is brought
        // to full scale first.
        if (const auto peak = decoded.audio.getMagnitude (0, frames); peak > 1000.0f)
            decoded.audio.applyGain (1.0f / peak);

        return decoded;
    }
}

Decoded decode (const juce::File& file, double maximumSeconds)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    return decodeOpened (open (formats, file), maximumSeconds);
}

Decoded decode (std::unique_ptr<juce::InputStream> stream, double maximumSeconds)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    return decodeOpened (open (formats, std::move (stream)), maximumSeconds);
}
}
