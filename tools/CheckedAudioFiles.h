#pragma once

#include "RenderOptions.h"

#include <juce_audio_formats/juce_audio_formats.h>

// The files a render reads and writes, checked before JUCE's readers and writers get them, so that
// a bad one fails with a one-line error naming it and the reason.

namespace render_tool
{
    enum class AudioFileRole { input, impulseResponse };

    /** A reader for an input or the impulse response, once the file exists, is a regular file,
        can be read, has a header JUCE's readers can take safely, and holds at least one frame of
        audio. */
    std::unique_ptr<juce::AudioFormatReader> openAudioFile (juce::AudioFormatManager& formats, const juce::File& file, AudioFileRole role);

    /** The number of samples in an input, for the progress bar: 0 when it cannot be opened. */
    juce::int64 lengthOfAudioFile (const juce::File& file);

    /** Whether two paths name one file: the same file through links, `./` or `..`, or a hard link. */
    bool isSameFile (const juce::File& a, const juce::File& b);

    /** Why writing the output would destroy a file the render reads (an input or the impulse
        response), as a one-line error; empty when it would not. */
    juce::String overwritesAFileItReads (const juce::File& output, const RenderOptions& options);

    /** Why writing the output would replace a file that is already there without --overwrite, as
        a one-line error; empty when it would not. */
    juce::String replacesAnExistingFile (const juce::File& output, const RenderOptions& options);

    /** The format the output's extension asks for, once its folder exists and it is no folder
        itself; an unsupported extension is a bad command line (exit status 2). */
    std::unique_ptr<juce::AudioFormat> checkOutputFile (const juce::File& output);

    /** A writer into the file (the output's temporary twin): 32-bit float for WAV, 24-bit AIFF.
        Errors name the output, the file the user asked for. */
    std::unique_ptr<juce::AudioFormatWriter> createOutputWriter (juce::AudioFormat& format, const juce::File& file, const juce::File& output,
                                                                 double sampleRate, int numChannels);
}
