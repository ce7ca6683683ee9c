#include "TestUtilities.h"

// The convolution in the signal path, with responses written as real files and loaded through the
// processor's own load function. References are computed here in double precision from JUCE's
// documented loading rules: trim below -80 dB at both ends, then scale so that the channel with the
// most energy has an energy of 0.125^2.

namespace
{
    using testing_utils::setParameter;
    using Signal = std::vector<double>;

    constexpr int blockSize = 256;

    /** A stereo response with silent head and tail, so trimming has something to remove. */
    juce::AudioBuffer<float> testResponse (int head, int body, int tail)
    {
        juce::AudioBuffer<float> ir (2, head + body + tail);
        ir.clear();
        const auto noise = testing_utils::whiteNoise (2, body, 21, 1.0f);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < body; ++i)
                ir.setSample (ch, head + i, noise.getSample (ch, i) * std::exp (-4.0f * (float) i / (float) body));

        // Both channels start and end well above the -80 dB trim threshold.
        ir.setSample (0, head, 0.9f);
        ir.setSample (1, head, -0.7f);
        ir.setSample (0, head + body - 1, 0.01f);
        return ir;
    }

    std::array<Signal, 2> normalisedTrimmed (const juce::AudioBuffer<float>& ir, int head, int body)
    {
        std::array<Signal, 2> result;
        double maxEnergy = 0.0;

        for (int ch = 0; ch < 2; ++ch)
        {
            result[(size_t) ch].assign (ir.getReadPointer (ch, head), ir.getReadPointer (ch, head) + body);
            maxEnergy = std::max (maxEnergy, std::inner_product (result[(size_t) ch].begin(), result[(size_t) ch].end(), result[(size_t) ch].begin(), 0.0));
        }

        for (auto& channel : result)
            for (auto& v : channel)
                v *= 0.125 / std::sqrt (maxEnergy);

        return result;
    }

    Signal convolve (const float* x, int n, const Signal& h)
    {
        Signal y ((size_t) n, 0.0);

        for (int i = 0; i < n; ++i)
        {
            const auto limit = std::min ((int) h.size(), i + 1);
            double sum = 0.0;

            for (int k = 0; k < limit; ++k)
                sum += h[(size_t) k] * x[i - k];

            y[(size_t) i] = sum;
        }

        return y;
    }

    /** The engine's two stages at their default corners (20 Hz and the snapped 19999.9 Hz), in double precision. */
    Signal defaultFilters (const Signal& x, double fs)
    {
        using testing_utils::butterworth;
        return testing_utils::filter (testing_utils::filter (x, butterworth (true, 20.0, fs)), butterworth (false, 19999.9, fs));
    }

    double nullDepthDb (const float* actual, const Signal& reference)
    {
        double error = 0.0, energy = 0.0;

        for (size_t i = 0; i < reference.size(); ++i)
        {
            error += (actual[i] - reference[i]) * (actual[i] - reference[i]);
            energy += reference[i] * reference[i];
        }

        return 10.0 * std::log10 (error / energy);
    }

    struct LoadedProcessor
    {
        LoadedProcessor (const juce::AudioBuffer<float>& ir, double irRate, double sessionRate, const char* extension = "wav")
            : file (testing_utils::uniqueTempFile (juce::String ("response.") + extension))
        {
            EXPECT_TRUE (audio_file_io::write (file, ir, irRate));
            testing_utils::setChannels (processor, 2);
            processor.prepareToPlay (sessionRate, blockSize);
            setParameter (processor.apvts, "dry", 0.0f);
            setParameter (processor.apvts, "wet", 1.0f);
            EXPECT_TRUE (processor.loadImpulseResponse (file).wasOk());
            active = response_loading::waitUntilSwapped (processor, blockSize);
        }

        ~LoadedProcessor() { file.deleteFile(); }

        juce::File file;
        ConvolutionReverbAudioProcessor processor;
        bool active = false;
    };

    constexpr int head = 50, body = 3000, tail = 200;
}

TEST (Convolution, LoadRaisesTheFlagAndRefusesMissingFiles)
{
    ConvolutionReverbAudioProcessor p;
    EXPECT_TRUE (p.loadImpulseResponse (juce::File()).failed());
    EXPECT_TRUE (p.loadImpulseResponse (testing_utils::uniqueTempFile ("missing.wav")).failed());
    EXPECT_TRUE (p.loadImpulseResponse (juce::File::getSpecialLocation (juce::File::tempDirectory)).failed());
    EXPECT_FALSE (p.irLoaded.load());
}

TEST (Convolution, ImpulseGivesTheNormalisedTrimmedResponse)
{
    const auto ir = testResponse (head, body, tail);
    LoadedProcessor loaded (ir, 48000.0, 48000.0);
    ASSERT_TRUE (loaded.active);
    EXPECT_EQ (loaded.processor.engine.convolution.getCurrentIRSize(), body);

    auto audio = testing_utils::impulse (2, 4096);
    testing_utils::processInBlocks (loaded.processor, audio, blockSize);

    const auto h = normalisedTrimmed (ir, head, body);

    for (int ch = 0; ch < 2; ++ch)
    {
        auto reference = h[(size_t) ch];
        reference.resize (4096, 0.0);
        reference = defaultFilters (reference, 48000.0);
        EXPECT_LT (nullDepthDb (audio.getReadPointer (ch), reference), -60.0) << "channel " << ch;
    }
}

TEST (Convolution, NullAgainstDirectConvolution)
{
    const auto ir = testResponse (head, body, tail);
    LoadedProcessor loaded (ir, 48000.0, 48000.0);
    ASSERT_TRUE (loaded.active);

    const auto h = normalisedTrimmed (ir, head, body);
    const auto noise = testing_utils::whiteNoise (2, 16384, 22);

    // The convolution stage alone.
    {
        auto audio = noise;
        testing_utils::processWith (loaded.processor.engine.convolution, audio, blockSize);

        for (int ch = 0; ch < 2; ++ch)
        {
            const auto depth = nullDepthDb (audio.getReadPointer (ch), convolve (noise.getReadPointer (ch), 16384, h[(size_t) ch]));
            RecordProperty ("convolution_null_db_ch" + std::to_string (ch), std::to_string (depth));
            EXPECT_LT (depth, -90.0) << "channel " << ch;
        }
    }

    // The whole wet path of the processor: convolution, then both filters.
    {
        loaded.processor.engine.reset();
        auto audio = noise;
        testing_utils::processInBlocks (loaded.processor, audio, blockSize);

        for (int ch = 0; ch < 2; ++ch)
        {
            const auto reference = defaultFilters (convolve (noise.getReadPointer (ch), 16384, h[(size_t) ch]), 48000.0);
            const auto depth = nullDepthDb (audio.getReadPointer (ch), reference);
            RecordProperty ("wet_path_null_db_ch" + std::to_string (ch), std::to_string (depth));
            EXPECT_LT (depth, -60.0) << "channel " << ch;
        }
    }
}

TEST (Convolution, ResponseIsResampledToTheSessionRate)
{
    const auto ir = testResponse (head, body, tail);
    LoadedProcessor loaded (ir, 44100.0, 48000.0, "aiff");
    ASSERT_TRUE (loaded.active);

    // The band-limited response keeps the resampling filter's ringing above the trim threshold on
    // both sides of a sound at its edges: a few dozen samples each side.
    const auto resampledBody = std::lround (body * 48000.0 / 44100.0);
    EXPECT_GE (loaded.processor.engine.convolution.getCurrentIRSize(), resampledBody);
    EXPECT_LE (loaded.processor.engine.convolution.getCurrentIRSize(), resampledBody + 200);

    // Normalisation follows resampling, so the louder channel's energy is still 0.125^2.
    auto audio = testing_utils::impulse (2, 8192);
    testing_utils::processWith (loaded.processor.engine.convolution, audio, blockSize);

    double maxEnergy = 0.0;

    for (int ch = 0; ch < 2; ++ch)
    {
        const auto r = testing_utils::rms (audio.getReadPointer (ch), 8192);
        maxEnergy = std::max (maxEnergy, r * r * 8192.0);
    }

    EXPECT_NEAR (maxEnergy, 0.125 * 0.125, 0.125 * 0.125 * 0.01);
}

TEST (Convolution, WetAndDryExtremesWithTheEngineRunning)
{
    const auto ir = testResponse (head, body, tail);
    LoadedProcessor loaded (ir, 48000.0, 48000.0);
    ASSERT_TRUE (loaded.active);
    auto& p = loaded.processor;

    const auto input = testing_utils::whiteNoise (2, 4096, 23);

    setParameter (p.apvts, "wet", 0.0f);
    setParameter (p.apvts, "dry", 0.0f);
    auto silent = input;
    testing_utils::processInBlocks (p, silent, blockSize);
    EXPECT_EQ (silent.getMagnitude (0, 4096), 0.0f);

    setParameter (p.apvts, "dry", 1.0f);
    auto dryOnly = input;
    testing_utils::processInBlocks (p, dryOnly, blockSize);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 4096; ++i)
            ASSERT_EQ (dryOnly.getSample (ch, i), input.getSample (ch, i));
}

TEST (Convolution, LongBlocksMatchPreparedSizeBlocks)
{
    const auto ir = testResponse (head, body, tail);
    const auto input = testing_utils::whiteNoise (2, 8192, 24);

    const auto run = [&] (int hostBlock)
    {
        LoadedProcessor loaded (ir, 48000.0, 48000.0);
        EXPECT_TRUE (loaded.active);
        auto audio = input;
        testing_utils::processInBlocks (loaded.processor, audio, hostBlock);
        return audio;
    };

    const auto prepared = run (blockSize);
    const auto oversized = run (blockSize * 4);

    for (int ch = 0; ch < 2; ++ch)
        EXPECT_LT (nullDepthDb (oversized.getReadPointer (ch), Signal (prepared.getReadPointer (ch), prepared.getReadPointer (ch) + 8192)), -120.0);
}

TEST (Convolution, LowSampleRatesStayBounded)
{
    const auto ir = testResponse (head, body, tail);

    for (const auto rate : { 8000.0, 22050.0, 32000.0 })
    {
        SCOPED_TRACE (rate);
        LoadedProcessor loaded (ir, 48000.0, rate);
        ASSERT_TRUE (loaded.active);
        setParameter (loaded.processor.apvts, "dry", 0.5f);
        setParameter (loaded.processor.apvts, "wet", 0.5f);

        auto audio = testing_utils::whiteNoise (2, (int) rate * 2, 25);
        testing_utils::processInBlocks (loaded.processor, audio, blockSize);

        EXPECT_TRUE (testing_utils::allFinite (audio));
        EXPECT_LT (audio.getMagnitude (0, audio.getNumSamples()), 4.0f);
    }
}

TEST (Convolution, StateRestoreKeepsTheResponsePlaying)
{
    const auto ir = testResponse (head, body, tail);
    LoadedProcessor loaded (ir, 48000.0, 48000.0);
    ASSERT_TRUE (loaded.active);
    auto& p = loaded.processor;

    // An impulse, and long enough after it for the response to die away before the next one.
    const auto impulse = testing_utils::impulse (2, 4 * body, 0);
    auto before = impulse;
    testing_utils::processInBlocks (p, before, blockSize);

    juce::MemoryBlock state;
    p.getStateInformation (state);
    setParameter (p.apvts, "wet", 0.2f);
    setParameter (p.apvts, "dry", 0.7f);
    p.setStateInformation (state.getData(), (int) state.getSize());

    auto after = impulse;
    testing_utils::processInBlocks (p, after, blockSize);

    // The same reverberated impulse, not the lone impulse that the path without a response gives.
    EXPECT_GT (before.getRMSLevel (0, 1, body), 1.0e-4f);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < impulse.getNumSamples(); ++i)
            ASSERT_NEAR (after.getSample (ch, i), before.getSample (ch, i), 1.0e-5f) << ch << ", " << i;
}

TEST (Convolution, AfterABypassOnlyWhatFollowsIsReverberated)
{
    // The host bypasses the plug-in while it rings: the pre-delay line, the convolution and both
    // filters hold the noise played before. Re-enabled on silence, it must play silence, not the
    // rest of that noise's reverb.
    const auto ir = testResponse (head, body, tail);
    LoadedProcessor loaded (ir, 48000.0, 48000.0);
    ASSERT_TRUE (loaded.active);
    auto& p = loaded.processor;
    setParameter (p.apvts, "predelay", 50.0f);
    setParameter (p.apvts, "hpfreq", 500.0f);

    auto noise = testing_utils::whiteNoise (2, 48000, 26);
    testing_utils::processInBlocks (p, noise, blockSize);
    ASSERT_GT (noise.getMagnitude (0, noise.getNumSamples()), 0.01f);

    juce::MidiBuffer midi;
    auto bypassed = testing_utils::whiteNoise (2, blockSize, 27);
    const auto passedThrough = bypassed;
    p.processBlockBypassed (bypassed, midi);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < blockSize; ++i)
            ASSERT_EQ (bypassed.getSample (ch, i), passedThrough.getSample (ch, i)) << "bypass passes the input";

    juce::AudioBuffer<float> silence (2, 48000);
    silence.clear();
    testing_utils::processInBlocks (p, silence, blockSize);
    EXPECT_EQ (silence.getMagnitude (0, silence.getNumSamples()), 0.0f);

    // And what follows is reverberated as if the processor had just been prepared (to rounding:
    // the convolution's partitions may sum in another order).
    LoadedProcessor fresh (ir, 48000.0, 48000.0);
    setParameter (fresh.processor.apvts, "predelay", 50.0f);
    setParameter (fresh.processor.apvts, "hpfreq", 500.0f);
    auto afterBypass = testing_utils::impulse (2, 8192);
    auto afterPreparing = afterBypass;
    testing_utils::processInBlocks (p, afterBypass, blockSize);
    testing_utils::processInBlocks (fresh.processor, afterPreparing, blockSize);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < afterBypass.getNumSamples(); ++i)
            ASSERT_NEAR (afterBypass.getSample (ch, i), afterPreparing.getSample (ch, i), 1.0e-6f) << ch << ", " << i;
}
