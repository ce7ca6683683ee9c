#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

/** NaN and infinite samples met in audio read block by block: how many, and the frame of the first.
    A damaged float file can hold them, and the convolution would spread them into everything after. */
struct NonFiniteSamples
{
    juce::int64 count = 0, firstFrame = -1;

    /** Counts those among numSamples frames of every channel from startSample on, the first of
        them being frame `position` of the whole. */
    void countIn (const juce::AudioBuffer<float>& audio, int numSamples, juce::int64 position, int startSample = 0)
    {
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        {
            const auto* data = audio.getReadPointer (ch, startSample);

            for (int i = 0; i < numSamples; ++i)
            {
                if (! std::isfinite (data[i]))
                {
                    ++count;
                    firstFrame = firstFrame < 0 ? position + i : juce::jmin (firstFrame, position + i);
                }
            }
        }
    }
};
