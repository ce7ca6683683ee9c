// libFuzzer target: arbitrary bytes loaded as an impulse response the way the processor's loader
// loads a picked file, synchronously, in this process: one stream through the header check and
// JUCE's basic formats (WAV, AIFF), the frames the bytes hold cut at the tail length, the refusals,
// then the resampling to a session's rate. No processor and no convolution, so this runs thousands
// of inputs a second where the end-to-end target runs a handful.

#include "ImpulseResponseFile.h"
#include "KnownJuceFindings.h"
#include "PluginProcessor.h"
#include "dsp/ResponseResampler.h"

// libFuzzer's entry point, which it declares nowhere this code can include.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (known_juce_findings::hasExtensibleWavWithOver128Channels (data, size))
        return 0;

    const auto decoded = impulse_response_file::decode (std::make_unique<juce::MemoryInputStream> (data, size, false),
                                                        ConvolutionReverbAudioProcessor::tailLengthSeconds);

    if (decoded.refusal.isNotEmpty())
        return 0;

    const auto& audio = decoded.audio;

    // What is accepted is one or two channels of finite samples, no more frames than the bytes
    // could hold, and not silent.
    if (audio.getNumChannels() < 1 || audio.getNumChannels() > 2 || (size_t) audio.getNumSamples() > size
        || impulse_response_file::refusalOf (audio).isNotEmpty())
        __builtin_trap();

    // Rates no recorder uses (a header may claim a gigahertz) only take long to resample.
    if (decoded.sampleRate < 8000.0 || decoded.sampleRate > 768000.0)
        return 0;

    const auto resampled = response_resampler::resample (audio, decoded.sampleRate, 48000.0).audio;

    // The same stretch of time at the session's rate (the filter's ringing on both sides aside).
    const auto seconds = audio.getNumSamples() / decoded.sampleRate;

    if (resampled.getNumChannels() != audio.getNumChannels() || resampled.getNumSamples() > (seconds + 0.2) * 48000.0 + 2)
        __builtin_trap();

    for (int ch = 0; ch < resampled.getNumChannels(); ++ch)
        for (int i = 0; i < resampled.getNumSamples(); ++i)
            if (! std::isfinite (resampled.getSample (ch, i)))
                __builtin_trap();

    return 0;
}
