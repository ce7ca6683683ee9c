#pragma once

#include "Lv2Ports.h"
#include "PluginProcessor.h"

#include <lv2/core/lv2.h>

#include <array>
#include <atomic>

//==============================================================================
/** One LV2 instance: the shared processor behind the plug-in's ports. The host owns the parameters:
    each run reads the control ports into them, so automation lands block by block. The window
    reaches this object through instance access. */
class Lv2PluginInstance final
{
public:
    /** Host's thread for instantiation; maxBlockLength is what the host's options promise. */
    Lv2PluginInstance (double sampleRate, int maxBlockLength);
    ~Lv2PluginInstance();

    /** Audio thread or not: LV2 lets hosts connect ports at any time outside run. */
    void connectPort (uint32_t port, void* data) noexcept;

    /** Prepares the processor, at activation; never while run can be called. */
    void activate();
    void deactivate();

    /** Audio thread: no lock, no heap call, no log. */
    void run (uint32_t numSamples) noexcept;

    ConvolutionReverbAudioProcessor& getProcessor() noexcept { return processor; }

    /** Reads the block-length options a host passes at instantiation: an atom:Int of 4 or 8 bytes,
        or an atom:Long, as hosts differ. Zero if none is given. */
    static int findMaxBlockLength (const LV2_Feature* const* features);

private:
    void readControls() noexcept;
    void processChunk (uint32_t offset, uint32_t numSamples, bool enabledNow) noexcept;

    // The JUCE runtime (its message manager) lives as long as any instance or window does.
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    ConvolutionReverbAudioProcessor processor;
    const double sampleRate;
    const int maxBlockLength;

    std::array<const float*, lv2_ports::numAudioChannels> inputs {};
    std::array<float*, lv2_ports::numAudioChannels> outputs {};
    std::array<const float*, lv2_ports::numParameters> controls {};
    const float* enabledPort = nullptr;

    std::array<juce::RangedAudioParameter*, lv2_ports::numParameters> parameters {};
    std::array<std::atomic<float>*, lv2_ports::numParameters> rawValues {};
    std::array<float, lv2_ports::numParameters> lastPortValues {};

    juce::AudioBuffer<float> scratch, dryCopy;
    juce::MidiBuffer noMidi;
    bool active = false;
    bool wasEnabled = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Lv2PluginInstance)
};
