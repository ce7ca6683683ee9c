#include "CheckedAudioFiles.h"

#include "ImpulseResponseGuard.h"
#include "RenderError.h"

namespace render_tool
{
namespace
{
    juce::String describe (AudioFileRole role)
    {
        return role == AudioFileRole::input ? "input" : "impulse response";
    }
}

std::unique_ptr<juce::AudioFormatReader> openAudioFile (juce::AudioFormatManager& formats, const juce::File& file, AudioFileRole role)
{
    const auto named = describe (role) + " " + file.getFullPathName();

    if (file.isDirectory())
        throw RenderError { named + ": is a directory" };

    if (! file.existsAsFile())
        throw RenderError { named + ": no such file" };

    if (! file.hasReadAccess() || file.createInputStream() == nullptr)
        throw RenderError { named + ": cannot be read" };

    // JUCE's readers crash, hang or allocate gigabytes on some damaged headers.
    if (! impulse_response_guard::isSafeForJuceReaders (file))
        throw RenderError { named + ": damaged header (chunk sizes or frame size impossible)" };

    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr)
        throw RenderError { named + ": not a WAV or AIFF file this tool can decode" };

    if (reader->sampleRate <= 0.0 || reader->numChannels == 0)
        throw RenderError { named + ": header has no sample rate or no channels" };

    // An input may be empty (and so is its output); a response may not.
    if (reader->lengthInSamples <= 0 && role == AudioFileRole::impulseResponse)
        throw RenderError { named + ": has no samples" };

    return reader;
}

juce::int64 lengthOfAudioFile (const juce::File& file)
{
    // The render reports what is wrong with the file; a file the guard refuses must not reach
    // JUCE's readers here either.
    if (! impulse_response_guard::isSafeForJuceReaders (file))
        return 0;

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    return reader != nullptr ? reader->lengthInSamples : 0;
}

std::unique_ptr<juce::AudioFormat> checkOutputFile (const juce::File& output)
{
    const auto path = output.getFullPathName();

    if (output.isDirectory())
        throw RenderError { "output " + path + ": is a directory" };

    if (! output.getParentDirectory().isDirectory())
        throw RenderError { "output " + path + ": folder does not exist" };

    if (output.hasFileExtension ("wav"))
        return std::make_unique<juce::WavAudioFormat>();

    if (output.hasFileExtension ("aif;aiff"))
        return std::make_unique<juce::AiffAudioFormat>();

    throw RenderError { "output " + path + ": unsupported extension '" + output.getFileExtension() + "' (use .wav, .aif or .aiff)", 2 };
}

std::unique_ptr<juce::AudioFormatWriter> createOutputWriter (juce::AudioFormat& format, const juce::File& file, const juce::File& output,
                                                             double sampleRate, int numChannels)
{
    auto stream = file.createOutputStream();

    if (stream == nullptr)
        throw RenderError { "output " + output.getFullPathName() + ": cannot be written" };

    // Float in WAV; JUCE writes AIFF as integers of at most 24 bits.
    const auto bitsPerSample = output.hasFileExtension ("wav") ? 32 : 24;
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), sampleRate, (unsigned int) numChannels,
                                                                             bitsPerSample, {}, 0));
    if (writer == nullptr)
        throw RenderError { "output " + output.getFullPathName() + ": the format cannot hold "
                            + juce::String (numChannels) + " channel(s) at " + juce::String (sampleRate) + " Hz" };

    stream.release(); // the writer owns it now
    return writer;
}
}
