/*
 * Each test builds a processor through Prepared, which sets the channel layout and then prepares
 * it, sets parameters through its apvts and runs a copy of the input through processInBlocks. It
 * then compares the result, sample by sample, with a value computed from the untouched input.
 * Several tests also read the processor's internals directly: delayBuffer, delayWritePosition,
 * wetBuffer and the engine's processSpec. With the default parameters the mix is half dry plus
 * half of the pre-delayed wet signal.
 */
#include "TestUtilities.h"

#include <cmath>
#include <limits>

// processBlock without an impulse response: the pre-delay line and the dry/wet/gain mix, checked
// sample by sample against the mix formula.

namespace
{
    using testing_utils::setParameter;

    // The layout is set before prepareToPlay because preparation sizes the wet buffer and the
    // delay line per channel, as PreparationSizesTheBuffers checks.
    struct Prepared
    {
        explicit Prepared (double sampleRate = 48000.0, int blockSize = 512, int channels = 2)
        {
            testing_utils::setChannels (processor, channels);
            processor.prepareToPlay (sampleRate, blockSize);
        }

        ConvolutionReverbAudioProcessor processor;
    };

    /** Output position of a unit impulse through the wet path alone. */
    int measuredPreDelay (double sampleRate, float preDelayMs)
    {
        // Mono with dry at 0 and wet at 1, so the first nonzero output sample is the impulse after
        // the pre-delay alone.
        Prepared p (sampleRate, 512, 1);
        setParameter (p.processor.apvts, "dry", 0.0f);
        setParameter (p.processor.apvts, "wet", 1.0f);
        setParameter (p.processor.apvts, "predelay", preDelayMs);

        // The impulse sits at sample 100, so that offset is subtracted from where it reappears.
        auto audio = testing_utils::impulse (1, 16384, 100);
        testing_utils::processInBlocks (p.processor, audio, 512);

        for (int i = 0; i < audio.getNumSamples(); ++i)
            if (std::abs (audio.getSample (0, i)) > 0.0f)
                return i - 100;

        // Reached only if no sample came back nonzero, for example if the delay ran past the 16384
        // samples.
        return -1;
    }
}

TEST (BlockProcessing, DefaultsGiveTheInputBackBitForBitAndFlushDenormals)
{
    Prepared p;
    auto input = testing_utils::whiteNoise (2, 4096, 11);

    // Subnormal samples here and there, of both signs; the processor flushes them to zero.
    const float subnormals[] { std::numeric_limits<float>::denorm_min(), -1.0e-40f, 5.0e-39f, -std::numeric_limits<float>::min() / 2 };

    // A subnormal every 97 samples, one sample later on channel 1, cycling through the four values
    // by (i / 97) % 4. Sample 97 on channel 0 gets index 1, which is -1.0e-40f.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 97 + ch; i < 4096; i += 97)
            input.setSample (ch, i, subnormals[(size_t) (i / 97) % std::size (subnormals)]);

    auto audio = input;
    testing_utils::processInBlocks (p.processor, audio, 512);

    for (int ch = 0; ch < 2; ++ch)
    {
        for (int i = 0; i < 4096; ++i)
        {
            const auto in = input.getSample (ch, i);
            // This also proves the noise never contains an exact zero, infinity or NaN, so every
            // sample falls into one of the two checks below.
            ASSERT_TRUE (std::fpclassify (in) == FP_SUBNORMAL || std::fpclassify (in) == FP_NORMAL);

            if (std::fpclassify (in) == FP_SUBNORMAL)
                ASSERT_EQ (audio.getSample (ch, i), 0.0f) << ch << ", " << i;
            else
                ASSERT_EQ (audio.getSample (ch, i), in) << ch << ", " << i;
        }
    }
}

TEST (BlockProcessing, PreDelayConversion)
{
    // The expected count is ms times rate over 1000 with the fraction dropped. For example, 12.3
    // ms at 48 kHz is 590.4 and expects 590, and 0.01 ms at 48 kHz is 0.48 and expects 0.
    const struct { double sampleRate; float ms; int samples; } cases[] {
        { 44100.0, 100.0f, 4410 },
        { 44100.0, 10.0f,  441 },
        { 48000.0, 12.3f,  590 },
        { 48000.0, 200.0f, 9600 },
        { 44100.0, 0.01f,  0 },
        { 48000.0, 0.01f,  0 },
        { 48000.0, 0.0f,   0 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (measuredPreDelay (c.sampleRate, c.ms), c.samples) << c.ms << " ms at " << c.sampleRate;
}

TEST (BlockProcessing, HalfDryPlusHalfDelayed)
{
    Prepared p (48000.0, 256);
    setParameter (p.processor.apvts, "predelay", 100.0f);

    const auto input = testing_utils::whiteNoise (2, 20000, 12);
    auto audio = input;
    testing_utils::processInBlocks (p.processor, audio, 256);

    for (int ch = 0; ch < 2; ++ch)
        for (int t = 0; t < 20000; ++t)
        {
            // 100 ms at 48 kHz is 4800 samples, so before that point the delayed term is zero.
            const auto delayed = t >= 4800 ? input.getSample (ch, t - 4800) : 0.0f;
            ASSERT_FLOAT_EQ (audio.getSample (ch, t), 0.5f * input.getSample (ch, t) + 0.5f * delayed) << t;
        }
}

TEST (BlockProcessing, OutputGain)
{
    // Each factor is 10^(dB / 20), so 6 dB gives 1.9952624.
    const struct { float db; float factor; } cases[] {
        { 6.0f, 1.9952624f }, { -24.0f, 0.0630957f }, { 24.0f, 15.848933f }, { 0.0f, 1.0f },
    };

    for (const auto& c : cases)
    {
        Prepared p;
        setParameter (p.processor.apvts, "outgain", c.db);
        // An amplitude of 0.05 keeps +24 dB (about 0.79 peak) below full scale. The tolerance
        // below scales with the factor.
        const auto input = testing_utils::whiteNoise (2, 1024, 13, 0.05f);
        auto audio = input;
        testing_utils::processInBlocks (p.processor, audio, 512);

        // Only channel 1 is checked.
        for (int i = 0; i < 1024; ++i)
            ASSERT_NEAR (audio.getSample (1, i), c.factor * input.getSample (1, i), 1.0e-6f * c.factor) << c.db << " dB";
    }
}

TEST (BlockProcessing, BlockSizeDoesNotChangeTheResult)
{
    // Both runs use the same seed and settings, so any difference comes from the block size alone;
    // the comparison is exact.
    const auto run = [] (int blockSize)
    {
        Prepared p (44100.0, 512);
        setParameter (p.processor.apvts, "predelay", 10.0f);
        setParameter (p.processor.apvts, "wet", 0.7f);
        auto audio = testing_utils::whiteNoise (2, 10000, 14);
        testing_utils::processInBlocks (p.processor, audio, blockSize);
        return audio;
    };

    const auto small = run (64);
    const auto large = run (512);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 10000; ++i)
            ASSERT_EQ (small.getSample (ch, i), large.getSample (ch, i));
}

TEST (BlockProcessing, EmptyBlockChangesNothing)
{
    Prepared p;
    setParameter (p.processor.apvts, "predelay", 5.0f);
    auto audio = testing_utils::whiteNoise (2, 300, 15);
    testing_utils::processInBlocks (p.processor, audio, 300);

    // A snapshot of the line and its write position after a full block. A zero-length block must
    // leave both untouched.
    const auto position = p.processor.delayWritePosition;
    const auto line = p.processor.delayBuffer;

    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    p.processor.processBlock (empty, midi);

    EXPECT_EQ (p.processor.delayWritePosition, position);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < line.getNumSamples(); ++i)
            ASSERT_EQ (p.processor.delayBuffer.getSample (ch, i), line.getSample (ch, i));
}

TEST (BlockProcessing, BlockLongerThanPreparedIsProcessedInFull)
{
    // Prepared for 128-sample blocks but given a single block of 1000 samples.
    Prepared p (48000.0, 128);
    setParameter (p.processor.apvts, "predelay", 1.0f);   // 48 samples

    const auto input = testing_utils::whiteNoise (2, 1000, 16);
    auto audio = input;
    juce::MidiBuffer midi;
    p.processor.processBlock (audio, midi);

    // The wet buffer has grown to hold the whole block rather than stopping at the prepared size.
    EXPECT_GE (p.processor.wetBuffer.getNumSamples(), 1000);

    for (int i = 0; i < 1000; ++i)
    {
        const auto delayed = i >= 48 ? input.getSample (0, i - 48) : 0.0f;
        ASSERT_FLOAT_EQ (audio.getSample (0, i), 0.5f * input.getSample (0, i) + 0.5f * delayed);
    }
}

TEST (BlockProcessing, PreDelayChangeJumpsAtTheBlockBoundary)
{
    Prepared p (48000.0, 256, 1);
    setParameter (p.processor.apvts, "dry", 0.0f);
    setParameter (p.processor.apvts, "wet", 1.0f);

    const auto input = testing_utils::whiteNoise (1, 512, 17);
    auto first = juce::AudioBuffer<float> (1, 256);
    auto second = juce::AudioBuffer<float> (1, 256);
    first.copyFrom (0, 0, input, 0, 0, 256);
    second.copyFrom (0, 0, input, 0, 256, 256);

    juce::MidiBuffer midi;
    // With a zero pre-delay and wet alone, the first block comes out unchanged, yet it is still
    // written into the line.
    p.processor.processBlock (first, midi);
    setParameter (p.processor.apvts, "predelay", 1.0f);   // 48 samples from the next block on
    p.processor.processBlock (second, midi);

    for (int i = 0; i < 256; ++i)
    {
        ASSERT_EQ (first.getSample (0, i), input.getSample (0, i));
        // The second block's 48-sample delay reads from the line back into the first block: output
        // 0 is input 208.
        ASSERT_EQ (second.getSample (0, i), input.getSample (0, 256 + i - 48));
    }
}

TEST (BlockProcessing, PreparationSizesTheBuffers)
{
    // The line holds half a second, truncated: 44100.9 Hz gives 22050. It never has fewer than one
    // sample, so 1.5 Hz and 0 Hz both get 1.
    const struct { double sampleRate; int blockSize; int channels; int lineLength; } cases[] {
        { 48000.0, 256, 2, 24000 },
        { 44100.9, 512, 2, 22050 },
        { 96000.0, 64,  1, 48000 },
        { 1.5,     32,  2, 1 },       // too slow for a line: one sample, so no delay
        { 0.0,     32,  2, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.sampleRate);
        Prepared p (c.sampleRate, c.blockSize, c.channels);
        const auto& r = p.processor;
        EXPECT_TRUE (r.enginePrepared);
        EXPECT_EQ (r.engine.processSpec.sampleRate, c.sampleRate);
        EXPECT_EQ (r.engine.processSpec.maximumBlockSize, (juce::uint32) c.blockSize);
        EXPECT_EQ (r.engine.processSpec.numChannels, (juce::uint32) c.channels);
        EXPECT_EQ (r.wetBuffer.getNumChannels(), c.channels);
        EXPECT_EQ (r.wetBuffer.getNumSamples(), c.blockSize);
        EXPECT_EQ (r.delayBuffer.getNumChannels(), c.channels);
        EXPECT_EQ (r.delayBuffer.getNumSamples(), c.lineLength);
        // The line starts silent.
        EXPECT_EQ (r.delayBuffer.getMagnitude (0, c.lineLength), 0.0f);
        EXPECT_EQ (r.delayWritePosition, 0);
    }
}

TEST (BlockProcessing, UnpreparedStatesPassTheSignalUndelayed)
{
    // Before preparation, after releaseResources and after a preparation at 0 Hz there is no usable
    // line: the wet path carries the undelayed input, whatever the pre-delay says.
    const auto check = [] (ConvolutionReverbAudioProcessor& p, const char* state)
    {
        SCOPED_TRACE (state);
        setParameter (p.apvts, "predelay", 50.0f);
        setParameter (p.apvts, "dry", 0.25f);
        setParameter (p.apvts, "wet", 0.5f);
        const auto input = testing_utils::whiteNoise (2, 700, 18);
        auto audio = input;
        juce::MidiBuffer midi;
        p.processBlock (audio, midi);

        for (int ch = 0; ch < p.getTotalNumOutputChannels(); ++ch)
            for (int i = 0; i < 700; ++i)
                ASSERT_FLOAT_EQ (audio.getSample (ch, i), 0.75f * input.getSample (ch, i));
    };

    ConvolutionReverbAudioProcessor fresh;
    // Channels are set but prepareToPlay is never called.
    testing_utils::setChannels (fresh, 2);
    check (fresh, "never prepared");

    Prepared released (44100.0, 256);
    released.processor.releaseResources();
    check (released.processor, "released");

    Prepared zeroRate (0.0, 256);
    check (zeroRate.processor, "prepared at 0 Hz");
}

TEST (BlockProcessing, ChannelsBeyondThePreparedOnesOnlyGetTheMix)
{
    // Prepared for mono, then the layout grows to stereo without a new preparation.
    Prepared p (48000.0, 256, 1);
    // Two channels now run while the line and buffers still hold one.
    testing_utils::setChannels (p.processor, 2);
    setParameter (p.processor.apvts, "predelay", 1.0f);

    const auto input = testing_utils::whiteNoise (2, 256, 19);
    auto audio = input;
    juce::MidiBuffer midi;
    p.processor.processBlock (audio, midi);

    for (int i = 0; i < 256; ++i)
    {
        const auto delayed = i >= 48 ? input.getSample (0, i - 48) : 0.0f;
        ASSERT_FLOAT_EQ (audio.getSample (0, i), 0.5f * input.getSample (0, i) + 0.5f * delayed);
        // Channel 1 has no line, so its wet signal is undelayed, and half of it plus half dry
        // gives the input back.
        ASSERT_FLOAT_EQ (audio.getSample (1, i), input.getSample (1, i));
    }
}
