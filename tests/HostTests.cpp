#include "HostTestUtilities.h"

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

TEST (HostedBundle, StartsMonoAndAcceptsOnlyMonoOrStereo)
{
    const auto instance = loadBundle();
    ASSERT_NE (instance, nullptr);

    EXPECT_EQ (instance->getBusCount (true), 1);
    EXPECT_EQ (instance->getBusCount (false), 1);
    EXPECT_EQ (instance->getChannelLayoutOfBus (true, 0), juce::AudioChannelSet::mono());
    EXPECT_EQ (instance->getChannelLayoutOfBus (false, 0), juce::AudioChannelSet::mono());
    EXPECT_FALSE (instance->acceptsMidi());
    EXPECT_FALSE (instance->producesMidi());

    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();

    const struct { const char* name; juce::AudioProcessor::BusesLayout layout; bool accepted; } cases[] {
        { "2 in, 2 out",           layoutOf ({ stereo }, { stereo }),        true },
        { "1 in, 1 out",           layoutOf ({ mono }, { mono }),            true },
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
