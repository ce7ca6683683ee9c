// libFuzzer target: arbitrary bytes written as a .wav and as an .aif file and loaded as impulse
// responses through the processor's load function; blocks are processed until the convolution's
// loader has settled, and every output sample must be finite.

#include "ImpulseResponseGuard.h"
#include "KnownJuceFindings.h"
#include "PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <thread>

namespace
{
    struct Fixture
    {
        juce::ScopedJuceInitialiser_GUI juce;
        juce::TemporaryFile wav { ".wav" }, aif { ".aif" };
        juce::AudioFormatManager formats;

        Fixture() { formats.registerBasicFormats(); }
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
        processor.prepareToPlay (44100.0, 128);

        // The file exists, so the request must be taken unless its chunks claim more than it holds.
        if (! processor.loadImpulseResponse (file))
        {
            if (impulse_response_guard::isSafeForJuceReaders (file))
                __builtin_trap();

            return;
        }

        const auto placeholderSize = processor.engine.convolution.getCurrentIRSize();

        // The loader decodes on its own thread. A file JUCE can open gets up to half a second to be
        // swapped in; one it cannot open is dropped by the loader at once.
        const auto decodable = std::unique_ptr<juce::AudioFormatReader> (f.formats.createReaderFor (file)) != nullptr;
        const auto maxBlocks = decodable ? 250 : 10;

        for (int i = 0; i < maxBlocks; ++i)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int s = 0; s < 128; ++s)
                    f.block.setSample (ch, s, ((s + i) % 7 == 0) ? 0.5f : 0.0f);

            processor.processBlock (f.block, f.midi);

            for (int ch = 0; ch < 2; ++ch)
                for (int s = 0; s < 128; ++s)
                    if (! std::isfinite (f.block.getSample (ch, s)))
                        __builtin_trap();

            if (processor.engine.convolution.getCurrentIRSize() != placeholderSize && i > 20)
                break;

            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    }
}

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
