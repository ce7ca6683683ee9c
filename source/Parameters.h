#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// The plug-in's six parameters, written down once: the processor's layout, the render tool's
// options and their help, and the manual page's check all come from this table.

namespace ParameterIDs
{
    constexpr auto wet      = "wet";
    constexpr auto dry      = "dry";
    constexpr auto predelay = "predelay";
    constexpr auto outgain  = "outgain";
    constexpr auto hpfreq   = "hpfreq";
    constexpr auto lpfreq   = "lpfreq";
}

namespace parameters
{
    struct Definition
    {
        const char* id;
        const char* name;     // as hosts show it, with its unit
        float start, end, interval, defaultValue;
        const char* unit;     // its LV2 unit (a name in the units vocabulary), or nullptr for a factor
    };

    inline constexpr Definition table[] {
        { ParameterIDs::wet,      "Wet",              0.0f,    1.0f,     0.0f, 0.5f,     nullptr },
        { ParameterIDs::dry,      "Dry",              0.0f,    1.0f,     0.0f, 0.5f,     nullptr },
        { ParameterIDs::predelay, "PreDelay (ms)",    0.0f,    200.0f,   0.0f, 0.0f,     "ms" },
        { ParameterIDs::outgain,  "Output Gain (dB)", -24.0f,  24.0f,    0.0f, 0.0f,     "db" },
        { ParameterIDs::hpfreq,   "HPF (Hz)",         20.0f,   2000.0f,  0.3f, 20.0f,    "hz" },
        { ParameterIDs::lpfreq,   "LPF (Hz)",         1000.0f, 20000.0f, 0.3f, 20000.0f, "hz" },
    };

    /** The table as JUCE parameters (version 1 IDs), in its order. */
    juce::AudioProcessorValueTreeState::ParameterLayout createLayout();
}
