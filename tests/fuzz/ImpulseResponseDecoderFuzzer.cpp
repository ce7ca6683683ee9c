// libFuzzer target: arbitrary bytes decoded the way the convolution's loader decodes an impulse-
// response file that the processor accepted (its chunk-size check first), synchronously, in this
// process: JUCE's basic formats (WAV, AIFF) read it from
// memory, with the loader's channel limit (one or two) and length limit (the declared length, capped
// by the processor at one frame per byte of the file), then the response is trimmed at -80 dB and
// normalised as the loader does for Trim::yes and Normalise::yes. No loader thread, no waiting, so
// this runs thousands of inputs a second where the end-to-end target runs a handful.

#include "KnownJuceFindings.h"
#include "ImpulseResponseGuard.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <limits>
#include <numeric>

namespace
{
    juce::AudioBuffer<float> trimmed (const juce::AudioBuffer<float>& buffer)
    {
        const auto threshold = juce::Decibels::decibelsToGain (-80.0f);
        const auto numSamples = buffer.getNumSamples();
        int first = numSamples, last = -1;

        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        {
            const auto* data = buffer.getReadPointer (ch);

            for (int i = 0; i < numSamples; ++i)
            {
                if (std::abs (data[i]) >= threshold)
                {
                    first = juce::jmin (first, i);
                    last = juce::jmax (last, i);
                }
            }
        }

        if (last < 0)
            return juce::AudioBuffer<float> (buffer.getNumChannels(), 1);

        juce::AudioBuffer<float> result (buffer.getNumChannels(), last - first + 1);

        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            result.copyFrom (ch, 0, buffer, ch, first, result.getNumSamples());

        return result;
    }

    void normalise (juce::AudioBuffer<float>& buffer)
    {
        float loudest = 0.0f;

        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        {
            const auto* data = buffer.getReadPointer (ch);
            loudest = juce::jmax (loudest, std::accumulate (data, data + buffer.getNumSamples(), 0.0f,
                                                            [] (float sum, float x) { return sum + x * x; }));
        }

        if (loudest >= 1.0e-8f)
            buffer.applyGain (0.125f / std::sqrt (loudest));
    }

    bool allFinite (const juce::AudioBuffer<float>& buffer)
    {
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                if (! std::isfinite (buffer.getSample (ch, i)))
                    return false;

        return true;
    }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // Never destroyed: libFuzzer ends with exit(), after the statics JUCE relies on are gone.
    static auto& formats = []() -> juce::AudioFormatManager&
    {
        auto* manager = new juce::AudioFormatManager();
        manager->registerBasicFormats();
        return *manager;
    }();

    if (known_juce_findings::hasExtensibleWavWithOver128Channels (data, size))
        return 0;

    // The processor's own check comes first, as it does before a load is queued.
    if (juce::MemoryInputStream header (data, size, false); ! impulse_response_guard::isSafeForJuceReaders (header))
        return 0;

    const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (std::make_unique<juce::MemoryInputStream> (data, size, false)));

    if (reader == nullptr)
        return 0;

    // The processor caps what the loader reads at one frame per byte of the file, so a header that
    // declares gigabytes cannot become a buffer of gigabytes.
    const auto maximumLength = (juce::int64) impulse_response_guard::maximumFrames ((juce::int64) size);
    const auto length = juce::jmin (maximumLength, juce::jmax ((juce::int64) 0, reader->lengthInSamples));

    if ((size_t) length > size)
        __builtin_trap(); // the cap must hold whatever the header says

    juce::AudioBuffer<float> buffer (juce::jlimit (1, 2, (int) reader->numChannels), (int) length);
    reader->read (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), 0, buffer.getNumSamples());

    // Integer samples always decode to finite values; only float files can carry NaN or infinity,
    // which the processor mutes at its output.
    if (! reader->usesFloatingPointData && ! allFinite (buffer))
        __builtin_trap();

    auto response = trimmed (buffer);
    normalise (response);

    if (! reader->usesFloatingPointData && ! allFinite (response))
        __builtin_trap();

    return 0;
}
