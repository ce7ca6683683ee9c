#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <vector>

// What every benchmark process shares: the synthesised signals (identical in every process, so the
// candidates see the same buffers) and the timing loop.
namespace bench
{
    constexpr double sampleRate = 48000.0;
    constexpr int numChannels = 2;

    /** Stereo decaying noise reaching -60 dB at its end, slightly different per channel; other
        seeds give other noise, and `extraSamples` lengthens (or shortens) it. */
    inline juce::AudioBuffer<float> syntheticResponse (double seconds, unsigned seed = 20261213u, int extraSamples = 0)
    {
        const auto length = (int) std::lround (seconds * sampleRate) + extraSamples;
        juce::AudioBuffer<float> response (numChannels, length);
        std::mt19937 rng (seed);
        std::uniform_real_distribution<float> dist (-1.0f, 1.0f);

        for (int ch = 0; ch < numChannels; ++ch)
            for (int i = 0; i < length; ++i)
                response.setSample (ch, i, dist (rng) * std::pow (10.0f, -3.0f * (float) i / (float) length));

        return response;
    }

    /** One of two decaying-noise responses of (nearly) the same length: `variant` 1 has one sample
        less and other noise, so the convolution's reported length tells which one is active (and a
        10 s pair stays within the 10 s the plug-in reads of a response). The
        first and last samples stand above the loader's -80 dB trim threshold, so nothing is trimmed. */
    inline juce::AudioBuffer<float> swapResponse (double seconds, int variant)
    {
        auto response = syntheticResponse (seconds, 20261213u + (unsigned) variant, -variant);

        for (int ch = 0; ch < response.getNumChannels(); ++ch)
        {
            response.setSample (ch, 0, 0.5f);
            response.setSample (ch, response.getNumSamples() - 1, 1.0e-3f);
        }

        return response;
    }

    inline juce::AudioBuffer<float> inputNoise (double seconds)
    {
        const auto length = (int) std::lround (seconds * sampleRate);
        juce::AudioBuffer<float> input (numChannels, length);
        std::mt19937 rng (7u);
        std::uniform_real_distribution<float> dist (-0.5f, 0.5f);

        for (int ch = 0; ch < numChannels; ++ch)
            for (int i = 0; i < length; ++i)
                input.setSample (ch, i, dist (rng));

        return input;
    }

    struct Timing
    {
        double cpuSecondsPerAudioSecond = 0.0;
        double p999BlockFractionOfPeriod = 0.0; // 99.9th-percentile wall time of one block / block period
    };

    inline double threadCpuSeconds()
    {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
    }

    /** Feeds the input through `process` block by block (half a second untimed first) and times
        it in short stretches of about a quarter of a second: the CPU rate reported is that of the
        fastest stretch, the one least disturbed by whatever else the machine did, and the wall time
        of every block gives the 99.9th percentile. Denormals are flushed for every candidate, as
        hosts do on their audio threads. */
    inline Timing measure (const juce::AudioBuffer<float>& input, int blockSize,
                           const std::function<void (juce::AudioBuffer<float>&)>& process)
    {
        const juce::ScopedNoDenormals noDenormals;
        juce::AudioBuffer<float> block (numChannels, blockSize);
        const auto numBlocks = input.getNumSamples() / blockSize;
        const auto warmUpBlocks = (int) (0.5 * sampleRate / blockSize);
        const auto blocksPerStretch = std::max (1, (int) (0.25 * sampleRate / blockSize));

        const auto runBlock = [&] (int index)
        {
            for (int ch = 0; ch < numChannels; ++ch)
                block.copyFrom (ch, 0, input, ch, (index % numBlocks) * blockSize, blockSize);

            process (block);
        };

        for (int i = 0; i < warmUpBlocks; ++i)
            runBlock (i);

        std::vector<double> blockSeconds ((size_t) numBlocks);
        auto fastest = std::numeric_limits<double>::max();

        for (int first = 0; first < numBlocks; first += blocksPerStretch)
        {
            const auto last = std::min (numBlocks, first + blocksPerStretch);
            const auto cpuStart = threadCpuSeconds();

            for (int i = first; i < last; ++i)
            {
                const auto start = std::chrono::steady_clock::now();
                runBlock (i);
                blockSeconds[(size_t) i] = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
            }

            fastest = std::min (fastest, (threadCpuSeconds() - cpuStart) / ((last - first) * blockSize / sampleRate));
        }

        std::sort (blockSeconds.begin(), blockSeconds.end());
        const auto p999 = blockSeconds[std::min (blockSeconds.size() - 1, (size_t) std::ceil (0.999 * (double) blockSeconds.size()) - 1)];

        return { fastest, p999 / (blockSize / sampleRate) };
    }

    /** Feeds the input through `process` with valgrind's instruction counting switched on for the
        processing only (half a second of warm-up and everything before it stay uncounted). Outside
        valgrind it just processes. */
    inline void countInstructions (const juce::AudioBuffer<float>& input, int blockSize,
                                   const std::function<void (juce::AudioBuffer<float>&)>& process,
                                   const std::function<void()>& startCounting, const std::function<void()>& stopCounting)
    {
        const juce::ScopedNoDenormals noDenormals;
        juce::AudioBuffer<float> block (numChannels, blockSize);
        const auto numBlocks = input.getNumSamples() / blockSize;

        const auto runBlock = [&] (int index)
        {
            for (int ch = 0; ch < numChannels; ++ch)
                block.copyFrom (ch, 0, input, ch, (index % numBlocks) * blockSize, blockSize);

            process (block);
        };

        for (int i = 0; i < (int) (0.5 * sampleRate / blockSize); ++i)
            runBlock (i);

        startCounting();

        for (int i = 0; i < numBlocks; ++i)
            runBlock (i);

        stopCounting();
    }

    /** The line a measuring process prints for the driver. */
    inline juce::String describe (const Timing& timing)
    {
        return "cpu=" + juce::String (timing.cpuSecondsPerAudioSecond, 7) + " p999=" + juce::String (timing.p999BlockFractionOfPeriod, 5);
    }

    /** The arguments after `--measure CANDIDATE` in a measuring process. */
    struct MeasureArguments
    {
        double irSeconds = 0.0;
        int blockSize = 0;
        double audioSeconds = 0.0;

        static std::optional<MeasureArguments> parse (int argc, char** argv, int first)
        {
            if (argc != first + 3)
                return std::nullopt;

            MeasureArguments a { juce::String (argv[first]).getDoubleValue(),
                                 juce::String (argv[first + 1]).getIntValue(),
                                 juce::String (argv[first + 2]).getDoubleValue() };

            if (a.irSeconds <= 0.0 || a.blockSize <= 0 || a.audioSeconds <= 0.0)
                return std::nullopt;

            return a;
        }
    };
}
