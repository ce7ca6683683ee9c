#pragma once

#include "BenchmarkCommon.h"

#include <juce_dsp/juce_dsp.h>

#include <optional>
#include <thread>

namespace bench
{
    /** A bare juce::dsp::Convolution, default-constructed and loaded with the plug-in's options;
        once its response is active and faded in, `use` gets the function that processes one block.
        False if the response never became active. */
    template <typename Use>
    bool withBareConvolution (const juce::AudioBuffer<float>& response, int blockSize, Use&& use)
    {
        juce::dsp::Convolution convolution;
        convolution.prepare ({ sampleRate, (juce::uint32) blockSize, (juce::uint32) numChannels });

        // A prepared convolution already holds a placeholder response; the loaded one differs in length.
        const auto placeholderSize = convolution.getCurrentIRSize();

        auto copy = response;
        convolution.loadImpulseResponse (std::move (copy), sampleRate,
                                         juce::dsp::Convolution::Stereo::yes,
                                         juce::dsp::Convolution::Trim::yes,
                                         juce::dsp::Convolution::Normalise::yes);

        const std::function<void (juce::AudioBuffer<float>&)> process = [&convolution] (juce::AudioBuffer<float>& block)
        {
            juce::dsp::AudioBlock<float> audioBlock (block);
            convolution.process (juce::dsp::ProcessContextReplacing<float> (audioBlock));
        };

        juce::AudioBuffer<float> silence (numChannels, blockSize);

        for (int attempt = 0; convolution.getCurrentIRSize() == placeholderSize; ++attempt)
        {
            if (attempt > 20000)
                return false;

            silence.clear();
            process (silence);
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }

        for (int done = 0; done < (int) (0.1 * sampleRate); done += blockSize)
        {
            silence.clear();
            process (silence);
        }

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
