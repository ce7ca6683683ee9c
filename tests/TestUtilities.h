/*
 * Shared helpers for the test binaries: test signals and their measures, a double-precision
 * reference filter, unique temporary paths, and ways to set, read and drive a processor.
 * Everything is inline or a template, so each test file includes it without a separate source. The
 * processor helpers address parameters by id through the AudioProcessorValueTreeState and take
 * plain values, not the 0..1 form.
 */
#pragma once

#include "AudioFileIO.h"
#include "MessageLoop.h"
#include "PluginProcessor.h"
#include "ResponseLoading.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <random>
#include <thread>

namespace testing_utils
{
    constexpr float floatTolerance = 1.0e-6f;

    using message_loop::pumpMessagesUntil;
    using message_loop::pumpMessages;

    //==============================================================================
    // Signals
    inline juce::AudioBuffer<float> whiteNoise (int numChannels, int numSamples, unsigned seed = 1, float amplitude = 0.5f)
    {
        // The generator is seeded once per call and shared across channels, so each channel
        // continues the same sequence; equal seeds give equal buffers with a given standard
        // library.
        std::mt19937 rng (seed);
        std::uniform_real_distribution<float> dist (-amplitude, amplitude);
        juce::AudioBuffer<float> b (numChannels, numSamples);

        for (int ch = 0; ch < numChannels; ++ch)
            for (int i = 0; i < numSamples; ++i)
                b.setSample (ch, i, dist (rng));

        return b;
    }

    inline juce::AudioBuffer<float> impulse (int numChannels, int numSamples, int position = 0, float amplitude = 1.0f)
    {
        juce::AudioBuffer<float> b (numChannels, numSamples);
        // Needed because AudioBuffer's constructor leaves the samples undefined. position must be
        // below numSamples.
        b.clear();

        for (int ch = 0; ch < numChannels; ++ch)
            b.setSample (ch, position, amplitude);

        return b;
    }

    inline juce::AudioBuffer<float> sine (int numChannels, int numSamples, double frequency, double sampleRate, float amplitude = 0.5f)
    {
        juce::AudioBuffer<float> b (numChannels, numSamples);

        for (int i = 0; i < numSamples; ++i)
        {
            // Sample 0 is always 0 and every channel gets the same value; for example, 1000 Hz at
            // 48000 Hz gives 48 samples per cycle.
            const auto v = amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / sampleRate);

            for (int ch = 0; ch < numChannels; ++ch)
                b.setSample (ch, i, v);
        }

        return b;
    }

    inline double rms (const float* data, int numSamples)
    {
        double sum = 0.0;

        for (int i = 0; i < numSamples; ++i)
            sum += (double) data[i] * data[i];

        // Sums in double and returns 0 for an empty range instead of dividing by zero.
        return numSamples > 0 ? std::sqrt (sum / numSamples) : 0.0;
    }

    inline bool allFinite (const juce::AudioBuffer<float>& b)
    {
        for (int ch = 0; ch < b.getNumChannels(); ++ch)
            for (int i = 0; i < b.getNumSamples(); ++i)
                if (! std::isfinite (b.getSample (ch, i)))
                    return false;

        return true;
    }

    //==============================================================================
    // Double-precision reference for the engine's filters: the bilinear-transform second-order
    // Butterworth designs, with a0 = 1 and y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2.
    struct Biquad { double b0, b1, b2, a1, a2; };

    inline Biquad butterworth (bool highPass, double f, double fs)
    {
        const auto sqrt2 = std::sqrt (2.0);
        // t is the prewarped tan(pi f / fs), so f must lie strictly between 0 and fs / 2.
        const auto t = std::tan (juce::MathConstants<double>::pi * f / fs);
        // The low-pass uses n = 1/t so both designs share c and a2. At f = fs/4, t = n = 1, c =
        // 1/(2 + sqrt2) ≈ 0.293 and a2 ≈ 0.172.
        const auto n = highPass ? t : 1.0 / t;
        const auto c = 1.0 / (1.0 + sqrt2 * n + n * n);

        if (highPass)
            return { c, -2.0 * c, c, 2.0 * c * (n * n - 1.0), c * (1.0 - sqrt2 * n + n * n) };

        return { c, 2.0 * c, c, 2.0 * c * (1.0 - n * n), c * (1.0 - sqrt2 * n + n * n) };
    }

    // Filters a copy starting from zero state and returns it; the feedback terms are subtracted,
    // matching the difference equation above.
    inline std::vector<double> filter (std::vector<double> x, const Biquad& d)
    {
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

        for (auto& v : x)
        {
            const auto y = d.b0 * v + d.b1 * x1 + d.b2 * x2 - d.a1 * y1 - d.a2 * y2;
            x2 = x1; x1 = v; y2 = y1; y1 = y;
            v = y;
        }

        return x;
    }

    /** A path in the temporary folder that no other test run uses. */
    inline juce::File uniqueTempFile (const juce::String& name)
    {
        // The high-resolution tick count makes the name differ between runs and calls. Nothing is
        // created on disk.
        return juce::File::getSpecialLocation (juce::File::tempDirectory)
                   .getChildFile ("quelmira-tests-" + juce::String (juce::Time::getHighResolutionTicks()) + "-" + name);
    }

    //==============================================================================
    // Processor helpers
    inline void setParameter (juce::AudioProcessorValueTreeState& apvts, const char* id, float value)
    {
        // The id must name an existing parameter, because the pointer is used without a check.
        auto* p = apvts.getParameter (id);
        // Converts the plain value to 0..1 first; setValueNotifyingHost then informs listeners as
        // a host edit would.
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }

    inline float parameterValue (juce::AudioProcessorValueTreeState& apvts, const char* id)
    {
        // Returns the plain value, the same units that setParameter takes.
        return apvts.getRawParameterValue (id)->load();
    }

    /** Streams a whole buffer through the processor in blocks of the given size (in place). */
    inline void processInBlocks (juce::AudioProcessor& processor, juce::AudioBuffer<float>& audio, int blockSize)
    {
        juce::MidiBuffer midi;

        for (int start = 0; start < audio.getNumSamples(); start += blockSize)
        {
            const auto n = std::min (blockSize, audio.getNumSamples() - start);
            // Aliases the buffer's own memory from start, so the processor works in place. The
            // last block is shorter: 1000 samples in blocks of 256 run as 256, 256, 256 and 232.
            juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), audio.getNumChannels(), start, n);
            processor.processBlock (block, midi);
        }
    }

    /** Runs a juce::dsp processor over a whole buffer, in place, in blocks of the given size. */
    template <typename DspProcessor>
    void processWith (DspProcessor& processor, juce::AudioBuffer<float>& audio, int blockSize)
    {
        juce::dsp::AudioBlock<float> block (audio);

        for (int start = 0; start < audio.getNumSamples(); start += blockSize)
        {
            // Same block split as processInBlocks, with each sub-block viewing the buffer
            // directly.
            auto sub = block.getSubBlock ((size_t) start, (size_t) std::min (blockSize, audio.getNumSamples() - start));
            processor.process (juce::dsp::ProcessContextReplacing<float> (sub));
        }
    }

    /** Sets a processor's main buses to mono or stereo. */
    inline void setChannels (juce::AudioProcessor& processor, int numChannels)
    {
        // Any count other than 1 gives stereo.
        const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        // A failed ASSERT returns only from this helper; the calling test keeps running.
        ASSERT_TRUE (processor.setBusesLayout (layout));
    }

    /** The first window on the desktop that is a ComponentType (a dialog, an editor a host
        embedded), or null. */
    template <typename ComponentType>
    ComponentType* findOnDesktop()
    {
        auto& desktop = juce::Desktop::getInstance();

        // Walks the desktop in its own order and returns the first component the dynamic_cast
        // accepts.
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* found = dynamic_cast<ComponentType*> (desktop.getComponent (i)))
                return found;

        return nullptr;
    }
}
