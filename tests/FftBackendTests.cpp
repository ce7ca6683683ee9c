#include "BareConvolutionRender.h"
#include "TestUtilities.h"

#include <fftw3.h>

using namespace testing_utils;

// JUCE picks the fastest FFT engine it was built with; these tests make sure that is FFTW and that
// the convolution on it sounds the same as on JUCE's own FFT.

TEST (FftBackend, JuceFftIsFftw)
{
    // FFTW's result for a plan made the way JUCE makes its plans is reproducible to the bit; JUCE's
    // built-in radix-2/4 FFT rounds differently and cannot match it on every bin.
    for (const auto order : { 5, 9, 11 })
    {
        SCOPED_TRACE (order);
        const auto n = 1 << order;
        const auto noise = whiteNoise (1, n, (unsigned) order);

        std::vector<float> juceData ((size_t) (2 * n), 0.0f);
        std::copy_n (noise.getReadPointer (0), n, juceData.begin());
        juce::dsp::FFT (order).performRealOnlyForwardTransform (juceData.data(), true);

        // JUCE transforms in place, so the reference plan is an in-place one too.
        std::vector<float> fftwData ((size_t) (n + 2), 0.0f);
        std::copy_n (noise.getReadPointer (0), n, fftwData.begin());
        auto* spectrum = reinterpret_cast<fftwf_complex*> (fftwData.data());
        const auto plan = fftwf_plan_dft_r2c_1d (n, fftwData.data(), spectrum, FFTW_UNALIGNED | FFTW_ESTIMATE);
        ASSERT_NE (plan, nullptr);
        std::copy_n (noise.getReadPointer (0), n, fftwData.begin());
        fftwf_execute (plan);
        fftwf_destroy_plan (plan);

        for (int k = 0; k <= n / 2; ++k)
        {
            ASSERT_EQ (juceData[(size_t) (2 * k)], spectrum[k][0]) << "bin " << k;
            ASSERT_EQ (juceData[(size_t) (2 * k + 1)], spectrum[k][1]) << "bin " << k;
        }
    }
}

TEST (FftBackend, ConvolutionNullsAgainstTheBuiltInFft)
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 256;

    const auto responseFile = uniqueTempFile ("fft-null-response.wav");
    const auto inputFile = uniqueTempFile ("fft-null-input.wav");
    const auto builtInOutputFile = uniqueTempFile ("fft-null-builtin.wav");

    auto response = whiteNoise (2, 24000, 7);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < response.getNumSamples(); ++i)
            response.getWritePointer (ch)[i] *= std::exp (-6.0f * (float) i / (float) response.getNumSamples());

    const auto input = whiteNoise (2, 48000, 8);
    ASSERT_TRUE (audio_file_io::write (responseFile, response, sampleRate));
    ASSERT_TRUE (audio_file_io::write (inputFile, input, sampleRate));

    juce::ChildProcess builtIn;
    ASSERT_TRUE (builtIn.start (juce::StringArray { QUELMIRA_BUILTIN_FFT_CONVOLVER,
                                                    responseFile.getFullPathName(),
                                                    inputFile.getFullPathName(),
                                                    builtInOutputFile.getFullPathName(),
                                                    juce::String (blockSize) }));
    ASSERT_TRUE (builtIn.waitForProcessToFinish (60000));
    ASSERT_EQ (builtIn.getExitCode(), 0u) << builtIn.readAllProcessOutput();

    double rate = 0.0;
    const auto builtInOutput = audio_file_io::read (builtInOutputFile, &rate);
    const auto fftwOutput = bare_convolution::convolve (responseFile, input, sampleRate, blockSize);
    ASSERT_TRUE (builtInOutput.has_value());
    ASSERT_TRUE (fftwOutput.has_value());
    ASSERT_EQ (builtInOutput->getNumSamples(), fftwOutput->getNumSamples());

    for (int ch = 0; ch < 2; ++ch)
    {
        std::vector<float> difference ((size_t) fftwOutput->getNumSamples());

        for (size_t i = 0; i < difference.size(); ++i)
            difference[i] = fftwOutput->getSample (ch, (int) i) - builtInOutput->getSample (ch, (int) i);

        const auto reference = rms (builtInOutput->getReadPointer (ch), builtInOutput->getNumSamples());
        const auto nullDepth = juce::Decibels::gainToDecibels (rms (difference.data(), (int) difference.size()) / reference, -300.0);
        ::testing::Test::RecordProperty ("null_depth_db_channel_" + std::to_string (ch), juce::String (nullDepth, 1).toStdString());

        EXPECT_GT (reference, 0.01);

        // The response really was applied (the convolution's placeholder would pass the input through).
        for (size_t i = 0; i < difference.size(); ++i)
            difference[i] = fftwOutput->getSample (ch, (int) i) - input.getSample (ch, (int) i);

        EXPECT_GT (rms (difference.data(), (int) difference.size()), 0.5 * reference);
        EXPECT_LT (nullDepth, -110.0) << "channel " << ch;
    }

    for (const auto& f : { responseFile, inputFile, builtInOutputFile })
        f.deleteFile();
}
