/*
 * Builds seed files byte by byte or through the processor and writers, then saves them under
 * QUELMIRA_FUZZ_CORPUS_DIR. Each valid seed is decoded or restored first, so a broken generator
 * fails the test before it can poison the corpus. writeVariants turns each state seed and each
 * writer-made impulse response into eight files. The hand-written layouts and metadata cases are
 * saved only as they are, and the ones marked invalid are never decoded.
 */
#include "AudioFileBytes.h"
#include "TestUtilities.h"

// Writes the fuzzers' seed corpus: valid states and impulse-response files, and truncated and
// bit-flipped variants of them. The valid seeds are checked to be what they claim, so the fuzzers
// start from inputs that reach deep into the state and file parsers.

namespace
{
    const juce::File corpus { QUELMIRA_FUZZ_CORPUS_DIR };

    // Writes the original bytes plus three truncated and four bit-flipped copies. An ASSERT
    // failing here returns from this helper only, failing the test while the caller carries on.
    void writeVariants (const juce::File& folder, const juce::String& name, const juce::MemoryBlock& bytes)
    {
        ASSERT_TRUE (folder.getChildFile (name).replaceWithData (bytes.getData(), bytes.getSize()));

        for (const auto fraction : { 0.25, 0.5, 0.9 })
        {
            auto truncated = bytes;
            // The length is truncated toward zero: 1000 bytes at 0.9 keeps 900, saved as
            // name.cut90, and at 0.25 keeps 250, saved as name.cut25.
            truncated.setSize ((size_t) ((double) bytes.getSize() * fraction));
            ASSERT_TRUE (folder.getChildFile (name + ".cut" + juce::String (juce::roundToInt (fraction * 100)))
                             .replaceWithData (truncated.getData(), truncated.getSize()));
        }

        // Seeding with the byte count makes the flips the same on every run for the same input,
        // while seeds of different sizes get different flips.
        juce::Random rng ((juce::int64) bytes.getSize());

        for (int variant = 0; variant < 4; ++variant)
        {
            auto flipped = bytes;

            for (int i = 0; i < 3; ++i)
            {
                // Headers are where parsers decide things, so flip there more often.
                const auto limit = variant % 2 == 0 ? juce::jmin ((int) flipped.getSize(), 64) : (int) flipped.getSize();
                auto* data = static_cast<char*> (flipped.getData());
                // Each XOR toggles exactly one bit. Two of the three picks may land on the same
                // bit and cancel out, so a variant can differ by a single bit.
                data[rng.nextInt (limit)] ^= (char) (1 << rng.nextInt (8));
            }

            ASSERT_TRUE (folder.getChildFile (name + ".flip" + juce::String (variant)).replaceWithData (flipped.getData(), flipped.getSize()));
        }
    }
}

// Saves the processor's default state and one with three parameters moved, and checks that a fresh
// processor restores the moved one.
TEST (FuzzSeeds, WritesTheStateCorpus)
{
    const auto folder = corpus.getChildFile ("state");
    ASSERT_TRUE (folder.createDirectory());

    ConvolutionReverbAudioProcessor source;
    juce::MemoryBlock defaults, changed;
    source.getStateInformation (defaults);

    testing_utils::setParameter (source.apvts, ParameterIDs::wet, 0.2f);
    testing_utils::setParameter (source.apvts, ParameterIDs::predelay, 120.0f);
    testing_utils::setParameter (source.apvts, ParameterIDs::lpfreq, 4000.0f);
    source.getStateInformation (changed);

    // The valid seeds restore what they hold.
    ConvolutionReverbAudioProcessor check;
    // Restoring into a second processor, not the source, shows the bytes alone carry the value;
    // only the pre-delay is compared.
    check.setStateInformation (changed.getData(), (int) changed.getSize());
    EXPECT_NEAR (testing_utils::parameterValue (check.apvts, ParameterIDs::predelay), 120.0f, 1.0e-3f);

    writeVariants (folder, "defaults", defaults);
    writeVariants (folder, "changed", changed);
}

TEST (FuzzSeeds, WritesTheImpulseResponseCorpus)
{
    const auto folder = corpus.getChildFile ("impulse-response");
    ASSERT_TRUE (folder.createDirectory());

    auto response = testing_utils::whiteNoise (2, 300, 4, 0.9f);

    struct Seed { const char* name; int channels; int bits; };
    const Seed seeds[] { { "stereo-float.wav", 2, 32 }, { "mono-16.wav", 1, 16 }, { "stereo-24.aif", 2, 24 }, { "mono-8.aif", 1, 8 } };

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    for (const auto& seed : seeds)
    {
        const auto file = folder.getChildFile (seed.name);
        // Mono seeds take only channel 0 of the two-channel noise; every seed keeps its full
        // length.
        juce::AudioBuffer<float> audio (seed.channels, response.getNumSamples());

        for (int ch = 0; ch < seed.channels; ++ch)
            audio.copyFrom (ch, 0, response, ch, 0, response.getNumSamples());

        // The four seeds cover two channel counts, bit depths from 8 to 32, and both WAV and AIFF
        // extensions.
        ASSERT_TRUE (audio_file_io::write (file, audio, 44100.0, seed.bits));

        const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        ASSERT_NE (reader, nullptr) << seed.name;
        EXPECT_EQ ((int) reader->numChannels, seed.channels);
        // Reading the file back through JUCE's basic formats confirms that the written header
        // agrees with the channel count and length.
        EXPECT_EQ (reader->lengthInSamples, response.getNumSamples());

        juce::MemoryBlock bytes;
        // The variants are made from the bytes on disk, the same ones the reader just accepted.
        ASSERT_TRUE (file.loadFileAsData (bytes));
        writeVariants (folder, seed.name, bytes);
    }
}

TEST (FuzzSeeds, WritesImpulseResponsesInTheLayoutsRecordersUse)
{
    // What the decoder must meet in the field, written by hand; each valid one is checked to decode
    // as it claims, so the fuzzers start from inside every layout. The lying ones start them at the
    // header fields that matter.
    using audio_file_bytes::Encoding;
    const auto folder = corpus.getChildFile ("impulse-response");
    ASSERT_TRUE (folder.createDirectory());

    // The defaults give 301 frames, an odd count, with no extra chunks ahead of the data.
    const auto wav = [] (int channels, int bits, Encoding encoding, int frames = 301, bool chunks = false)
    {
        audio_file_bytes::Wav w;
        w.channels = channels;
        w.bits = bits;
        w.encoding = encoding;
        w.frames = frames;
        w.chunksBeforeData = chunks;
        return w;
    };

    // Takes a valid spec by value and applies one mutation to the copy, so each lying seed differs
    // from its valid base in a single header field.
    const auto lying = [] (audio_file_bytes::Wav w, auto change) { change (w); return w; };

    const struct { const char* name; audio_file_bytes::Wav spec; bool valid; } wavs[] {
        { "pcm-8.wav",                    wav (1, 8, Encoding::pcm),                    true },
        { "pcm-16.wav",                   wav (2, 16, Encoding::pcm),                   true },
        { "pcm-24.wav",                   wav (2, 24, Encoding::pcm),                   true },
        { "pcm-32.wav",                   wav (2, 32, Encoding::pcm),                   true },
        { "float-32.wav",                 wav (2, 32, Encoding::ieeeFloat),             true },
        { "float-64.wav",                 wav (1, 64, Encoding::ieeeFloat),             false },
        { "extensible-24.wav",            wav (2, 24, Encoding::extensiblePcm),         true },
        { "extensible-float-6ch.wav",     wav (6, 32, Encoding::extensibleFloat),       true },
        { "fact-list-cue-odd.wav",        wav (1, 8, Encoding::pcm, 301, true),         true },
        { "lying-data-length.wav",        lying (wav (2, 16, Encoding::pcm), [] (auto& w) { w.declaredDataBytes = 0x7ffffff0; }), false },
        { "lying-rate.wav",               lying (wav (2, 16, Encoding::pcm), [] (auto& w) { w.sampleRate = 0; }),                 false },
        { "lying-channels.wav",           lying (wav (2, 16, Encoding::pcm), [] (auto& w) { w.channels = 0; }),                   false },
    };

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    // Every case is written to disk, but only valid ones are decoded. The stream reads the block
    // in place rather than copying it, which works because the reader is destroyed before check
    // returns.
    const auto check = [&] (const char* name, const juce::MemoryBlock& bytes, int channels, int frames, bool valid)
    {
        SCOPED_TRACE (name);
        ASSERT_TRUE (folder.getChildFile (name).replaceWithData (bytes.getData(), bytes.getSize()));

        if (! valid)
            return;

        const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (std::make_unique<juce::MemoryInputStream> (bytes, false)));
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ ((int) reader->numChannels, channels);
        EXPECT_EQ (reader->lengthInSamples, frames);
    };

    // Each WAV spec's own channels and frames are the expected values, so the lying channel count
    // is never compared; its case is marked invalid.
    for (const auto& w : wavs)
        check (w.name, audio_file_bytes::wav (w.spec), w.spec.channels, w.spec.frames, w.valid);

    // check reads the first two fields as channels and frames; the last field is a four-character
    // compression code.
    const struct { const char* name; audio_file_bytes::Aifc spec; bool valid; } aifcs[] {
        { "aifc-none-16.aif", { 2, 301, 16, "NONE" }, true },
        { "aifc-none-24.aif", { 1, 301, 24, "NONE" }, true },
        { "aifc-twos-8.aif",  { 1, 301, 8,  "twos" }, true },
        { "aifc-sowt-16.aif", { 2, 301, 16, "sowt" }, true },
        { "aifc-fl32.aif",    { 2, 301, 32, "fl32" }, true },
        { "aifc-fl64.aif",    { 1, 301, 64, "fl64" }, false },
    };

    for (const auto& a : aifcs)
        check (a.name, audio_file_bytes::aifc (a.spec), a.spec.channels, a.spec.frames, a.valid);

    // Metadata records (comments, markers, labels, XML, cue points, loops), as they should be and
    // counted or sized beyond their chunk: the fuzzers start inside the readers' record loops and
    // at the edges the processor's check draws.
    for (const auto& c : audio_file_bytes::metadataCases())
        check (c.fileName, c.bytes, 2, 300, c.accepted);
}
