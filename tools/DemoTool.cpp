// quelmira-demo: the material and the picture for `make demo`.
//
//   quelmira-demo signals DRY.wav IR.wav     a short dry phrase and a stereo hall-like response
//   quelmira-demo picture DRY.wav WET.wav OUT.png
//                                            waveforms and spectrograms of both, side by side

#include "AudioFileIO.h"

#include <juce_dsp/juce_dsp.h>
#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include <iostream>
#include <random>

namespace
{
    // The signals are written at this rate, and the picture takes the files it reads to be at it
    // too (quelmira-render keeps its input's rate).
    constexpr double sampleRate = 48000.0;

    /** Eight drum hits under two plucked chords, then a rising sweep, with silence after it so the
        reverb's tail is heard on its own. */
    juce::AudioBuffer<float> dryPhrase()
    {
        // Six seconds of stereo, cleared first because everything below adds into it.
        juce::AudioBuffer<float> dry (2, (int) (6.0 * sampleRate));
        dry.clear();
        // Fixed seeds make every run write the same files.
        std::mt19937 rng (11u);
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
        const auto twoPi = juce::MathConstants<double>::twoPi;

        // The phase term (180 − 400t)·t lowers the pitch over the 0.12 s hit. The body decays as
        // e^(−30t), and the noise click decays three times faster. The same value goes into both
        // channels.
        const auto addHit = [&] (double at, float gain)
        {
            const auto start = (int) (at * sampleRate);

            for (int i = 0; i < (int) (0.12 * sampleRate) && start + i < dry.getNumSamples(); ++i)
            {
                const auto t = i / sampleRate;
                const auto body = std::sin (twoPi * (180.0 - 400.0 * t) * t) * std::exp (-t * 30.0);
                const auto click = noise (rng) * std::exp (-t * 90.0);
                const auto v = gain * (float) (0.7 * body + 0.3 * click);
                dry.addSample (0, start + i, v);
                dry.addSample (1, start + i, v);
            }
        };

        // Each note carries its octave at 0.3. The factor min(1, 200t) ramps the start over 5 ms
        // so the onset has no step, and 0.08 keeps three notes near 0.3 at most.
        const auto addChord = [&] (double at, std::initializer_list<double> frequencies)
        {
            const auto start = (int) (at * sampleRate);

            for (int i = 0; i < (int) (0.9 * sampleRate) && start + i < dry.getNumSamples(); ++i)
            {
                const auto t = i / sampleRate;
                double v = 0.0;

                for (const auto f : frequencies)
                    v += std::sin (twoPi * f * t) + 0.3 * std::sin (twoPi * 2.0 * f * t);

                v *= 0.08 * std::exp (-t * 4.0) * std::min (1.0, t * 200.0);
                dry.addSample (0, start + i, (float) v);
                dry.addSample (1, start + i, (float) v);
            }
        };

        // One hit every 0.375 s, at 0 to 2.625 s, with the even beats louder.
        for (int beat = 0; beat < 8; ++beat)
            addHit (beat * 0.375, beat % 2 == 0 ? 0.8f : 0.5f);

        addChord (0.0, { 220.0, 277.18, 329.63 });
        addChord (1.5, { 196.0, 246.94, 293.66 });

        // The sweep runs from 3.1 s to 4.3 s, which leaves 1.7 s of silence for the tail.
        const auto sweepStart = (int) (3.1 * sampleRate), sweepLength = (int) (1.2 * sampleRate);
        double phase = 0.0;

        for (int i = 0; i < sweepLength; ++i)
        {
            const auto t = (double) i / sweepLength;
            // The phase is summed sample by sample, so the frequency 200·30^t can rise from 200 Hz
            // to 6 kHz without jumps; sin(πt) fades the sweep in and out to zero.
            phase += twoPi * 200.0 * std::pow (30.0, t) / sampleRate;
            const auto v = (float) (0.25 * std::sin (phase) * std::sin (juce::MathConstants<double>::pi * t));
            dry.addSample (0, sweepStart + i, v);
            dry.addSample (1, sweepStart + i, v);
        }

        return dry;
    }

    /** 2.5 s of decaying noise, darker as it decays, different in each channel, after a handful of
        discrete early reflections. */
    juce::AudioBuffer<float> hallResponse()
    {
        juce::AudioBuffer<float> ir (2, (int) (2.5 * sampleRate));
        ir.clear();
        std::mt19937 rng (5u);
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);

        for (int ch = 0; ch < 2; ++ch)
        {
            auto* data = ir.getWritePointer (ch);
            // The direct sound, a unit impulse at the start.
            data[0] = 1.0f;

            const double reflections[][2] { { 0.011, 0.6 }, { 0.017, -0.45 }, { 0.023, 0.4 }, { 0.031, -0.3 }, { 0.042, 0.25 } };

            // Times are in seconds, and the right channel is 1.3 ms later: 0.011 s is sample 528
            // on the left and sample 590 on the right.
            for (const auto& r : reflections)
                data[(int) ((r[0] + 0.0013 * ch) * sampleRate)] += (float) r[1];

            float lowPassed = 0.0f;

            // The tail starts at 20 ms (sample 960), and fadeIn brings it from 0 to full at 50 ms.
            // The generator keeps running across channels, so the two channels get different
            // noise.
            for (int i = (int) (0.02 * sampleRate); i < ir.getNumSamples(); ++i)
            {
                const auto t = i / sampleRate;
                const auto fadeIn = std::min (1.0, (t - 0.02) / 0.03);
                const auto decay = std::pow (10.0, -3.0 * t / 2.3); // -60 dB after 2.3 s
                // The one-pole coefficient falls from about 0.89 to its floor of 0.05 at about
                // 2.43 s. A smaller coefficient follows the noise more slowly, which darkens the
                // tail.
                const auto damping = (float) juce::jlimit (0.05, 0.9, 0.9 - t * 0.35);
                lowPassed += damping * (noise (rng) - lowPassed);
                data[i] += (float) (0.5 * fadeIn * decay) * lowPassed;
            }
        }

        return ir;
    }

    //==============================================================================
    juce::Colour heat (float level) // 0 .. 1
    {
        // Level 0 maps to hue 0.7 at brightness 0.15, and level 1 maps to hue 0 at full
        // brightness.
        return juce::Colour::fromHSV (0.7f - 0.7f * level, 0.9f, juce::jlimit (0.0f, 1.0f, 0.15f + level), 1.0f);
    }

    void drawWaveform (juce::Graphics& g, const juce::AudioBuffer<float>& audio, juce::Rectangle<int> area, int totalSamples)
    {
        g.setColour (juce::Colour (0xff101418));
        g.fillRect (area);
        g.setColour (juce::Colour (0xff00bcd4));
        const auto centre = (float) area.getCentreY();

        for (int x = 0; x < area.getWidth(); ++x)
        {
            // Column x covers samples [x·total/width, (x+1)·total/width), worked out in 64 bits so
            // the product cannot overflow. Both columns share the longest length as their time
            // axis, so the shorter file stops early.
            const auto start = (int) ((juce::int64) x * totalSamples / area.getWidth());
            const auto end = (int) ((juce::int64) (x + 1) * totalSamples / area.getWidth());

            if (start >= audio.getNumSamples())
                break;

            const auto range = audio.findMinMax (0, start, juce::jmin (end, audio.getNumSamples()) - start);
            const auto halfHeight = (float) area.getHeight() * 0.5f;
            // Screen y grows downwards, hence the minus signs. The extra pixel keeps a flat
            // stretch visible.
            g.drawVerticalLine (area.getX() + x, centre - range.getEnd() * halfHeight,
                                centre - range.getStart() * halfHeight + 1.0f);
        }
    }

    void drawSpectrogram (juce::Graphics& g, const juce::AudioBuffer<float>& audio, juce::Rectangle<int> area, int totalSamples)
    {
        // A 2048-point transform; JUCE's frequency-only transform needs a buffer twice that size.
        constexpr int order = 11, size = 1 << order;
        juce::dsp::FFT fft (order);
        juce::dsp::WindowingFunction<float> window (size, juce::dsp::WindowingFunction<float>::hann);
        std::vector<float> frame (2 * size);
        juce::Image image (juce::Image::RGB, area.getWidth(), area.getHeight(), true);

        for (int x = 0; x < area.getWidth(); ++x)
        {
            // The window is centred on the column's time, and samples beyond either end of the
            // audio stay zero.
            const auto centre = (int) ((juce::int64) x * totalSamples / area.getWidth());
            std::fill (frame.begin(), frame.end(), 0.0f);

            for (int i = 0; i < size; ++i)
            {
                const auto index = centre - size / 2 + i;

                if (index >= 0 && index < audio.getNumSamples())
                    frame[(size_t) i] = audio.getSample (0, index);
            }

            window.multiplyWithWindowingTable (frame.data(), size);
            fft.performFrequencyOnlyForwardTransform (frame.data());

            for (int y = 0; y < area.getHeight(); ++y)
            {
                // Logarithmic frequency axis from 30 Hz to 20 kHz, high at the top.
                const auto fraction = 1.0 - (double) y / area.getHeight();
                const auto frequency = 30.0 * std::pow (20000.0 / 30.0, fraction);
                // bin = f·2048/48000, so 1 kHz gives bin 42 and 30 Hz gives bin 1; the bin is kept
                // inside 1..1023.
                const auto bin = juce::jlimit (1, size / 2 - 1, (int) (frequency * size / sampleRate));
                // Dividing by size/4 puts a full-scale sine under the Hann window near 0 dB. The
                // colour then maps −100 dB to 0 and −10 dB to 1.
                const auto decibels = juce::Decibels::gainToDecibels (frame[(size_t) bin] / (size * 0.25f), -120.0f);
                image.setPixelAt (x, y, heat (juce::jlimit (0.0f, 1.0f, (decibels + 100.0f) / 90.0f)));
            }
        }

        g.drawImageAt (image, area.getX(), area.getY());
    }

    bool drawPicture (const juce::AudioBuffer<float>& dry, const juce::AudioBuffer<float>& wet, const juce::File& png)
    {
        constexpr int columnWidth = 700, waveHeight = 160, spectrumHeight = 260, margin = 30;
        // The longer file, usually the wet one with its tail, sets the time scale for both.
        const auto totalSamples = juce::jmax (dry.getNumSamples(), wet.getNumSamples());
        // 1490 by 510 pixels: two 700-pixel columns and three margins across, and three margins, a
        // waveform and a spectrogram down.
        juce::Image picture (juce::Image::RGB, margin * 3 + columnWidth * 2, margin * 3 + waveHeight + spectrumHeight, true);
        juce::Graphics g (picture);
        g.fillAll (juce::Colour (0xff1e1e1e));
        g.setColour (juce::Colours::white);
        g.setFont (16.0f);

        const std::pair<const juce::AudioBuffer<float>*, const char*> columns[] { { &dry, "Dry" }, { &wet, "Wet (QuelmiraConvolutionReverb)" } };

        for (int c = 0; c < 2; ++c)
        {
            const auto x = margin + c * (columnWidth + margin);
            g.setColour (juce::Colours::white);
            g.drawText (columns[c].second, x, 4, columnWidth, margin - 8, juce::Justification::centredLeft);
            drawWaveform (g, *columns[c].first, { x, margin, columnWidth, waveHeight }, totalSamples);
            drawSpectrogram (g, *columns[c].first, { x, margin * 2 + waveHeight, columnWidth, spectrumHeight }, totalSamples);
        }

        g.setColour (juce::Colours::lightgrey);
        g.setFont (12.0f);
        g.drawText ("waveform (left channel), then spectrogram 30 Hz - 20 kHz (log), over "
                        + juce::String (totalSamples / sampleRate, 1) + " s",
                    margin, picture.getHeight() - margin + 6, columnWidth * 2, margin - 10, juce::Justification::centredLeft);

        // JUCE's FileOutputStream writes after an existing file's contents, so an old picture is
        // removed first.
        png.deleteFile();
        juce::FileOutputStream stream (png);
        return stream.openedOk() && juce::PNGImageFormat{}.writeImageToStream (picture, stream);
    }
}

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const juce::String command = argc > 1 ? argv[1] : "";
    // Relative paths resolve against the working folder, and the argument bytes are read as UTF-8.
    const auto fileArgument = [&] (int i) { return juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[i])); };

    if (command == "signals" && argc == 4)
    {
        if (audio_file_io::write (fileArgument (2), dryPhrase(), sampleRate, 24)
            && audio_file_io::write (fileArgument (3), hallResponse(), sampleRate, 24))
            return 0;

        std::cerr << "quelmira-demo: error: cannot write the demo signals\n";
        return 1;
    }

    if (command == "picture" && argc == 5)
    {
        const auto dry = audio_file_io::read (fileArgument (2));
        const auto wet = audio_file_io::read (fileArgument (3));

        if (dry.has_value() && wet.has_value() && drawPicture (*dry, *wet, fileArgument (4)))
            return 0;

        std::cerr << "quelmira-demo: error: cannot read the audio or write the picture\n";
        return 1;
    }

    std::cerr << "usage: quelmira-demo signals DRY.wav IR.wav\n"
                 "       quelmira-demo picture DRY.wav WET.wav OUT.png\n";
    // Exit status 2 for a bad command line, 1 for a failed read or write.
    return 2;
}
