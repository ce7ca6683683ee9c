#include "CheckedAudioFiles.h"

#include "ImpulseResponseFile.h"
#include "ImpulseResponseGuard.h"
#include "RenderError.h"

#include <sys/stat.h>

namespace render_tool
{
namespace
{
    juce::String describe (AudioFileRole role)
    {
        return role == AudioFileRole::input ? "input" : "impulse response";
    }

    /** What the path names when it is neither a regular file nor a folder (through links), else
        empty. Reading a FIFO would wait for a writer, and a device is no audio file. */
    juce::String specialFileKind (const juce::File& file)
    {
        struct stat status {};

        if (stat (file.getFullPathName().toRawUTF8(), &status) != 0 || S_ISREG (status.st_mode) || S_ISDIR (status.st_mode))
            return {};

        if (S_ISFIFO (status.st_mode))  return "a FIFO (named pipe)";
        if (S_ISSOCK (status.st_mode))  return "a socket";
        if (S_ISCHR (status.st_mode))   return "a character device";
        if (S_ISBLK (status.st_mode))   return "a block device";
        return "a special file";
    }
}

std::unique_ptr<juce::AudioFormatReader> openAudioFile (juce::AudioFormatManager& formats, const juce::File& file, AudioFileRole role)
{
    using impulse_response_file::Problem;

    const auto prefix = describe (role) + " " + file.getFullPathName() + ": ";

    if (const auto kind = specialFileKind (file); kind.isNotEmpty())
        throw RenderError { prefix + "is " + kind + ", not a regular file" };

    // A header without a single frame is refused for inputs too: its render would be an empty file.
    auto opened = impulse_response_file::open (formats, file);

    if (opened.problem == Problem::none)
        return std::move (opened.reader);

    auto message = prefix + impulse_response_file::describe (opened.problem);

    if (opened.problem == Problem::noSamples)
        message << " (not a single audio frame)";

    if (opened.problem == Problem::notDecodable)
        message << " (it reads 8- to 32-bit PCM and 32-bit float; convert with e.g. sox FILE -e floating-point -b 32 NEW.wav)";

    throw RenderError { message };
}

juce::int64 lengthOfAudioFile (const juce::File& file)
{
    // The render reports what is wrong with the file; a file the guard refuses must not reach
    // JUCE's readers here either, and a FIFO must not be opened.
    if (specialFileKind (file).isNotEmpty() || ! impulse_response_guard::isSafeForJuceReaders (file))
        return 0;

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    return reader != nullptr ? reader->lengthInSamples : 0;
}

bool isSameFile (const juce::File& a, const juce::File& b)
{
    struct stat first {}, second {};

    return stat (a.getFullPathName().toRawUTF8(), &first) == 0
        && stat (b.getFullPathName().toRawUTF8(), &second) == 0
        && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

juce::String overwritesAFileItReads (const juce::File& output, const RenderOptions& options)
{
    const auto refusal = "output " + output.getFullPathName() + ": ";

    for (const auto& input : options.inputs)
        if (input == output || isSameFile (input, output))
            return refusal + "is an input; not overwritten";

    if (options.impulseResponse == output || isSameFile (options.impulseResponse, output))
        return refusal + "is the impulse response; not overwritten";

    return {};
}

juce::String replacesAnExistingFile (const juce::File& output, const RenderOptions& options)
{
    // A dangling link counts too: the rename would replace it.
    if (options.overwrite || ! (output.existsAsFile() || output.isSymbolicLink()))
        return {};

    return "output " + output.getFullPathName() + ": exists; not replaced (--overwrite replaces it)";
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
