#pragma once

#include "BenchmarkCommon.h"

#include <juce_dsp/juce_dsp.h>

#include <optional>

namespace bench
{
    /** A bare juce::dsp::Convolution, default-constructed and loaded with the plug-in's options;
        `use` gets the function that processes one block. The response is queued before the
        convolution is prepared: preparing runs the queued load and installs its engine before it
        returns, so the response plays in full from the first block. */
    template <typename Use>
    bool withBareConvolution (const juce::AudioBuffer<float>& response, int blockSize, Use&& use)
    {
        juce::dsp::Convolution convolution;
        auto copy = response;
        convolution.loadImpulseResponse (std::move (copy), sampleRate,
                                         juce::dsp::Convolution::Stereo::yes,
                                         juce::dsp::Convolution::Trim::yes,
                                         juce::dsp::Convolution::Normalise::yes);
        convolution.prepare ({ sampleRate, (juce::uint32) blockSize, (juce::uint32) numChannels });

        if (convolution.getCurrentIRSize() <= 1)
            return false;

        const std::function<void (juce::AudioBuffer<float>&)> process = [&convolution] (juce::AudioBuffer<float>& block)
        {
            juce::dsp::AudioBlock<float> audioBlock (block);
            convolution.process (juce::dsp::ProcessContextReplacing<float> (audioBlock));
        };

        use (process);
        return true;
    }

    /** The bare convolution timed. Empty if its response never became active. */
    inline std::optional<Timing> measureBareConvolution (const juce::AudioBuffer<float>& response,
                                                         const juce::AudioBuffer<float>& input,
                                                         int blockSize)
    {
        std::optional<Timing> timing;
        withBareConvolution (response, blockSize, [&] (const auto& process) { timing = measure (input, blockSize, process); });
        return timing;
    }
}
