#pragma once

#include "FftwScratch.h"
#include "FilterStage.h"

#include <juce_dsp/juce_dsp.h>

/** The wet path: convolution, then a Butterworth high-pass, then a Butterworth low-pass. */
class ConvolutionReverbEngine final
{
public:
    /** The filters' type: double-precision biquads, one per channel (FilterStage.h). */
    using FilterStage = ::FilterStage;

    ConvolutionReverbEngine() = default;
    ~ConvolutionReverbEngine() = default;

    /** Stores the ProcessSpec, prepares the convolution and both filter stages, and redesigns the filters.
        Message thread, never while process() runs. A ProcessSpec without a positive sample rate and block
        size leaves the convolution as it was, and canProcess() then returns false. */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** Stores both cutoffs unchanged and redesigns the filters from them. Audio or message thread. */
    void setFilterFrequencies (float highPassHz, float lowPassHz);

    /** Clears the convolution's history and the filters' memory; responses and coefficients stay.
        Audio thread, or any thread while no block is processed. */
    void reset();

    /** Runs convolution, high-pass and low-pass in place. The block must have at most as many
        channels and samples as the last preparation announced. Audio thread. */
    void process (const juce::dsp::ProcessContextReplacing<float>& context);

    /** True when the last preparation gave the convolution a usable sample rate and block size. */
    bool canProcess() const noexcept;

    /** The highest frequency a filter is designed at for a given sample rate: 20 kHz, or just below
        Nyquist at rates under 40.8 kHz, where a 20 kHz design would be unstable. */
    static float maximumDesignFrequency (double sampleRate) noexcept;

    juce::dsp::Convolution convolution;
    FilterStage highPassFilter;
    FilterStage lowPassFilter;
    juce::dsp::ProcessSpec processSpec { 44100.0, 512, 2 };
    float highPassFrequency = 20.0f;
    float lowPassFrequency = 20000.0f;

private:
    void updateFilters();

    // What FFTW's transforms borrow while the convolution runs, so that processing allocates nothing.
    fftw_scratch::Arena fftScratch;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ConvolutionReverbEngine)
};
