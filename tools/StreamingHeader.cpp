/*
 * Reads the RIFF/WAVE or FORM/AIFF header and walks the chunks up to the audio chunk, noting
 * AIFF's COMM on the way. When both the outer size and the audio chunk's size are streaming
 * values, it reads every byte before the audio into memory and rewrites those sizes from the
 * stream's total length. The rewritten bytes are then laid over offset 0 of a PatchedInputStream,
 * so only the header changes. Any other stream is returned untouched, with `streaming` false.
 */
#include "StreamingHeader.h"

#include "PatchedInputStream.h"

#include <cstring>
#include <optional>

namespace streaming_header
{
namespace
{
    constexpr juce::uint32 allOnes = 0xffffffff;

    bool isStreamingSize (juce::uint32 size) { return size == 0 || size == allOnes; }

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
        // The outer size sits right after the four-byte "RIFF" or "FORM" identifier.
        layout.outerSize = aiff ? juce::ByteOrder::bigEndianInt (header + 4) : juce::ByteOrder::littleEndianInt (header + 4);
        const auto total = stream.getTotalLength();

        // The chunks ahead of the audio have their sizes; the audio comes last in a stream.
        for (juce::int64 position = 12; position + 8 <= total;)
        {
            char id[4] {};

            if (! stream.setPosition (position) || stream.read (id, 4) != 4)
                return std::nullopt;

            // The size follows the four-byte identifier just read; JUCE's readInt reads
            // little-endian, as WAV needs.
            const auto size = (juce::uint32) (aiff ? stream.readIntBigEndian() : stream.readInt());

            if (is (id, aiff ? "SSND" : "data"))
            {
                layout.audio = { position, size };
                return layout;
            }

            if (aiff && is (id, "COMM"))
                layout.common = { position, size };

            // Chunks are padded to an even length: a 3-byte chunk at 12 puts the next one at 12 +
            // 8 + 3 + 1 = 24.
            position += 8 + (juce::int64) size + (size & 1);
        }

        return std::nullopt;
    }

    void putSize (juce::MemoryBlock& bytes, juce::int64 offset, juce::int64 value, bool bigEndian)
    {
        // Clamped, so a file over 4 GiB gets all ones rather than a wrapped size.
        const auto size = (juce::uint32) juce::jlimit ((juce::int64) 0, (juce::int64) allOnes, value);
        const auto stored = bigEndian ? juce::ByteOrder::swapIfLittleEndian (size) : juce::ByteOrder::swapIfBigEndian (size);
        bytes.copyFrom (&stored, (int) offset, sizeof (stored));
    }
}

Opened withSizesOfWhatItHolds (std::unique_ptr<juce::InputStream> stream)
{
    const auto layout = readLayout (*stream);

    // A header with only one of the two sizes unknown is left as it is.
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

    // A COMM of at least 8 bytes holds the channel, frame and bit fields; it precedes the audio,
    // so it lies inside the prefix.
    if (bigEndian && layout->common.position >= 0 && layout->common.size >= 8)
    {
        // COMM: channels (16 bits), frames (32), bits per sample (16).
        const auto* common = static_cast<const char*> (prefix.getData()) + layout->common.position + 8;
        const auto channels = (juce::int64) juce::ByteOrder::bigEndianShort (common);
        const auto bits = (juce::int64) juce::ByteOrder::bigEndianShort (common + 6);
        const auto offset = (juce::int64) juce::ByteOrder::bigEndianInt (static_cast<const char*> (prefix.getData()) + audioBody);
        // For example, 2 channels of 24 bits give 2 × 3 = 6 bytes per frame.
        const auto bytesPerFrame = channels * ((bits + 7) / 8);

        if (bytesPerFrame > 0)
            putSize (prefix, layout->common.position + 10, (total - prefixSize - offset) / bytesPerFrame, true);
    }

    // Rewound so the wrapped stream is read from its start.
    stream->setPosition (0);
    auto patched = std::make_unique<PatchedInputStream> (std::move (stream));
    patched->patch (0, std::move (prefix));
    return { std::move (patched), true };
}
}
