#include "CheckedAudioFiles.h"

#include "ImpulseResponseFile.h"
#include "ImpulseResponseGuard.h"
#include "RenderError.h"

#include <cstring>

#include <sys/stat.h>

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
    using impulse_response_file::Problem;

    // An input may be empty (and so is its output); a response may not.
    auto opened = impulse_response_file::open (formats, file, role == AudioFileRole::input);

    if (opened.problem == Problem::none)
        return std::move (opened.reader);

    auto message = describe (role) + " " + file.getFullPathName() + ": " + impulse_response_file::describe (opened.problem);

    if (opened.problem == Problem::notDecodable)
        message << " (it reads 8- to 32-bit PCM and 32-bit float; convert with e.g. sox FILE -e floating-point -b 32 NEW.wav)";

    throw RenderError { message };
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
void completeFloatWavHeader (const juce::File& file)
{
    // JUCE's layout: RIFF header, JUNK (52 bytes), "fmt " (16 bytes, format 3), then "data".
    constexpr int junkStart = 12, fmtStart = 72, dataStart = 96;
    juce::MemoryBlock header;

    {
        juce::FileInputStream in (file);

        if (! in.openedOk() || in.readIntoMemoryBlock (header, dataStart + 4) != dataStart + 4)
            return;
    }

    auto* bytes = static_cast<char*> (header.getData());
    const auto at = [bytes] (int offset, const char* id) { return std::memcmp (bytes + offset, id, 4) == 0; };
    const auto intAt = [bytes] (int offset) { return (int) juce::ByteOrder::littleEndianInt (bytes + offset); };
    const auto shortAt = [bytes] (int offset) { return (int) juce::ByteOrder::littleEndianShort (bytes + offset); };

    if (! (at (0, "RIFF") && at (8, "WAVE") && at (junkStart, "JUNK") && intAt (junkStart + 4) == 52
           && at (fmtStart, "fmt ") && intAt (fmtStart + 4) == 16 && shortAt (fmtStart + 8) == 3 && at (dataStart, "data")))
        return;

    // JUNK shrinks by two bytes; "fmt " moves two bytes earlier and grows by the zero it needs.
    juce::MemoryOutputStream patched;
    patched.write ("JUNK", 4);
    patched.writeInt (50);
    patched.writeRepeatedByte (0, 50);
    patched.write ("fmt ", 4);
    patched.writeInt (18);
    patched.write (bytes + fmtStart + 8, 16);
    patched.writeShort (0);
    jassert ((int) patched.getDataSize() == dataStart - junkStart);

    juce::FileOutputStream out (file);

    if (out.openedOk() && out.setPosition (junkStart))
        out.write (patched.getData(), patched.getDataSize());
}
}
