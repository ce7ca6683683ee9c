// libFuzzer target: arbitrary bytes as a host's saved state. The processor restores it, saves
// again, restores what it saved (which must give the same state back) and processes a block.

#include "PluginProcessor.h"

#include <juce_events/juce_events.h>

namespace
{
    struct Fixture
    {
        juce::ScopedJuceInitialiser_GUI juce;
        ConvolutionReverbAudioProcessor processor;
        juce::AudioBuffer<float> block { 2, 64 };
        juce::MidiBuffer midi;

        Fixture()
        {
            juce::AudioProcessor::BusesLayout stereo;
            stereo.inputBuses.add (juce::AudioChannelSet::stereo());
            stereo.outputBuses.add (juce::AudioChannelSet::stereo());
            processor.setBusesLayout (stereo);
            processor.prepareToPlay (48000.0, 64);
        }
    };
}

// libFuzzer's entry point, which it declares nowhere this code can include.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // Never destroyed: libFuzzer ends with exit(), and JUCE's shutdown must not run among the
    // static destructors, after the statics it relies on are gone.
    static auto& f = *new Fixture();

    f.processor.setStateInformation (data, (int) size);

    juce::MemoryBlock saved;
    f.processor.getStateInformation (saved);
    f.processor.setStateInformation (saved.getData(), (int) saved.getSize());

    juce::MemoryBlock savedAgain;
    f.processor.getStateInformation (savedAgain);

    if (saved != savedAgain)
        __builtin_trap(); // a saved state must restore to itself

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 64; ++i)
            f.block.setSample (ch, i, (float) ((i * 37 + ch * 11) % 64) / 64.0f - 0.5f);

    f.processor.processBlock (f.block, f.midi);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 64; ++i)
            if (! std::isfinite (f.block.getSample (ch, i)))
                __builtin_trap();

    return 0;
}
