#include "FloatWavHeader.h"

#include <cstring>

namespace float_wav_header
{
namespace
{
    // JUCE's layout for mono and stereo float, either way 96 bytes before the audio:
    //   RIFF: header, JUNK (52 bytes), "fmt " (16 bytes, format 3), "data";
    //   RF64: header, "ds64" (28 bytes), "fmt " (40 bytes, extensible), "data".
    constexpr int headerSize = 12, dataStart = 96;
    constexpr int riffFmtStart = 72, rf64FmtStart = 48;

    struct Header
    {
        juce::MemoryBlock bytes;

        bool isAt (int offset, const char* id) const { return std::memcmp (data() + offset, id, 4) == 0; }
        int intAt (int offset) const                 { return (int) juce::ByteOrder::littleEndianInt (data() + offset); }
        juce::uint32 sizeAt (int offset) const       { return juce::ByteOrder::littleEndianInt (data() + offset); }
        int shortAt (int offset) const               { return (int) juce::ByteOrder::littleEndianShort (data() + offset); }
        const char* data() const                     { return static_cast<const char*> (bytes.getData()); }

        /** Mono or stereo 32-bit float in a format chunk of this size and tag at fmtStart, the audio at dataStart. */
        bool hasFloatFormat (int fmtStart, int fmtSize, int formatTag) const
        {
            const auto channels = shortAt (fmtStart + 10);
            return isAt (fmtStart, "fmt ") && intAt (fmtStart + 4) == fmtSize && shortAt (fmtStart + 8) == formatTag
                && (channels == 1 || channels == 2) && shortAt (fmtStart + 22) == 32 && isAt (dataStart, "data");
        }

        int channels (int fmtStart) const { return shortAt (fmtStart + 10); }
    };

    int channelMask (int channels) { return channels == 1 ? 0x4 : 0x3; } // front centre, or front left and right

    const unsigned char ieeeFloatSubFormat[16] { 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };

    /** JUNK, then the extensible format with two bytes to spare (sox 14.4 reads one more extension
        size field after the extensible part and warns when the chunk ends there), then the frame
        count that every encoding but integer PCM is to carry in a "fact" chunk: the 84 bytes
        between the RIFF header and the audio. */
    juce::MemoryBlock riffChunks (const Header& header)
    {
        const auto fmtStart = riffFmtStart;
        juce::MemoryOutputStream patched;
        patched.write ("JUNK", 4);
        patched.writeInt (14);
        patched.writeRepeatedByte (0, 14);
        patched.write ("fmt ", 4);
        patched.writeInt (42);
        patched.writeShort ((short) (juce::uint16) 0xfffe);          // WAVE_FORMAT_EXTENSIBLE
        patched.write (header.data() + fmtStart + 10, 14);            // channels, rate, bytes per second, block align, bits
        patched.writeShort (22);                                      // the extension's size
        patched.writeShort ((short) header.shortAt (fmtStart + 22));  // valid bits: all of them
        patched.writeInt (channelMask (header.channels (fmtStart)));
        patched.write (ieeeFloatSubFormat, sizeof (ieeeFloatSubFormat));
        patched.writeShort (0);
        patched.write ("fact", 4);
        patched.writeInt (4);
        // Counted unsigned, as the data size is: a file of 2 to 4 GiB has more than 2^31 bytes of audio.
        patched.writeInt ((int) (header.sizeAt (dataStart + 4) / (juce::uint32) juce::jmax (1, header.shortAt (fmtStart + 20))));
        jassert ((int) patched.getDataSize() == dataStart - headerSize);
        return patched.getMemoryBlock();
    }

    void writeAt (juce::OutputStream& out, juce::int64 position, const juce::MemoryBlock& bytes)
    {
        if (out.setPosition (position))
            out.write (bytes.getData(), bytes.getSize());
    }
}

void complete (const juce::File& file)
{
    juce::FileInputStream in (file);
    juce::FileOutputStream out (file);

    if (in.openedOk() && out.openedOk())
        complete (in, out);
}

void complete (juce::InputStream& in, juce::OutputStream& out)
{
    Header header;

    if (! in.setPosition (0) || in.readIntoMemoryBlock (header.bytes, dataStart + 8) != dataStart + 8)
        return;

    if (! header.isAt (8, "WAVE"))
        return;

    if (header.isAt (0, "RIFF") && header.isAt (12, "JUNK") && header.intAt (16) == 52 && header.hasFloatFormat (riffFmtStart, 16, 3))
    {
        writeAt (out, headerSize, riffChunks (header));
    }
    else if (header.isAt (0, "RF64") && header.isAt (12, "ds64") && header.intAt (16) == 28
             && header.hasFloatFormat (rf64FmtStart, 40, 0xfffe))
    {
        juce::MemoryOutputStream mask;
        mask.writeInt (channelMask (header.channels (rf64FmtStart)));
        writeAt (out, rf64FmtStart + 28, mask.getMemoryBlock()); // after the tag, the basic fields, cbSize and valid bits
    }
}
}
