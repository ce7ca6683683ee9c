#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

namespace juce::detail
{
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

// The bundle's editor as a host opens it: through JUCE's VST3 hosting, in a real window (Xvfb).

namespace
{
    std::unique_ptr<juce::AudioPluginInstance> loadBundle (double sampleRate, int blockSize)
    {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, QUELMIRA_VST3_BUNDLE);

        if (found.isEmpty())
            return nullptr;

        juce::String error;
        return format.createInstanceFromDescription (*found.getFirst(), sampleRate, blockSize, error);
    }

    void pumpMessages (int milliseconds)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;

        while (juce::Time::getMillisecondCounterHiRes() < end)
            if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    /** A host's plug-in window: the editor is its content, and goes before the window does. */
    struct HostWindow final : public juce::DocumentWindow
    {
        explicit HostWindow (juce::AudioProcessorEditor* editorToShow)
            : juce::DocumentWindow ("QuelmiraConvolutionReverb", juce::Colours::black, juce::DocumentWindow::closeButton),
              editor (editorToShow)
        {
            if (editor != nullptr)
                setContentOwned (editor, true);

            setVisible (true);
        }

        ~HostWindow() override
        {
            clearContentComponent();
        }

        juce::AudioProcessorEditor* const editor;
    };
}

TEST (HostedEditor, OpensAt650By480AndIsNotResizable)
{
    const auto instance = loadBundle (48000.0, 256);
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

TEST (HostedEditor, OpeningAndClosingWhileAudioRunsKeepsTheOutputFinite)
{
    constexpr int blockSize = 256;
    const auto instance = loadBundle (48000.0, blockSize);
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
