/*
 * Opens and checks the files a render reads and writes, and turns each problem into a RenderError
 * whose message begins with the file's role and path. openAudioFile stats the path, opens it only
 * as a regular file, checks the descriptor again, then passes a duplicate through the
 * streaming-header wrapper to the impulse-response decoder. The first descriptor is returned with
 * the reader, so the file stays open for as long as the result lives. checkOutputFile guards the
 * output before any render, and createOutputWriter puts a writer of the chosen format on a stream.
 */
#include "CheckedAudioFiles.h"

#include "DescriptorStreams.h"
#include "ImpulseResponseFile.h"
#include "RenderError.h"
#include "StreamingHeader.h"
#include "TypedPaths.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace render_tool
{
namespace
{
    // The word that opens every message about this file.
    std::string describe (AudioFileRole role)
    {
        return role == AudioFileRole::input ? "input" : "impulse response";
    }

    /** Opens the file for reading once it is a regular file; throws with the reason otherwise. A
        FIFO is never opened: that would wait for a writer. */
    FileDescriptor openRegularFile (const std::string& path, const std::string& prefix)
    {
        struct stat status {};

        if (::stat (path.c_str(), &status) != 0)
            throw RenderError { prefix + (errno == ENOENT ? "no such file" : "cannot be read: " + systemReason (errno)) };

        // The mode from stat is classified first, so a FIFO or device is refused before any open;
        // the wording is shared with the impulse-response check.
        if (const auto kind = impulse_response_file::kindOf (status.st_mode); kind != impulse_response_file::Problem::none)
            throw RenderError { prefix + text (impulse_response_file::describe (kind)) };

        // O_NONBLOCK keeps open from waiting if the path became a FIFO after the stat; the fstat
        // below refuses it then.
        FileDescriptor file (::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));

        if (file.get() < 0)
            throw RenderError { prefix + "cannot be read: " + systemReason (errno) };

        // It may have been swapped for something else since the look.
        if (::fstat (file.get(), &status) != 0 || ! S_ISREG (status.st_mode))
            throw RenderError { prefix + "is no longer a regular file" };

        return file;
    }
}

std::string CheckedAudioFile::warning (const std::string& path, AudioFileRole role) const
{
    // A streaming writer could not know the length; any other header that claims more is damaged.
    if (streamingHeader || framesDeclared <= frames)
        return {};

    return describe (role) + " " + path + ": its header claims " + std::to_string (framesDeclared) + " frames, but the file holds "
         + std::to_string (frames) + "; rendering those";
}

CheckedAudioFile openAudioFile (juce::AudioFormatManager& formats, const std::string& path, AudioFileRole role)
{
    using impulse_response_file::Problem;

    const auto prefix = describe (role) + " " + path + ": ";
    auto file = openRegularFile (path, prefix);
    // The stream gets a descriptor of its own, while the one in `file` goes into the result.
    const auto duplicate = ::dup (file.get());

    if (duplicate < 0)
        throw RenderError { prefix + "cannot be read: " + systemReason (errno) };

    auto [stream, streaming] = streaming_header::withSizesOfWhatItHolds (std::make_unique<DescriptorInputStream> (duplicate));

    // A header without a single frame is refused for inputs too: its render would be an empty file.
    auto opened = impulse_response_file::open (formats, std::move (stream));

    if (opened.problem == Problem::none)
    {
        // JUCE's AIFF reader takes the header's frame count as a signed 32-bit number.
        const auto declared = opened.reader->lengthInSamples;
        // Only a negative count is shifted: a header claiming 0xFFFFFFF0 frames reads as -16, and
        // adding 2^32 gives 4294967280.
        return { std::move (opened.reader), opened.framesPresent, declared < 0 ? declared + ((juce::int64) 1 << 32) : declared,
                 streaming, std::move (file) };
    }

    auto message = prefix + text (impulse_response_file::describe (opened.problem));

    if (opened.problem == Problem::noSamples)
        message += " (not a single audio frame)";

    // This hint names the sample formats the readers take.
    if (opened.problem == Problem::notDecodable)
        message += " (it reads 8- to 32-bit PCM and 32-bit float; convert with e.g. sox FILE -e floating-point -b 32 NEW.wav)";

    throw RenderError { message };
}

bool isSameFile (const std::string& a, const std::string& b)
{
    struct stat first {}, second {};

    // If either stat fails, for example because the output does not exist yet, the answer is
    // false; that is why callers also compare the strings.
    return ::stat (a.c_str(), &first) == 0 && ::stat (b.c_str(), &second) == 0
        && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

std::string batchOutputName (const std::string& inputPath)
{
    auto name = splitPath (inputPath).name;

    // Dropping the last four characters keeps the dot: "take.aifc" becomes "take." + "aiff".
    if (hasExtension (name, ".aifc"))
        name = name.substr (0, name.size() - 4) + "aiff";

    return name;
}

std::unique_ptr<juce::AudioFormat> checkOutputFile (const std::string& output, const RenderOptions& options)
{
    const auto prefix = "output " + output + ": ";

    // Every input is checked, so in a batch no output may replace any input, not only its own.
    for (const auto& input : options.inputs)
        if (input == output || isSameFile (input, output))
            throw RenderError { prefix + "is an input; not overwritten" };

    if (options.impulseResponse == output || isSameFile (options.impulseResponse, output))
        throw RenderError { prefix + "is the impulse response; not overwritten" };

    struct stat status {};
    // lstat sees a link itself, so a dangling link still exists; stat then follows it and fills
    // status with the target's mode.
    const auto exists = ::lstat (output.c_str(), &status) == 0;
    const auto followed = exists && ::stat (output.c_str(), &status) == 0;

    if (followed && S_ISDIR (status.st_mode))
        throw RenderError { prefix + "is a directory" };

    struct stat folder {};

    // The folder is never created here; the batch form creates its folder before any output is
    // checked.
    if (::stat (splitPath (output).folder.c_str(), &folder) != 0 || ! S_ISDIR (folder.st_mode))
        throw RenderError { prefix + "folder does not exist" };

    std::unique_ptr<juce::AudioFormat> format;

    // Only the extension picks the format. Any other extension is a bad command line, so its error
    // carries exit status 2.
    if (hasExtension (output, ".wav"))
        format = std::make_unique<juce::WavAudioFormat>();
    else if (hasExtension (output, ".aif") || hasExtension (output, ".aiff"))
        format = std::make_unique<juce::AiffAudioFormat>();
    else
        throw RenderError { prefix + "unsupported extension '" + splitPath (output).extension + "' (use .wav, .aif or .aiff)", 2 };

    // A dangling link counts too: the rename would replace it.
    if (exists && ! options.overwrite)
        throw RenderError { prefix + "exists; not replaced (--overwrite replaces it)" };

    // For example, a link to a FIFO is refused even with --overwrite.
    if (followed && ! S_ISREG (status.st_mode))
        throw RenderError { prefix + text (impulse_response_file::describe (impulse_response_file::kindOf (status.st_mode)))
                            + "; --overwrite replaces regular files only" };

    return format;
}

std::unique_ptr<juce::AudioFormatWriter> createOutputWriter (juce::AudioFormat& format, std::unique_ptr<juce::OutputStream> stream,
                                                             const std::string& output, double sampleRate, int numChannels)
{
    // Float in WAV; JUCE writes AIFF as integers of at most 24 bits.
    const auto bitsPerSample = dynamic_cast<juce::WavAudioFormat*> (&format) != nullptr ? 32 : 24;
    // The unique_ptr still owns the stream here, so it is deleted if no writer is made.
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), sampleRate, (unsigned int) numChannels,
                                                                             bitsPerSample, {}, 0));
    if (writer == nullptr)
        throw RenderError { "output " + output + ": the format cannot hold " + std::to_string (numChannels) + " channel(s) at "
                            + text (juce::String (sampleRate)) + " Hz" };

    stream.release(); // the writer owns it now
    return writer;
}
}
