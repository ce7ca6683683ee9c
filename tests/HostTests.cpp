#include "HostTestUtilities.h"

#include <algorithm>

#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstunits.h>

// The built bundle as a host sees it, loaded through JUCE's own VST3 hosting.

using host::bundle;
using host::layoutOf;
using host::loadBundle;

TEST (HostedBundle, ScanFindsOneEffectWithItsIdentity)
{
    ASSERT_TRUE (bundle.isDirectory()) << bundle.getFullPathName();

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle.getFullPathName());
    ASSERT_EQ (found.size(), 1);

    const auto& d = *found.getFirst();
    EXPECT_EQ (d.name, "QuelmiraConvolutionReverb");
    EXPECT_EQ (d.manufacturerName, "Velkor Quelmira");
    EXPECT_EQ (d.version, "1.0.0");
    EXPECT_EQ (d.category, "Fx");
    EXPECT_EQ (d.pluginFormatName, "VST3");
    EXPECT_FALSE (d.isInstrument);
}

TEST (HostedBundle, ParametersAreTheSixThenBypass)
{
    const auto instance = loadBundle();
    ASSERT_NE (instance, nullptr);

    const auto& params = instance->getParameters();
    const juce::StringArray expectedNames { "Wet", "Dry", "PreDelay (ms)", "Output Gain (dB)", "HPF (Hz)", "LPF (Hz)", "Bypass" };
    ASSERT_EQ (params.size(), expectedNames.size());

    for (int i = 0; i < params.size(); ++i)
    {
        EXPECT_EQ (params[i]->getName (100), expectedNames[i]);
        EXPECT_TRUE (params[i]->isAutomatable());
    }

    EXPECT_EQ (instance->getBypassParameter(), params.getLast());
}

// A new instance starts stereo: hosts that take what a new instance reports (Ardour runs one copy per
// channel of a narrower plug-in) then run one stereo instance, whose window loads the response
// for both channels.
TEST (HostedBundle, StartsStereoAndAcceptsOnlyStereoOrMono)
{
    const auto instance = loadBundle();
    ASSERT_NE (instance, nullptr);

    EXPECT_EQ (instance->getBusCount (true), 1);
    EXPECT_EQ (instance->getBusCount (false), 1);
    EXPECT_EQ (instance->getChannelLayoutOfBus (true, 0), juce::AudioChannelSet::stereo());
    EXPECT_EQ (instance->getChannelLayoutOfBus (false, 0), juce::AudioChannelSet::stereo());
    EXPECT_FALSE (instance->acceptsMidi());
    EXPECT_FALSE (instance->producesMidi());

    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();

    const struct { const char* name; juce::AudioProcessor::BusesLayout layout; bool accepted; } cases[] {
        { "1 in, 1 out",           layoutOf ({ mono }, { mono }),            true },
        { "2 in, 2 out",           layoutOf ({ stereo }, { stereo }),        true },
        { "2 in, 1 out",           layoutOf ({ stereo }, { mono }),          false },
        { "1 in, 2 out",           layoutOf ({ mono }, { stereo }),          false },
        { "a second input bus",    layoutOf ({ stereo, stereo }, { stereo }), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (instance->setBusesLayout (c.layout), c.accepted);

        if (c.accepted)
            EXPECT_EQ (instance->getBusesLayout(), c.layout);
    }
}

TEST (HostedBundle, StateRoundTripThroughTheHost)
{
    const auto instance = loadBundle();
    ASSERT_NE (instance, nullptr);

    auto& params = instance->getParameters();
    const float saved[] { 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f };

    for (int i = 0; i < 6; ++i)
        params[i]->setValueNotifyingHost (saved[i]);

    juce::MemoryBlock state;
    instance->getStateInformation (state);

    for (int i = 0; i < 6; ++i)
        params[i]->setValueNotifyingHost (0.9f);

    instance->setStateInformation (state.getData(), (int) state.getSize());

    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR (params[i]->getValue(), saved[i], 1.0e-4f) << params[i]->getName (100);
}

namespace
{
    juce::String fromString128 (const Steinberg::Vst::String128 text)
    {
        return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (text)));
    }

    struct VST3Handles final : public juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override
        {
            component = client.getIComponentPtr();
            preset = client.getPreset();
        }

        Steinberg::Vst::IComponent* component = nullptr;
        juce::MemoryBlock preset;
    };
}

TEST (HostedBundle, OneProgramListUnderTheRootUnit)
{
    using namespace Steinberg;
    const auto instance = loadBundle();
    ASSERT_NE (instance, nullptr);

    VST3Handles handles;
    instance->getExtensions (handles);
    ASSERT_NE (handles.component, nullptr);

    Vst::IUnitInfo* units = nullptr;
    ASSERT_EQ (handles.component->queryInterface (Vst::IUnitInfo::iid, reinterpret_cast<void**> (&units)), kResultOk);
    ASSERT_NE (units, nullptr);

    EXPECT_EQ (units->getProgramListCount(), 1);
    Vst::ProgramListInfo list {};
    ASSERT_EQ (units->getProgramListInfo (0, list), kResultOk);
    EXPECT_EQ (fromString128 (list.name), "Factory Presets");
    EXPECT_EQ (list.programCount, 1);

    Vst::String128 programName {};
    EXPECT_EQ (units->getProgramName (list.id, 0, programName), kResultOk);
    EXPECT_EQ (fromString128 (programName), "");

    EXPECT_EQ (units->getUnitCount(), 1);
    Vst::UnitInfo root {};
    ASSERT_EQ (units->getUnitInfo (0, root), kResultOk);
    EXPECT_EQ (fromString128 (root.name), "Root Unit");
    EXPECT_EQ (root.id, Vst::kRootUnitId);
    EXPECT_EQ (root.programListId, list.id);

    // No program-change parameter: the six and "Bypass" are all there is.
    for (auto* parameter : instance->getParameters())
        EXPECT_NE (parameter->getName (100), "Program");

    units->release();
}

TEST (HostedBundle, BypassIsBypsAndSurvivesSaveAndRestore)
{
    const auto instance = loadBundle();
    ASSERT_NE (instance, nullptr);

    auto* bypass = instance->getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    EXPECT_EQ (bypass->getName (100), "Bypass");
    const auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (bypass);
    ASSERT_NE (hosted, nullptr);
    EXPECT_EQ ((juce::uint32) hosted->getParameterID().getLargeIntValue(), 0x62797073u) << hosted->getParameterID(); // 'byps'

    for (const auto value : { 1.0f, 0.0f })
    {
        SCOPED_TRACE (value);
        bypass->setValueNotifyingHost (value);

        // The component's own state, as the host stores it: the processor's block, then JUCE's.
        VST3Handles handles;
        instance->getExtensions (handles);
        const auto* bytes = static_cast<const char*> (handles.preset.getData());
        const juce::String marker ("JUCEPrivateData");
        EXPECT_NE (std::search (bytes, bytes + handles.preset.getSize(), marker.toRawUTF8(), marker.toRawUTF8() + marker.length()),
                   bytes + handles.preset.getSize());

        juce::MemoryBlock state;
        instance->getStateInformation (state);

        const auto restored = loadBundle();
        ASSERT_NE (restored, nullptr);
        restored->getBypassParameter()->setValueNotifyingHost (1.0f - value);
        restored->setStateInformation (state.getData(), (int) state.getSize());
        EXPECT_EQ (restored->getBypassParameter()->getValue(), value);
    }
}
