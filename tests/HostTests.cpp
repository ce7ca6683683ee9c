#include "HostTestUtilities.h"

#include <algorithm>

#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstunits.h>

// The built bundles as hosts see them, each loaded through JUCE's own hosting of its format; then
// what only the VST3 layer adds.

using host::layoutOf;

namespace
{
    struct HostedBundle : public ::testing::TestWithParam<host::Format>
    {
        const host::Format& format = GetParam();

        std::unique_ptr<juce::AudioPluginInstance> load() const { return host::loadBundle (format); }
    };
}

INSTANTIATE_TEST_SUITE_P (Formats, HostedBundle, ::testing::Values (host::vst3, host::lv2), host::nameOf);

TEST_P (HostedBundle, ScanFindsOneEffectWithItsIdentity)
{
    ASSERT_TRUE (format.bundle.isDirectory()) << format.bundle.getFullPathName();

    const auto found = host::scanBundle (format);
    ASSERT_EQ (found.size(), 1);

    // JUCE's LV2 hosting reports the plug-in's class as its category and no version; the LV2
    // checks read the version from the bundle's description.
    const auto& d = *found.getFirst();
    EXPECT_EQ (d.name, "QuelmiraConvolutionReverb");
    EXPECT_EQ (d.manufacturerName, "Velkor Quelmira");
    EXPECT_EQ (d.version, host::isLv2 (format) ? "" : "1.0.0");
    EXPECT_EQ (d.category, host::isLv2 (format) ? "Reverb Plugin" : "Fx");
    EXPECT_EQ (d.pluginFormatName, format.name);
    EXPECT_FALSE (d.isInstrument);
}

TEST_P (HostedBundle, ParametersAreTheSixThenBypass)
{
    const auto instance = load();
    ASSERT_NE (instance, nullptr);

    // In the plug-in's order in both formats (the LV2's control ports, then its lv2:enabled port).
    const juce::StringArray expectedNames { "Wet", "Dry", "PreDelay (ms)", "Output Gain (dB)", "HPF (Hz)", "LPF (Hz)", "Bypass" };
    juce::StringArray names;

    for (auto* parameter : instance->getParameters())
    {
        names.add (parameter->getName (100));
        EXPECT_TRUE (parameter->isAutomatable()) << names.joinIntoString (", ");
    }

    EXPECT_EQ (names, expectedNames);
    EXPECT_EQ (instance->getBypassParameter(), instance->getParameters().getLast());
    ASSERT_NE (instance->getBypassParameter(), nullptr);
    EXPECT_EQ (instance->getBypassParameter()->getName (100), "Bypass");
}

// A host's bypass (the VST3's bypass parameter, whose blocks JUCE's wrapper hands to
// processBlockBypassed; the LV2's lv2:enabled port, which its client crossfades over a block): the
// plug-in hears nothing meanwhile, and must not replay what it held when the bypass began.
TEST_P (HostedBundle, ReEnabledAfterABypassItHoldsNothingOfWhatCameBefore)
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 256;
    const auto instance = host::loadBundle (format, sampleRate, blockSize);
    ASSERT_NE (instance, nullptr);
    ASSERT_TRUE (instance->setBusesLayout (host::layoutWithChannels (2)));
    instance->prepareToPlay (sampleRate, blockSize);

    // The wet path alone, 200 ms late (no response: the pre-delayed input).
    const auto params = host::sixParameters (*instance);
    params[0]->setValueNotifyingHost (1.0f);    // wet 1
    params[1]->setValueNotifyingHost (0.0f);    // dry 0
    params[2]->setValueNotifyingHost (1.0f);    // pre-delay 200 ms

    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    int position = 0;

    // Blocks of a sine (0.5 peak) or of silence; the output's peak.
    const auto play = [&] (double seconds, bool sine)
    {
        auto peak = 0.0f;

        for (int i = 0; i < (int) (seconds * sampleRate / blockSize); ++i, position += blockSize)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int s = 0; s < blockSize; ++s)
                    block.setSample (ch, s, sine ? 0.5f * (float) std::sin (0.05 * (position + s)) : 0.0f);

            instance->processBlock (block, midi);
            peak = juce::jmax (peak, block.getMagnitude (0, blockSize));
        }

        return peak;
    };

    EXPECT_NEAR (play (1.0, true), 0.5f, 0.01f);
    instance->getBypassParameter()->setValueNotifyingHost (1.0f);
    EXPECT_NEAR (play (2.0, true), 0.5f, 0.01f) << "bypassed, the input passes";
    instance->getBypassParameter()->setValueNotifyingHost (0.0f);
    EXPECT_EQ (play (0.5, false), 0.0f) << "re-enabled on silence";
    instance->releaseResources();
}

// A new instance starts stereo: hosts that take what a new instance reports (Ardour runs one copy per
// channel of a narrower plug-in) then run one stereo instance, whose window loads the response
// for both channels. An LV2 plug-in's ports are fixed stereo ones, so it offers nothing else.
TEST_P (HostedBundle, StartsStereoAndAcceptsOnlyStereoOrMono)
{
    const auto instance = load();
    ASSERT_NE (instance, nullptr);

    EXPECT_EQ (instance->getBusCount (true), 1);
    EXPECT_EQ (instance->getBusCount (false), 1);
    EXPECT_FALSE (instance->acceptsMidi());
    EXPECT_FALSE (instance->producesMidi());

    EXPECT_EQ (instance->getChannelLayoutOfBus (true, 0), juce::AudioChannelSet::stereo());
    EXPECT_EQ (instance->getChannelLayoutOfBus (false, 0), juce::AudioChannelSet::stereo());

    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();

    const struct { const char* name; juce::AudioProcessor::BusesLayout layout; bool accepted; } cases[] {
        { "1 in, 1 out",           layoutOf ({ mono }, { mono }),            format.offersMono },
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

TEST_P (HostedBundle, StateRoundTripThroughTheHost)
{
    // JUCE's LV2 hosting writes parameter changes to the control ports, and takes them into the
    // state it saves, inside the blocks: so blocks run after each change, as they do in any host.
    const auto prepared = [this]
    {
        auto instance = load();

        if (instance != nullptr)
            instance->prepareToPlay (44100.0, 512);

        return instance;
    };

    const auto runBlocks = [] (juce::AudioPluginInstance& instance)
    {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;

        for (int i = 0; i < 2; ++i)
        {
            buffer.clear();
            instance.processBlock (buffer, midi);
        }
    };

    const auto instance = prepared();
    ASSERT_NE (instance, nullptr);

    const auto params = host::sixParameters (*instance);
    const float saved[] { 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f };

    for (int i = 0; i < 6; ++i)
        params[(size_t) i]->setValueNotifyingHost (saved[i]);

    runBlocks (*instance);
    juce::MemoryBlock state;
    instance->getStateInformation (state);

    for (auto* p : params)
        p->setValueNotifyingHost (0.9f);

    runBlocks (*instance);
    instance->setStateInformation (state.getData(), (int) state.getSize());
    runBlocks (*instance);

    // A fresh instance given the saved state comes back with the values too.
    const auto restored = prepared();
    ASSERT_NE (restored, nullptr);
    restored->setStateInformation (state.getData(), (int) state.getSize());
    runBlocks (*restored);
    const auto restoredParams = host::sixParameters (*restored);

    for (int i = 0; i < 6; ++i)
    {
        const auto name = params[(size_t) i]->getName (100);
        EXPECT_NEAR (params[(size_t) i]->getValue(), saved[i], 1.0e-4f) << name;
        EXPECT_NEAR (restoredParams[(size_t) i]->getValue(), saved[i], 1.0e-4f) << name << ", new instance";
    }
}

//==============================================================================
// What the VST3 layer adds: a program list, and a bypass parameter it stores itself.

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

TEST (HostedVst3Bundle, OneProgramListUnderTheRootUnit)
{
    using namespace Steinberg;
    const auto instance = host::loadBundle (host::vst3);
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

TEST (HostedVst3Bundle, BypassIsBypsAndSurvivesSaveAndRestore)
{
    const auto instance = host::loadBundle (host::vst3);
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

        const auto restored = host::loadBundle (host::vst3);
        ASSERT_NE (restored, nullptr);
        restored->getBypassParameter()->setValueNotifyingHost (1.0f - value);
        restored->setStateInformation (state.getData(), (int) state.getSize());
        EXPECT_EQ (restored->getBypassParameter()->getValue(), value);
    }
}
