#include "ResponseResampler.h"

#include <soxr.h>

#include <cmath>
#include <vector>

namespace response_resampler
{
namespace
{
    /** Silence enough for the very-high-quality filter to ring out on either side of the response,
        in source frames. The filter rings for a few hundred frames of the lower rate; at least 1 ms
        is added, and at most 50 ms, which keeps absurd ratios (a header claiming 1 Hz) small. */
    int edgeRoom (double fromRate, double toRate)
    {
        const auto lowerRateFrames = 512.0 * juce::jmax (1.0, fromRate / toRate);
        return (int) std::ceil (juce::jlimit (fromRate * 0.001, juce::jmax (1.0, fromRate * 0.05), lowerRateFrames));
    }
}

juce::AudioBuffer<float> resample (const juce::AudioBuffer<float>& response, double fromRate, double toRate)
{
    if (juce::approximatelyEqual (fromRate, toRate) || fromRate <= 0.0 || toRate <= 0.0)
        return response;

    const auto numChannels = response.getNumChannels();
    const auto numFrames = response.getNumSamples();

    // Silence around the response lets the filter ring out on both sides instead of being cut at
    // the edges; the convolution's trim drops whatever stays below -80 dBFS.
    const auto room = edgeRoom (fromRate, toRate);
    juce::AudioBuffer<float> padded (numChannels, numFrames + 2 * room);
    padded.clear();

    for (int ch = 0; ch < numChannels; ++ch)
        padded.copyFrom (ch, room, response, ch, 0, numFrames);

    const auto ratio = toRate / fromRate;
    const auto outputFrames = (size_t) std::ceil ((double) padded.getNumSamples() * ratio);
    juce::AudioBuffer<float> resampled (numChannels, (int) outputFrames);
    resampled.clear();

    const auto io = soxr_io_spec (SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    const auto quality = soxr_quality_spec (SOXR_VHQ, 0);

    // One thread: no OpenMP workers of libsoxr's left behind in the host's process.
    const auto runtime = soxr_runtime_spec (1);
    size_t produced = 0;

    // soxr takes the channels split, as one array of pointers each way, and removes its own delay.
    const auto error = soxr_oneshot (fromRate, toRate, (unsigned) numChannels,
                                     padded.getArrayOfReadPointers(), (size_t) padded.getNumSamples(), nullptr,
                                     const_cast<float**> (resampled.getArrayOfWritePointers()), outputFrames, &produced,
                                     &io, &quality, &runtime);

    if (error != nullptr)
        return response;

    // The response starts where its first sample falls, less the ringing of the filter's main lobe
    // (two samples of the lower rate), which carries most of what precedes that sample's peak: the
    // edge keeps its level, and the sound moves by no more than those two samples. The ringing
    // further ahead is far quieter, yet above the trim's -80 dBFS, and would delay the response by
    // a millisecond or two. The end keeps all of it.
    const auto lead = (int) std::ceil (2.0 * juce::jmax (1.0, ratio));
    const auto start = juce::jlimit (0, (int) produced, (int) std::floor (room * ratio) - lead);
    juce::AudioBuffer<float> result (numChannels, juce::jmax (1, (int) produced - start));
    result.clear();

    for (int ch = 0; ch < numChannels; ++ch)
        result.copyFrom (ch, 0, resampled, ch, start, juce::jmin (result.getNumSamples(), (int) produced - start));

    return result;
}
}
