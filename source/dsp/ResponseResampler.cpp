#include "ResponseResampler.h"

#include <soxr.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

namespace response_resampler
{
namespace
{
    /** Silence enough for the very-high-quality filter to ring out on either side of the response,
        in source frames. The filter rings for a few hundred frames of the lower rate; at least 1 ms
        is added, and at most 50 ms, which keeps the padding of large ratios small. */
    int edgeRoom (double fromRate, double toRate)
    {
        const auto lowerRateFrames = 512.0 * juce::jmax (1.0, fromRate / toRate);
        return (int) std::ceil (juce::jlimit (fromRate * 0.001, juce::jmax (1.0, fromRate * 0.05), lowerRateFrames));
    }

    /** Source frames handed to soxr between two questions to shouldStop: a few milliseconds of
        work at the largest ratio a response may need (768 kHz to 8 kHz, or back). */
    constexpr int framesPerChunk = 1 << 14;
}

Resampled resample (const juce::AudioBuffer<float>& response, double fromRate, double toRate,
                    const std::function<bool()>& shouldStop)
{
    if (juce::approximatelyEqual (fromRate, toRate) || fromRate <= 0.0 || toRate <= 0.0)
        return { response, {} };

    const auto numChannels = response.getNumChannels();
    const auto numFrames = response.getNumSamples();

    // Silence around the response lets the filter ring out on both sides instead of being cut at
    // the edges; the convolution's trim drops whatever stays below -80 dBFS.
    const auto room = edgeRoom (fromRate, toRate);
    const auto ratio = toRate / fromRate;
    const auto outputFrames = (size_t) std::ceil ((double) (numFrames + 2 * room) * ratio);
    // Only what soxr writes is used, so nothing needs clearing first.
    juce::AudioBuffer<float> resampled (numChannels, (int) outputFrames);

    const auto io = soxr_io_spec (SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    const auto quality = soxr_quality_spec (SOXR_VHQ, 0);

    // One thread: no OpenMP workers of libsoxr's left behind in the host's process.
    const auto runtime = soxr_runtime_spec (1);
    soxr_error_t error = nullptr;
    const std::unique_ptr<std::remove_pointer_t<soxr_t>, decltype (&soxr_delete)>
        resampler (soxr_create (fromRate, toRate, (unsigned) numChannels, &error, &io, &quality, &runtime), soxr_delete);

    if (error != nullptr || resampler == nullptr)
        return { {}, error != nullptr ? juce::String (error) : juce::String ("cannot be set up") };

    // soxr takes the channels split, as one array of pointers each way, and removes its own delay.
    size_t produced = 0;
    std::vector<const float*> input ((size_t) numChannels);
    std::vector<float*> output ((size_t) numChannels);

    struct Step { size_t used = 0, made = 0; };

    // Null input ends the stream; soxr then gives out what its filter still holds.
    const auto process = [&] (const float* const* source, size_t frames)
    {
        for (int ch = 0; ch < numChannels; ++ch)
            output[(size_t) ch] = resampled.getWritePointer (ch) + produced;

        Step step;
        error = soxr_process (resampler.get(), source, frames, &step.used, output.data(), outputFrames - produced, &step.made);
        produced += step.made;
        return step;
    };

    const auto stopRequested = [&shouldStop] { return shouldStop != nullptr && shouldStop(); };

    // The stream in chunks, each of about the same work whichever way the ratio goes: the silence
    // ahead, the response, the silence after. False when stopped or failed.
    const auto chunk = juce::jmax (64, (int) (framesPerChunk / juce::jmax (1.0, ratio)));
    const auto silence = std::vector<float> ((size_t) juce::jmin (room, chunk), 0.0f);

    const auto feed = [&] (int total, bool isResponse)
    {
        for (int done = 0; done < total;)
        {
            if (stopRequested())
                return false;

            for (int ch = 0; ch < numChannels; ++ch)
                input[(size_t) ch] = isResponse ? response.getReadPointer (ch, done) : silence.data();

            const auto frames = juce::jmin (isResponse ? chunk : (int) silence.size(), total - done);
            const auto step = process (input.data(), (size_t) frames);

            if (error != nullptr)
                return false;

            // It takes every frame while its output has room; once full, the rest would be lost
            // anyway.
            if (step.used == 0)
                break;

            done += (int) step.used;
        }

        return true;
    };

    const auto fed = feed (room, false) && feed (numFrames, true) && feed (room, false);

    while (fed && produced < outputFrames && ! stopRequested())
        if (process (nullptr, 0).made == 0 || error != nullptr)
            break;

    if (error != nullptr)
        return { {}, juce::String (error) };

    if (! fed || stopRequested())
        return { {}, {}, true };

    // The response starts where its first sample falls, less the ringing of the filter's main lobe
    // (two samples of the lower rate), which carries most of what precedes that sample's peak: the
    // edge keeps its level, and the sound moves by no more than those two samples. The ringing
    // further ahead is far quieter, yet above the trim's -80 dBFS, and would delay the response by
    // a millisecond or two. The end keeps all of it.
    // Moved to the front in place, and the buffer shortened without reallocating: no second copy
    // of what may be tens of megabytes.
    const auto lead = (int) std::ceil (2.0 * juce::jmax (1.0, ratio));
    const auto start = juce::jlimit (0, (int) produced, (int) std::floor (room * ratio) - lead);
    const auto length = (int) produced - start;

    for (int ch = 0; ch < numChannels; ++ch)
        std::memmove (resampled.getWritePointer (ch), resampled.getReadPointer (ch, start), sizeof (float) * (size_t) length);

    resampled.setSize (numChannels, juce::jmax (1, length), true, false, true);

    if (length == 0)
        resampled.clear();

    return { std::move (resampled), {} };
}
}
