#include "AllocationCounter.h"
#include "TestUtilities.h"

// Real-time behaviour: a second thread plays the host's audio thread while the message thread loads
// responses, moves parameters and saves and restores state; and steady-state blocks allocate nothing.

namespace
{
    juce::File writeResponse (const juce::String& name, int length, unsigned seed)
    {
        const auto file = testing_utils::uniqueTempFile (name);
        auto ir = testing_utils::whiteNoise (2, length, seed);

        for (int i = 0; i < length; ++i)
            for (int ch = 0; ch < 2; ++ch)
                ir.setSample (ch, i, ir.getSample (ch, i) * std::exp (-5.0f * (float) i / (float) length));

        EXPECT_TRUE (audio_file_io::write (file, ir, 48000.0));
        return file;
    }
}


TEST (Realtime, SteadyStateBlocksDoNotAllocate)
{
    if (! allocation_counter::available)
        GTEST_SKIP() << "ThreadSanitizer's own operator new replaces the counting one";

    // Canary: the counter sees an allocation made on this thread.
    allocation_counter::count = 0;
    allocation_counter::counting = true;
    { auto canary = std::make_unique<int> (1); }
    allocation_counter::counting = false;
    ASSERT_EQ (allocation_counter::count.load(), 1);

    const auto file = writeResponse ("alloc.wav", 24000, 31);
    ConvolutionReverbAudioProcessor p;
    testing_utils::setChannels (p, 2);
    p.prepareToPlay (48000.0, 512);
    ASSERT_TRUE (p.loadImpulseResponse (file));
    ASSERT_TRUE (testing_utils::waitUntilConvolutionIsActive (p, 512));

    testing_utils::setParameter (p.apvts, "predelay", 20.0f);
    const auto noise = testing_utils::whiteNoise (2, 512, 32);
    auto audio = noise;
    juce::AudioBuffer<float> shorter (2, 100);
    shorter.clear();
    juce::MidiBuffer midi;

    allocation_counter::count = 0;
    allocation_counter::counting = true;

    for (int i = 0; i < 1000; ++i)
    {
        // A host automating while it plays: the parameter values change between blocks.
        p.apvts.getRawParameterValue ("hpfreq")->store (20.0f + (float) (i % 100));

        // Fresh input every block: feeding the output back in would grow without bound.
        for (int ch = 0; ch < 2; ++ch)
            audio.copyFrom (ch, 0, noise, ch, 0, 512);

        p.processBlock (i % 10 == 9 ? shorter : audio, midi);
    }

    allocation_counter::counting = false;
    EXPECT_EQ (allocation_counter::count.load(), 0);
    EXPECT_TRUE (testing_utils::allFinite (audio));
    file.deleteFile();
}

TEST (Realtime, LoadsParametersAndStateWhileTheAudioThreadRuns)
{
    const juce::File files[] { writeResponse ("a.wav", 4800, 33), writeResponse ("b.wav", 24000, 34), writeResponse ("c.wav", 480, 35) };

    ConvolutionReverbAudioProcessor p;
    testing_utils::setChannels (p, 2);
    p.prepareToPlay (48000.0, 256);

    std::atomic<bool> running { true };
    std::atomic<bool> allFinite { true };
    std::atomic<int> blocks { 0 };

    std::thread audioThread ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        juce::Random rng (36);

        while (running)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 256; ++i)
                    buffer.setSample (ch, i, rng.nextFloat() - 0.5f);

            p.processBlock (buffer, midi);

            if (! testing_utils::allFinite (buffer))
                allFinite = false;

            ++blocks;
        }
    });

    juce::Random rng (37);
    juce::MemoryBlock state;
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + 3000.0;

    for (int round = 0; juce::Time::getMillisecondCounterHiRes() < deadline; ++round)
    {
        p.loadImpulseResponse (files[round % 3]);

        for (auto* param : p.getParameters())
            param->setValueNotifyingHost (rng.nextFloat());

        if (round % 4 == 0)
            p.getStateInformation (state);
        else if (round % 4 == 2)
            p.setStateInformation (state.getData(), (int) state.getSize());

        testing_utils::pumpMessages (5);
    }

    running = false;
    audioThread.join();

    EXPECT_TRUE (p.irLoaded.load());
    EXPECT_TRUE (allFinite.load());
    EXPECT_GT (blocks.load(), 10);

    for (const auto& f : files)
        f.deleteFile();
}
