#include "ImpulseResponseFile.h"

#include "ImpulseResponseGuard.h"
#include "NonFiniteSamples.h"
#include "PatchedInputStream.h"

#include <cmath>
#include <limits>

#include <sys/stat.h>

namespace impulse_response_file
{
namespace
{
    bool stopRequested (const ShouldStop& shouldStop) { return shouldStop != nullptr && shouldStop(); }

    /** The file's stream, once its path names a regular file that can be read; else null, and why. */
    std::unique_ptr<juce::InputStream> openStream (const juce::File& file, Problem& problem)
    {
        problem = kindOf (file);

        if (problem != Problem::none)
            return nullptr;

        auto stream = std::make_unique<juce::FileInputStream> (file);

        if (! file.hasReadAccess() || ! stream->openedOk())
        {
            problem = Problem::cannotBeRead;
            return nullptr;
        }

        return stream;
    }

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
        case Problem::none:                 return {};
        case Problem::isADirectory:         return "is a directory";
        case Problem::isAFifo:              return "is a FIFO (named pipe), not a regular file";
        case Problem::isASocket:            return "is a socket, not a regular file";
        case Problem::isACharacterDevice:   return "is a character device, not a regular file";
        case Problem::isABlockDevice:       return "is a block device, not a regular file";
        case Problem::isASpecialFile:       return "is a special file, not a regular file";
        case Problem::noSuchFile:           return "no such file";
        case Problem::cannotBeRead:         return "cannot be read";
        case Problem::damagedHeader:        return "damaged header (chunk sizes or frame size impossible)";
        case Problem::notDecodable:         return "not a WAV or AIFF file that can be decoded";
        case Problem::noRateOrChannels:     return "header has no sample rate or no channels";
        case Problem::noSamples:            return "has no samples";
    }

    return {};
}

Problem kindOf (const juce::File& file)
{
    struct stat status {};

    if (file.getFullPathName().isEmpty() || stat (file.getFullPathName().toRawUTF8(), &status) != 0)
        return Problem::noSuchFile;

    return kindOf (status.st_mode);
}

Problem kindOf (mode_t mode)
{
    // JUCE counts anything that is not a directory as a file; opening a FIFO waits for a writer
    // forever, and a device never ends.
    if (S_ISREG (mode))   return Problem::none;
    if (S_ISDIR (mode))   return Problem::isADirectory;
    if (S_ISFIFO (mode))  return Problem::isAFifo;
    if (S_ISSOCK (mode))  return Problem::isASocket;
    if (S_ISCHR (mode))   return Problem::isACharacterDevice;
    if (S_ISBLK (mode))   return Problem::isABlockDevice;
    return Problem::isASpecialFile;
}

juce::String describeRate (double sampleRate)
{
    // A damaged header's rate reads best in hertz.
    if (sampleRate < 1000.0 || sampleRate >= 1.0e6)
        return (sampleRate < 1.0e15 && juce::exactlyEqual (sampleRate, std::floor (sampleRate)) ? juce::String ((juce::int64) sampleRate)
                                                                                               : juce::String (sampleRate, 2)) + " Hz";

    // Up to three decimals of kilohertz, without trailing zeros: 44.1, 22.05, 8.
    auto text = juce::String (sampleRate / 1000.0, 3);

    while (text.endsWithChar ('0'))
        text = text.dropLastCharacters (1);

    return (text.endsWithChar ('.') ? text.dropLastCharacters (1) : text) + " kHz";
}

Opened open (juce::AudioFormatManager& formats, const juce::File& file, bool allowEmpty)
{
    auto problem = Problem::none;
    auto stream = openStream (file, problem);

    if (stream == nullptr)
        return { nullptr, problem };

    return open (formats, std::move (stream), allowEmpty);
}

Opened open (juce::AudioFormatManager& formats, std::unique_ptr<juce::InputStream> stream, bool allowEmpty)
{
    // JUCE's readers crash, hang or allocate gigabytes on some damaged headers. The check reads the
    // headers through a buffer; the reader then gets the same stream from its start.
    juce::int64 audioDataStart = -1;
    std::vector<juce::int64> metadataChunks;
    const auto safe = [&]
    {
        juce::BufferedInputStream buffered (*stream, 1 << 16);
        return impulse_response_guard::isSafeForJuceReaders (buffered, &audioDataStart, &metadataChunks);
    }();

    if (! safe)
        return { nullptr, Problem::damagedHeader };

    const auto totalBytes = stream->getTotalLength();

    if (! stream->setPosition (0))
        return { nullptr, Problem::cannotBeRead };

    // Nothing here uses metadata, which the readers would otherwise file record by record before
    // the audio (seconds for a file of comments): its chunks reach them renamed, and are skipped.
    if (! metadataChunks.empty())
    {
        auto patched = std::make_unique<PatchedInputStream> (std::move (stream));

        for (const auto position : metadataChunks)
            patched->patch (position, juce::MemoryBlock ("JUNK", 4));

        stream = std::move (patched);
    }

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

namespace
{
    /** Frames read or looked at between two questions to shouldStop: about a millisecond of work. */
    constexpr int framesPerChunk = 1 << 16;

    /** What makes samples unplayable as a response, gathered chunk by chunk. */
    struct SampleScan
    {
        void add (const juce::AudioBuffer<float>& audio, int start, int numSamples)
        {
            nonFinite.countIn (audio, numSamples, start, start);
            peak = juce::jmax (peak, audio.getMagnitude (start, numSamples));
        }

        juce::String refusal (const juce::String& where) const
        {
            const auto qualified = [&where] (const juce::String& verb) { return where.isEmpty() ? verb : verb + " " + where; };

            if (nonFinite.count > 0)
                return qualified ("holds " + juce::String (nonFinite.count) + " non-finite sample" + (nonFinite.count == 1 ? "" : "s"))
                     + " (the first at frame " + juce::String (nonFinite.firstFrame) + ")";

            // The convolution's trim keeps samples from -80 dBFS up; a response with none would
            // play as silence.
            if (peak < juce::Decibels::decibelsToGain (-80.0f))
                return qualified ("is silent") + " (no sample above -80 dBFS)";

            return {};
        }

        NonFiniteSamples nonFinite;
        float peak = 0.0f;
    };
}

juce::String refusalOf (const juce::AudioBuffer<float>& response, const juce::String& where, const ShouldStop& shouldStop)
{
    SampleScan scan;

    for (int start = 0; start < response.getNumSamples(); start += framesPerChunk)
    {
        if (stopRequested (shouldStop))
            return {};

        scan.add (response, start, juce::jmin (framesPerChunk, response.getNumSamples() - start));
    }

    return scan.refusal (where);
}

namespace
{
    Decoded decodeOpened (const Opened& opened, double maximumSeconds, const ShouldStop& shouldStop)
    {
        if (opened.problem != Problem::none)
            return { {}, 0.0, describe (opened.problem) };

        auto& reader = *opened.reader;

        // A true-stereo layout (four channels) played as its first two would give the right output
        // the left-to-right path.
        if (reader.numChannels > 2)
            return { {}, 0.0, "has " + juce::String (reader.numChannels) + " channels; mono or stereo responses only" };

        if (reader.sampleRate < lowestResponseRate || reader.sampleRate > highestResponseRate)
            return { {}, 0.0, "has a sample rate of " + describeRate (reader.sampleRate) + "; responses from "
                                + describeRate (lowestResponseRate) + " to " + describeRate (highestResponseRate) + " only" };

        // No more than the file holds (at most one frame a byte), cut at maximumSeconds.
        const auto cut = juce::jmax (1.0, std::ceil (maximumSeconds * reader.sampleRate));
        const auto frames = (int) juce::jmin ((double) opened.framesPresent, cut, (double) std::numeric_limits<int>::max());

        Decoded decoded { juce::AudioBuffer<float> ((int) reader.numChannels, frames), reader.sampleRate, {} };

        SampleScan scan;

        // In chunks, each looked at while it is at hand.
        for (int start = 0; start < frames; start += framesPerChunk)
        {
            if (stopRequested (shouldStop))
                return { {}, 0.0, {}, true };

            float* destination[2] {};
            const auto numChannels = decoded.audio.getNumChannels();
            const auto numFrames = juce::jmin (framesPerChunk, frames - start);

            for (int ch = 0; ch < numChannels; ++ch)
                destination[ch] = decoded.audio.getWritePointer (ch, start);

            if (! reader.read (destination, numChannels, start, numFrames))
                return { {}, 0.0, describe (Problem::cannotBeRead) };

            scan.add (decoded.audio, start, numFrames);
        }

        decoded.refusal = scan.refusal ({});

        if (decoded.refusal.isNotEmpty())
        {
            decoded.audio.setSize (0, 0);
            return decoded;
        }

        // A float file may hold samples up to 3.4e38, which resampling and JUCE's normalisation
        // (a sum of squares in float) would take past infinity. The convolution normalises the
        // level anyway, so a response louder than any recording (60 dB over full scale) is brought
        // to full scale first.
        if (scan.peak > 1000.0f)
        {
            for (int start = 0; start < frames; start += framesPerChunk)
            {
                if (stopRequested (shouldStop))
                    return { {}, 0.0, {}, true };

                decoded.audio.applyGain (start, juce::jmin (framesPerChunk, frames - start), 1.0f / scan.peak);
            }
        }

        return decoded;
    }
}

Decoded decode (const juce::File& file, double maximumSeconds, const ShouldStop& shouldStop)
{
    auto problem = Problem::none;
    auto stream = openStream (file, problem);

    if (stream == nullptr)
        return { {}, 0.0, describe (problem) };

    return decode (std::move (stream), maximumSeconds, shouldStop);
}

Decoded decode (std::unique_ptr<juce::InputStream> stream, double maximumSeconds, const ShouldStop& shouldStop)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    return decodeOpened (open (formats, std::move (stream)), maximumSeconds, shouldStop);
}
}
