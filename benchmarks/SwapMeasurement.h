#pragma once

#include "AudioFileIO.h"
#include "BenchmarkCommon.h"
#include "PluginProcessor.h"

#include "AllocationCounter.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <iostream>
#include <thread>

// What swapping one response for another costs the audio thread: every block from the load request
// until JUCE's convolution has finished crossfading to the new response, timed one by one, while
// the convolution's loader thread builds the new engine beside it (the file is decoded before the
// request, as the processor's own loader does).
namespace bench
{
    /** The convolution's crossfade between two engines lasts 50 ms (juce_Convolution.cpp's
        CrossoverMixer), counted in samples from the block that installs the new engine. */
    constexpr double crossfadeSeconds = 0.05;

    /** While it lives, the calling thread runs with real-time (FIFO) priority as a host's audio
        thread does, so the loader thread and the rest of the machine cannot preempt it; where the
        system does not allow that, it stays at normal priority and `engaged` says so. */
    class ScopedRealtimePriority
    {
    public:
        ScopedRealtimePriority()
        {
            pthread_getschedparam (pthread_self(), &previousPolicy, &previous);
            sched_param realtime {};
            realtime.sched_priority = sched_get_priority_min (SCHED_FIFO) + 10;
            engaged = pthread_setschedparam (pthread_self(), SCHED_FIFO, &realtime) == 0;
        }

        ~ScopedRealtimePriority()
        {
            if (engaged)
                pthread_setschedparam (pthread_self(), previousPolicy, &previous);
        }

        bool engaged = false;

    private:
        int previousPolicy = SCHED_OTHER;
        sched_param previous {};

        JUCE_DECLARE_NON_COPYABLE (ScopedRealtimePriority)
    };

    struct SwapFigures
    {
        double slowest = 0.0;          // the slowest block of the swap, wall time / period
        int overPeriod = 0;            // blocks of the swap longer than their period
        double requestBlock = 0.0;     // the block that hands the file to the convolution
        double waiting = 0.0;          // the slowest block while the loader works
        int waitingBlocks = 0;         // blocks between the request and the new response
        double crossfade = 0.0;        // the slowest block while both engines run
        int blocks = 0;                // blocks from the request until the crossfade has ended
        int heapCalls = 0;             // on the audio thread (every entry point of the C allocator), over the whole swap
        bool realtime = false;         // the audio thread ran with real-time priority

        juce::String describe() const
        {
            return "swap slowest=" + juce::String (slowest, 5) + " over=" + juce::String (overPeriod)
                 + " request=" + juce::String (requestBlock, 5) + " waiting=" + juce::String (waiting, 5)
                 + " waiting_blocks=" + juce::String (waitingBlocks)
                 + " crossfade=" + juce::String (crossfade, 5) + " blocks=" + juce::String (blocks)
                 + " heap_calls=" + juce::String (heapCalls) + " realtime=" + juce::String (realtime ? 1 : 0);
        }
    };

    /** Prepares a stereo processor at 48 kHz, loads the first of two responses written to WAV files
        and swaps between them `swaps` times, the benchmark thread acting as the host's message
        thread (the load request) and audio thread: from the request until the crossfade has ended
        it processes blocks of noise on a sound card's schedule, one per period, with real-time
        priority where allowed, while the convolution's loader thread works. Empty if a response
        never became active. */
    inline std::optional<std::vector<SwapFigures>> measureSwaps (double irSeconds, int blockSize, int swaps)
    {
        const juce::ScopedNoDenormals noDenormals;
        const juce::TemporaryFile files[] { juce::TemporaryFile (".wav"), juce::TemporaryFile (".wav") };
        int lengths[2] {};

        for (int v = 0; v < 2; ++v)
        {
            const auto response = swapResponse (irSeconds, v);
            lengths[v] = response.getNumSamples();

            if (! audio_file_io::write (files[v].getFile(), response, sampleRate))
            {
                std::cerr << "cannot write " << files[v].getFile().getFullPathName() << std::endl;
                return std::nullopt;
            }
        }

        ConvolutionReverbAudioProcessor processor;
        juce::AudioProcessor::BusesLayout stereo;
        stereo.inputBuses.add (juce::AudioChannelSet::stereo());
        stereo.outputBuses.add (juce::AudioChannelSet::stereo());

        if (! processor.setBusesLayout (stereo))
        {
            std::cerr << "the processor refused the stereo layout" << std::endl;
            return std::nullopt;
        }

        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);

        const auto input = inputNoise (2.0);
        const auto numInputBlocks = input.getNumSamples() / blockSize;
        juce::AudioBuffer<float> block (numChannels, blockSize);
        juce::MidiBuffer midi;
        int nextInputBlock = 0;

        const auto processNext = [&]
        {
            for (int ch = 0; ch < numChannels; ++ch)
                block.copyFrom (ch, 0, input, ch, (nextInputBlock % numInputBlocks) * blockSize, blockSize);

            ++nextInputBlock;
            const auto start = std::chrono::steady_clock::now();
            processor.processBlock (block, midi);
            return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        };

        const auto period = blockSize / sampleRate;
        const auto crossfadeBlocks = (int) std::ceil (crossfadeSeconds * sampleRate / blockSize);
        std::vector<SwapFigures> results;

        // Swap 0 loads the first response into the empty processor and is not reported.
        for (int swap = 0; swap <= swaps; ++swap)
        {
            const auto variant = swap % 2;

            // Settle: the previous engine is freed on the loader thread. Then play for longer than
            // the response, as a user would before picking another: the convolution's whole
            // history is then live, as it is after minutes of playing (a shorter run would leave
            // most of it untouched, and clearing it cheap).
            std::this_thread::sleep_for (std::chrono::milliseconds (100));

            for (int done = 0; done < (int) ((irSeconds + 0.5) * sampleRate); done += blockSize)
                processNext();

            if (processor.loadImpulseResponse (files[variant].getFile()).failed())
            {
                std::cerr << "the processor refused " << files[variant].getFile().getFullPathName() << std::endl;
                return std::nullopt;
            }

            SwapFigures figures;
            auto remainingCrossfadeBlocks = -1;
            const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds (20);
            const ScopedRealtimePriority realtime;
            auto deadline = std::chrono::steady_clock::now();
            figures.realtime = realtime.engaged;

            while (remainingCrossfadeBlocks != 0)
            {
                if (std::chrono::steady_clock::now() > giveUpAt)
                {
                    std::cerr << "swap " << swap << ": the response of " << lengths[variant] << " samples never became active (the "
                              << "convolution holds " << processor.engine.convolution.getCurrentIRSize() << ")" << std::endl;
                    return std::nullopt;
                }

                const auto fraction = [&]
                {
                    const allocation_counter::ScopedCounting countingHeapCalls;
                    return processNext() / period;
                }();

                const auto installed = processor.engine.convolution.getCurrentIRSize() == lengths[variant];

                if (figures.blocks == 0)
                    figures.requestBlock = fraction;
                else if (remainingCrossfadeBlocks < 0 && ! installed)
                {
                    figures.waiting = std::max (figures.waiting, fraction);
                    ++figures.waitingBlocks;
                }
                else
                    figures.crossfade = std::max (figures.crossfade, fraction);

                if (installed)
                    remainingCrossfadeBlocks = (remainingCrossfadeBlocks < 0 ? crossfadeBlocks : remainingCrossfadeBlocks) - 1;

                figures.slowest = std::max (figures.slowest, fraction);
                figures.overPeriod += fraction > 1.0 ? 1 : 0;
                ++figures.blocks;

                // The next period starts on schedule; after an overrun the schedule restarts.
                deadline = std::max (deadline + std::chrono::duration_cast<std::chrono::steady_clock::duration> (std::chrono::duration<double> (period)),
                                     std::chrono::steady_clock::now());
                std::this_thread::sleep_until (deadline);
            }

            figures.heapCalls = allocation_counter::count.exchange (0);

            if (swap > 0)
                results.push_back (figures);
        }

        return results;
    }
}
