#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <vector>

/** One second-order IIR filter per channel, all on one shared coefficient object, like a
    juce::dsp::ProcessorDuplicator of IIR filters, but recursing in double precision on float
    audio. In single precision the recursion of a 20 Hz high-pass, whose poles sit right next
    to z = 1, adds rounding noise about 70 dB below the signal at 48 kHz and under 50 dB below
    it at 192 kHz; in double it stays below the float output's own resolution. Each step is
    JUCE's IIR::Filter step (transposed direct form II) in the same order of operations. */
class FilterStage final
{
public:
    /** Keeps one filter per channel the ProcessSpec announces, every filter's memory cleared. Message thread. */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** Clears every filter's memory; the coefficients stay. */
    void reset() noexcept;

    /** Filters each channel of the block in place, channel k with the k-th filter. The block
        must not have more channels than the last preparation announced. Audio thread. */
    void process (const juce::dsp::ProcessContextReplacing<float>& context) noexcept;

    /** Filters each channel with `first`'s filter and then `second`'s in one pass, the signal
        staying in double precision between the two: the same as processing with each stage in
        turn, without rounding to float in between. Stereo pairs run side by side in one SIMD
        register. Audio thread. */
    static void processCascade (FilterStage& first, FilterStage& second,
                                const juce::dsp::ProcessContextReplacing<float>& context) noexcept;

    /** The coefficients every filter of the stage works with; all zero until designed. */
    juce::dsp::IIR::Coefficients<double>::Ptr state { new juce::dsp::IIR::Coefficients<double>() };

private:
    // Per channel, the two state variables of the transposed direct form II.
    std::vector<std::array<double, 2>> memory;
};
