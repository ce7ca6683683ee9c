#pragma once

#include "BundleUnderTest.h"
#include "MessageLoop.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

// What the host-level tests share: the bundles under test, loaded through JUCE's own hosting of
// each format the plug-in is built in.
namespace host
{
    /** A format the plug-in is built in, and what a host of that format may ask of it. */
    struct Format
    {
        const char* name;
        juce::File bundle;
        /** VST3 hosts may negotiate mono; an LV2 plug-in's ports are fixed (stereo). */
        bool offersMono;
        /** JUCE's LV2 hosting makes a new instance whenever it prepares (an LV2 instance is made for
            one rate), passing on the state only: the parameters, not the response. */
        bool preparingMakesANewInstance;
    };

    inline const Format vst3 { "VST3", vst3BundleUnderTest(), true, false };
    inline const Format lv2  { "LV2", lv2BundleUnderTest(), false, true };

    /** For the names of the parameterised tests. */
    inline std::string nameOf (const ::testing::TestParamInfo<Format>& info) { return info.param.name; }
    inline void PrintTo (const Format& format, std::ostream* os) { *os << format.name; }

    namespace detail
    {
        /** JUCE's LV2 hosting looks in ~/.lv2 and the system's folders, first found first, and
            identifies a plug-in by its URI alone; an installed copy (make install, the .deb) would
            shadow the bundle under test. So the format is made while HOME names a folder whose .lv2
            holds only a link to the bundle under test: that folder comes first, and any other copy
            is ignored as a duplicate. The link lives as long as the process. */
        struct PrivateLv2Folder
        {
            PrivateLv2Folder()
            {
                link.getParentDirectory().createDirectory();
                lv2.bundle.createSymbolicLink (link, true);
            }

            ~PrivateLv2Folder() { home.deleteRecursively(); }

            const juce::File home = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                        .getChildFile ("quelmira-lv2-home-" + juce::String (juce::Time::getHighResolutionTicks()));
            const juce::File link = home.getChildFile (".lv2").getChildFile (lv2.bundle.getFileName());
        };

        inline const PrivateLv2Folder& privateLv2Folder()
        {
            static const PrivateLv2Folder folder;
            return folder;
        }

        inline juce::AudioPluginFormat& lv2Format()
        {
            static const auto format = []
            {
                const auto* previous = std::getenv ("HOME");
                const std::string previousHome = previous != nullptr ? previous : "";
                setenv ("HOME", privateLv2Folder().home.getFullPathName().toRawUTF8(), 1);
                auto made = std::make_unique<juce::LV2PluginFormat>();
                setenv ("HOME", previousHome.c_str(), 1);
                return made;
            }();

            return *format;
        }
    }

    inline bool isLv2 (const Format& format) { return juce::String (format.name) == "LV2"; }

    inline juce::AudioPluginFormat& pluginFormat (const Format& format)
    {
        static juce::VST3PluginFormat vst3Format;
        return isLv2 (format) ? detail::lv2Format() : vst3Format;
    }

    /** What a scan of the bundle finds. LV2 hosts find a plug-in by its URI among what their search
        loaded; the private folder makes that the bundle under test, if there is one. */
    inline juce::OwnedArray<juce::PluginDescription> scanBundle (const Format& format)
    {
        juce::OwnedArray<juce::PluginDescription> found;

        if (! isLv2 (format))
            pluginFormat (format).findAllTypesForFile (found, format.bundle.getFullPathName());
        else if (format.bundle.isDirectory())
            pluginFormat (format).findAllTypesForFile (found, QUELMIRA_LV2_URI);

        return found;
    }

    inline std::unique_ptr<juce::PluginDescription> describeBundle (const Format& format)
    {
        auto found = scanBundle (format);
        return found.isEmpty() ? nullptr : std::make_unique<juce::PluginDescription> (*found.getFirst());
    }

    inline std::unique_ptr<juce::AudioPluginInstance> loadBundle (const Format& format, double sampleRate = 44100.0, int blockSize = 512)
    {
        const auto description = describeBundle (format);

        if (description == nullptr)
            return nullptr;

        juce::String error;
        auto instance = pluginFormat (format).createInstanceFromDescription (*description, sampleRate, blockSize, error);
        EXPECT_TRUE (error.isEmpty()) << error;

        // JUCE's LV2 hosting starts the buses of ports marked optional disabled; LV2 hosts connect
        // them all, as this does (the plug-in's ports are not optional).
        if (instance != nullptr && isLv2 (format))
            instance->enableAllBuses();

        return instance;
    }

    /** The plug-in's six parameters in its own order, found by name, whatever order a host lists
        them in. */
    inline std::vector<juce::AudioProcessorParameter*> sixParameters (juce::AudioProcessor& instance)
    {
        std::vector<juce::AudioProcessorParameter*> result;

        for (const auto* name : { "Wet", "Dry", "PreDelay (ms)", "Output Gain (dB)", "HPF (Hz)", "LPF (Hz)" })
        {
            const auto& all = instance.getParameters();
            const auto found = std::find_if (all.begin(), all.end(), [&] (auto* p) { return p->getName (100) == name; });
            EXPECT_NE (found, all.end()) << name;
            result.push_back (found != all.end() ? *found : nullptr);
        }

        return result;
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
