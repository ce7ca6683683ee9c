#include "HostTestUtilities.h"

#include <atomic>
#include <random>

// Each bundle's editor as a host opens it: through JUCE's hosting of its format, in a real window
// (Xvfb).

using host::HostWindow;
using host::pumpMessages;
using host::pumpMessagesUntil;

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

// What the user does in the window reaches the host: a click on the Wet slider's track (a real
// pointer click, through the X server) sets the host's value, inside one gesture (LV2: a port write
// inside ui:touch; VST3: an edit inside begin and end), so hosts record it in Touch and Write passes.
TEST_P (HostedEditor, ASliderMovedInTheWindowSetsTheHostsValueInAGesture)
{
    struct Gestures final : public juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { if (index == watched) ++begun; }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override   { if (index == watched) ++ended; }

        int watched = -1;
        std::atomic<int> begun { 0 }, ended { 0 };
    } gestures;

    constexpr int blockSize = 256;
    const auto instance = load (48000.0, blockSize);
    ASSERT_NE (instance, nullptr);
    ASSERT_TRUE (instance->setBusesLayout (host::layoutWithChannels (2)));
    instance->prepareToPlay (48000.0, blockSize);

    auto* wet = host::sixParameters (*instance)[0];
    ASSERT_NE (wet, nullptr);
    ASSERT_NEAR (wet->getValue(), 0.5f, 1.0e-4f);
    gestures.watched = wet->getParameterIndex();
    instance->addListener (&gestures);

    {
        HostWindow window (instance->createEditor());
        ASSERT_NE (window.editor, nullptr);
        window.setTopLeftPosition (560, 420);
        window.toFront (true);
        ASSERT_TRUE (pumpMessagesUntil ([&] { return window.editor->isShowing(); }, 10000));

        // The Wet slider's track runs from y = 117 (its top) to 218 (its bottom) in the 650 x 480
        // window, at x = 20 to 223: y = 137 is 0.8 of the way up. The LV2's write reaches the host's
        // parameter inside its blocks.
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        const auto hostHasTheValue = [&]
        {
            buffer.clear();
            instance->processBlock (buffer, midi);
            return gestures.ended.load() > 0 && std::abs (wet->getValue() - 0.8f) < 0.02f;
        };

        for (int attempt = 0; attempt < 20 && gestures.begun.load() == 0; ++attempt)
        {
            pumpMessages (attempt == 0 ? 100 : 300);
            window.toFront (false);
            const auto at = window.editor->getScreenPosition() + juce::Point<int> (121, 137);
            juce::ChildProcess click;
            ASSERT_TRUE (click.start (juce::StringArray { "xdotool", "mousemove", juce::String (at.x), juce::String (at.y), "click", "1" }));
            ASSERT_TRUE (click.waitForProcessToFinish (10000));
            pumpMessagesUntil ([&] { return gestures.begun.load() > 0; }, 400);
        }

        EXPECT_TRUE (pumpMessagesUntil (hostHasTheValue, 10000)) << "the host's Wet is " << wet->getValue();
    }

    instance->removeListener (&gestures);
    EXPECT_GE (gestures.begun.load(), 1);
    EXPECT_EQ (gestures.begun.load(), gestures.ended.load());
}
