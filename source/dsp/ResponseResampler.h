#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>

/** Brings a response to the processing rate before the convolution gets it: JUCE's convolution
    would otherwise resample it with an interpolator whose images fold back into the audible band. */
namespace response_resampler
{
    struct Resampled
    {
        juce::AudioBuffer<float> audio;
        juce::String failure;       // libsoxr's reason, when it could not resample
        bool stopped = false;       // shouldStop said so before the end
    };

    /** The response at another rate, through libsoxr's very-high-quality filter, without its delay:
        a sound at the response's start stays at the start (it moves by two samples of the lower
        rate at most). Both ends keep the filter's ringing that carries their level, so an echo on
        either edge keeps it. A copy when the rates are equal. Works in chunks of a few
        milliseconds, asking shouldStop (if given) before each. Never the audio thread. */
    Resampled resample (const juce::AudioBuffer<float>& response, double fromRate, double toRate,
                        const std::function<bool()>& shouldStop = {});
}
