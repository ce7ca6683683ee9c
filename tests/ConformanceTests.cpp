// The executable defines and exports the counting C allocator (support/AllocationCounter.cpp), so
// the plug-in's heap calls, FFTW's among them, are counted too.
#include "AllocationCounter.h"
#include "AudioFileIO.h"
#include "FakeDialog.h"
#include "HostTestUtilities.h"

#include <array>
#include <atomic>
#include <cmath>
#include <random>
#include <thread>

#include <dlfcn.h>

// What strict plug-in validators check, run against each built bundle through JUCE's hosting of its
// format: every rate, block size and layout; preparation cycles; short blocks; parameters and state
// changed from other threads while audio runs; bypass; and no heap allocation while processing.

namespace
{
    using host::pumpMessages;
    using host::pumpMessagesUntil;

    struct Signals
    {
        bool finite = true, noSubnormals = true;

        void check (const juce::AudioBuffer<float>& b, int numSamples)
        {
            for (int ch = 0; ch < b.getNumChannels(); ++ch)
                for (int i = 0; i < numSamples; ++i)
                {
                    const auto v = b.getSample (ch, i);
                    finite = finite && std::isfinite (v);
                    noSubnormals = noSubnormals && std::fpclassify (v) != FP_SUBNORMAL;
                }
        }
    };

    void fillNoise (juce::AudioBuffer<float>& b, int numSamples, std::mt19937& rng, float amplitude = 0.5f)
    {
        std::uniform_real_distribution<float> dist (-amplitude, amplitude);

        for (int ch = 0; ch < b.getNumChannels(); ++ch)
            for (int i = 0; i < numSamples; ++i)
                b.setSample (ch, i, dist (rng));
    }

    /** Processes `total` samples in blocks of `blockSize`, each block filled by `fill` first. */
    template <typename Fill>
    void run (juce::AudioProcessor& p, int numChannels, int blockSize, int total, Signals& signals, Fill&& fill,
              float* lastBlockMagnitude = nullptr)
    {
        juce::AudioBuffer<float> buffer (numChannels, blockSize);
        juce::MidiBuffer midi;

        for (int done = 0; done < total; done += blockSize)
        {
            const auto n = juce::jmin (blockSize, total - done);
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), numChannels, n);
            fill (view, done);
            p.processBlock (view, midi);
            signals.check (view, n);

            if (lastBlockMagnitude != nullptr)
                *lastBlockMagnitude = view.getMagnitude (0, n);
        }
    }

    /** A small stereo room: 20 ms of decaying noise. Short, because JUCE's convolution at 1-sample
        blocks costs a partition per sample of response, and the matrix runs that at 192 kHz. */
    juce::File writeResponse (const juce::File& folder)
    {
        const auto file = folder.getChildFile ("conformance-room.wav");
        juce::AudioBuffer<float> response (2, 960);
        std::mt19937 rng (12);
        fillNoise (response, response.getNumSamples(), rng, 1.0f);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < response.getNumSamples(); ++i)
                response.getWritePointer (ch)[i] *= std::pow (10.0f, -3.0f * (float) i / 960.0f);

        EXPECT_TRUE (audio_file_io::write (file, response, 48000.0));
        return file;
    }

    /** Prepares for stereo at 48 kHz in blocks of 480, as impulseAnswer() expects. JUCE's LV2 hosting
        makes a new instance of the plug-in whenever it prepares (an LV2 instance is made for one
        rate), and only the state, the parameters, passes to it: a response has to be loaded again. */
    void prepareForImpulses (juce::AudioPluginInstance& instance)
    {
        instance.releaseResources();
        instance.setBusesLayout (host::layoutWithChannels (2));
        instance.prepareToPlay (48000.0, 480);
    }

    /** What an impulse comes back as (wet and dry, first 4 800 samples, left), once prepared by
        prepareForImpulses(). */
    std::vector<float> impulseAnswer (juce::AudioPluginInstance& instance)
    {
        std::vector<float> answer;
        Signals ignored;
        float unused = 0.0f;
        run (instance, 2, 480, 4800, ignored, [&] (juce::AudioBuffer<float>& b, int start)
        {
            b.clear();

            if (start == 0)
                for (int ch = 0; ch < 2; ++ch)
                    b.setSample (ch, 0, 1.0f);
        }, &unused);

        // Record a second pass, now that the first one has flushed any fade.
        juce::AudioBuffer<float> buffer (2, 480);
        juce::MidiBuffer midi;
        instance.reset();

        for (int block = 0; block < 10; ++block)
        {
            buffer.clear();

            if (block == 0)
                buffer.setSample (0, 0, 1.0f);

            instance.processBlock (buffer, midi);
            answer.insert (answer.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 480);
        }

        return answer;
    }

    /** The plug-in's window as a host shows it, left open while it lives: loads a response as a user
        does, with a click on "LOAD IR" (a real pointer click, sent through the X server) and the file
        picked in the dialog. */
    class PluginWindow
    {
    public:
        explicit PluginWindow (juce::AudioPluginInstance& instance) : window (instance.createEditor())
        {
            // Away from where other tests' windows open, and on top: the click goes through the X
            // server to whatever window is under the pointer.
            window.setTopLeftPosition (560, 420);
            window.toFront (true);
        }

        bool loadResponse (const juce::File& response, FakeDialog& dialog)
        {
            if (window.editor == nullptr || ! pumpMessagesUntil ([&] { return window.editor->isShowing(); }, 10000))
                return false;

            const auto dialogsBefore = dialog.started().size();
            const auto started = [&] { return dialog.started().size() > dialogsBefore; };

            // The plug-in's view may need a moment to map under a slow (sanitized) build, or after
            // the host made it anew: click again until the dialog starts.
            for (int attempt = 0; attempt < 20 && ! started(); ++attempt)
            {
                if (attempt > 0)
                    pumpMessages (300);

                window.toFront (false);
                const auto button = window.editor->getScreenPosition() + juce::Point<int> (60, 30);

                juce::ChildProcess click;

                if (! click.start (juce::StringArray { "xdotool", "mousemove", juce::String (button.x), juce::String (button.y), "click", "1" })
                    || ! click.waitForProcessToFinish (10000) || click.getExitCode() != 0)
                    return false;

                pumpMessagesUntil (started, 400);
            }

            if (! started())
                return false;

            // The plug-in's chooser collects the answer on its own timer (every 100 ms) once the
            // dialog has ended.
            const auto dialogStarted = dialog.nextStarted();
            dialog.answer (dialogStarted, response.getFullPathName());
            pumpMessagesUntil ([&] { return ! FakeDialog::isRunning (dialogStarted); }, 10000);
            pumpMessages (250);
            return true;
        }

    private:
        host::HostWindow window;
    };

    bool loadResponseThroughTheEditor (juce::AudioPluginInstance& instance, const juce::File& response, FakeDialog& dialog)
    {
        PluginWindow window (instance);
        return window.loadResponse (response, dialog);
    }

    struct Conformance : public ::testing::TestWithParam<host::Format>
    {
        const host::Format& format = GetParam();

        std::unique_ptr<juce::AudioPluginInstance> load (double rate, int blockSize) const
        {
            return host::loadBundle (format, rate, blockSize);
        }

        /** The channel counts a host of this format may run the plug-in with. */
        std::vector<int> channelCounts() const { return format.offersMono ? std::vector<int> { 1, 2 } : std::vector<int> { 2 }; }

        const juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                      .getChildFile ("quelmira-conformance-" + juce::String (juce::Time::getHighResolutionTicks()));

        void SetUp() override { ASSERT_TRUE (folder.createDirectory()); }
        void TearDown() override { folder.deleteRecursively(); }
    };
}

INSTANTIATE_TEST_SUITE_P (Formats, Conformance, ::testing::Values (host::vst3, host::lv2), host::nameOf);

TEST_P (Conformance, EveryRateBlockSizeAndLayoutWithAResponseLoaded)
{
    const auto instance = load (48000.0, 480);
    ASSERT_NE (instance, nullptr);

    prepareForImpulses (*instance);
    const auto before = impulseAnswer (*instance);
    const auto response = writeResponse (folder);
    FakeDialog dialog (folder);
    PluginWindow window (*instance);
    ASSERT_TRUE (window.loadResponse (response, dialog));

    // The impulse now comes back with the room's tail.
    const auto hasTheRoomsTail = [] (const std::vector<float>& answer)
    {
        return juce::FloatVectorOperations::findMaximum (answer.data() + 200, 600) > 1.0e-4f;
    };

    EXPECT_FALSE (hasTheRoomsTail (before));
    ASSERT_TRUE (pumpMessagesUntil ([&] { return hasTheRoomsTail (impulseAnswer (*instance)); }, 10000));

    int configurations = 0;

    for (const auto rate : { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
        for (const auto blockSize : { 1, 32, 64, 100, 256, 512, 1024, 4096 })
            for (const auto channels : channelCounts())
            {
                SCOPED_TRACE (juce::String (rate) + " Hz, block " + juce::String (blockSize) + ", " + juce::String (channels) + " ch");
                instance->releaseResources();
                ASSERT_TRUE (instance->setBusesLayout (host::layoutWithChannels (channels)));
                instance->prepareToPlay (rate, blockSize);

                if (format.preparingMakesANewInstance)
                    ASSERT_TRUE (window.loadResponse (response, dialog));

                Signals signals;
                std::mt19937 rng ((unsigned) blockSize);
                const auto noiseLength = juce::jmax (4 * blockSize, (int) (0.05 * rate));
                run (*instance, channels, blockSize, noiseLength, signals, [&] (auto& b, int) { fillNoise (b, b.getNumSamples(), rng); });
                run (*instance, channels, blockSize, (int) (0.05 * rate), signals, [] (auto& b, int) { b.clear(); });

                // A full-scale impulse, then silence until the room and the filters have died away.
                float lastBlock = 1.0f;
                run (*instance, channels, blockSize, (int) (0.4 * rate), signals, [] (auto& b, int start)
                {
                    b.clear();

                    if (start == 0)
                        for (int ch = 0; ch < b.getNumChannels(); ++ch)
                            b.setSample (ch, 0, 1.0f);
                }, &lastBlock);

                EXPECT_TRUE (signals.finite);
                EXPECT_TRUE (signals.noSubnormals);
                EXPECT_LT (lastBlock, 1.0e-5f) << "silence in, silence out (below -100 dBFS) once the tail has decayed";
                ++configurations;
            }

    EXPECT_EQ (configurations, 40 * (int) channelCounts().size());
    ::testing::Test::RecordProperty ("configurations", configurations);
}

// Hosts that never negotiate a layout (several only take what a new instance reports) run the
// plug-in as it starts. It starts stereo, so the response a user loads through the window they
// opened reverberates both channels, each with its own channel of the response.
TEST_P (Conformance, StartsStereoSoAResponseLoadedThroughTheWindowPlaysInBothChannels)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512, leftEcho = 1000, rightEcho = 3000, length = 4096;
    const auto instance = load (rate, blockSize);
    ASSERT_NE (instance, nullptr);
    ASSERT_EQ (instance->getMainBusNumInputChannels(), 2);
    ASSERT_EQ (instance->getMainBusNumOutputChannels(), 2);

    // Each channel of the response: the direct sound and one echo, the right one later.
    const auto response = folder.getChildFile ("two-echoes.wav");
    juce::AudioBuffer<float> echoes (2, length);
    echoes.clear();

    for (const auto [ch, echo] : { std::pair { 0, leftEcho }, std::pair { 1, rightEcho } })
    {
        echoes.setSample (ch, 0, 1.0f);
        echoes.setSample (ch, echo, 0.5f);
    }

    ASSERT_TRUE (audio_file_io::write (response, echoes, rate));

    // Set once prepared: JUCE's LV2 hosting makes a new instance when it prepares, passing on the
    // control ports' values as its last block left them, and none has run yet.
    const auto params = host::sixParameters (*instance);
    instance->prepareToPlay (rate, blockSize);
    params[0]->setValueNotifyingHost (1.0f); // wet
    params[1]->setValueNotifyingHost (0.0f); // dry

    FakeDialog dialog (folder);
    ASSERT_TRUE (loadResponseThroughTheEditor (*instance, response, dialog));

    // An impulse in both channels, until the response has been swapped in and both echoes came back.
    const auto impulseAnswer = [&]
    {
        juce::AudioBuffer<float> answer (2, 2 * length), buffer (2, blockSize);
        juce::MidiBuffer midi;
        instance->reset();

        for (int start = 0; start < answer.getNumSamples(); start += blockSize)
        {
            buffer.clear();

            if (start == 0)
                for (int ch = 0; ch < 2; ++ch)
                    buffer.setSample (ch, 0, 1.0f);

            instance->processBlock (buffer, midi);
            answer.copyFrom (0, start, buffer, 0, 0, blockSize);
            answer.copyFrom (1, start, buffer, 1, 0, blockSize);
        }

        return answer;
    };

    const auto peak = [] (const juce::AudioBuffer<float>& b, int ch, int at) { return std::abs (b.getSample (ch, at)); };
    const auto echoRatio = [&] (const juce::AudioBuffer<float>& b, int ch, int at) { return peak (b, ch, at) / juce::jmax (1.0e-9f, peak (b, ch, 0)); };
    juce::AudioBuffer<float> answer, previous (2, 2 * length);
    previous.clear();

    ASSERT_TRUE (pumpMessagesUntil ([&]
    {
        // Not just above zero: before the response is swapped in, the filters' ringing is there too.
        // The response arrives from the loader's thread and may be swapped in during an answer,
        // which then catches the crossfade: so the answer must also repeat the one before.
        if (answer.getNumSamples() > 0)
            previous.makeCopyOf (answer);

        answer = impulseAnswer();
        const auto settled = std::abs (echoRatio (answer, 0, leftEcho) - echoRatio (previous, 0, leftEcho)) < 1.0e-3f
                          && std::abs (echoRatio (answer, 1, rightEcho) - echoRatio (previous, 1, rightEcho)) < 1.0e-3f;
        return settled && echoRatio (answer, 0, leftEcho) > 0.1f && echoRatio (answer, 1, rightEcho) > 0.1f;
    }, 10000)) << "no echo came back in both channels";

    // Normalised, the direct sound and its echo keep their ratio; the other channel's echo is absent.
    for (const auto [ch, own, other] : { std::tuple { 0, leftEcho, rightEcho }, std::tuple { 1, rightEcho, leftEcho } })
    {
        SCOPED_TRACE (ch == 0 ? "left" : "right");
        const auto direct = peak (answer, ch, 0);
        EXPECT_GT (direct, 0.01f);
        EXPECT_NEAR (peak (answer, ch, own) / direct, 0.5f, 0.01f);
        EXPECT_LT (peak (answer, ch, other), 1.0e-3f * direct);
    }
}

TEST_P (Conformance, PreparationCyclesAndBlocksOfEverySize)
{
    const auto instance = load (44100.0, 512);
    ASSERT_NE (instance, nullptr);

    const struct { double rate; int announced; int channels; } cycles[] {
        { 44100.0, 512, 2 }, { 96000.0, 64, 1 }, { 22050.0, 4096, 2 }, { 192000.0, 1, 2 }, { 48000.0, 100, 1 }, { 44100.0, 512, 2 },
    };

    std::mt19937 rng (4);

    for (auto c : cycles)
    {
        // Mono where the format offers it; stereo otherwise.
        c.channels = format.offersMono ? c.channels : 2;
        SCOPED_TRACE (juce::String (c.rate) + " Hz, " + juce::String (c.announced) + " announced, " + juce::String (c.channels) + " ch");
        instance->releaseResources();
        ASSERT_TRUE (instance->setBusesLayout (host::layoutWithChannels (c.channels)));
        instance->prepareToPlay (c.rate, c.announced);

        Signals signals;
        const auto noise = [&] (auto& b, int) { fillNoise (b, b.getNumSamples(), rng); };

        // Announced, shorter, and a single sample. Not longer: VST3 forbids blocks above the
        // announced maximum, and JUCE's plug-in wrapper copies such a block into scratch buffers
        // sized for the maximum, past their end (seen under valgrind), before the plug-in's code
        // runs. The processor itself handles longer blocks; its own tests cover that.
        for (const auto size : { c.announced, juce::jmax (1, c.announced / 3), 1 })
            run (*instance, c.channels, size, 3 * size, signals, noise);

        EXPECT_TRUE (signals.finite);
        EXPECT_TRUE (signals.noSubnormals);
    }

    instance->releaseResources();
    instance->releaseResources(); // twice in a row is allowed
}

TEST_P (Conformance, ParametersStateAndBypassChangedWhileAudioRuns)
{
    constexpr int blockSize = 128;
    const auto instance = load (48000.0, blockSize);
    ASSERT_NE (instance, nullptr);
    ASSERT_TRUE (instance->setBusesLayout (host::layoutWithChannels (2)));
    instance->prepareToPlay (48000.0, blockSize);

    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    Signals signals;

    std::thread audio ([&]
    {
        std::mt19937 rng (5);
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;

        while (running)
        {
            fillNoise (buffer, blockSize, rng);
            instance->processBlock (buffer, midi);
            signals.check (buffer, blockSize);
            ++blocks;
        }
    });

    // Automation from a thread of its own, bypass included.
    std::atomic<bool> automating { true };
    std::thread automation ([&]
    {
        std::mt19937 rng (6);
        std::uniform_real_distribution<float> value (0.0f, 1.0f);
        const auto& params = instance->getParameters();

        while (automating)
        {
            params[(int) (rng() % (unsigned) params.size())]->setValue (value (rng));
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });

    const auto waitForBlocks = [&] (int count)
    {
        const auto target = blocks.load() + count;
        return pumpMessagesUntil ([&] { return blocks.load() >= target; }, 10000);
    };

    ASSERT_TRUE (waitForBlocks (200));
    automating = false;
    automation.join();

    // Automation reaches the plug-in's processor inside its blocks; JUCE's plug-in wrapper echoes
    // each change to the edit controller later, from a timer on the message loop. Let those echoes
    // land before the state rounds, or a late one overwrites a value just restored.
    pumpMessages (500);

    // The host saves and restores state while audio runs, and the values come back.
    const auto params = host::sixParameters (*instance);
    const float saved[] { 0.15f, 0.85f, 0.25f, 0.6f, 0.05f, 0.7f };

    for (int round = 0; round < 10; ++round)
    {
        for (int i = 0; i < 6; ++i)
            params[(size_t) i]->setValueNotifyingHost (saved[i]);

        // Changes reach the plug-in's processor with the next blocks, as in any host.
        ASSERT_TRUE (waitForBlocks (5));
        juce::MemoryBlock state;
        instance->getStateInformation (state);

        for (int i = 0; i < 6; ++i)
            params[(size_t) i]->setValueNotifyingHost (1.0f - saved[i]);

        ASSERT_TRUE (waitForBlocks (5));
        instance->setStateInformation (state.getData(), (int) state.getSize());
        ASSERT_TRUE (waitForBlocks (5));

        for (int i = 0; i < 6; ++i)
            EXPECT_NEAR (params[(size_t) i]->getValue(), saved[i], 1.0e-4f) << params[(size_t) i]->getName (100) << ", round " << round;
    }

    // Bypass toggled every few blocks.
    auto* bypass = instance->getBypassParameter();
    ASSERT_NE (bypass, nullptr);

    for (int toggle = 0; toggle < 20; ++toggle)
    {
        bypass->setValueNotifyingHost (toggle % 2 == 0 ? 1.0f : 0.0f);
        ASSERT_TRUE (waitForBlocks (3));
    }

    running = false;
    audio.join();

    EXPECT_TRUE (signals.finite);
    EXPECT_TRUE (signals.noSubnormals);
}

TEST_P (Conformance, ProcessBlockMakesNoHeapCallInSteadyState)
{
    constexpr int blockSize = 256;
    const auto instance = load (48000.0, blockSize);
    ASSERT_NE (instance, nullptr);

    // With a response, so the convolution and its FFTs run inside the bundle; loaded once prepared,
    // which in JUCE's LV2 hosting makes a new instance.
    prepareForImpulses (*instance);
    const auto before = impulseAnswer (*instance);
    FakeDialog dialog (folder);
    ASSERT_TRUE (loadResponseThroughTheEditor (*instance, writeResponse (folder), dialog));
    ASSERT_TRUE (pumpMessagesUntil ([&] { return impulseAnswer (*instance) != before; }, 10000));

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    std::mt19937 rng (7);

    // Settle: a thread's first blocks may set up what it keeps.
    for (int i = 0; i < 50; ++i)
    {
        fillNoise (buffer, blockSize, rng);
        instance->processBlock (buffer, midi);
    }

    // Canaries: the plug-in's heap calls resolve to the counting allocator (the executable exports
    // it), and the counter sees an allocation and its release made on this thread.
    ASSERT_TRUE (allocation_counter::isInstalled());

    allocation_counter::count = 0;
    {
        const allocation_counter::ScopedCounting counting;
        allocation_counter::allocateAndRelease();
    }
    ASSERT_EQ (allocation_counter::count.exchange (0), 2);

    for (int i = 0; i < 1000; ++i)
    {
        fillNoise (buffer, blockSize, rng);
        const allocation_counter::ScopedCounting counting;
        instance->processBlock (buffer, midi);
    }

    EXPECT_EQ (allocation_counter::count.load(), 0);
    EXPECT_GT (buffer.getMagnitude (0, blockSize), 0.0f);

    // A host's new audio thread, and a warm one after the host opened another module with
    // thread-local storage: the first block of each must not allocate either (glibc allocates a
    // thread's storage for a dynamically loaded module on its first access).
    const auto countedBlock = [&]
    {
        fillNoise (buffer, blockSize, rng);
        allocation_counter::count = 0;
        {
            const allocation_counter::ScopedCounting counting;
            instance->processBlock (buffer, midi);
        }
        return allocation_counter::count.exchange (0);
    };

    auto onFreshThread = -1;
    std::thread ([&] { onFreshThread = countedBlock(); }).join();
    EXPECT_EQ (onFreshThread, 0) << "the first block on a new thread";

    // glibc keeps a thread's table of modules with room for a few more; a host that opens more
    // than that (plug-ins scanned or inserted during playback) makes the next access from a module
    // with dynamic storage grow the table. So 64 copies of a small module with such storage.
    std::vector<void*> opened;
    const auto probe = juce::File (QUELMIRA_TLS_PROBE);

    for (int i = 0; i < 64; ++i)
    {
        const auto copy = folder.getChildFile ("tls-probe-" + juce::String (i) + ".so");
        ASSERT_TRUE (probe.copyFileTo (copy));
        opened.push_back (dlopen (copy.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL));
        ASSERT_NE (opened.back(), nullptr) << dlerror();
    }

    EXPECT_EQ (countedBlock(), 0) << "the first block after the host opened more modules with thread-local storage";

    for (auto* module : opened)
        dlclose (module);
}

//==============================================================================
// The same values give the same sound whichever format carries them: the VST3's as its parameters,
// the LV2's on its control ports, each through its host's own path, with a response playing.

namespace
{
    constexpr int echoAt = 300;

    /** A response that cannot be mistaken for none: the direct sound and an echo, in each channel. */
    juce::File writeEchoResponse (const juce::File& folder)
    {
        const auto file = folder.getChildFile ("echo.wav");
        juce::AudioBuffer<float> response (2, 1024);
        response.clear();

        for (int ch = 0; ch < 2; ++ch)
        {
            response.setSample (ch, 0, 1.0f);
            response.setSample (ch, echoAt + 200 * ch, 0.5f);
        }

        EXPECT_TRUE (audio_file_io::write (file, response, 48000.0));
        return file;
    }

    /** What each row of normalised values (the six in the plug-in's order), set through the host,
        makes of the same noise, left and right; empty if the response could not be made to play. */
    std::vector<float> playRows (const host::Format& format, const juce::File& folder, const juce::File& response,
                                 const std::vector<std::array<float, 6>>& rows)
    {
        const auto instance = host::loadBundle (format, 48000.0, 480);

        if (instance == nullptr)
            return {};

        prepareForImpulses (*instance);
        const auto params = host::sixParameters (*instance);
        params[0]->setValueNotifyingHost (1.0f); // wet alone, for the echo to show
        params[1]->setValueNotifyingHost (0.0f);

        // A dialog folder of its own: the other format's answered dialogs are not this one's.
        const auto dialogFolder = folder.getChildFile (format.name);
        dialogFolder.createDirectory();
        FakeDialog dialog (dialogFolder);

        if (! loadResponseThroughTheEditor (*instance, response, dialog))
        {
            ADD_FAILURE() << format.name << ": LOAD IR did not reach the dialog";
            return {};
        }

        // Played once its echo comes back (the engine runs as soon as a load is asked for, the
        // response itself only once the convolution's loader has built it).
        if (! pumpMessagesUntil ([&] { const auto a = impulseAnswer (*instance); return std::abs (a[echoAt]) > 0.1f * std::abs (a[0]); }, 10000))
        {
            ADD_FAILURE() << format.name << ": the response never played";
            return {};
        }

        juce::AudioBuffer<float> buffer (2, 480);
        juce::MidiBuffer midi;

        // Two seconds of silence: the swap's crossfade ends, and the reverb's memory empties, so both
        // formats start the rows from the same (silent) state.
        for (int i = 0; i < 200; ++i)
        {
            buffer.clear();
            instance->processBlock (buffer, midi);
        }

        std::mt19937 rng (21);
        std::vector<float> output;

        for (const auto& row : rows)
        {
            for (size_t i = 0; i < 6; ++i)
                params[i]->setValueNotifyingHost (row[i]);

            for (int block = 0; block < 20; ++block)
            {
                fillNoise (buffer, 480, rng);
                instance->processBlock (buffer, midi);

                for (int ch = 0; ch < 2; ++ch)
                    output.insert (output.end(), buffer.getReadPointer (ch), buffer.getReadPointer (ch) + 480);
            }
        }

        return output;
    }
}

TEST (HostedFormats, TheSameParameterValuesPlayTheSameInBothFormats)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("quelmira-formats-" + juce::String (juce::Time::getHighResolutionTicks()));
    ASSERT_TRUE (folder.createDirectory());
    const auto response = writeEchoResponse (folder);

    // Wet, dry, pre-delay, output gain, high-pass, low-pass, normalised: the defaults, then each
    // parameter away from them, the ends of the ranges among them.
    const std::vector<std::array<float, 6>> rows {
        { 0.5f,  0.5f,  0.0f,    0.5f,  0.0f,    1.0f },
        { 1.0f,  0.0f,  0.1875f, 0.375f, 0.0909f, 0.3684f },
        { 0.25f, 0.9f,  1.0f,    0.75f,  1.0f,    0.0f },
        { 0.0f,  1.0f,  0.05f,   1.0f,   0.5f,    0.5f },
    };

    const auto vst3 = playRows (host::vst3, folder, response, rows);
    const auto lv2 = playRows (host::lv2, folder, response, rows);
    folder.deleteRecursively();

    ASSERT_FALSE (vst3.empty()) << "the VST3 did not play its response";
    ASSERT_EQ (lv2.size(), vst3.size()) << "the LV2 did not play its response";

    float peak = 0.0f, difference = 0.0f;

    for (size_t i = 0; i < vst3.size(); ++i)
    {
        peak = std::max (peak, std::abs (vst3[i]));
        difference = std::max (difference, std::abs (vst3[i] - lv2[i]));
    }

    ASSERT_GT (peak, 0.01f);
    EXPECT_LE (juce::Decibels::gainToDecibels (difference / peak, -300.0f), -120.0f)
        << "largest difference " << difference << " against a peak of " << peak;
}
