#include "AllocationCounter.h"
#include "TestUtilities.h"

#include <malloc.h>

// Real-time behaviour: steady-state blocks make no heap call at all (counted at the C allocator,
// which FFTW's and JUCE's allocations reach too); and a second thread plays the host's audio thread
// while the message thread loads responses, moves parameters and saves and restores state.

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

    /** Heap calls made on this thread while `process` runs. */
    template <typename Process>
    int heapCallsDuring (Process&& process)
    {
        allocation_counter::count = 0;

        {
            const allocation_counter::ScopedCounting counting;
            process();
        }

        return allocation_counter::count.exchange (0);
    }

    // Calls through pointers the optimiser cannot see through, so none of them is elided.
    template <typename Function>
    Function opaque (Function f)
    {
        volatile auto pointer = f;
        return pointer;
    }
}

TEST (Realtime, TheCounterSeesEveryEntryPointOfTheAllocator)
{
    ASSERT_TRUE (allocation_counter::isInstalled()) << "the executable's allocator is not the counting one";

    ConvolutionReverbAudioProcessor p;
    testing_utils::setChannels (p, 2);
    p.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> audio (2, 256);
    audio.clear();
    juce::MidiBuffer midi;
    p.processBlock (audio, midi);

    // What a careless processBlock might do; each case holds one allocation and its release.
    const struct { const char* name; bool aligned; std::function<void()> call; } cases[] {
        { "memalign",       true,  [] { opaque (&::free) (opaque (&::memalign) (32, 4104)); } },
        { "posix_memalign", true,  [] { void* q = nullptr; opaque (&::posix_memalign) (&q, 64, 100); opaque (&::free) (q); } },
        { "aligned_alloc",  true,  [] { opaque (&::free) (opaque (&::aligned_alloc) (64, 128)); } },
        { "valloc",         true,  [] { opaque (&::free) (opaque (&::valloc) (100)); } },
        { "malloc",         false, [] { opaque (&::free) (opaque (&::malloc) (100)); } },
        { "calloc",         false, [] { opaque (&::free) (opaque (&::calloc) (10, 10)); } },
        { "realloc",        false, [] { opaque (&::free) (opaque (&::realloc) (nullptr, 100)); } },
        { "operator new",   false, [] { ::operator delete (opaque (static_cast<void* (*) (std::size_t)> (&::operator new)) (100)); } },
        { "new[] aligned",  false, [] { using New = void* (*) (std::size_t, std::align_val_t);
                                        ::operator delete[] (opaque (static_cast<New> (&::operator new[])) (400, std::align_val_t (64)), std::align_val_t (64)); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto seen = c.aligned && ! allocation_counter::countsAlignedAllocations() ? 1 : 2; // the release, at least
        EXPECT_EQ (heapCallsDuring ([&] { p.processBlock (audio, midi); }), 0);
        EXPECT_GE (heapCallsDuring ([&] { p.processBlock (audio, midi); c.call(); }), seen) << "an allocation and a release";
    }
}

TEST (Realtime, SteadyStateBlocksMakeNoHeapCall)
{
    // Every block size from 32 to 8192 (and two that are no power of two), each rate from 44.1 to
    // 192 kHz, mono and stereo, responses from 0.5 to 10 s.
    const struct { int blockSize; double rate; int channels; double responseSeconds; } cases[] {
        { 32,   192000.0, 2, 10.0 },  { 32,   44100.0,  1, 0.5 },
        { 64,   96000.0,  1, 6.0 },   { 100,  48000.0,  2, 2.0 },
        { 128,  44100.0,  2, 10.0 },  { 256,  88200.0,  1, 2.0 },
        { 512,  48000.0,  2, 6.0 },   { 1000, 176400.0, 1, 0.5 },
        { 1024, 192000.0, 1, 10.0 },  { 2048, 44100.0,  2, 2.0 },
        { 4096, 96000.0,  2, 0.5 },   { 8192, 192000.0, 2, 10.0 },
        { 8192, 44100.0,  1, 6.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.blockSize) + " samples at " + juce::String (c.rate) + " Hz, " + juce::String (c.channels)
                      + " channel(s), " + juce::String (c.responseSeconds) + " s response");

        const auto file = writeResponse ("steady.wav", (int) (c.responseSeconds * 48000.0), 31);
        ConvolutionReverbAudioProcessor p;
        testing_utils::setChannels (p, c.channels);
        testing_utils::setParameter (p.apvts, "predelay", 20.0f);
        ASSERT_TRUE (response_loading::loadAndPrepare (p, file, c.rate, c.blockSize).wasOk());

        const auto noise = testing_utils::whiteNoise (c.channels, c.blockSize, 32);
        auto audio = noise;
        juce::AudioBuffer<float> shorter (c.channels, c.blockSize / 3 + 1);
        juce::MidiBuffer midi;

        const auto play = [&] (int blocks)
        {
            for (int i = 0; i < blocks; ++i)
            {
                // A host automating while it plays, with now and then a shorter block, and now and
                // then a bypassed one (the next block then clears the reverb's memory).
                p.apvts.getRawParameterValue ("hpfreq")->store (20.0f + (float) (i % 100));
                audio.makeCopyOf (noise, true);
                shorter.clear();

                if (i % 10 == 5)
                    p.processBlockBypassed (audio, midi);
                else
                    p.processBlock (i % 10 == 9 ? shorter : audio, midi);
            }
        };

        play (4); // warm-up: a thread's first block may set up what it keeps
        EXPECT_EQ (heapCallsDuring ([&] { play (30); }), 0);
        EXPECT_TRUE (testing_utils::allFinite (audio));
        EXPECT_GT (audio.getMagnitude (0, c.blockSize), 0.0f);
        file.deleteFile();
    }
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
