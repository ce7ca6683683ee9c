#include "HostTestUtilities.h"

#include <atomic>
#include <random>

// Each bundle's editor as a host opens it: through JUCE's hosting of its format, in a real window
// (Xvfb).

using host::HostWindow;
using host::pumpMessages;

namespace
{
    struct HostedEditor : public ::testing::TestWithParam<host::Format>
    {
        std::unique_ptr<juce::AudioPluginInstance> load (double rate, int blockSize) const
        {
            return host::loadBundle (GetParam(), rate, blockSize);
        }
    };
}

INSTANTIATE_TEST_SUITE_P (Formats, HostedEditor, ::testing::Values (host::vst3, host::lv2), host::nameOf);

TEST_P (HostedEditor, OpensAt650By480AndIsNotResizable)
{
    const auto instance = load (48000.0, 256);
    ASSERT_NE (instance, nullptr);
    ASSERT_TRUE (instance->hasEditor());

    HostWindow window (instance->createEditor());
    ASSERT_NE (window.editor, nullptr);
    pumpMessages (200);

    EXPECT_EQ (window.editor->getWidth(), 650);
    EXPECT_EQ (window.editor->getHeight(), 480);
    EXPECT_FALSE (window.editor->isResizable());
    EXPECT_TRUE (window.editor->isShowing());
}

TEST_P (HostedEditor, OpeningAndClosingWhileAudioRunsKeepsTheOutputFinite)
{
    constexpr int blockSize = 256;
    const auto instance = load (48000.0, blockSize);
    ASSERT_NE (instance, nullptr);

    juce::AudioProcessor::BusesLayout stereo;
    stereo.inputBuses.add (juce::AudioChannelSet::stereo());
    stereo.outputBuses.add (juce::AudioChannelSet::stereo());
    ASSERT_TRUE (instance->setBusesLayout (stereo));
    instance->prepareToPlay (48000.0, blockSize);

    std::atomic<bool> running { true };
    std::atomic<bool> allFinite { true };
    std::atomic<int> blocks { 0 };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        std::mt19937 rng (3);
        std::uniform_real_distribution<float> noise (-0.5f, 0.5f);

        while (running)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (ch, i, noise (rng));

            instance->processBlock (buffer, midi);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    if (! std::isfinite (buffer.getSample (ch, i)))
                        allFinite = false;

            ++blocks;
            std::this_thread::sleep_for (std::chrono::microseconds (500));
        }
    });

    for (int i = 0; i < 20; ++i)
    {
        HostWindow window (instance->createEditor());
        ASSERT_NE (window.editor, nullptr);
        pumpMessages (30);
    }

    running = false;
    audio.join();
    instance->releaseResources();

    EXPECT_TRUE (allFinite.load());
    EXPECT_GT (blocks.load(), 20);
}
