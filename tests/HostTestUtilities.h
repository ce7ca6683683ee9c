#pragma once

#include "BundleUnderTest.h"
#include "MessageLoop.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

// What the host-level tests share: the bundle under test, loaded through JUCE's own VST3 hosting.
namespace host
{
    inline const juce::File bundle = bundleUnderTest();

    inline std::unique_ptr<juce::PluginDescription> describeBundle()
    {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, bundle.getFullPathName());
        return found.isEmpty() ? nullptr : std::make_unique<juce::PluginDescription> (*found.getFirst());
    }

    inline std::unique_ptr<juce::AudioPluginInstance> loadBundle (double sampleRate = 44100.0, int blockSize = 512)
    {
        const auto description = describeBundle();

        if (description == nullptr)
            return nullptr;

        juce::VST3PluginFormat format;
        juce::String error;
        auto instance = format.createInstanceFromDescription (*description, sampleRate, blockSize, error);
        EXPECT_TRUE (error.isEmpty()) << error;
        return instance;
    }

    inline juce::AudioProcessor::BusesLayout layoutOf (std::initializer_list<juce::AudioChannelSet> inputs,
                                                       std::initializer_list<juce::AudioChannelSet> outputs)
    {
        juce::AudioProcessor::BusesLayout layout;

        for (const auto& set : inputs)  layout.inputBuses.add (set);
        for (const auto& set : outputs) layout.outputBuses.add (set);

        return layout;
    }

    inline juce::AudioProcessor::BusesLayout layoutWithChannels (int numChannels)
    {
        const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        return layoutOf ({ set }, { set });
    }

    using message_loop::pumpMessagesUntil;
    using message_loop::pumpMessages;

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
