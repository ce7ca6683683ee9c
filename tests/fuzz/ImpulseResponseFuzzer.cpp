// libFuzzer target: arbitrary bytes written as a .wav and as an .aif file and loaded as impulse
// responses through the processor's load function, then blocks processed with the response
// installed; every output sample must be finite.

#include "ImpulseResponseFile.h"
#include "KnownJuceFindings.h"
#include "ResponseLoading.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

namespace
{
    struct Fixture
    {
        juce::ScopedJuceInitialiser_GUI juce;
        juce::TemporaryFile wav { ".wav" }, aif { ".aif" };
        juce::AudioBuffer<float> block { 2, 128 };
        juce::MidiBuffer midi;
    };

    void loadAndPlay (Fixture& f, const juce::File& file)
    {
        ConvolutionReverbAudioProcessor processor;
        juce::AudioProcessor::BusesLayout stereo;
        stereo.inputBuses.add (juce::AudioChannelSet::stereo());
        stereo.outputBuses.add (juce::AudioChannelSet::stereo());
        processor.setBusesLayout (stereo);

        // Only a file the plug-in can decode may be taken (its samples may still be refused);
        // preparing then builds the convolution's engine before it returns.
        const auto accepted = response_loading::loadAndPrepare (processor, file, 44100.0, 128).wasOk();

        if (accepted && impulse_response_file::check (file) != impulse_response_file::Problem::none)
            __builtin_trap();

        if (! accepted)
            return;

        for (int i = 0; i < 20; ++i)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int s = 0; s < 128; ++s)
                    f.block.setSample (ch, s, ((s + i) % 7 == 0) ? 0.5f : 0.0f);

            processor.processBlock (f.block, f.midi);

            for (int ch = 0; ch < 2; ++ch)
                for (int s = 0; s < 128; ++s)
                    if (! std::isfinite (f.block.getSample (ch, s)))
                        __builtin_trap();
        }
    }
}

// libFuzzer's entry point, which it declares nowhere this code can include.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // Never destroyed: libFuzzer ends with exit(), and JUCE's shutdown must not run among the
    // static destructors, after the statics it relies on are gone.
    static auto& f = *new Fixture();

    if (known_juce_findings::hasExtensibleWavWithOver128Channels (data, size))
        return 0;

    for (const auto* file : { &f.wav.getFile(), &f.aif.getFile() })
    {
        // JUCE deletes the file when asked to replace it with no data; an empty file is a case too.
        const auto written = size > 0 ? file->replaceWithData (data, size)
                                      : file->deleteFile() && file->create().wasOk();

        if (! written)
            return 0;

        loadAndPlay (f, *file);
    }

    return 0;
}
