#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** The pre-delay in front of the convolution: a ring of half a second per channel, through which
    the wet path's copy of each block passes. */
namespace pre_delay
{
    /** The ring's length at a sample rate: half a second. Below 2 Hz that truncates to nothing, so
        the line keeps one sample, which gives every pre-delay setting a delay of zero. */
    int lineLength (double sampleRate) noexcept;

    /** A pre-delay in milliseconds as whole samples, within what a line of `lineLength` can delay. */
    int delayInSamples (double sampleRate, float milliseconds, int lineLength) noexcept;

    /** Delays the first `numSamples` samples of each of the first `numChannels` channels of
        `samples` by `delaySamples` through `line`, writing from `writePosition` on; returns the
        write position for the next block. Channels the line has none for stay undelayed. Audio
        thread. */
    int process (juce::AudioBuffer<float>& line, int writePosition, juce::AudioBuffer<float>& samples,
                 int numChannels, int numSamples, int delaySamples) noexcept;
}
