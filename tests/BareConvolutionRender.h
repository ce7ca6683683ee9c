#pragma once

#include "AudioFileIO.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_dsp/juce_dsp.h>

#include <optional>

// A bare juce::dsp::Convolution, loaded from a file with the plug-in's options, run over a buffer.
// Compiled into processes with either FFT backend, so their outputs can be compared.
namespace bare_convolution
{
    /** Loads the response (stereo, trimmed, normalised, full length), then convolves the input in
        blocks. Empty if the response did not load. */
    inline std::optional<juce::AudioBuffer<float>> convolve (const juce::File& response,
                                                             const juce::AudioBuffer<float>& input,
                                                             double sampleRate,
                                                             int blockSize)
    {
        // Queued before preparing: preparing runs the queued load and installs its engine before
        // it returns, so the response plays in full from the first block.
        juce::dsp::Convolution convolution;
        convolution.loadImpulseResponse (response,
                                         juce::dsp::Convolution::Stereo::yes,
                                         juce::dsp::Convolution::Trim::yes,
                                         0,
                                         juce::dsp::Convolution::Normalise::yes);
        convolution.prepare ({ sampleRate, (juce::uint32) blockSize, (juce::uint32) input.getNumChannels() });

        if (convolution.getCurrentIRSize() <= 1)
            return std::nullopt;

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
