#include "ConvolutionReverbEngine.h"

#include <algorithm>

namespace
{
    /** A single-precision design, exactly, for a stage that recurses in double precision. */
    std::array<double, 6> widened (const std::array<float, 6>& design) noexcept
    {
        std::array<double, 6> result {};
        std::copy (design.begin(), design.end(), result.begin());
        return result;
    }
}

void ConvolutionReverbEngine::prepare (const juce::dsp::ProcessSpec& spec)
{
    processSpec = spec;

    // The convolution resamples its response to the prepared rate and sizes its partitions from
    // the block size; neither survives a rate or a block size of zero.
    if (canProcess())
    {
        convolution.prepare (processSpec);

        // JUCE's convolution transforms partitions of twice its block (rounded up to a power of
        // two), or four times a block of 128 or less.
        const auto block = (size_t) juce::nextPowerOfTwo ((int) processSpec.maximumBlockSize);
        fftScratch.prepare (block > 128 ? 2 * block : 4 * block);
    }

    highPassFilter.prepare (processSpec);
    lowPassFilter.prepare (processSpec);
    updateFilters();
}

void ConvolutionReverbEngine::setFilterFrequencies (float highPassHz, float lowPassHz)
{
    highPassFrequency = highPassHz;
    lowPassFrequency = lowPassHz;
    updateFilters();
}

void ConvolutionReverbEngine::reset()
{
    convolution.reset();
    highPassFilter.reset();
    lowPassFilter.reset();
}

void ConvolutionReverbEngine::process (const juce::dsp::ProcessContextReplacing<float>& context)
{
    {
        const fftw_scratch::ScopedUse scratch (fftScratch);
        convolution.process (context);
    }

    FilterStage::processCascade (highPassFilter, lowPassFilter, context);
}

bool ConvolutionReverbEngine::canProcess() const noexcept
{
    return processSpec.sampleRate > 0.0 && processSpec.maximumBlockSize > 0;
}

float ConvolutionReverbEngine::maximumDesignFrequency (double sampleRate) noexcept
{
    return juce::jmin (20000.0f, static_cast<float> (sampleRate * 0.49));
}

void ConvolutionReverbEngine::updateFilters()
{
    const auto sampleRate = processSpec.sampleRate;

    if (sampleRate <= 0.0)
        return;

    const auto upper = maximumDesignFrequency (sampleRate);
    const auto lower = juce::jmin (20.0f, upper);

    // Assigning into the shared state keeps every per-channel filter on the same coefficients and
    // allocates nothing, so this is safe once per block on the audio thread.
    using Designs = juce::dsp::IIR::ArrayCoefficients<float>;
    *highPassFilter.state = widened (Designs::makeHighPass (sampleRate, juce::jlimit (lower, upper, highPassFrequency)));
    *lowPassFilter.state  = widened (Designs::makeLowPass  (sampleRate, juce::jlimit (lower, upper, lowPassFrequency)));
}
