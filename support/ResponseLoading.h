#pragma once

#include "PluginProcessor.h"

#include <chrono>
#include <thread>

// Loading a response and waiting until it plays, for the tools, the tests, the benchmarks and the
// fuzz targets.
namespace response_loading
{
    /** Loads the file through the function the editor's button calls, then prepares the processor.
        Preparing JUCE's convolution runs its queued load and builds the engine before it returns,
        so the response plays in full from the next block, without a crossfade from the one before.
        A failure, with the reason, if the processor refused the file. Message thread, while no
        block runs. */
    inline juce::Result loadAndPrepare (ConvolutionReverbAudioProcessor& processor, const juce::File& file,
                                double sampleRate, int blockSize)
    {
        // The queued load builds an engine for the rate and block size the convolution was last
        // prepared with (JUCE's default of 44.1 kHz and 128 samples on a fresh one), and preparing
        // then builds it again for the new ones. Preparing first makes the first build one for the
        // right rate and size: no resampling, and partitions of the right length.
        processor.prepareToPlay (sampleRate, blockSize);

        const auto loaded = processor.loadImpulseResponse (file);

        if (loaded.wasOk())
            processor.prepareToPlay (sampleRate, blockSize);

        return loaded;
    }

    /** For a swap while audio runs: processes silent blocks, as a host's audio thread would, until
        the convolution has taken over the response just queued (a response whose length differs
        from the one active on entry) and its crossfade is over. False on a time-out. */
    inline bool waitUntilSwapped (ConvolutionReverbAudioProcessor& processor, int blockSize, int timeoutMs = 10000)
    {
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> silence (processor.getTotalNumOutputChannels(), blockSize);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
        const auto sizeBefore = processor.engine.convolution.getCurrentIRSize();
        const auto processSilence = [&]
        {
            silence.clear();
            processor.processBlock (silence, midi);
        };

        while (processor.engine.convolution.getCurrentIRSize() == sizeBefore)
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;

            processSilence();
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }

        // JUCE's crossfade to the new engine lasts 50 ms.
        const auto blocksForFade = (int) std::ceil (0.06 * processor.currentSampleRate / blockSize) + 1;

        for (int i = 0; i < blocksForFade; ++i)
            processSilence();

        return true;
    }
}
