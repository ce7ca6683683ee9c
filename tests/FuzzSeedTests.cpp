#include "TestUtilities.h"

// Writes the fuzzers' seed corpus: valid states and impulse-response files, and truncated and
// bit-flipped variants of them. The valid seeds are checked to be what they claim, so the fuzzers
// start from inputs that reach deep into the state and file parsers.

namespace
{
    const juce::File corpus { QUELMIRA_FUZZ_CORPUS_DIR };

    void writeVariants (const juce::File& folder, const juce::String& name, const juce::MemoryBlock& bytes)
    {
        ASSERT_TRUE (folder.getChildFile (name).replaceWithData (bytes.getData(), bytes.getSize()));

        for (const auto fraction : { 0.25, 0.5, 0.9 })
        {
            auto truncated = bytes;
            truncated.setSize ((size_t) ((double) bytes.getSize() * fraction));
            ASSERT_TRUE (folder.getChildFile (name + ".cut" + juce::String (juce::roundToInt (fraction * 100)))
                             .replaceWithData (truncated.getData(), truncated.getSize()));
        }

        juce::Random rng ((juce::int64) bytes.getSize());

        for (int variant = 0; variant < 4; ++variant)
        {
            auto flipped = bytes;

            for (int i = 0; i < 3; ++i)
            {
                // Headers are where parsers decide things, so flip there more often.
                const auto limit = variant % 2 == 0 ? juce::jmin ((int) flipped.getSize(), 64) : (int) flipped.getSize();
                auto* data = static_cast<char*> (flipped.getData());
                data[rng.nextInt (limit)] ^= (char) (1 << rng.nextInt (8));
            }

            ASSERT_TRUE (folder.getChildFile (name + ".flip" + juce::String (variant)).replaceWithData (flipped.getData(), flipped.getSize()));
        }
    }
}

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
        juce::AudioBuffer<float> audio (seed.channels, response.getNumSamples());

        for (int ch = 0; ch < seed.channels; ++ch)
            audio.copyFrom (ch, 0, response, ch, 0, response.getNumSamples());

        ASSERT_TRUE (audio_file_io::write (file, audio, 44100.0, seed.bits));

        const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        ASSERT_NE (reader, nullptr) << seed.name;
        EXPECT_EQ ((int) reader->numChannels, seed.channels);
        EXPECT_EQ (reader->lengthInSamples, response.getNumSamples());

        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes));
        writeVariants (folder, seed.name, bytes);
    }
}
