#include "AudioFileBytes.h"
#include "ImpulseResponseGuard.h"
#include "TestUtilities.h"

#include <limits>

#include <sys/resource.h>

// Impulse-response files a user might pick by mistake, or that are damaged, loaded through the
// processor's load function while blocks run. None may crash or put anything but finite numbers
// out, and the parameters stay as they were. Each case pins down what is heard: the file's response
// plays; or a file whose samples are not finite gives a silent wet path; or the processor refuses
// a file it cannot decode or that holds no audio frame, and the response that was playing stays.

namespace
{
    juce::MemoryBlock wavBytes (int channels, int sampleRate, int bits, bool isFloat, int frames, juce::int64 declaredDataBytes = -1)
    {
        audio_file_bytes::Wav w;
        w.channels = channels;
        w.sampleRate = sampleRate;
        w.bits = bits;
        w.encoding = isFloat ? audio_file_bytes::Encoding::ieeeFloat : audio_file_bytes::Encoding::pcm;
        w.frames = frames;
        w.declaredDataBytes = declaredDataBytes;
        return audio_file_bytes::wav (w);
    }

    juce::MemoryBlock aifcBytes (int channels, int frames)
    {
        audio_file_bytes::Aifc a;
        a.channels = channels;
        a.frames = frames;
        return audio_file_bytes::aifc (a);
    }

    /** A valid 32-bit float WAV with a NaN and an infinity among its samples. */
    juce::MemoryBlock floatWavWithNonFinite()
    {
        auto bytes = wavBytes (2, 48000, 32, true, 800);
        auto* samples = reinterpret_cast<float*> (static_cast<char*> (bytes.getData()) + 44);
        samples[11] = std::numeric_limits<float>::quiet_NaN();
        samples[400] = std::numeric_limits<float>::infinity();
        return bytes;
    }

    /** The process's peak resident set so far: each test runs in a process of its own. */
    double peakResidentMegabytes()
    {
        rusage usage {};
        getrusage (RUSAGE_SELF, &usage);
        return (double) usage.ru_maxrss / 1024.0;
    }

    /** A stereo processor prepared at 48 kHz in blocks of 256 samples. */
    struct PreparedStereoProcessor
    {
        PreparedStereoProcessor()
        {
            testing_utils::setChannels (processor, 2);
            processor.prepareToPlay (48000.0, 256);
        }

        ConvolutionReverbAudioProcessor processor;
    };

    /** The guard's verdict on the bytes, and what the processor does with them as a file: one it
        refuses changes nothing (the load fails and no response counts as loaded), one it accepts
        becomes the active response; neither costs much memory. */
    void expectRefusedOrLoaded (const juce::MemoryBlock& bytes, const char* fileName, bool accepted)
    {
        juce::MemoryInputStream stream (bytes, false);
        EXPECT_EQ (impulse_response_guard::isSafeForJuceReaders (stream), accepted);

        const auto file = testing_utils::uniqueTempFile (fileName);
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

        PreparedStereoProcessor prepared;
        auto& processor = prepared.processor;
        const auto before = peakResidentMegabytes();

        EXPECT_EQ (processor.loadImpulseResponse (file).wasOk(), accepted);

        if (accepted)
        {
            EXPECT_TRUE (response_loading::waitUntilSwapped (processor, 256, 30000));
        }

        EXPECT_LT (peakResidentMegabytes() - before, 64.0);
        file.deleteFile();
    }

    /** A stereo response twice as long as any case here, made active before each case so that a
        refused file visibly leaves it in place. */
    juce::MemoryBlock previousResponse()
    {
        return wavBytes (2, 48000, 16, false, 3001);
    }
}

TEST (BadImpulseResponses, LoadOrAreRefusedWithoutHarm)
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 256;
    const auto truncatedHeader = [] { auto b = wavBytes (2, 48000, 16, false, 1000); b.setSize (44); return b; }();

    enum class Outcome { plays, refused };

    struct Case
    {
        const char* name;
        const char* fileName;
        juce::MemoryBlock bytes;
        Outcome outcome;
    };

    const std::vector<Case> cases {
        { "empty file",                  "empty.wav",     {},                                                  Outcome::refused },
        { "header only",                 "header.wav",    truncatedHeader,                                     Outcome::refused },
        // The loader reads no more frames than the file has bytes, so the samples present play.
        { "data size larger than file",  "lying.wav",     wavBytes (2, 48000, 16, false, 500, 1 << 30),        Outcome::plays },
        { "zero channels",               "nochan.wav",    wavBytes (0, 48000, 16, false, 0, 4000),             Outcome::refused },
        { "one sample",                  "one.wav",       wavBytes (1, 48000, 16, false, 1),                   Outcome::plays },
        { "eight channels",              "eight.wav",     wavBytes (8, 48000, 16, false, 700),                 Outcome::refused },
        { "ten minutes at 8 kHz",        "long.wav",      wavBytes (1, 8000, 16, false, 8000 * 600),           Outcome::plays },
        { "sample rate 0",               "rate0.wav",     wavBytes (2, 0, 16, false, 900),                     Outcome::refused },
        // No recorder writes such rates, and resampling from them would take minutes and gigabytes.
        { "sample rate 1 Hz",            "rate1.wav",     wavBytes (1, 1, 16, false, 4),                       Outcome::refused },
        { "sample rate 1 GHz",           "rate1g.wav",    wavBytes (1, 1000000000, 8, false, 16),              Outcome::refused },
        { "8-bit",                       "eight-bit.wav", wavBytes (2, 48000, 8, false, 1100),                 Outcome::plays },
        { "24-bit",                      "24.wav",        wavBytes (2, 48000, 24, false, 1200),                Outcome::plays },
        { "32-bit float",                "float.wav",     wavBytes (2, 48000, 32, true, 1300),                 Outcome::plays },
        { "AIFF-C",                      "aifc.aif",      aifcBytes (2, 1400),                                 Outcome::plays },
        // Found by fuzzing: NaN and infinite samples would reach the response and the host.
        { "float with NaN and infinity", "nan.wav",       floatWavWithNonFinite(),                             Outcome::refused },
        { "text named .aif",             "text.aif",      juce::MemoryBlock ("not audio", 9),                  Outcome::refused },
    };

    const auto folder = testing_utils::uniqueTempFile ("bad-inputs");
    ASSERT_TRUE (folder.createDirectory());
    const auto previous = folder.getChildFile ("previous.wav");
    ASSERT_TRUE (previous.replaceWithData (previousResponse().getData(), previousResponse().getSize()));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        ConvolutionReverbAudioProcessor processor;
        testing_utils::setChannels (processor, 2);
        testing_utils::setParameter (processor.apvts, ParameterIDs::wet, 0.7f);
        processor.prepareToPlay (sampleRate, blockSize);
        ASSERT_TRUE (processor.loadImpulseResponse (previous).wasOk());
        ASSERT_TRUE (response_loading::waitUntilSwapped (processor, blockSize));
        const auto previousSize = processor.engine.convolution.getCurrentIRSize();

        std::vector<float> parametersBefore;

        for (auto* p : processor.getParameters())
            parametersBefore.push_back (p->getValue());

        const auto file = folder.getChildFile (c.fileName);
        ASSERT_TRUE (c.bytes.isEmpty() ? file.create().wasOk() : file.replaceWithData (c.bytes.getData(), c.bytes.getSize()));
        EXPECT_EQ (processor.loadImpulseResponse (file).wasOk(), c.outcome != Outcome::refused);

        // Blocks of noise while the loader works, until the response changes or the time is up (a
        // ten-minute file takes a while to prepare in a sanitized build).
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;
        juce::Random rng (9);
        bool finite = true;
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + (c.outcome == Outcome::plays ? 180000.0 : 1000.0);

        while (juce::Time::getMillisecondCounterHiRes() < deadline
               && processor.engine.convolution.getCurrentIRSize() == previousSize)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    block.setSample (ch, i, rng.nextFloat() - 0.5f);

            processor.processBlock (block, midi);
            finite = finite && testing_utils::allFinite (block);
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }

        // A little more audio through whatever is active now, the fade included.
        for (int i = 0; i < 40; ++i)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int s = 0; s < blockSize; ++s)
                    block.setSample (ch, s, rng.nextFloat() - 0.5f);

            processor.processBlock (block, midi);
            finite = finite && testing_utils::allFinite (block);
        }

        EXPECT_TRUE (finite);
        EXPECT_TRUE (processor.irLoaded.load());

        for (int i = 0; i < (int) parametersBefore.size(); ++i)
            EXPECT_EQ (processor.getParameters()[i]->getValue(), parametersBefore[(size_t) i]) << "parameter " << i;

        // What the wet path now does with noise.
        testing_utils::setParameter (processor.apvts, ParameterIDs::dry, 0.0f);
        testing_utils::setParameter (processor.apvts, ParameterIDs::wet, 1.0f);
        float wetPeak = 0.0f;
        double inputSquares = 0.0, wetSquares = 0.0;

        for (int i = 0; i < 40; ++i)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int s = 0; s < blockSize; ++s)
                    block.setSample (ch, s, rng.nextFloat() - 0.5f);

            const auto inputRms = block.getRMSLevel (0, 0, blockSize);
            processor.processBlock (block, midi);

            if (i >= 20)
            {
                wetPeak = juce::jmax (wetPeak, block.getMagnitude (0, blockSize));
                inputSquares += inputRms * inputRms;
                wetSquares += block.getRMSLevel (0, 0, blockSize) * block.getRMSLevel (0, 0, blockSize);
            }
        }

        const auto wetToInput = std::sqrt (wetSquares / inputSquares);

        const auto size = processor.engine.convolution.getCurrentIRSize();

        switch (c.outcome)
        {
            case Outcome::plays:          EXPECT_NE (size, previousSize); EXPECT_GT (wetPeak, 1.0e-3f); break;
            // Not the input passed through, as an empty response would: the previous response's
            // normalised wet signal is far quieter than white noise through the filters (0.9).
            case Outcome::refused:        EXPECT_EQ (size, previousSize); EXPECT_GT (wetPeak, 1.0e-3f); EXPECT_LT (wetToInput, 0.5); break;
        }
    }

    folder.deleteRecursively();
}

TEST (BadImpulseResponses, DeclaredLengthsBeyondTheFileAllocateNothingLikeThem)
{
    // JUCE's WAV and AIFF readers take the length a header declares; its loader allocates that
    // many frames and zero-fills what the file lacks. A 2 KB file declaring 2 GB of 16-bit stereo
    // would become a 4 GB buffer; a length past 2^31 frames would overflow its int.
    const struct { const char* name; juce::MemoryBlock bytes; } cases[] {
        { "2 GB of 16-bit stereo declared", wavBytes (2, 48000, 16, false, 500, std::numeric_limits<int>::max()) },
        { "4 GB of 8-bit mono declared",    wavBytes (1, 48000, 8, false, 500, 0xffffffffLL) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = testing_utils::uniqueTempFile ("lying.wav");
        ASSERT_TRUE (file.replaceWithData (c.bytes.getData(), c.bytes.getSize()));

        PreparedStereoProcessor prepared;
        auto& processor = prepared.processor;
        const auto before = peakResidentMegabytes();

        ASSERT_TRUE (processor.loadImpulseResponse (file).wasOk());
        EXPECT_TRUE (response_loading::waitUntilSwapped (processor, 256, 30000));
        EXPECT_LE (processor.engine.convolution.getCurrentIRSize(), (int) c.bytes.getSize());
        EXPECT_LT (peakResidentMegabytes() - before, 64.0);

        file.deleteFile();
    }
}

TEST (BadImpulseResponses, HeadersThatWouldHarmJucesReadersAreRefusedBeforeTheyRead)
{
    // JUCE's WAV reader allocates a metadata chunk at its declared size and fills tables from it: a
    // 377-byte file declaring a 2 GB cue chunk (found by the decoder fuzzer) cost 2 GB at once.
    const auto withChunk = [] (const char* id, juce::uint32 declaredSize, const juce::MemoryBlock& body)
    {
        const auto bytes = wavBytes (2, 48000, 16, false, 300);
        juce::MemoryOutputStream out;

        // After "fmt ", before "data": where recorders put their metadata.
        out.write (bytes.getData(), 36);
        out.write (id, 4);
        out.writeInt ((int) declaredSize);
        out << body;
        out.write (static_cast<const char*> (bytes.getData()) + 36, bytes.getSize() - 36);
        return out.getMemoryBlock();
    };

    // JUCE's WAV reader divides by the bytes per frame that the last "fmt " chunk gave.
    const auto fmtAfterData = []
    {
        juce::MemoryOutputStream out;
        out << wavBytes (1, 48000, 16, false, 300);
        out.write ("fmt ", 4);
        out.writeInt (16);
        out.writeShort (1);
        out.writeShort (1);
        out.writeInt (48000);
        out.writeInt (0);
        out.writeShort (0);
        out.writeShort (0);
        return out.getMemoryBlock();
    }();

    juce::MemoryOutputStream cueBody;
    cueBody.writeInt (0x7fffffff);   // cue points claimed
    cueBody.writeInt (1);

    const struct { const char* name; juce::MemoryBlock bytes; bool accepted; } cases[] {
        { "cue chunk claiming 2 GB",        withChunk ("cue ", 0x7ffffff0u, cueBody.getMemoryBlock()), false },
        { "bext chunk claiming 4 GB",       withChunk ("bext", 0xfffffff0u, juce::MemoryBlock (16, true)), false },
        { "LIST chunk as long as it says",  withChunk ("LIST", 4, juce::MemoryBlock ("INFO", 4)), true },
        { "data running past the end",      wavBytes (2, 48000, 16, false, 300, 1 << 30), true },
        // Found by the decoder fuzzer: JUCE's AIFF reader divides by the bytes per frame.
        { "AIFF-C frames of zero bytes",    audio_file_bytes::aifc ({ 1, 300, 4, "NONE" }), false },
        { "AIFF-C as it should be",         aifcBytes (2, 300), true },
        // Found by the decoder fuzzer: a frame larger than the readers' buffer never moves them on.
        { "AIFF-C frames of 8161 bytes",    audio_file_bytes::aifc ({ 1, 300, 65288, "twos" }), false },
        { "WAV frames of 8000 bytes",       wavBytes (1000, 48000, 64, true, 2), false },
        // Found by the decoder fuzzer: JUCE's reader indexes its destination with the count as an int.
        { "WAV with a negative channel count", wavBytes (-1, 48000, 16, false, 0), false },
        { "WAV format changed after the data to frames of no bytes", fmtAfterData, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        expectRefusedOrLoaded (c.bytes, "chunks.wav", c.accepted);
    }
}

TEST (BadImpulseResponses, MetadataRecordsThatWouldHarmJucesReadersAreRefusedBeforeTheyRead)
{
    // Counts and lengths inside metadata chunks that JUCE's readers follow past the chunk, lengths
    // shorter than a record's own fields, and XML its parser cannot leave; and beside each kind, the
    // honest layout, which must still load.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    for (const auto& c : audio_file_bytes::metadataCases())
    {
        SCOPED_TRACE (c.name);
        expectRefusedOrLoaded (c.bytes, c.fileName, c.accepted);

        // The honest ones reach the records: JUCE's reader files what they hold.
        if (c.metadataKey != nullptr)
        {
            const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (std::make_unique<juce::MemoryInputStream> (c.bytes, false)));
            ASSERT_NE (reader, nullptr);
            EXPECT_EQ (reader->metadataValues[c.metadataKey], juce::String (c.metadataValue));
        }
    }
}

TEST (BadImpulseResponses, MetadataNeverReachesJucesReadersAndTheSamplesStayTheSame)
{
    // The readers file every metadata record before they read any audio (an AIFF of sixteen
    // chunks of 65,535 comments kept the loader busy for 4 s, and a host removing the plug-in
    // meanwhile waited as long). Nothing here uses metadata, so its chunks reach them renamed and
    // are skipped; the samples must be those JUCE reads from the file as it is.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    struct Case { juce::String name; juce::MemoryBlock bytes; const char* metadataKey; };
    std::vector<Case> cases;

    for (const auto& c : audio_file_bytes::metadataCases())
        if (c.metadataKey != nullptr)
            cases.push_back ({ c.name, c.bytes, c.metadataKey });

    const auto comments = [] { juce::StringArray texts; for (int i = 0; i < 65535; ++i) texts.add ("c"); return texts; }();
    const auto comt = audio_file_bytes::chunk ("COMT", audio_file_bytes::aiffComments (65535, comments), true);
    cases.push_back ({ "two chunks of 65,535 comments", audio_file_bytes::aifc ({}, audio_file_bytes::join ({ comt, comt })), "NumCueNotes" });

    const auto readAll = [] (juce::AudioFormatReader& reader)
    {
        juce::AudioBuffer<float> audio ((int) reader.numChannels, (int) reader.lengthInSamples);
        reader.read (&audio, 0, audio.getNumSamples(), 0, true, true);
        return audio;
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const std::unique_ptr<juce::AudioFormatReader> direct (formats.createReaderFor (std::make_unique<juce::MemoryInputStream> (c.bytes, false)));
        ASSERT_NE (direct, nullptr);
        ASSERT_TRUE (direct->metadataValues.containsKey (c.metadataKey)) << "the case holds metadata the reader files";

        const auto opened = impulse_response_file::open (formats, std::make_unique<juce::MemoryInputStream> (c.bytes, false));
        ASSERT_NE (opened.reader, nullptr);
        EXPECT_EQ (opened.reader->metadataValues.size(), 0) << opened.reader->metadataValues.getDescription();

        const auto expected = readAll (*direct);
        const auto read = readAll (*opened.reader);
        ASSERT_EQ (read.getNumSamples(), expected.getNumSamples());
        ASSERT_EQ (read.getNumChannels(), expected.getNumChannels());

        for (int ch = 0; ch < read.getNumChannels(); ++ch)
            EXPECT_EQ (std::memcmp (read.getReadPointer (ch), expected.getReadPointer (ch), sizeof (float) * (size_t) read.getNumSamples()), 0);
    }
}
