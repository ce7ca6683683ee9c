#include "ImpulseResponseGuard.h"

#include <cstring>
#include <limits>

namespace impulse_response_guard
{
namespace
{
    bool is (const char* bytes, const char* id) { return std::memcmp (bytes, id, 4) == 0; }

    // The readers step through the audio in a buffer of 5760 bytes, a whole number of frames at a
    // time: a frame of no bytes divides by zero, one larger than the buffer never moves on.
    bool frameFits (juce::int64 bytesPerFrame) { return bytesPerFrame >= 1 && bytesPerFrame <= 480 * 3 * 4; }
}

bool isSafeForJuceReaders (juce::InputStream& stream)
{
    const auto total = stream.getTotalLength();
    char header[12] {};

    if (! stream.setPosition (0) || stream.read (header, 12) != 12)
        return true;

    const auto wav = (is (header, "RIFF") || is (header, "RF64")) && is (header + 8, "WAVE");
    const auto aiff = is (header, "FORM") && (is (header + 8, "AIFF") || is (header + 8, "AIFC"));

    if (! wav && ! aiff)
        return true;

    auto seenAudioData = false;

    for (juce::int64 position = 12; position + 8 <= total;)
    {
        char id[4] {};

        if (! stream.setPosition (position) || stream.read (id, 4) != 4)
            return true;

        const auto size = (juce::int64) (juce::uint32) (wav ? stream.readInt() : stream.readIntBigEndian());
        const auto fits = position + 8 + size <= total;

        // The audio data may run past the end of a truncated recording: the loader's length limit
        // takes care of that, and the readers walk no further than its declared end.
        if (is (id, wav ? "data" : "SSND"))
        {
            if (! fits)
                return true;
        }
        else if (! fits)
        {
            return false;
        }

        // The readers take the fields of a format chunk whatever size it declares, as signed 16-bit
        // values widened to unsigned 32 bits, and multiply them in 32 bits: so does this.
        if (aiff && is (id, "COMM"))
        {
            const auto channelField = stream.readShortBigEndian();
            stream.skipNextBytes (4);
            const auto bits = (juce::uint32) stream.readShortBigEndian();

            // A negative count becomes some four billion channels, which JUCE's reader then
            // indexes its destination with as a negative int.
            if (channelField < 0 || ! frameFits ((int) (((juce::uint32) channelField * bits) >> 3)))
                return false;
        }

        if (wav && is (id, "fmt "))
        {
            stream.skipNextBytes (2);
            const auto channelField = stream.readShort();
            const auto channels = (juce::uint32) channelField;
            const auto sampleRate = (juce::int64) stream.readInt();
            const auto bytesPerSecond = (juce::int64) stream.readInt();
            stream.skipNextBytes (2);
            const auto bits = (juce::uint32) stream.readShort();

            // Frames of no bytes are harmless ahead of the audio data (the reader then takes its
            // length as zero), not after it.
            const auto bytesPerFrame = bits > 64 && sampleRate != 0 ? bytesPerSecond / sampleRate
                                                                    : (juce::int64) (int) (channels * bits / 8);

            if (channelField < 0 || ! (frameFits (bytesPerFrame) || (bytesPerFrame == 0 && ! seenAudioData)))
                return false;
        }

        seenAudioData = seenAudioData || is (id, wav ? "data" : "SSND");

        position += 8 + size + (size & 1);
    }

    return true;
}

bool isSafeForJuceReaders (const juce::File& file)
{
    juce::FileInputStream stream (file);
    return stream.openedOk() && isSafeForJuceReaders (stream);
}

size_t maximumFrames (juce::int64 fileBytes)
{
    // A frame takes at least one byte, so no file holds more frames than bytes.
    return (size_t) juce::jlimit ((juce::int64) 1, (juce::int64) std::numeric_limits<int>::max(), fileBytes);
}
}
