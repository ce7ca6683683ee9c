#pragma once

#include <juce_core/juce_core.h>

#include <cmath>

// WAV and AIFF-C files built byte by byte, so that any header field can lie and any encoding or
// chunk layout that recording software writes can be had, whether JUCE's writers produce it or not.

namespace audio_file_bytes
{
    enum class Encoding { pcm, ieeeFloat, extensiblePcm, extensibleFloat };

    struct Wav
    {
        int channels = 2, sampleRate = 48000, bits = 16;
        Encoding encoding = Encoding::pcm;
        int frames = 300;
        juce::int64 declaredDataBytes = -1;   // -1: the size of the data written
        bool writeData = true;
        bool chunksBeforeData = false;        // fact, LIST/INFO (of odd size, with its pad byte) and cue
    };

    /** A decaying random signal in [-0.5, 0.5], the same for every encoding. */
    inline float sampleAt (int index, int channels, int frames)
    {
        juce::Random rng ((juce::int64) index * 7919 + 13);
        return (rng.nextFloat() - 0.5f) * std::exp (-6.0f * (float) (index / juce::jmax (1, channels)) / (float) juce::jmax (1, frames));
    }

    inline juce::MemoryBlock wav (const Wav& w)
    {
        const auto isFloat = w.encoding == Encoding::ieeeFloat || w.encoding == Encoding::extensibleFloat;
        const auto extensible = w.encoding == Encoding::extensiblePcm || w.encoding == Encoding::extensibleFloat;
        const auto bytesPerSample = w.bits / 8;
        const auto dataBytes = w.frames * w.channels * bytesPerSample;

        juce::MemoryOutputStream fmt;
        fmt.writeShort ((short) (extensible ? 0xfffe : isFloat ? 3 : 1));
        fmt.writeShort ((short) w.channels);
        fmt.writeInt (w.sampleRate);
        fmt.writeInt (w.sampleRate * w.channels * bytesPerSample);
        fmt.writeShort ((short) (w.channels * bytesPerSample));
        fmt.writeShort ((short) w.bits);

        if (extensible)
        {
            fmt.writeShort (22);
            fmt.writeShort ((short) w.bits);                                   // valid bits
            fmt.writeInt (w.channels == 1 ? 0x4 : 0x3);                        // channel mask
            fmt.writeShort ((short) (isFloat ? 3 : 1));                        // sub-format GUID
            const unsigned char guidTail[14] { 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };
            fmt.write (guidTail, sizeof (guidTail));
        }

        juce::MemoryOutputStream chunks;
        const auto chunk = [&chunks] (const char* id, const juce::MemoryBlock& body)
        {
            chunks.write (id, 4);
            chunks.writeInt ((int) body.getSize());
            chunks.write (body.getData(), body.getSize());

            if (body.getSize() % 2 != 0)
                chunks.writeByte (0);
        };

        chunk ("fmt ", fmt.getMemoryBlock());

        if (w.chunksBeforeData)
        {
            juce::MemoryOutputStream fact, list, cue;
            fact.writeInt (w.frames);
            list.write ("INFOISFT", 8);
            list.writeInt (5);
            list.write ("take", 5);                                           // odd: padded
            cue.writeInt (1);
            cue.writeInt (1);
            cue.writeInt (0);
            cue.write ("data", 4);
            cue.writeInt (0);
            cue.writeInt (0);
            cue.writeInt (w.frames / 2);
            chunk ("fact", fact.getMemoryBlock());
            chunk ("LIST", list.getMemoryBlock());
            chunk ("cue ", cue.getMemoryBlock());
        }

        chunks.write ("data", 4);
        chunks.writeInt ((int) (juce::uint32) (w.declaredDataBytes >= 0 ? w.declaredDataBytes : dataBytes));

        if (w.writeData)
        {
            for (int i = 0; i < w.frames * w.channels; ++i)
            {
                const auto v = sampleAt (i, w.channels, w.frames);

                if (isFloat && w.bits == 64)    chunks.writeDouble (v);
                else if (isFloat)               chunks.writeFloat (v);
                else if (w.bits == 8)           chunks.writeByte ((char) (128 + (int) (v * 250.0f)));
                else if (w.bits == 16)          chunks.writeShort ((short) (v * 65000.0f));
                else if (w.bits == 24)          { const auto s = (int) (v * 16.0e6f); chunks.writeByte ((char) s); chunks.writeByte ((char) (s >> 8)); chunks.writeByte ((char) (s >> 16)); }
                else                            chunks.writeInt ((int) (v * 4.0e9f));
            }

            if (dataBytes % 2 != 0)
                chunks.writeByte (0);
        }

        juce::MemoryOutputStream out;
        out.write ("RIFF", 4);
        out.writeInt ((int) (4 + chunks.getDataSize()));
        out.write ("WAVE", 4);
        out << chunks.getMemoryBlock();
        return out.getMemoryBlock();
    }

    struct Aifc
    {
        int channels = 2, frames = 300, bits = 16;
        const char* compression = "NONE";   // "NONE" and "twos" big-endian, "sowt" little-endian, "fl32", "fl64"
    };

    /** An AIFF-C file; JUCE's writer only writes plain AIFF. */
    inline juce::MemoryBlock aifc (const Aifc& a)
    {
        const auto bytesPerSample = a.bits / 8;
        const auto dataBytes = a.frames * a.channels * bytesPerSample;
        const auto compression = juce::String (a.compression);

        juce::MemoryOutputStream out;
        out.write ("FORM", 4);
        out.writeIntBigEndian (4 + (8 + 4) + (8 + 38) + (8 + 8 + dataBytes));
        out.write ("AIFC", 4);
        out.write ("FVER", 4);
        out.writeIntBigEndian (4);
        out.writeIntBigEndian ((int) 0xA2805140);
        out.write ("COMM", 4);
        out.writeIntBigEndian (38);
        out.writeShortBigEndian ((short) a.channels);
        out.writeIntBigEndian (a.frames);
        out.writeShortBigEndian ((short) a.bits);
        const unsigned char rate[10] { 0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0 };   // 48000, 80-bit extended
        out.write (rate, 10);
        out.write (a.compression, 4);
        const char name[] = "\x0enot compressed";
        out.write (name, 16);
        out.write ("SSND", 4);
        out.writeIntBigEndian (8 + dataBytes);
        out.writeIntBigEndian (0);
        out.writeIntBigEndian (0);

        for (int i = 0; i < a.frames * a.channels; ++i)
        {
            const auto v = sampleAt (i, a.channels, a.frames);

            if (compression == "fl64")              out.writeDoubleBigEndian (v);
            else if (compression == "fl32")         out.writeFloatBigEndian (v);
            else if (compression == "sowt")         out.writeShort ((short) (v * 65000.0f));
            else if (a.bits == 8)                   out.writeByte ((char) (v * 250.0f));
            else if (a.bits == 24)                  { const auto s = (int) (v * 16.0e6f); out.writeByte ((char) (s >> 16)); out.writeByte ((char) (s >> 8)); out.writeByte ((char) s); }
            else if (a.bits == 32)                  out.writeIntBigEndian ((int) (v * 4.0e9f));
            else                                    out.writeShortBigEndian ((short) (v * 65000.0f));
        }

        return out.getMemoryBlock();
    }
}
