#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <optional>

// Reading and writing whole audio files, for the tools, the tests and the benchmarks, on files this
// project writes. JUCE's readers take the header unchecked, so a file a user hands over goes
// through impulse_response_guard first (as in quelmira-render and the plug-in).
namespace audio_file_io
{
    /** The whole file, or nothing if JUCE cannot decode it. */
    inline std::optional<juce::AudioBuffer<float>> read (const juce::File& file, double* sampleRate = nullptr)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

        if (reader == nullptr)
            return std::nullopt;

        juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);

        if (sampleRate != nullptr)
            *sampleRate = reader->sampleRate;

        return audio;
    }

    /** WAV for a .wav file, AIFF for any other. Without a bit depth: 32-bit float WAV, 24-bit AIFF
        (JUCE writes AIFF as integers only). Replaces an existing file. */
    inline bool write (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate, int bitsPerSample = 0)
    {
        const auto isWav = file.hasFileExtension ("wav");
        std::unique_ptr<juce::AudioFormat> format;

        if (isWav)
            format = std::make_unique<juce::WavAudioFormat>();
        else
            format = std::make_unique<juce::AiffAudioFormat>();

        if (bitsPerSample == 0)
            bitsPerSample = isWav ? 32 : 24;

        file.deleteFile();
        auto stream = file.createOutputStream();

        if (stream == nullptr)
            return false;

        const std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (stream.get(), sampleRate,
                                                                                       (unsigned int) audio.getNumChannels(),
                                                                                       bitsPerSample, {}, 0));
        if (writer == nullptr)
            return false;

        stream.release();
        return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }
}
