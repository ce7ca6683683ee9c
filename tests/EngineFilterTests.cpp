/*
 * Checks the engine's high-pass and low-pass stages three ways: their stored coefficients against
 * expected designs, their arithmetic against the same coefficients run in double precision, and
 * their measured gain on sines. Helpers clamp a requested corner as the expected design does, copy
 * a stage's five coefficients into a comparable design, and push one seeded noise through both
 * stages from cleared memory. Each test prepares a fresh engine, sets both frequencies, and then
 * drives the public stages directly. The last tests cover re-preparing, resetting, a zero sample
 * rate, and setting frequencies before any prepare.
 */
#include "TestUtilities.h"

// The engine's two Butterworth stages: designs checked against the bilinear-transform formulas in
// double precision, and the running filters measured with sines.

namespace
{
    using Engine = ConvolutionReverbEngine;

    using Design = testing_utils::Biquad;
    using testing_utils::butterworth;

    // Expected design corner. The upper bound is 49% of the rate, rounded through float and capped
    // at 20 kHz; the lower bound is 20 Hz, or the upper bound if that is smaller, which keeps
    // lower <= upper as std::clamp requires. At 32 kHz, a request of 19999.9 becomes 15680; at 8
    // kHz it becomes 3920, while 2000 stays 2000.
    double designFrequency (double f, double sampleRate)
    {
        const auto upper = std::min (20000.0, (double) (float) (sampleRate * 0.49));
        const auto lower = std::min (20.0, upper);
        return std::clamp (f, lower, upper);
    }

    Design designOf (const Engine::FilterStage& stage)
    {
        // The first five coefficients fill the design's members in declaration order. The tests
        // then compare them by name as b0, b1, b2, a1, a2, so this order must match the stage's
        // layout.
        const auto& k = stage.state->coefficients;
        return { k[0], k[1], k[2], k[3], k[4] };
    }

    void prepare (Engine& engine, double sampleRate, juce::uint32 channels = 2, juce::uint32 blockSize = 512)
    {
        // The spec is sample rate, maximum block size and channel count; the channel count decides
        // how many per-channel filters each stage keeps.
        engine.prepare ({ sampleRate, blockSize, channels });
    }

    /** Gain in dB of a stage at one frequency: a long sine through it, amplitude by quadrature
        detection over a whole number of periods after the filter has settled. */
    double measuredGainDb (Engine::FilterStage& stage, double frequency, double sampleRate)
    {
        // Clears the memory left by an earlier measurement on the same stage, so each frequency is
        // measured from rest.
        stage.reset();
        // At least 20 periods, or half a second's worth for higher frequencies: at 1 kHz that is
        // 500 periods.
        const auto periods = std::max (20.0, std::ceil (frequency * 0.5));
        // Half a second of output is skipped so the start-up transient has decayed; at 48 kHz that
        // is 24000 samples.
        const auto settle = (int) (sampleRate * 0.5);
        // Window rounded to whole samples: at 48 kHz and 20 Hz, 20 periods span 48000 samples.
        const auto window = (int) std::lround (periods * sampleRate / frequency);
        const auto total = settle + window;

        auto audio = testing_utils::sine (1, total, frequency, sampleRate, 0.5f);
        testing_utils::processWith (stage, audio, 512);

        // Correlating with a sine and a cosine gives the in-phase and quadrature parts; over whole
        // periods their combined magnitude does not depend on the phase shift the filter adds.
        double s = 0.0, c = 0.0;

        for (int i = settle; i < total; ++i)
        {
            const auto phase = juce::MathConstants<double>::twoPi * frequency * i / sampleRate;
            s += audio.getSample (0, i) * std::sin (phase);
            c += audio.getSample (0, i) * std::cos (phase);
        }

        // Each correlation of an amplitude-A sine over N samples sums to about A*N/2, hence
        // 2/window. Dividing by the 0.5 input amplitude gives the gain, so an unchanged sine reads
        // 0 dB and half power reads about -3.01 dB.
        const auto amplitude = 2.0 * std::sqrt (s * s + c * c) / window;
        return 20.0 * std::log10 (amplitude / 0.5);
    }

    /** The same noise on every channel, through both stages from cleared memory. */
    juce::AudioBuffer<float> identicalChannelsThroughBothStages (Engine& engine, int channels)
    {
        // Seed 3 fixes the noise, so expectMatchesDoubleReference can regenerate exactly this
        // input.
        const auto noise = testing_utils::whiteNoise (1, 4096, 3);
        juce::AudioBuffer<float> audio (channels, 4096);

        for (int ch = 0; ch < channels; ++ch)
            audio.copyFrom (ch, 0, noise, 0, 0, 4096);

        // Both stages start from zero memory, so the result depends only on the current designs
        // and this input, not on an earlier call.
        engine.highPassFilter.reset();
        engine.lowPassFilter.reset();
        // One block of 4096 covers the whole buffer; high-pass runs first, then low-pass.
        testing_utils::processWith (engine.highPassFilter, audio, 4096);
        testing_utils::processWith (engine.lowPassFilter, audio, 4096);
        return audio;
    }

    /** The error's energy relative to the reference's, in dB. */
    double errorDecibels (const float* actual, const std::vector<double>& reference)
    {
        double error = 0.0, energy = 0.0;

        // Sums over the reference's length, so actual must hold at least that many samples. At -80
        // dB the error energy is 1e-8 of the signal's.
        for (size_t i = 0; i < reference.size(); ++i)
        {
            error += std::pow (actual[i] - reference[i], 2.0);
            energy += reference[i] * reference[i];
        }

        return 10.0 * std::log10 (error / energy);
    }

    /** Every channel equals the noise through the two designs computed in double precision. */
    void expectMatchesDoubleReference (const juce::AudioBuffer<float>& result, double highPass, double lowPass, double fs)
    {
        const auto noise = testing_utils::whiteNoise (1, 4096, 3);
        std::vector<double> x (noise.getReadPointer (0), noise.getReadPointer (0) + 4096);
        // Designed from the requested frequencies without clamping; every caller passes corners
        // that are already inside the clamp range.
        const auto reference = testing_utils::filter (testing_utils::filter (x, butterworth (true, highPass, fs)), butterworth (false, lowPass, fs));

        // Every channel received the same noise, so each one is checked against the one reference.
        for (int ch = 0; ch < result.getNumChannels(); ++ch)
            EXPECT_LT (errorDecibels (result.getReadPointer (ch), reference), -80.0) << "channel " << ch;
    }
}

TEST (EngineFilters, CoefficientsFollowTheButterworthFormulas)
{
    // Crossed corners, such as a 2000 Hz high-pass over a 1000 Hz low-pass, are allowed; each
    // stage is designed on its own.
    const struct { double sampleRate; float highPass, lowPass; } cases[] {
        { 44100.0,  20.0f,   19999.9f },
        { 48000.0,  150.0f,  8000.0f },
        { 96000.0,  2000.0f, 1000.0f },
        { 192000.0, 20.0f,   20000.0f },
        { 44100.0,  5.0f,    30000.0f },   // designed at the clamp, 20 Hz and 20 kHz
        { 32000.0,  20.0f,   19999.9f },   // low-pass kept below Nyquist
        { 22050.0,  2000.0f, 19999.9f },
        { 8000.0,   2000.0f, 19999.9f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.sampleRate) + " Hz, " + juce::String (c.highPass) + " / " + juce::String (c.lowPass));
        Engine engine;
        prepare (engine, c.sampleRate);
        engine.setFilterFrequencies (c.highPass, c.lowPass);

        // Stored frequencies stay exactly as passed, for example 5 and 30000, while the designs
        // use 20 and 20000.
        EXPECT_EQ (engine.highPassFrequency, c.highPass);
        EXPECT_EQ (engine.lowPassFrequency, c.lowPass);

        const auto checks = { std::pair { designOf (engine.highPassFilter), butterworth (true,  designFrequency (c.highPass, c.sampleRate), c.sampleRate) },
                              std::pair { designOf (engine.lowPassFilter),  butterworth (false, designFrequency (c.lowPass, c.sampleRate), c.sampleRate) } };

        for (const auto& [actual, expected] : checks)
        {
            // Single-precision design: relative error of a few float epsilons on each term.
            constexpr auto tolerance = 2.0e-5;
            // Below magnitude 1 the tolerance is absolute; above it, it scales with the term. An
            // a1 near -2 for a 20 Hz corner therefore gets twice the allowance.
            EXPECT_NEAR (actual.b0, expected.b0, tolerance * std::max (1.0, std::abs (expected.b0)));
            EXPECT_NEAR (actual.b1, expected.b1, tolerance * std::max (1.0, std::abs (expected.b1)));
            EXPECT_NEAR (actual.b2, expected.b2, tolerance * std::max (1.0, std::abs (expected.b2)));
            EXPECT_NEAR (actual.a1, expected.a1, tolerance * std::max (1.0, std::abs (expected.a1)));
            EXPECT_NEAR (actual.a2, expected.a2, tolerance * std::max (1.0, std::abs (expected.a2)));
        }
    }
}

TEST (EngineFilters, StagesAddNoRoundingNoiseOfTheirOwn)
{
    // A low high-pass corner puts the poles right next to z = 1. Recursing in single precision,
    // the 20 Hz design at 48 kHz added rounding noise about 70 dB below the signal, and renders at
    // two block sizes differed by that noise. Compared here with the stage's own coefficients run
    // in double precision, so only the stages' arithmetic is measured, not their design: each
    // stage in turn, and both in the one pass the engine runs.
    const struct { double sampleRate; float highPass, lowPass; } cases[] {
        { 48000.0,  20.0f,   19999.9f },
        { 192000.0, 20.0f,   20000.0f },
        { 44100.0,  2000.0f, 1000.0f },
        { 96000.0,  300.0f,  12000.0f },
    };

    // Gives processWith the process(context) call it needs, running the two stages one after the
    // other on each block.
    struct InTurn
    {
        Engine& engine;

        void process (const juce::dsp::ProcessContextReplacing<float>& context)
        {
            engine.highPassFilter.process (context);
            engine.lowPassFilter.process (context);
        }
    };

    // Runs both stages through processCascade in a single call per block.
    struct OnePass
    {
        Engine& engine;

        void process (const juce::dsp::ProcessContextReplacing<float>& context)
        {
            Engine::FilterStage::processCascade (engine.highPassFilter, engine.lowPassFilter, context);
        }
    };

    for (const auto& c : cases)
    {
        for (const auto onePass : { false, true })
        {
            SCOPED_TRACE (juce::String (c.sampleRate) + " Hz, " + juce::String (c.highPass) + " / " + juce::String (c.lowPass)
                          + (onePass ? ", one pass" : ", in turn"));
            // Three channels of different noise: the one pass runs the first two side by side in
            // one register and the third alone, and no channel may leak into another.
            constexpr int channels = 3;
            Engine engine;
            prepare (engine, c.sampleRate, channels);
            engine.setFilterFrequencies (c.highPass, c.lowPass);

            // One second of noise per channel, long enough to cover the slow decay near the
            // low-pass corner at z = 1.
            const auto length = (int) c.sampleRate;
            auto audio = testing_utils::whiteNoise (channels, length, 11);
            // Unfiltered copy kept as the input for the double-precision reference.
            const auto input = audio;

            if (onePass)
            {
                OnePass cascade { engine };
                testing_utils::processWith (cascade, audio, 512);
            }
            else
            {
                InTurn stages { engine };
                testing_utils::processWith (stages, audio, 512);
            }

            for (int ch = 0; ch < channels; ++ch)
            {
                const std::vector<double> x (input.getReadPointer (ch), input.getReadPointer (ch) + length);
                // The reference uses the coefficients the stages actually hold, read after
                // processing, since the design does not change during the run.
                const auto reference = testing_utils::filter (testing_utils::filter (x, designOf (engine.highPassFilter)),
                                                              designOf (engine.lowPassFilter));

                // -120 dB leaves 50 dB of margin below the rounding noise described above.
                EXPECT_LT (errorDecibels (audio.getReadPointer (ch), reference), -120.0) << "channel " << ch;
            }
        }
    }
}

TEST (EngineFilters, MinusThreeDecibelsAtTheCornerAndFlatInThePassBand)
{
    // The two band fields are frequencies expected in each pass band. At 48 kHz with corners
    // 1000/2000, for example, the high-pass is checked at 16 kHz and the low-pass at 50 Hz.
    const struct { double sampleRate; float highPass, lowPass; double highPassBand, lowPassBand; } cases[] {
        { 44100.0, 20.0f,   19999.9f, 2000.0,  1000.0 },
        { 48000.0, 5.0f,    30000.0f, 2000.0,  1000.0 },   // corners at the clamp: 20 Hz and 20 kHz
        { 48000.0, 1000.0f, 2000.0f,  16000.0, 50.0 },
        { 96000.0, 300.0f,  12000.0f, 20000.0, 100.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.sampleRate) + " Hz, " + juce::String (c.highPass) + " / " + juce::String (c.lowPass));
        Engine engine;
        prepare (engine, c.sampleRate, 1);
        engine.setFilterFrequencies (c.highPass, c.lowPass);

        // Corners after clamping, so a 5 Hz request is measured at 20 Hz and 30 kHz at 20 kHz.
        const auto hpCorner = designFrequency (c.highPass, c.sampleRate);
        const auto lpCorner = designFrequency (c.lowPass, c.sampleRate);

        // A Butterworth section is at half power at its corner: 20*log10(1/sqrt 2) = -3.0103 dB.
        EXPECT_NEAR (measuredGainDb (engine.highPassFilter, hpCorner, c.sampleRate), -3.0103, 0.05);
        EXPECT_NEAR (measuredGainDb (engine.lowPassFilter, lpCorner, c.sampleRate), -3.0103, 0.05);
        EXPECT_NEAR (measuredGainDb (engine.highPassFilter, c.highPassBand, c.sampleRate), 0.0, 0.05);
        EXPECT_NEAR (measuredGainDb (engine.lowPassFilter, c.lowPassBand, c.sampleRate), 0.0, 0.05);
    }
}

TEST (EngineFilters, ChannelsShareOneDesignAndFollowItsChanges)
{
    Engine engine;
    prepare (engine, 48000.0, 2);
    engine.setFilterFrequencies (500.0f, 4000.0f);

    const auto first = identicalChannelsThroughBothStages (engine, 2);
    engine.setFilterFrequencies (100.0f, 10000.0f);
    const auto second = identicalChannelsThroughBothStages (engine, 2);

    // Exact equality holds only if both channels use the same coefficients and start from the same
    // cleared memory.
    for (const auto* result : { &first, &second })
        for (int i = 0; i < result->getNumSamples(); ++i)
            ASSERT_EQ (result->getSample (0, i), result->getSample (1, i));

    // The RMS values must differ, which shows the second design reached the running filters.
    EXPECT_GT (std::abs (testing_utils::rms (first.getReadPointer (0), 4096) - testing_utils::rms (second.getReadPointer (0), 4096)), 1.0e-3);
    expectMatchesDoubleReference (first, 500.0, 4000.0, 48000.0);
    expectMatchesDoubleReference (second, 100.0, 10000.0, 48000.0);
}

TEST (EngineFilters, RepreparingChangesTheNumberOfFilters)
{
    Engine engine;
    prepare (engine, 44100.0, 1);
    engine.setFilterFrequencies (300.0f, 5000.0f);
    expectMatchesDoubleReference (identicalChannelsThroughBothStages (engine, 1), 300.0, 5000.0, 44100.0);

    // Back to two channels: the added filter works with the stage's current design.
    prepare (engine, 44100.0, 2);
    // No new setFilterFrequencies here: the 300/5000 design from before the second prepare must
    // carry over to both channels.
    const auto stereo = identicalChannelsThroughBothStages (engine, 2);

    for (int i = 0; i < stereo.getNumSamples(); ++i)
        ASSERT_EQ (stereo.getSample (0, i), stereo.getSample (1, i));

    expectMatchesDoubleReference (stereo, 300.0, 5000.0, 44100.0);
}

TEST (EngineFilters, ResetClearsMemoryAndKeepsCoefficients)
{
    Engine engine;
    prepare (engine, 48000.0, 2);
    engine.setFilterFrequencies (200.0f, 3000.0f);

    auto noise = testing_utils::whiteNoise (2, 512, 5);
    juce::dsp::AudioBlock<float> block (noise);
    engine.highPassFilter.process (juce::dsp::ProcessContextReplacing<float> (block));
    engine.lowPassFilter.process (juce::dsp::ProcessContextReplacing<float> (block));

    const auto highBefore = designOf (engine.highPassFilter);
    const auto lowBefore = designOf (engine.lowPassFilter);

    // Clears the memory of the stages, but, as checked below, not their designs.
    engine.reset();

    EXPECT_EQ (designOf (engine.highPassFilter).b0, highBefore.b0);
    EXPECT_EQ (designOf (engine.highPassFilter).a2, highBefore.a2);
    EXPECT_EQ (designOf (engine.lowPassFilter).a1, lowBefore.a1);

    // With cleared memory, silence in gives exact silence out.
    juce::AudioBuffer<float> silence (2, 64);
    // Cleared explicitly so the input is known to be exact zeros.
    silence.clear();
    juce::dsp::AudioBlock<float> silentBlock (silence);
    engine.highPassFilter.process (juce::dsp::ProcessContextReplacing<float> (silentBlock));
    engine.lowPassFilter.process (juce::dsp::ProcessContextReplacing<float> (silentBlock));
    // Zero memory and zero input give exactly zero output through any recursive section, so any
    // residue would reveal state left after reset.
    EXPECT_EQ (silence.getMagnitude (0, 64), 0.0f);
}

TEST (EngineFilters, ARateOfZeroKeepsThePreviousDesign)
{
    Engine engine;
    prepare (engine, 48000.0, 2);
    engine.setFilterFrequencies (250.0f, 6000.0f);
    const auto before = designOf (engine.highPassFilter);

    // A zero rate is accepted by prepare and recorded in the spec.
    prepare (engine, 0.0, 2);
    engine.setFilterFrequencies (1000.0f, 2000.0f);

    EXPECT_EQ (engine.processSpec.sampleRate, 0.0);
    // The new frequency is stored even though the design cannot use it at a zero rate.
    EXPECT_EQ (engine.highPassFrequency, 1000.0f);
    EXPECT_EQ (designOf (engine.highPassFilter).b0, before.b0);
    EXPECT_EQ (designOf (engine.highPassFilter).a1, before.a1);
    // A zero rate leaves the engine unable to process.
    EXPECT_FALSE (engine.canProcess());
}

TEST (EngineFilters, DesignsBeforeAnyPreparation)
{
    Engine engine;
    engine.setFilterFrequencies (100.0f, 10000.0f);
    const auto expected = butterworth (false, 10000.0, 44100.0);
    // Before any prepare the stages design at 44.1 kHz, as this expected design assumes; only a1
    // is compared.
    EXPECT_NEAR (designOf (engine.lowPassFilter).a1, expected.a1, 1.0e-5);
}
