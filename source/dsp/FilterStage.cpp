#include "FilterStage.h"

namespace
{
    /** A second-order section's coefficients as JUCE's IIR::Filter reads them (divided by a0),
        and its step in the same order of operations: transposed direct form II. T is double, or a
        SIMD register of doubles running one channel per lane with the very same arithmetic. */
    template <typename T>
    struct Section
    {
        /** One output; the state (s1, s2) moves on by one sample. */
        T step (T x, T& s1, T& s2) const noexcept
        {
            const auto y = x * b0 + s1;
            s1 = x * b1 - y * a1 + s2;
            s2 = x * b2 - y * a2;
            return y;
        }

        T b0, b1, b2, a1, a2;
    };

    template <typename T>
    Section<T> sectionOf (const juce::dsp::IIR::Coefficients<double>& c) noexcept
    {
        jassert (c.coefficients.size() == 5);
        const auto k = [&c] (int i) { return T (c.coefficients.getUnchecked (i)); };
        return { k (0), k (1), k (2), k (3), k (4) };
    }

    /** JUCE's filters flush their state to zero below 1e-8 after each block, so silence stays
        cheap on processors without denormal flushing; these do the same. */
    void snapToZero (std::array<double, 2>& s) noexcept
    {
        juce::dsp::util::snapToZero (s[0]);
        juce::dsp::util::snapToZero (s[1]);
    }

    /** Replaces each sample by what `filter` makes of it in double precision, rounded to float. */
    template <typename Filter>
    void filterInPlace (float* samples, size_t numSamples, Filter&& filter) noexcept
    {
        for (size_t i = 0; i < numSamples; ++i)
            samples[i] = static_cast<float> (filter (static_cast<double> (samples[i])));
    }
}

void FilterStage::prepare (const juce::dsp::ProcessSpec& spec)
{
    memory.assign (spec.numChannels, {});
}

void FilterStage::reset() noexcept
{
    std::fill (memory.begin(), memory.end(), std::array<double, 2> {});
}

void FilterStage::process (const juce::dsp::ProcessContextReplacing<float>& context) noexcept
{
    const auto& block = context.getOutputBlock();
    jassert (block.getNumChannels() <= memory.size());

    const auto filter = sectionOf<double> (*state);
    const auto numChannels = juce::jmin (block.getNumChannels(), memory.size());

    for (size_t ch = 0; ch < numChannels; ++ch)
    {
        // Local copies of the state let the compiler keep it in registers across the loop.
        auto s1 = memory[ch][0], s2 = memory[ch][1];
        filterInPlace (block.getChannelPointer (ch), block.getNumSamples(), [&] (double x) { return filter.step (x, s1, s2); });
        memory[ch] = { s1, s2 };
        snapToZero (memory[ch]);
    }
}

void FilterStage::processCascade (FilterStage& first, FilterStage& second,
                                                           const juce::dsp::ProcessContextReplacing<float>& context) noexcept
{
    const auto& block = context.getOutputBlock();
    jassert (block.getNumChannels() <= juce::jmin (first.memory.size(), second.memory.size()));

    const auto numChannels = juce::jmin (block.getNumChannels(), first.memory.size(), second.memory.size());
    const auto numSamples = block.getNumSamples();
    size_t ch = 0;

   #if JUCE_USE_SIMD
    // Two channels at a time, side by side in one register: each sample of the pair costs the
    // instructions of one, and every lane computes exactly what the scalar loop below would.
    using Lanes = juce::dsp::SIMDRegister<double>;
    static_assert (Lanes::SIMDNumElements >= 2);

    struct LaneValues
    {
        alignas (sizeof (Lanes)) double values[Lanes::SIMDNumElements] {};
    };

    const auto pair = [] (double a, double b)
    {
        LaneValues lanes;
        lanes.values[0] = a;
        lanes.values[1] = b;
        return Lanes::fromRawArray (lanes.values);
    };

    const auto firstLanes = sectionOf<Lanes> (*first.state), secondLanes = sectionOf<Lanes> (*second.state);

    for (; ch + 1 < numChannels; ch += 2)
    {
        auto* left = block.getChannelPointer (ch);
        auto* right = block.getChannelPointer (ch + 1);
        auto& f0 = first.memory[ch];
        auto& f1 = first.memory[ch + 1];
        auto& g0 = second.memory[ch];
        auto& g1 = second.memory[ch + 1];
        auto firstS1 = pair (f0[0], f1[0]), firstS2 = pair (f0[1], f1[1]);
        auto secondS1 = pair (g0[0], g1[0]), secondS2 = pair (g0[1], g1[1]);
        LaneValues out;

        for (size_t i = 0; i < numSamples; ++i)
        {
            const auto x = pair (static_cast<double> (left[i]), static_cast<double> (right[i]));
            secondLanes.step (firstLanes.step (x, firstS1, firstS2), secondS1, secondS2).copyToRawArray (out.values);
            left[i] = static_cast<float> (out.values[0]);
            right[i] = static_cast<float> (out.values[1]);
        }

        LaneValues a, b, c, d;
        firstS1.copyToRawArray (a.values);
        firstS2.copyToRawArray (b.values);
        secondS1.copyToRawArray (c.values);
        secondS2.copyToRawArray (d.values);
        f0 = { a.values[0], b.values[0] };
        f1 = { a.values[1], b.values[1] };
        g0 = { c.values[0], d.values[0] };
        g1 = { c.values[1], d.values[1] };

        for (auto* s : { &f0, &f1, &g0, &g1 })
            snapToZero (*s);
    }
   #endif

    const auto firstFilter = sectionOf<double> (*first.state), secondFilter = sectionOf<double> (*second.state);

    for (; ch < numChannels; ++ch)
    {
        auto f1 = first.memory[ch][0], f2 = first.memory[ch][1];
        auto g1 = second.memory[ch][0], g2 = second.memory[ch][1];
        filterInPlace (block.getChannelPointer (ch), numSamples,
                       [&] (double x) { return secondFilter.step (firstFilter.step (x, f1, f2), g1, g2); });
        first.memory[ch] = { f1, f2 };
        second.memory[ch] = { g1, g2 };
        snapToZero (first.memory[ch]);
        snapToZero (second.memory[ch]);
    }
}
