// Hours of use, compressed into minutes: the processor runs paced at real time (stereo, 48 kHz,
// 256-sample blocks) while the message thread swaps between two responses every 2 s and saves and
// restores the state every 5 s, and a third thread automates the six parameters and Bypass about
// 100 times a second, as a host's automation would. It reports the blocks processed, the slowest
// block against its period, the blocks over their period, non-finite output samples, heap calls on
// the audio thread (counted at the C allocator), resident memory after the first minute and at the
// end, and the swaps requested and completed.
//
//   QuelmiraSoak [--minutes M]        (default 10; SOAK_MINUTES in the environment also sets it)
//
// Exit status 1 on a non-finite output sample, on any heap call on the audio thread, on resident
// memory growing by 1 MiB or more between the first minute (half the run, for runs under two
// minutes) and the end, or when a requested response never became active. Resident memory is read just before each swap; each end of the
// comparison is the lowest reading of its half minute, so a leak shows and the loader's passing
// allocations do not.

#include "AllocationCounter.h"
#include "AudioFileIO.h"
#include "BenchmarkCommon.h"
#include "MessageLoop.h"
#include "ResponseLoading.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <limits>
#include <thread>

namespace
{
    constexpr int blockSize = 256;
    constexpr double responseSeconds = 3.0;
    constexpr int swapIntervalMs = 2000;
    constexpr int stateIntervalMs = 5000;
    constexpr int automationIntervalMs = 10;
    constexpr double allowedGrowthMiB = 1.0;

    using Clock = std::chrono::steady_clock;

    double residentMiB()
    {
        for (const auto& line : juce::StringArray::fromLines (juce::File ("/proc/self/status").loadFileAsString()))
            if (line.startsWith ("VmRSS:"))
                return line.fromFirstOccurrenceOf (":", false, false).trim().getDoubleValue() / 1024.0;

        return 0.0;
    }

    /** What the audio thread measures; written by it alone, read once it has stopped. */
    struct AudioFigures
    {
        juce::int64 blocks = 0;
        double slowestFraction = 0.0;
        juce::int64 overPeriod = 0;
        juce::int64 nonFinite = 0;
        juce::int64 bypassedBlocks = 0;
    };

    //==============================================================================
    /** The host's audio thread: one block per period, on a fixed schedule, either through
        processBlock or, while the host's Bypass is on, processBlockBypassed (as JUCE's VST3 wrapper
        does for a processor without a bypass parameter of its own). */
    class AudioThread final : public juce::Thread
    {
    public:
        AudioThread (ConvolutionReverbAudioProcessor& p, juce::AudioParameterBool& b, const int (&lengths)[2])
            : juce::Thread ("soak audio"), processor (p), bypass (b), responseLengths (lengths) {}

        ~AudioThread() override { stopThread (10000); }

        std::atomic<int> swapsCompleted { 0 };
        AudioFigures figures;

    private:
        void run() override
        {
            const juce::ScopedNoDenormals noDenormals;
            const auto input = bench::inputNoise (1.0);
            const auto numInputBlocks = input.getNumSamples() / blockSize;
            const auto period = std::chrono::duration<double> (blockSize / bench::sampleRate);
            juce::AudioBuffer<float> block (bench::numChannels, blockSize);
            juce::MidiBuffer midi;
            auto activeLength = processor.engine.convolution.getCurrentIRSize();
            auto deadline = Clock::now();

            while (! threadShouldExit())
            {
                for (int ch = 0; ch < bench::numChannels; ++ch)
                    block.copyFrom (ch, 0, input, ch, (int) (figures.blocks % numInputBlocks) * blockSize, blockSize);

                const auto bypassed = bypass.get();
                const auto start = Clock::now();

                {
                    const allocation_counter::ScopedCounting countingHeapCalls;

                    if (bypassed)
                        processor.processBlockBypassed (block, midi);
                    else
                        processor.processBlock (block, midi);
                }

                const auto fraction = std::chrono::duration<double> (Clock::now() - start) / period;

                figures.slowestFraction = std::max (figures.slowestFraction, fraction);
                figures.overPeriod += fraction > 1.0 ? 1 : 0;
                figures.bypassedBlocks += bypassed ? 1 : 0;
                ++figures.blocks;

                for (int ch = 0; ch < bench::numChannels; ++ch)
                    for (int i = 0; i < blockSize; ++i)
                        figures.nonFinite += std::isfinite (block.getSample (ch, i)) ? 0 : 1;

                // The two responses differ in length by one sample, so a change of length is a
                // completed swap.
                const auto length = processor.engine.convolution.getCurrentIRSize();

                if (length != activeLength && (length == responseLengths[0] || length == responseLengths[1]))
                    ++swapsCompleted;

                activeLength = length;

                // A fixed schedule, as a sound card's; after an overrun the schedule restarts
                // instead of rushing blocks to catch up.
                deadline += std::chrono::duration_cast<Clock::duration> (period);
                const auto now = Clock::now();

                if (deadline < now)
                    deadline = now;
                else
                    std::this_thread::sleep_until (deadline);
            }
        }

        ConvolutionReverbAudioProcessor& processor;
        juce::AudioParameterBool& bypass;
        const int (&responseLengths)[2];
    };

    //==============================================================================
    /** A host's automation lanes: every 10 ms the next of the six parameters and Bypass gets a
        random value from a thread that is neither the audio nor the message thread. */
    class AutomationThread final : public juce::Thread
    {
    public:
        AutomationThread (ConvolutionReverbAudioProcessor& p, juce::AudioParameterBool& b)
            : juce::Thread ("soak automation"), processor (p), bypass (b) {}

        ~AutomationThread() override { stopThread (10000); }

        std::atomic<juce::int64> changes { 0 };

    private:
        void run() override
        {
            juce::Random random (20261213);
            const auto parameters = processor.getParameters();
            int next = 0;

            while (! threadShouldExit())
            {
                if (next < parameters.size())
                {
                    parameters[next]->setValueNotifyingHost (random.nextFloat());
                }
                else
                {
                    // Bypass on for a short stretch now and then, so most of the run is processed.
                    bypass.setValueNotifyingHost (random.nextFloat() < 0.3f ? 1.0f : 0.0f);
                }

                next = (next + 1) % (parameters.size() + 1);
                ++changes;
                wait (automationIntervalMs);
            }
        }

        ConvolutionReverbAudioProcessor& processor;
        juce::AudioParameterBool& bypass;
    };

    //==============================================================================
    /** The message thread's part: swaps and state round trips on timers, resident memory sampled
        just before each swap (the same point of the cycle every time). */
    class MessageThreadDriver final : private juce::MultiTimer
    {
    public:
        MessageThreadDriver (ConvolutionReverbAudioProcessor& p, const juce::File (&files)[2], double minutes)
            : processor (p), responseFiles (files)
        {
            // Reserved up front, so the samples do not grow the heap they measure.
            residentSamples.reserve ((size_t) (minutes * 60000.0 / swapIntervalMs) + 16);
            startTimer (swapTimer, swapIntervalMs);
            startTimer (stateTimer, stateIntervalMs);
        }

        ~MessageThreadDriver() override
        {
            stopTimer (swapTimer);
            stopTimer (stateTimer);
        }

        int swapsRequested = 0;
        int stateRoundTrips = 0;
        std::vector<std::pair<double, double>> residentSamples;   // (seconds since start, MiB)

    private:
        enum { swapTimer, stateTimer };

        void timerCallback (int timerID) override
        {
            if (timerID == swapTimer)
            {
                residentSamples.emplace_back (std::chrono::duration<double> (Clock::now() - start).count(), residentMiB());

                if (processor.loadImpulseResponse (responseFiles[(swapsRequested + 1) % 2]).wasOk())
                    ++swapsRequested;
            }
            else
            {
                juce::MemoryBlock state;
                processor.getStateInformation (state);
                processor.setStateInformation (state.getData(), (int) state.getSize());
                ++stateRoundTrips;
            }
        }

        ConvolutionReverbAudioProcessor& processor;
        const juce::File (&responseFiles)[2];
        const Clock::time_point start = Clock::now();
    };

    double minutesFrom (int argc, char** argv)
    {
        auto minutes = juce::SystemStats::getEnvironmentVariable ("SOAK_MINUTES", "10").getDoubleValue();

        for (int i = 1; i + 1 < argc; ++i)
            if (juce::String (argv[i]) == "--minutes")
                minutes = juce::String (argv[i + 1]).getDoubleValue();

        return minutes;
    }
}

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const auto minutes = minutesFrom (argc, argv);

    if (minutes <= 0.0)
    {
        std::cerr << "QuelmiraSoak: --minutes (or SOAK_MINUTES) must be positive" << std::endl;
        return 2;
    }

    const juce::TemporaryFile temporaryFiles[] { juce::TemporaryFile (".wav"), juce::TemporaryFile (".wav") };
    const juce::File files[] { temporaryFiles[0].getFile(), temporaryFiles[1].getFile() };
    int lengths[2] {};

    for (int v = 0; v < 2; ++v)
    {
        const auto response = bench::swapResponse (responseSeconds, v);
        lengths[v] = response.getNumSamples();

        if (! audio_file_io::write (files[v], response, bench::sampleRate))
        {
            std::cerr << "QuelmiraSoak: cannot write " << files[v].getFullPathName() << std::endl;
            return 2;
        }
    }

    ConvolutionReverbAudioProcessor processor;
    juce::AudioProcessor::BusesLayout stereo;
    stereo.inputBuses.add (juce::AudioChannelSet::stereo());
    stereo.outputBuses.add (juce::AudioChannelSet::stereo());

    processor.setRateAndBufferSizeDetails (bench::sampleRate, blockSize);

    if (! processor.setBusesLayout (stereo) || ! response_loading::loadAndPrepare (processor, files[0], bench::sampleRate, blockSize))
    {
        std::cerr << "QuelmiraSoak: the processor refused the stereo layout or the response" << std::endl;
        return 2;
    }

    // The host's own Bypass, as JUCE's VST3 wrapper adds it for a processor without one.
    juce::AudioParameterBool bypass (juce::ParameterID { "byps", 1 }, "Bypass", false);

    const auto started = Clock::now();
    const auto runFor = std::chrono::duration<double> (minutes * 60.0);
    const auto baselineAfter = minutes >= 2.0 ? 60.0 : minutes * 30.0;

    std::cerr << "soak: " << minutes << " min, stereo 48 kHz, " << blockSize << "-sample blocks, " << responseSeconds
              << " s responses swapped every " << swapIntervalMs / 1000 << " s" << std::endl;

    AudioFigures figures;
    juce::int64 automationChanges = 0;
    int swapsCompleted = 0, swapsRequested = 0, stateRoundTrips = 0;
    std::vector<std::pair<double, double>> resident;

    {
        AudioThread audio (processor, bypass, lengths);
        AutomationThread automation (processor, bypass);
        MessageThreadDriver driver (processor, files, minutes);

        // A host's audio thread runs with real-time priority where it may (here: as root).
        const auto realtime = audio.startRealtimeThread (juce::Thread::RealtimeOptions{});

        if (! realtime)
            audio.startThread (juce::Thread::Priority::highest);

        std::cerr << "soak: audio thread " << (realtime ? "with real-time priority" : "at normal priority (no real-time permission)") << std::endl;
        automation.startThread();

        auto nextProgress = 60.0;

        message_loop::pumpMessagesUntil ([&]
        {
            const auto elapsed = std::chrono::duration<double> (Clock::now() - started).count();

            if (elapsed >= nextProgress)
            {
                std::cerr << "soak: " << (int) (elapsed / 60.0) << " min, " << driver.swapsRequested << " swaps requested, "
                          << juce::String (residentMiB(), 1) << " MiB resident" << std::endl;
                nextProgress += 60.0;
            }

            return elapsed >= runFor.count();
        }, (int) (runFor.count() * 1000.0) + 60000);

        automation.stopThread (10000);
        audio.stopThread (10000);

        figures = audio.figures;
        swapsCompleted = audio.swapsCompleted.load();
        automationChanges = automation.changes.load();
        swapsRequested = driver.swapsRequested;
        stateRoundTrips = driver.stateRoundTrips;
        resident = driver.residentSamples;
    }

    const auto elapsed = std::chrono::duration<double> (Clock::now() - started).count();

    // The resident set swings by a few MiB with where the loader's allocations and frees stand, so
    // each figure is the floor of its window: the lowest reading in the half minute after the
    // first minute, and in the last half minute. A leak lifts the floor; passing peaks do not.
    const auto window = std::min (30.0, elapsed / 4.0);
    const auto floorBetween = [&] (double from, double to)
    {
        auto lowest = std::numeric_limits<double>::max();

        for (const auto& [seconds, mib] : resident)
            if (seconds >= from && seconds < to)
                lowest = std::min (lowest, mib);

        return lowest;
    };

    const auto baselineMiB = floorBetween (baselineAfter, baselineAfter + window);
    const auto finalMiB = floorBetween (elapsed - window, elapsed + 1.0);
    const auto measured = baselineMiB < std::numeric_limits<double>::max() && finalMiB < std::numeric_limits<double>::max();
    const auto growthMiB = measured ? finalMiB - baselineMiB : 0.0;
    auto peakMiB = 0.0;

    for (const auto& sample : resident)
        peakMiB = std::max (peakMiB, sample.second);

    // The last request may still be loading when the run stops.
    const auto swapsLost = swapsRequested - swapsCompleted > 1;
    const auto memoryGrew = ! measured || growthMiB >= allowedGrowthMiB;
    const auto heapCalls = allocation_counter::count.load();

    std::cout << "soak: " << juce::String (elapsed / 60.0, 2) << " min of real-time processing, stereo 48 kHz, "
              << blockSize << "-sample blocks\n"
              << "blocks processed:            " << figures.blocks << " (" << figures.bypassedBlocks << " bypassed)\n"
              << "slowest block / period:      " << juce::String (figures.slowestFraction, 3) << "\n"
              << "blocks over their period:    " << figures.overPeriod << "\n"
              << "non-finite output samples:   " << figures.nonFinite << "\n"
              << "heap calls on audio thread:  " << heapCalls << " (malloc, free, memalign and the rest, swaps included)\n"
              << "resident memory (floor):     " << juce::String (baselineMiB, 2) << " MiB after "
              << juce::String (baselineAfter, 0) << " s, " << juce::String (finalMiB, 2) << " MiB at the end (growth "
              << juce::String (growthMiB, 2) << " MiB, limit " << allowedGrowthMiB << "; readings before each swap, "
              << window << " s windows; highest reading " << juce::String (peakMiB, 2) << " MiB)\n"
              << "swaps requested / completed: " << swapsRequested << " / " << swapsCompleted << "\n"
              << "parameter changes:           " << automationChanges << " (six parameters and Bypass)\n"
              << "state round trips:           " << stateRoundTrips << "\n"
              << std::flush;

    if (figures.nonFinite != 0 || memoryGrew || swapsLost || heapCalls != 0)
    {
        std::cout << "soak: FAILED" << (figures.nonFinite != 0 ? " (non-finite output)" : "")
                  << (heapCalls != 0 ? " (heap calls on the audio thread)" : "")
                  << (memoryGrew ? " (memory growth)" : "") << (swapsLost ? " (swaps not completed)" : "") << std::endl;
        return 1;
    }

    std::cout << "soak: passed" << std::endl;
    return 0;
}
