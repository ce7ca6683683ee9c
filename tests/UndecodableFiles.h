#pragma once

#include "AudioFileBytes.h"
#include "AudioFileIO.h"

#include <gtest/gtest.h>

// Files a user picks as an impulse response that JUCE's WAV and AIFF readers cannot decode (or would
// decode to nothing), though their names say .wav: what numpy, telephony and archive tools write.
// The compressed ones come from sox, as such files come from other programs.
namespace undecodable_files
{
    inline bool sox (const juce::StringArray& arguments)
    {
        juce::StringArray command { "sox", "-n", "-r", "8000", "-c", "1" };
        command.addArray (arguments);
        juce::ChildProcess child;
        return child.start (command) && child.waitForProcessToFinish (30000) && child.getExitCode() == 0;
    }

    inline juce::File bytes (const juce::File& file, const juce::MemoryBlock& data)
    {
        EXPECT_TRUE (file.replaceWithData (data.getData(), data.getSize()));
        return file;
    }

    /** Each file, written into the folder under a name that says what it is. */
    inline juce::Array<juce::File> write (const juce::File& folder)
    {
        juce::Array<juce::File> files;
        const auto add = [&] (const juce::String& name, const juce::StringArray& soxEncoding)
        {
            const auto file = folder.getChildFile (name);
            auto arguments = soxEncoding;
            arguments.addArray ({ file.getFullPathName(), "synth", "0.1", "sine", "440" });
            EXPECT_TRUE (sox (arguments)) << name;
            files.add (file);
        };

        add ("mu-law.wav", { "-e", "u-law" });
        add ("a-law.wav", { "-e", "a-law" });
        add ("ms-adpcm.wav", { "-e", "ms-adpcm" });
        add ("flac-named.wav", { "-t", "flac" });

        audio_file_bytes::Wav float64;
        float64.encoding = audio_file_bytes::Encoding::ieeeFloat;
        float64.bits = 64;
        files.add (bytes (folder.getChildFile ("float64.wav"), audio_file_bytes::wav (float64)));

        // PCM of 12 bits: JUCE's reader opens it and then copies no sample.
        audio_file_bytes::Wav twelveBits;
        auto data = audio_file_bytes::wav (twelveBits);
        static_cast<char*> (data.getData())[34] = 12;
        files.add (bytes (folder.getChildFile ("pcm-12-bit.wav"), data));

        const auto noFrames = folder.getChildFile ("no-frames.wav");
        EXPECT_TRUE (audio_file_io::write (noFrames, juce::AudioBuffer<float> (2, 0), 48000.0));
        files.add (noFrames);

        const auto text = folder.getChildFile ("not-audio.wav");
        EXPECT_TRUE (text.replaceWithText ("not audio at all"));
        files.add (text);
        return files;
    }
}
