#include "ImpulseResponseGuard.h"

#include <expat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <type_traits>

namespace impulse_response_guard
{
namespace
{
    bool is (const char* bytes, const char* id) { return std::memcmp (bytes, id, 4) == 0; }

    // The readers step through the audio in a buffer of 5760 bytes, a whole number of frames at a
    // time: a frame of no bytes divides by zero, one larger than the buffer never moves on.
    bool frameFits (juce::int64 bytesPerFrame) { return bytesPerFrame >= 1 && bytesPerFrame <= 480 * 3 * 4; }

    /** AIFF "MARK" (markers) and "COMT" (comments): the reader takes the chunk's 16-bit count and
        reads that many records, past the chunk's end and the file's if need be, filing each in its
        metadata (three or four entries a record): a 406-byte file of 16 chunks declaring 65,535
        records each kept it busy for half a minute. So every record the count announces must end
        inside the chunk. A marker is an id, a position and a padded Pascal string; a comment a time
        stamp, a marker id, a 16-bit length and that many bytes, padded. */
    bool aiffRecordsFit (juce::InputStream& stream, juce::int64 end, bool comments)
    {
        const auto count = (int) (juce::uint16) stream.readShortBigEndian();
        auto position = stream.getPosition();

        for (int i = 0; i < count; ++i)
        {
            if (! stream.setPosition (position + 6))
                return false;

            if (comments)
            {
                const auto length = (juce::int64) (juce::uint16) stream.readShortBigEndian();
                position += 8 + length + (length & 1);
            }
            else
            {
                const auto length = (juce::int64) (juce::uint8) stream.readByte();
                position += 7 + length + ((length & 1) == 0 ? 1 : 0);
            }

            if (position > end)
                return false;
        }

        return true;
    }

    /** AIFF "cate" (Apple loop categories): the reader copies the chunk less its first 4 bytes; a
        chunk smaller than that copies the rest of the file, and a file of many such chunks costs the
        square of its size. It then looks for tags in the copy, reading three bytes wherever the
        first is a capital letter and the second a small one: a capital in the last byte, or a
        capital and a small letter in the last two, makes it read past the copy's end (found with
        AddressSanitizer). Honest chunks end in the zero padding of a 50-byte field. */
    bool categoryFits (juce::InputStream& stream, juce::int64 end, juce::int64 size)
    {
        if (size < 4)
            return false;

        const auto isCapital = [] (int c) { return c >= 'A' && c <= 'Z'; };
        const auto isSmall = [] (int c) { return c >= 'a' && c <= 'z'; };

        unsigned char last[2] {};

        if (size >= 6 && stream.setPosition (end - 2))
            stream.read (last, 2);
        else if (size == 5 && stream.setPosition (end - 1))
            stream.read (last + 1, 1);

        return ! (isCapital (last[1]) || (isCapital (last[0]) && isSmall (last[1])));
    }

    /** WAV "LIST" of type "adtl": the reader takes each record's text as its declared length less
        its fixed fields (4 bytes for "labl" and "note", 20 for "ltxt"). A shorter length becomes a
        negative one, which reads the rest of the file, and one running past the chunk reads on into
        the file too: a file of many such records or chunks costs the square of its size. So each
        record must hold its fixed fields and end inside the chunk. juceEnd is where the reader
        stops, the chunk's pad byte included: a chunk of odd size that ends the file without that
        byte leaves a stream that cannot seek past its end short of it, and the reader goes round
        for ever (found by the decoder fuzz target). */
    bool adtlRecordsFit (juce::InputStream& stream, juce::int64 end, juce::int64 juceEnd)
    {
        char type[4] {};

        if (stream.read (type, 4) != 4 || ! is (type, "adtl"))
            return true;

        if (juceEnd > stream.getTotalLength())
            return false;

        for (auto position = stream.getPosition(); position < juceEnd;)
        {
            char id[4] {};

            if (position + 8 > end || ! stream.setPosition (position) || stream.read (id, 4) != 4)
                return false;

            const auto length = (juce::int64) (juce::uint32) stream.readInt();
            const auto fixedFields = is (id, "ltxt") ? 20 : (is (id, "labl") || is (id, "note")) ? 4 : 0;

            if (length < fixedFields || length > end - (position + 8))
                return false;

            position += 8 + length + (length & 1);
        }

        return true;
    }

    /** WAV "iXML" and "axml": the reader hands the chunk's text, up to its first zero byte, to
        JUCE's XML parser, which reads past the end of broken UTF-8, expands entities and recurses
        into nested elements without bound, and never returns from a processing instruction
        followed by text inside an element. So the text must be well-formed to expat (UTF-8 whatever
        it declares, as JUCE assumes), without a document type (so no entity but the predefined
        ones), nested no deeper than 64 elements, and without instructions inside elements. */
    class XmlChunkCheck final
    {
    public:
        XmlChunkCheck()
        {
            if (parser == nullptr)
                return;

            XML_SetUserData (parser.get(), this);
            XML_SetElementHandler (parser.get(), onStart, onEnd);
            XML_SetProcessingInstructionHandler (parser.get(), onInstruction);
            XML_SetStartDoctypeDeclHandler (parser.get(), onDocumentType);
        }

        /** Reads the chunk in pieces, so a large one costs no more memory than a small one. */
        bool isSafe (juce::InputStream& stream, juce::int64 size)
        {
            if (parser == nullptr)
                return false;

            for (auto remaining = size;;)
            {
                char buffer[8192];
                const auto wanted = (int) juce::jmin ((juce::int64) sizeof (buffer), remaining);
                const auto got = juce::jmax (0, stream.read (buffer, wanted));
                const auto* zero = std::find (buffer, buffer + got, '\0');
                remaining -= got;

                const auto last = zero != buffer + got || got < wanted || remaining == 0;

                // Text without an element (empty, blank, only comments) gives JUCE nothing to parse.
                if (XML_Parse (parser.get(), buffer, (int) (zero - buffer), last ? XML_TRUE : XML_FALSE) != XML_STATUS_OK)
                    return XML_GetErrorCode (parser.get()) == XML_ERROR_NO_ELEMENTS;

                if (last)
                    return ! refused;
            }
        }

    private:
        static constexpr int maximumDepth = 64;

        const std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype (&XML_ParserFree)> parser { XML_ParserCreate ("UTF-8"), XML_ParserFree };
        int depth = 0;
        bool refused = false;

        static XmlChunkCheck& self (void* check) { return *static_cast<XmlChunkCheck*> (check); }

        static void XMLCALL onStart (void* c, const XML_Char*, const XML_Char**)  { if (++self (c).depth > maximumDepth) self (c).refuse(); }
        static void XMLCALL onEnd (void* c, const XML_Char*)                      { --self (c).depth; }
        static void XMLCALL onInstruction (void* c, const XML_Char*, const XML_Char*) { if (self (c).depth > 0) self (c).refuse(); }
        static void XMLCALL onDocumentType (void* c, const XML_Char*, const XML_Char*, const XML_Char*, int) { self (c).refuse(); }

        void refuse()
        {
            refused = true;
            XML_StopParser (parser.get(), XML_FALSE);
        }
    };
}

bool isSafeForJuceReaders (juce::InputStream& stream, juce::int64* audioDataStart, std::vector<juce::int64>* metadataChunks)
{
    const auto total = stream.getTotalLength();
    char header[12] {};

    if (! stream.setPosition (0) || stream.read (header, 12) != 12)
        return true;

    const auto rf64 = is (header, "RF64");
    const auto wav = (is (header, "RIFF") || rf64) && is (header + 8, "WAVE");
    const auto aiff = is (header, "FORM") && (is (header + 8, "AIFF") || is (header + 8, "AIFC"));

    if (! wav && ! aiff)
        return true;

    auto seenAudioData = false;
    juce::int64 rf64DataSize = 0;

    for (juce::int64 position = 12; position + 8 <= total;)
    {
        char id[4] {};

        if (! stream.setPosition (position) || stream.read (id, 4) != 4)
            return true;

        auto size = (juce::int64) (juce::uint32) (wav ? stream.readInt() : stream.readIntBigEndian());
        const auto isAudioData = is (id, wav ? "data" : "SSND");

        // The WAV reader takes an RF64 file's audio data length from its leading "ds64" chunk, and
        // steps over that many bytes to the next chunk: so does this walk.
        if (rf64 && position == 12 && is (id, "ds64") && size >= 28)
        {
            stream.skipNextBytes (8);
            rf64DataSize = stream.readInt64();
            stream.setPosition (position + 8);
        }

        if (rf64 && isAudioData && rf64DataSize > 0)
            size = rf64DataSize;

        const auto body = position + 8;
        const auto fits = size <= total - body;

        // The readers take the first audio chunk; an AIFF one starts with its sample offset and
        // block size, and its samples follow that offset.
        if (isAudioData && ! seenAudioData && audioDataStart != nullptr)
        {
            *audioDataStart = body;

            if (aiff && size >= 8)
                *audioDataStart = body + 8 + (juce::int64) (juce::uint32) stream.readIntBigEndian();
        }

        // The audio data may run past the end of a truncated recording: the loader's length limit
        // takes care of that, and the readers walk no further than its declared end.
        if (isAudioData)
        {
            if (! fits)
                return true;
        }
        else if (! fits)
        {
            return false;
        }

        const auto end = body + size;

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

        if (aiff && (is (id, "MARK") || is (id, "COMT")) && ! aiffRecordsFit (stream, end, is (id, "COMT")))
            return false;

        if (aiff && is (id, "cate") && ! categoryFits (stream, end, size))
            return false;

        if (wav && is (id, "LIST") && ! adtlRecordsFit (stream, end, end + (size & 1)))
            return false;

        if (wav && (is (id, "iXML") || is (id, "axml")) && ! XmlChunkCheck().isSafe (stream, size))
            return false;

        // All the readers need is the format, the audio and, in RF64 and AIFF-C, the sizes and the
        // version; what else they parse is metadata. An empty chunk costs nothing, and the WAV
        // reader stops at an unknown one.
        const auto needed = isAudioData || is (id, wav ? "fmt " : "COMM") || (wav && is (id, "ds64")) || (aiff && is (id, "FVER"));

        if (metadataChunks != nullptr && ! needed && size > 0)
            metadataChunks->push_back (position);

        seenAudioData = seenAudioData || isAudioData;

        position = end + (size & 1);
    }

    return true;
}
}
