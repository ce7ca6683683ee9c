#pragma once

#include <juce_core/juce_core.h>

#include <cmath>
#include <vector>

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
        juce::MemoryBlock metadata;           // chunks written between "fmt " and "data" (see chunk())
        juce::MemoryBlock trailing;           // chunks written after "data"
        bool rf64 = false;                    // RF64 with a "ds64" chunk holding the sizes
    };

    /** A chunk as WAV (little-endian sizes) or AIFF (big-endian) writes it, with its pad byte;
        declaredSize < 0 declares the body's own size. */
    inline juce::MemoryBlock chunk (const char* id, const juce::MemoryBlock& body, bool bigEndian = false, juce::int64 declaredSize = -1)
    {
        const auto size = (int) (juce::uint32) (declaredSize >= 0 ? declaredSize : (juce::int64) body.getSize());
        juce::MemoryOutputStream out;
        out.write (id, 4);

        if (bigEndian)
            out.writeIntBigEndian (size);
        else
            out.writeInt (size);

        out << body;

        if (body.getSize() % 2 != 0)
            out.writeByte (0);

        return out.getMemoryBlock();
    }

    /** The blocks one after the other. */
    inline juce::MemoryBlock join (const std::vector<juce::MemoryBlock>& parts)
    {
        juce::MemoryOutputStream out;

        for (const auto& part : parts)
            out << part;

        return out.getMemoryBlock();
    }

    /** The body of an AIFF "COMT" chunk: the declared count, then a comment (time stamp, marker id,
        text) for each text. */
    inline juce::MemoryBlock aiffComments (int declaredCount, const juce::StringArray& texts)
    {
        juce::MemoryOutputStream out;
        out.writeShortBigEndian ((short) declaredCount);

        for (const auto& text : texts)
        {
            const auto bytes = (int) text.getNumBytesAsUTF8();
            out.writeIntBigEndian (48000);
            out.writeShortBigEndian (0);
            out.writeShortBigEndian ((short) bytes);
            out.write (text.toRawUTF8(), (size_t) bytes);

            if (bytes % 2 != 0)
                out.writeByte (0);
        }

        return out.getMemoryBlock();
    }

    /** The body of an AIFF "MARK" chunk: the declared count, then a marker (id, position, padded
        Pascal-string name) for each name. */
    inline juce::MemoryBlock aiffMarkers (int declaredCount, const juce::StringArray& names)
    {
        juce::MemoryOutputStream out;
        out.writeShortBigEndian ((short) declaredCount);

        for (int i = 0; i < names.size(); ++i)
        {
            const auto bytes = (int) names[i].getNumBytesAsUTF8();
            out.writeShortBigEndian ((short) (i + 1));
            out.writeIntBigEndian (i * 10);
            out.writeByte ((char) bytes);
            out.write (names[i].toRawUTF8(), (size_t) bytes);

            if (bytes % 2 == 0)
                out.writeByte (0);
        }

        return out.getMemoryBlock();
    }

    /** A record of a WAV "LIST"/"adtl" chunk: "labl" and "note" hold a cue id and a text, "ltxt" a
        cue id, a length, a purpose, four 16-bit codes and a text. */
    inline juce::MemoryBlock adtlRecord (const char* id, const juce::String& text, juce::int64 declaredSize = -1)
    {
        juce::MemoryOutputStream body;
        body.writeInt (1);

        if (juce::String (id) == "ltxt")
        {
            body.writeInt (480);
            body.write ("rgn ", 4);
            body.writeInt64 (0);
        }

        body.write (text.toRawUTF8(), text.getNumBytesAsUTF8() + 1);
        return chunk (id, body.getMemoryBlock(), false, declaredSize);
    }

    /** A whole "LIST" chunk of type "adtl" around these records. */
    inline juce::MemoryBlock adtlList (const std::vector<juce::MemoryBlock>& records)
    {
        return chunk ("LIST", join ({ juce::MemoryBlock ("adtl", 4), join (records) }));
    }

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
        const auto addChunk = [&chunks] (const char* id, const juce::MemoryBlock& body)
        {
            chunks.write (id, 4);
            chunks.writeInt ((int) body.getSize());
            chunks.write (body.getData(), body.getSize());

            if (body.getSize() % 2 != 0)
                chunks.writeByte (0);
        };

        // RF64 keeps the sizes in a "ds64" chunk (the RIFF size is patched in at the end); the RIFF
        // and data headers say "see ds64".
        if (w.rf64)
        {
            juce::MemoryOutputStream ds64;
            ds64.writeInt64 (0);
            ds64.writeInt64 (w.declaredDataBytes >= 0 ? w.declaredDataBytes : dataBytes);
            ds64.writeInt64 (w.frames);
            ds64.writeInt (0);
            addChunk ("ds64", ds64.getMemoryBlock());
        }

        addChunk ("fmt ", fmt.getMemoryBlock());
        chunks << w.metadata;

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
            addChunk ("fact", fact.getMemoryBlock());
            addChunk ("LIST", list.getMemoryBlock());
            addChunk ("cue ", cue.getMemoryBlock());
        }

        chunks.write ("data", 4);
        chunks.writeInt (w.rf64 ? -1 : (int) (juce::uint32) (w.declaredDataBytes >= 0 ? w.declaredDataBytes : dataBytes));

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

        chunks << w.trailing;

        juce::MemoryOutputStream out;
        out.write (w.rf64 ? "RF64" : "RIFF", 4);
        out.writeInt (w.rf64 ? -1 : (int) (4 + chunks.getDataSize()));
        out.write ("WAVE", 4);
        out << chunks.getMemoryBlock();
        auto bytes = out.getMemoryBlock();

        if (w.rf64)
        {
            const auto riffSize = juce::ByteOrder::swapIfBigEndian ((juce::uint64) bytes.getSize() - 8);
            bytes.copyFrom (&riffSize, 20, sizeof (riffSize));
        }

        return bytes;
    }

    struct Aifc
    {
        int channels = 2, frames = 300, bits = 16;
        const char* compression = "NONE";   // "NONE" and "twos" big-endian, "sowt" little-endian, "fl32", "fl64"
    };

    /** An AIFF-C file, with these chunks (see chunk()) between "COMM" and "SSND"; JUCE's writer only
        writes plain AIFF. */
    inline juce::MemoryBlock aifc (const Aifc& a, const juce::MemoryBlock& metadata = {})
    {
        const auto bytesPerSample = a.bits / 8;
        const auto dataBytes = a.frames * a.channels * bytesPerSample;
        const auto compression = juce::String (a.compression);

        juce::MemoryOutputStream out;
        out.write ("FORM", 4);
        out.writeIntBigEndian (4 + (8 + 4) + (8 + 38) + (int) metadata.getSize() + (8 + 8 + dataBytes));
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
        out << metadata;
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

namespace audio_file_bytes
{
    struct MetadataCase
    {
        const char* name;
        const char* fileName;
        juce::MemoryBlock bytes;
        bool accepted;                     // whether JUCE's readers may have it
        const char* metadataKey = nullptr;   // an entry the reader files from an accepted one...
        const char* metadataValue = nullptr; // ... and its value
    };

    /** Files whose metadata chunks hold records that JUCE's WAV and AIFF readers read by a count or
        a length the file declares: the honest layouts, which must load, and the ones the readers
        would spend minutes on or never finish, which must be refused before they read. */
    inline std::vector<MetadataCase> metadataCases()
    {
        const auto aiffWith = [] (const juce::MemoryBlock& chunks) { return aifc ({}, chunks); };

        const auto wavWith = [] (const juce::MemoryBlock& chunks)
        {
            Wav w;
            w.metadata = chunks;
            return wav (w);
        };

        const auto aiffChunk = [] (const char* id, const juce::MemoryBlock& body) { return chunk (id, body, true); };

        // A comment declaring 1000 bytes of text and holding 4.
        juce::MemoryOutputStream longComment;
        longComment.writeShortBigEndian (1);
        longComment.writeIntBigEndian (0);
        longComment.writeShortBigEndian (0);
        longComment.writeShortBigEndian (1000);
        longComment.write ("hall", 4);

        // A marker whose name declares 255 bytes and holds 5.
        juce::MemoryOutputStream longMarker;
        longMarker.writeShortBigEndian (1);
        longMarker.writeShortBigEndian (1);
        longMarker.writeIntBigEndian (0);
        longMarker.writeByte ((char) 255);
        longMarker.write ("start", 5);

        // An Apple category chunk: 4 bytes, then 50-byte tag fields.
        juce::MemoryBlock category (4 + 50, true);
        category.copyFrom ("Hall", 4, 4);

        // Cue points and sampler loops counted beyond their chunk: the WAV reader stops at its end.
        juce::MemoryOutputStream cue;
        cue.writeInt (100000);
        cue.writeInt (1);
        cue.writeInt (0);
        cue.write ("data", 4);
        cue.writeInt (0);
        cue.writeInt (0);
        cue.writeInt (150);

        juce::MemoryBlock sampler (36 + 24, true);
        sampler.copyFrom ("\xa0\x86\x01\x00", 28, 4);   // 100,000 loops declared, one present

        const auto ixml = juce::String ("<?xml version=\"1.0\" encoding=\"UTF-8\"?><BWFXML><IXML_VERSION>1.5</IXML_VERSION>"
                                        "<ASWG><project>Hall &amp; chamber</project></ASWG></BWFXML>");
        const auto axml = juce::String ("<ebucore:ebuCoreMain><ebucore:coreMetadata><ebucore:identifier>"
                                        "<dc:identifier>ISRC:XX0000000001</dc:identifier></ebucore:identifier>"
                                        "</ebucore:coreMetadata></ebucore:ebuCoreMain>");
        const auto text = [] (const juce::String& s) { return juce::MemoryBlock (s.toRawUTF8(), s.getNumBytesAsUTF8()); };

        const auto labelHiddenBehindRf64Data = []
        {
            Wav w;
            w.rf64 = true;
            w.trailing = adtlList ({ adtlRecord ("labl", {}, 0) });
            return wav (w);
        };

        const auto rf64 = [] { Wav w; w.rf64 = true; return wav (w); };

        // A LIST of 17 bytes (a label of 5, unpadded inside it) ending the file, its pad byte cut.
        const auto labelsWithoutPadAtTheEnd = []
        {
            juce::MemoryOutputStream list;
            list.write ("adtllabl", 8);
            list.writeInt (5);
            list.writeInt (1);
            list.writeByte ('x');

            Wav w;
            w.trailing = chunk ("LIST", list.getMemoryBlock());
            auto bytes = wav (w);
            bytes.setSize (bytes.getSize() - 1);
            return bytes;
        };

        return {
            { "AIFF comments that fit",                        "comments.aif",  aiffWith (aiffChunk ("COMT", aiffComments (3, { "hall", "take 2", "x" }))),  true, "CueNote2Text", "x" },
            { "AIFF markers that fit",                         "markers.aif",   aiffWith (aiffChunk ("MARK", aiffMarkers (2, { "start", "tail" }))),          true, "CueLabel1Text", "tail" },
            { "AIFF category chunk",                           "category.aif",  aiffWith (aiffChunk ("cate", category)),                                      true, "apple tag", "Hall" },
            // The AIFF reader reads as many comments or markers as the 16-bit count says, far past
            // the chunk and the file; sixteen such chunks in 614 bytes kept it busy for a minute.
            { "AIFF comments counted beyond their chunk",      "comt.aif",      aiffWith (aiffChunk ("COMT", aiffComments (65535, { "hall" }))),              false },
            { "AIFF comment text running past its chunk",      "comt-text.aif", aiffWith (aiffChunk ("COMT", longComment.getMemoryBlock())),                  false },
            { "AIFF markers counted beyond their chunk",       "mark.aif",      aiffWith (aiffChunk ("MARK", aiffMarkers (65535, { "start" }))),              false },
            { "AIFF marker name running past its chunk",       "mark-name.aif", aiffWith (aiffChunk ("MARK", longMarker.getMemoryBlock())),                   false },
            // It reads a category chunk as its size less 4 bytes: less than nothing is the whole rest.
            { "AIFF category chunk smaller than its header",   "cate.aif",      aiffWith (aiffChunk ("cate", {})),                                            false },
            // It then reads three bytes wherever a tag may start: past its copy of the chunk here.
            { "AIFF category chunk ending in a tag",           "cate-tag.aif",  aiffWith (aiffChunk ("cate", juce::MemoryBlock ("\0\0\0\0Ab", 6))),         false },

            { "WAV labels, notes and labelled text that fit",  "adtl.wav",      wavWith (adtlList ({ adtlRecord ("labl", "start"), adtlRecord ("note", "recorded in the hall"),
                                                                                                     adtlRecord ("ltxt", "tail") })),                             true, "CueNote0Text", "recorded in the hall" },
            // The WAV reader reads each record's text as its length less its fixed fields: a shorter
            // length reads the rest of the file, a longer one reads on past the chunk.
            { "WAV label shorter than its cue id",             "labl.wav",      wavWith (adtlList ({ adtlRecord ("labl", "start", 0) })),                     false },
            { "WAV labelled text shorter than its fields",     "ltxt.wav",      wavWith (adtlList ({ adtlRecord ("ltxt", "tail", 12) })),                     false },
            { "WAV note running past its LIST chunk",          "note.wav",      wavWith (adtlList ({ adtlRecord ("note", "hall", 5000) })),                   false },
            // The reader stops after the chunk's pad byte, which a stream cannot reach here.
            { "WAV labels ending the file without a pad byte", "unpadded.wav",  labelsWithoutPadAtTheEnd(),                                                   false },
            { "WAV iXML and axml as recorders write them",     "xml.wav",       wavWith (join ({ chunk ("iXML", text (ixml)), chunk ("axml", text (axml)) })), true, "project", "Hall & chamber" },
            // Both go to JUCE's XML parser, which never returns from the first of these, overflows
            // the stack on the second, and recurses once a level on the third (20,000 levels
            // overflow it too).
            { "WAV iXML with text after an instruction",       "ixml.wav",      wavWith (chunk ("iXML", text ("<BWFXML><?x?>text</BWFXML>"))),                false },
            { "WAV axml entity that expands into itself",      "axml.wav",      wavWith (chunk ("axml", text ("<!DOCTYPE a [<!ENTITY e \"x&e;\">]><a>&e;</a>"))), false },
            { "WAV iXML nested 65 deep",                       "deep.wav",      wavWith (chunk ("iXML", text (juce::String::repeatedString ("<a>", 65) + juce::String::repeatedString ("</a>", 65)))), false },
            { "WAV cue points counted beyond their chunk",     "cue.wav",       wavWith (chunk ("cue ", cue.getMemoryBlock())),                               true, "Cue0Offset", "150" },
            { "WAV sampler loops counted beyond their chunk",  "smpl.wav",      wavWith (chunk ("smpl", sampler)),                                            true, "NumSampleLoops", "100000" },
            { "RF64 as it should be",                          "rf64.wav",      rf64(),                                                                       true },
            // The WAV reader steps over an RF64 file's audio data by the length in its "ds64" chunk,
            // not by the data chunk's own size field.
            { "RF64 label behind the audio data",              "rf64-labl.wav", labelHiddenBehindRf64Data(),                                                  false },
        };
    }
}
