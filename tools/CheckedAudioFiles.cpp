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
    // JUCE's layout for mono and stereo: RIFF header, JUNK (52 bytes), "fmt " (16 bytes, format 3),
    // then "data": 84 bytes between the RIFF header and the audio, which the new chunks fill.
    constexpr int junkStart = 12, fmtStart = 72, dataStart = 96;
    juce::MemoryBlock header;

    {
        juce::FileInputStream in (file);

        if (! in.openedOk() || in.readIntoMemoryBlock (header, dataStart + 8) != dataStart + 8)
            return;
    }

    auto* bytes = static_cast<char*> (header.getData());
    const auto at = [bytes] (int offset, const char* id) { return std::memcmp (bytes + offset, id, 4) == 0; };
    const auto intAt = [bytes] (int offset) { return (int) juce::ByteOrder::littleEndianInt (bytes + offset); };
    const auto shortAt = [bytes] (int offset) { return (int) juce::ByteOrder::littleEndianShort (bytes + offset); };
    const auto channels = shortAt (fmtStart + 10);

    if (! (at (0, "RIFF") && at (8, "WAVE") && at (junkStart, "JUNK") && intAt (junkStart + 4) == 52
           && at (fmtStart, "fmt ") && intAt (fmtStart + 4) == 16 && shortAt (fmtStart + 8) == 3
           && (channels == 1 || channels == 2) && at (dataStart, "data")))
        return;

    // JUNK, then the extensible format with two bytes to spare (sox 14.4 reads one more extension
    // size field after the extensible part and warns when the chunk ends there), then the frame
    // count that every encoding but integer PCM is to carry in a "fact" chunk.
    juce::MemoryOutputStream patched;
    patched.write ("JUNK", 4);
    patched.writeInt (14);
    patched.writeRepeatedByte (0, 14);
    patched.write ("fmt ", 4);
    patched.writeInt (42);
    patched.writeShort ((short) (juce::uint16) 0xfffe);      // WAVE_FORMAT_EXTENSIBLE
    patched.write (bytes + fmtStart + 10, 14);                // channels, rate, bytes per second, block align, bits
    patched.writeShort (22);                                  // the extension's size
    patched.writeShort ((short) shortAt (fmtStart + 22));     // valid bits: all of them
    patched.writeInt (channels == 1 ? 0x4 : 0x3);             // front centre, or front left and right
    const unsigned char ieeeFloat[16] { 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };
    patched.write (ieeeFloat, sizeof (ieeeFloat));
    patched.writeShort (0);
    patched.write ("fact", 4);
    patched.writeInt (4);
    patched.writeInt (intAt (dataStart + 4) / juce::jmax (1, shortAt (fmtStart + 20)));
    jassert ((int) patched.getDataSize() == dataStart - junkStart);

    juce::FileOutputStream out (file);

    if (out.openedOk() && out.setPosition (junkStart))
        out.write (patched.getData(), patched.getDataSize());
}
}
