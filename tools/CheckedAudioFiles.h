#pragma once

#include "DescriptorStreams.h"
#include "RenderOptions.h"

#include <juce_audio_formats/juce_audio_formats.h>

// The files a render reads and writes, checked before JUCE's readers and writers get them, so that
// a bad one fails with a one-line error naming it as typed and the reason. Files are named by the
// bytes the user typed, whatever their encoding.

namespace render_tool
{
    enum class AudioFileRole { input, impulseResponse };

    /** An input or the response, opened and checked. */
    struct CheckedAudioFile
    {
        std::unique_ptr<juce::AudioFormatReader> reader;
        juce::int64 frames = 0;          // what the file holds after the start of its audio
        juce::int64 framesDeclared = 0;  // what its header says
        bool streamingHeader = false;    // sizes left at 0 or all ones by a writer into a pipe
        FileDescriptor file;             // open on the same file, for as long as this lives

        /** The one warning line about the header ("claims 9600 frames; the file holds 100"), or empty. */
        std::string warning (const std::string& path, AudioFileRole role) const;
    };

    /** Opens an input or the impulse response once it exists, is a regular file, can be read, has
        a header JUCE's readers can take safely, and holds at least one frame of audio; its length
        is what the file holds, whatever its header claims. Throws RenderError, with the system's
        reason where the system refused. */
    CheckedAudioFile openAudioFile (juce::AudioFormatManager& formats, const std::string& path, AudioFileRole role);

    /** Whether two paths name one file: the same file through links, `./` or `..`, or a hard link. */
    bool isSameFile (const std::string& a, const std::string& b);

    /** The output's file name in a batch: the input's, with `.aifc` written as `.aiff` (JUCE writes
        plain AIFF). */
    std::string batchOutputName (const std::string& inputPath);

    /** Checks the output before anything is rendered: it must not be a file the render reads (an
        input or the response, even with --overwrite), its folder must exist and it must be no folder
        itself, its extension must name a format (else a bad command line, exit status 2), and an
        existing file is refused without --overwrite, and with it unless it is a regular file.
        Returns the format; throws RenderError. */
    std::unique_ptr<juce::AudioFormat> checkOutputFile (const std::string& output, const RenderOptions& options);

    /** A writer into the descriptor it takes over (the output's hidden twin): 32-bit float for
        WAV, 24-bit AIFF. Errors name the output. */
    std::unique_ptr<juce::AudioFormatWriter> createOutputWriter (juce::AudioFormat& format, std::unique_ptr<juce::OutputStream> stream,
                                                                 const std::string& output, double sampleRate, int numChannels);
}
