#include "StreamingHeader.h"

#include <cstring>
#include <optional>

namespace streaming_header
{
namespace
{
    constexpr juce::uint32 allOnes = 0xffffffff;

    bool isStreamingSize (juce::uint32 size) { return size == 0 || size == allOnes; }

    /** The stream with its first bytes replaced by `start`. */
    class PatchedStart final : public juce::InputStream
    {
    public:
        PatchedStart (std::unique_ptr<juce::InputStream> s, juce::MemoryBlock b) : source (std::move (s)), start (std::move (b)) {}

        juce::int64 getTotalLength() override   { return source->getTotalLength(); }
        bool isExhausted() override             { return position >= getTotalLength(); }
        juce::int64 getPosition() override      { return position; }
        bool setPosition (juce::int64 p) override { position = juce::jmax ((juce::int64) 0, p); return true; }

        int read (void* destBuffer, int maxBytesToRead) override
        {
            auto* destination = static_cast<char*> (destBuffer);
            const auto startSize = (juce::int64) start.getSize();
            auto done = 0;

            if (position < startSize)
            {
                done = (int) juce::jmin ((juce::int64) maxBytesToRead, startSize - position);
                std::memcpy (destination, static_cast<const char*> (start.getData()) + position, (size_t) done);
                position += done;
            }

            if (done < maxBytesToRead)
            {
                if (source->getPosition() != position && ! source->setPosition (position))
                    return done;

                const auto got = juce::jmax (0, source->read (destination + done, maxBytesToRead - done));
                position += got;
                done += got;
            }

            return done;
        }

    private:
        std::unique_ptr<juce::InputStream> source;
        const juce::MemoryBlock start;
        juce::int64 position = 0;
    };

    struct Chunk
    {
        juce::int64 position = -1; // of its identifier
        juce::uint32 size = 0;
    };

    /** Where the chunks that matter sit: the audio ("data" or "SSND") and AIFF's "COMM". */
    struct Layout
    {
        bool bigEndian = false;
        juce::uint32 outerSize = 0;
        Chunk audio, common;
    };

    std::optional<Layout> readLayout (juce::InputStream& stream)
    {
        char header[12] {};

        if (! stream.setPosition (0) || stream.read (header, 12) != 12)
            return std::nullopt;

        const auto is = [] (const char* bytes, const char* id) { return std::memcmp (bytes, id, 4) == 0; };
        const auto wav = is (header, "RIFF") && is (header + 8, "WAVE");
        const auto aiff = is (header, "FORM") && (is (header + 8, "AIFF") || is (header + 8, "AIFC"));

        if (! wav && ! aiff)
            return std::nullopt;

        Layout layout;
        layout.bigEndian = aiff;
        layout.outerSize = aiff ? juce::ByteOrder::bigEndianInt (header + 4) : juce::ByteOrder::littleEndianInt (header + 4);
        const auto total = stream.getTotalLength();

        // The chunks ahead of the audio have their sizes; the audio comes last in a stream.
        for (juce::int64 position = 12; position + 8 <= total;)
        {
            char id[4] {};

            if (! stream.setPosition (position) || stream.read (id, 4) != 4)
                return std::nullopt;

            const auto size = (juce::uint32) (aiff ? stream.readIntBigEndian() : stream.readInt());

            if (is (id, aiff ? "SSND" : "data"))
            {
                layout.audio = { position, size };
                return layout;
            }

            if (aiff && is (id, "COMM"))
                layout.common = { position, size };

            position += 8 + (juce::int64) size + (size & 1);
        }

        return std::nullopt;
    }

    void putSize (juce::MemoryBlock& bytes, juce::int64 offset, juce::int64 value, bool bigEndian)
    {
        const auto size = (juce::uint32) juce::jlimit ((juce::int64) 0, (juce::int64) allOnes, value);
        const auto stored = bigEndian ? juce::ByteOrder::swapIfLittleEndian (size) : juce::ByteOrder::swapIfBigEndian (size);
        bytes.copyFrom (&stored, (int) offset, sizeof (stored));
    }
}

Opened withSizesOfWhatItHolds (std::unique_ptr<juce::InputStream> stream)
{
    const auto layout = readLayout (*stream);

    if (! layout.has_value() || ! isStreamingSize (layout->outerSize) || ! isStreamingSize (layout->audio.size))
        return { std::move (stream), false };

    const auto total = stream->getTotalLength();
    const auto audioBody = layout->audio.position + 8;
    // AIFF's sample offset and block size come first in its audio chunk, and the audio then.
    const auto prefixSize = audioBody + (layout->bigEndian ? 8 : 0);

    juce::MemoryBlock prefix;

    if (prefixSize > total || ! stream->setPosition (0) || stream->readIntoMemoryBlock (prefix, (ssize_t) prefixSize) != (size_t) prefixSize)
        return { std::move (stream), false };

    const auto bigEndian = layout->bigEndian;
    putSize (prefix, 4, total - 8, bigEndian);
    putSize (prefix, layout->audio.position + 4, total - audioBody, bigEndian);

    if (bigEndian && layout->common.position >= 0 && layout->common.size >= 8)
    {
        // COMM: channels (16 bits), frames (32), bits per sample (16).
        const auto* common = static_cast<const char*> (prefix.getData()) + layout->common.position + 8;
        const auto channels = (juce::int64) juce::ByteOrder::bigEndianShort (common);
        const auto bits = (juce::int64) juce::ByteOrder::bigEndianShort (common + 6);
        const auto offset = (juce::int64) juce::ByteOrder::bigEndianInt (static_cast<const char*> (prefix.getData()) + audioBody);
        const auto bytesPerFrame = channels * ((bits + 7) / 8);

        if (bytesPerFrame > 0)
            putSize (prefix, layout->common.position + 10, (total - prefixSize - offset) / bytesPerFrame, true);
    }

    stream->setPosition (0);
    return { std::make_unique<PatchedStart> (std::move (stream), std::move (prefix)), true };
}
}
