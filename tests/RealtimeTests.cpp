#include "TestUtilities.h"

#include <atomic>
#include <cstdlib>
#include <new>

// Real-time behaviour: a second thread plays the host's audio thread while the message thread loads
// responses, moves parameters and saves and restores state; and steady-state blocks allocate nothing.

// ThreadSanitizer's runtime brings its own operator new, so that build counts nothing.
#if defined (__has_feature)
 #if __has_feature (thread_sanitizer)
  #define QUELMIRA_THREAD_SANITIZER 1
 #endif
#endif

namespace
{
    // Counts heap allocations made by the thread that switched counting on.
    thread_local bool countAllocations = false;
    std::atomic<int> allocationCount { 0 };

   #if ! QUELMIRA_THREAD_SANITIZER
    void* allocate (std::size_t size)
    {
        if (countAllocations)
            ++allocationCount;

        if (auto* p = std::malloc (size == 0 ? 1 : size))
            return p;

        throw std::bad_alloc();
    }
   #endif

    juce::File writeResponse (const juce::String& name, int length, unsigned seed)
    {
        const auto file = testing_utils::uniqueTempFile (name);
        auto ir = testing_utils::whiteNoise (2, length, seed);

        for (int i = 0; i < length; ++i)
            for (int ch = 0; ch < 2; ++ch)
                ir.setSample (ch, i, ir.getSample (ch, i) * std::exp (-5.0f * (float) i / (float) length));

        EXPECT_TRUE (testing_utils::writeAudioFile (file, ir, 48000.0));
        return file;
    }
}

#if ! QUELMIRA_THREAD_SANITIZER
void* operator new (std::size_t size)                     { return allocate (size); }
void* operator new[] (std::size_t size)                   { return allocate (size); }
void operator delete (void* p) noexcept                   { std::free (p); }
void operator delete[] (void* p) noexcept                 { std::free (p); }
void operator delete (void* p, std::size_t) noexcept      { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept    { std::free (p); }
#endif

TEST (Realtime, SteadyStateBlocksDoNotAllocate)
{
   #if QUELMIRA_THREAD_SANITIZER
    GTEST_SKIP() << "ThreadSanitizer's own operator new replaces the counting one";
   #endif

    // Canary: the counter sees an allocation made on this thread.
    allocationCount = 0;
    countAllocations = true;
    { auto canary = std::make_unique<int> (1); }
    countAllocations = false;
    ASSERT_EQ (allocationCount.load(), 1);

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

    allocationCount = 0;
    countAllocations = true;

    for (int i = 0; i < 1000; ++i)
    {
        // A host automating while it plays: the parameter values change between blocks.
        p.apvts.getRawParameterValue ("hpfreq")->store (20.0f + (float) (i % 100));

        // Fresh input every block: feeding the output back in would grow without bound.
        for (int ch = 0; ch < 2; ++ch)
            audio.copyFrom (ch, 0, noise, ch, 0, 512);

        p.processBlock (i % 10 == 9 ? shorter : audio, midi);
    }

    countAllocations = false;
    EXPECT_EQ (allocationCount.load(), 0);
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
