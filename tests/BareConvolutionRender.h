#pragma once

#include "AudioFileIO.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_dsp/juce_dsp.h>

#include <chrono>
#include <optional>
#include <thread>

// A bare juce::dsp::Convolution, loaded from a file with the plug-in's options, run over a buffer.
// Compiled into processes with either FFT backend, so their outputs can be compared.
namespace bare_convolution
{
    /** Loads the response (stereo, trimmed, normalised, full length), waits until it is active and
        faded in, clears the history, then convolves the input in blocks. Empty on a time-out. */
    inline std::optional<juce::AudioBuffer<float>> convolve (const juce::File& response,
                                                             const juce::AudioBuffer<float>& input,
                                                             double sampleRate,
                                                             int blockSize)
    {
        juce::dsp::Convolution convolution;
        convolution.prepare ({ sampleRate, (juce::uint32) blockSize, (juce::uint32) input.getNumChannels() });

        // A prepared convolution already holds a placeholder response; the loaded one differs in length.
        const auto placeholderSize = convolution.getCurrentIRSize();
        convolution.loadImpulseResponse (response,
                                         juce::dsp::Convolution::Stereo::yes,
                                         juce::dsp::Convolution::Trim::yes,
                                         0,
                                         juce::dsp::Convolution::Normalise::yes);

        juce::AudioBuffer<float> block (input.getNumChannels(), blockSize);
        const auto processSilence = [&]
        {
            block.clear();
            juce::dsp::AudioBlock<float> audioBlock (block);
            convolution.process (juce::dsp::ProcessContextReplacing<float> (audioBlock));
        };

        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);

        while (convolution.getCurrentIRSize() == placeholderSize)
        {
            if (std::chrono::steady_clock::now() > deadline)
                return std::nullopt;

            processSilence();
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }

        // The new response fades in over 50 ms.
        for (int done = 0; done < (int) (0.1 * sampleRate); done += blockSize)
            processSilence();

        convolution.reset();

        auto output = input;

        for (int start = 0; start < output.getNumSamples(); start += blockSize)
        {
            const auto length = juce::jmin (blockSize, output.getNumSamples() - start);
            juce::dsp::AudioBlock<float> audioBlock (output);
            auto sub = audioBlock.getSubBlock ((size_t) start, (size_t) length);
            convolution.process (juce::dsp::ProcessContextReplacing<float> (sub));
        }

        return output;
    }
}
