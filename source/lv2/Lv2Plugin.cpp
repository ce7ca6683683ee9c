#include "Lv2Plugin.h"
#include "Lv2Features.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace
{
    // Blocks a host announces beyond this go through in pieces of this length, which bounds what
    // preparing allocates for a host that promises absurd blocks.
    constexpr int largestPreparedBlock = 16384;
    constexpr int blockLengthWhenNoneIsGiven = 4096;
}

//==============================================================================
Lv2PluginInstance::Lv2PluginInstance (double rate, int maxBlock)
    : sampleRate (rate),
      maxBlockLength (juce::jlimit (1, largestPreparedBlock, maxBlock > 0 ? maxBlock : blockLengthWhenNoneIsGiven))
{
    // The ports are fixed stereo ones.
    juce::AudioProcessor::BusesLayout stereo;
    stereo.inputBuses.add (juce::AudioChannelSet::stereo());
    stereo.outputBuses.add (juce::AudioChannelSet::stereo());
    processor.setBusesLayout (stereo);

    for (size_t i = 0; i < lv2_ports::numParameters; ++i)
    {
        const auto* id = parameters::table[i].id;
        parameters[i] = processor.apvts.getParameter (id);
        rawValues[i] = processor.apvts.getRawParameterValue (id);
        jassert (parameters[i] != nullptr && rawValues[i] != nullptr);
    }

    lastPortValues.fill (std::numeric_limits<float>::quiet_NaN());
}

Lv2PluginInstance::~Lv2PluginInstance() = default;

int Lv2PluginInstance::findMaxBlockLength (const LV2_Feature* const* features)
{
    const auto* map = static_cast<const LV2_URID_Map*> (lv2_features::find (features, LV2_URID__map));
    const auto* options = static_cast<const LV2_Options_Option*> (lv2_features::find (features, LV2_OPTIONS__options));

    if (map == nullptr || options == nullptr)
        return 0;

    const auto urid = [map] (const char* uri) { return map->map (map->handle, uri); };
    const auto maxKey = urid (LV2_BUF_SIZE__maxBlockLength);
    const auto nominalKey = urid (LV2_BUF_SIZE__nominalBlockLength);
    const auto atomInt = urid (LV2_ATOM__Int);
    const auto atomLong = urid (LV2_ATOM__Long);

    // Hosts write an atom:Int as 4 bytes, or (some) as 8; an atom:Long is 8.
    const auto valueOf = [&] (const LV2_Options_Option& o) -> juce::int64
    {
        if (o.value == nullptr)
            return 0;

        if (o.type == atomInt && o.size == sizeof (int32_t))
        {
            int32_t v;
            std::memcpy (&v, o.value, sizeof (v));
            return v;
        }

        if ((o.type == atomInt || o.type == atomLong) && o.size == sizeof (int64_t))
        {
            int64_t v;
            std::memcpy (&v, o.value, sizeof (v));
            return v;
        }

        return 0;
    };

    juce::int64 maximum = 0, nominal = 0;

    for (auto* o = options; o->key != 0; ++o)
    {
        if (o->key == maxKey)
            maximum = valueOf (*o);
        else if (o->key == nominalKey)
            nominal = valueOf (*o);
    }

    const auto chosen = maximum > 0 ? maximum : nominal;
    return chosen > 0 ? (int) juce::jmin (chosen, (juce::int64) std::numeric_limits<int>::max()) : 0;
}

//==============================================================================
void Lv2PluginInstance::connectPort (uint32_t port, void* data) noexcept
{
    using namespace lv2_ports;

    if (port >= firstAudioInput && port < firstAudioInput + numAudioChannels)
        inputs[port - firstAudioInput] = static_cast<const float*> (data);
    else if (port >= firstAudioOutput && port < firstAudioOutput + numAudioChannels)
        outputs[port - firstAudioOutput] = static_cast<float*> (data);
    else if (isParameter (port))
        controls[parameterIndex (port)] = static_cast<const float*> (data);
    else if (port == enabled)
        enabledPort = static_cast<const float*> (data);
}

void Lv2PluginInstance::activate()
{
    processor.setRateAndBufferSizeDetails (sampleRate, maxBlockLength);
    processor.prepareToPlay (sampleRate, maxBlockLength);
    scratch.setSize ((int) lv2_ports::numAudioChannels, maxBlockLength);
    dryCopy.setSize ((int) lv2_ports::numAudioChannels, maxBlockLength);
    wasEnabled = enabledPort == nullptr || *enabledPort > 0.5f;
    active = true;
}

void Lv2PluginInstance::deactivate()
{
    active = false;
    processor.releaseResources();
}

//==============================================================================
void Lv2PluginInstance::readControls() noexcept
{
    for (size_t i = 0; i < lv2_ports::numParameters; ++i)
    {
        if (controls[i] == nullptr)
            continue;

        const auto value = *controls[i];

        // Only changes are applied, so a value the window has just set is not overwritten by the
        // port's older one before the host's copy of the change arrives.
        if (! std::isfinite (value) || juce::exactlyEqual (value, lastPortValues[i]))
            continue;

        lastPortValues[i] = value;

        // As a VST3 host's value reaches it: normalised, then snapped to the parameter's steps. The
        // parameter's own value is set without notifying (that would reach the message thread).
        auto* parameter = parameters[i];
        const auto normalised = parameter->convertTo0to1 (parameter->getNormalisableRange().getRange().clipValue (value));
        static_cast<juce::AudioProcessorParameter*> (parameter)->setValue (normalised);
        rawValues[i]->store (parameter->convertFrom0to1 (normalised), std::memory_order_relaxed);
    }
}

void Lv2PluginInstance::run (uint32_t numSamples) noexcept
{
    if (numSamples == 0)
        return;

    if (! active)
    {
        for (auto* out : outputs)
            if (out != nullptr)
                std::fill (out, out + numSamples, 0.0f);

        return;
    }

    readControls();
    const auto enabledNow = enabledPort == nullptr || *enabledPort > 0.5f;

    // While disabled the processor hears nothing, so what it held would come back on enabling.
    if (enabledNow && ! wasEnabled)
        processor.clearHistory();

    // A block longer than promised (a host's fault) goes through in prepared-size pieces.
    for (uint32_t offset = 0; offset < numSamples; offset += (uint32_t) maxBlockLength)
        processChunk (offset, juce::jmin ((uint32_t) maxBlockLength, numSamples - offset), enabledNow);

    wasEnabled = enabledNow;
}

void Lv2PluginInstance::processChunk (uint32_t offset, uint32_t numSamples, bool enabledNow) noexcept
{
    const auto n = (int) numSamples;
    constexpr auto numChannels = (int) lv2_ports::numAudioChannels;

    // Copied in first: hosts may hand the same buffer as input and output.
    for (int ch = 0; ch < numChannels; ++ch)
    {
        if (const auto* in = inputs[(size_t) ch]; in != nullptr)
            scratch.copyFrom (ch, 0, in + offset, n);
        else
            scratch.clear (ch, 0, n);
    }

    const auto fading = enabledNow != wasEnabled && offset == 0;

    if (fading)
        for (int ch = 0; ch < numChannels; ++ch)
            dryCopy.copyFrom (ch, 0, scratch, ch, 0, n);

    if (enabledNow || fading)
    {
        juce::AudioBuffer<float> block (scratch.getArrayOfWritePointers(), numChannels, n);
        processor.processBlock (block, noMidi);
    }

    // Bypass passes the input through; a change of state crossfades over the block.
    if (fading)
    {
        const auto from = enabledNow ? 0.0f : 1.0f;
        const auto to = 1.0f - from;

        for (int ch = 0; ch < numChannels; ++ch)
        {
            auto* processed = scratch.getWritePointer (ch);
            const auto* dry = dryCopy.getReadPointer (ch);

            for (int i = 0; i < n; ++i)
            {
                const auto share = from + (to - from) * (float) (i + 1) / (float) n;
                processed[i] = share * processed[i] + (1.0f - share) * dry[i];
            }
        }
    }

    for (int ch = 0; ch < numChannels; ++ch)
        if (auto* out = outputs[(size_t) ch]; out != nullptr)
            std::memcpy (out + offset, scratch.getReadPointer (ch), sizeof (float) * numSamples);
}

//==============================================================================
LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    static const LV2_Descriptor descriptor {
        lv2_ports::pluginUri,
        [] (const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features) -> LV2_Handle
        {
            // Every feature is optional: without the host's block length the fallback is used,
            // and longer runs go through in pieces of it.
            if (! (rate > 0.0 && std::isfinite (rate)))
                return nullptr;

            return new Lv2PluginInstance (rate, Lv2PluginInstance::findMaxBlockLength (features));
        },
        [] (LV2_Handle h, uint32_t port, void* data) { static_cast<Lv2PluginInstance*> (h)->connectPort (port, data); },
        [] (LV2_Handle h) { static_cast<Lv2PluginInstance*> (h)->activate(); },
        [] (LV2_Handle h, uint32_t numSamples) { static_cast<Lv2PluginInstance*> (h)->run (numSamples); },
        [] (LV2_Handle h) { static_cast<Lv2PluginInstance*> (h)->deactivate(); },
        [] (LV2_Handle h) { delete static_cast<Lv2PluginInstance*> (h); },
        [] (const char*) -> const void* { return nullptr; }
    };

    return index == 0 ? &descriptor : nullptr;
}
