#pragma once

#include "Parameters.h"

#include <cstdint>
#include <iterator>

// The LV2 plug-in's ports, as its description declares them and its code connects them. Hosts save
// sessions by port symbol, so a symbol never changes once released; new ports go at the end.
namespace lv2_ports
{
    constexpr auto pluginUri = "https://velkorquelmira.example/plugins/QuelmiraConvolutionReverb";
    constexpr auto uiUri     = "https://velkorquelmira.example/plugins/QuelmiraConvolutionReverb#ui";
    constexpr auto binary    = "QuelmiraConvolutionReverb.so";

    constexpr uint32_t numAudioChannels = 2;
    constexpr uint32_t numParameters = (uint32_t) std::size (parameters::table);

    constexpr uint32_t firstAudioInput  = 0;
    constexpr uint32_t firstAudioOutput = firstAudioInput + numAudioChannels;
    constexpr uint32_t firstParameter   = firstAudioOutput + numAudioChannels;  // in the table's order
    constexpr uint32_t enabled          = firstParameter + numParameters;       // lv2:enabled, the host's bypass
    constexpr uint32_t numPorts         = enabled + 1;

    inline constexpr const char* audioInputSymbols[]  { "audio_in_1", "audio_in_2" };
    inline constexpr const char* audioOutputSymbols[] { "audio_out_1", "audio_out_2" };

    constexpr bool isParameter (uint32_t port) noexcept { return port >= firstParameter && port < enabled; }
    constexpr uint32_t parameterIndex (uint32_t port) noexcept { return port - firstParameter; }
    constexpr uint32_t parameterPort (uint32_t index) noexcept { return firstParameter + index; }
}
