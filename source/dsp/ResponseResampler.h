#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** Brings a response to the processing rate before the convolution gets it: JUCE's convolution
    would otherwise resample it with an interpolator whose images fold back into the audible band. */
namespace response_resampler
{
    /** The response at another rate, through libsoxr's very-high-quality filter, without its delay:
        a sound at the response's start stays at the start (it moves by two samples of the lower
        rate at most). Both ends keep the filter's ringing that carries their level, so an echo on
        either edge keeps it. A copy when the rates are equal. Never the audio thread. */
    juce::AudioBuffer<float> resample (const juce::AudioBuffer<float>& response, double fromRate, double toRate);
}
