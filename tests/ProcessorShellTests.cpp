/*
 * Each test builds its own processor and checks what it reports: the fixed answers, the single
 * program, and the two stereo buses that start disabled. Other tests check the members' initial
 * values, how releaseResources behaves after one played block, and the plug-in factory. The
 * prepared cases enable channels first, because with disabled buses the processor has zero
 * channels.
 */
#include "TestUtilities.h"

// What a freshly constructed processor answers to a host, before any preparation.

TEST (ProcessorShell, FixedAnswers)
{
    ConvolutionReverbAudioProcessor p;

    EXPECT_EQ (p.getName(), "QuelmiraConvolutionReverb");
    EXPECT_EQ (p.getTailLengthSeconds(), 10.0);
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getLatencySamples(), 0);
    EXPECT_FALSE (p.supportsDoublePrecisionProcessing());
    EXPECT_EQ (p.getBypassParameter(), nullptr);
}

TEST (ProcessorShell, OneUnnamedProgramThatCannotBeChangedOrRenamed)
{
    ConvolutionReverbAudioProcessor p;

    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "");

    // Program 5 does not exist and the rename is for the only program; both calls leave the
    // answers unchanged.
    p.setCurrentProgram (5);
    p.changeProgramName (0, "Hall");

    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "");
}

TEST (ProcessorShell, StereoBusesDisabledRightAfterConstruction)
{
    ConvolutionReverbAudioProcessor p;

    ASSERT_EQ (p.getBusCount (true), 1);
    ASSERT_EQ (p.getBusCount (false), 1);

    for (const auto isInput : { true, false })
    {
        const auto* bus = p.getBus (isInput, 0);
        EXPECT_EQ (bus->getName(), isInput ? "Input" : "Output");
        EXPECT_EQ (bus->getDefaultLayout(), juce::AudioChannelSet::stereo());
        // The buses start disabled, so the totals below stay zero until a layout enables them, as
        // testing_utils::setChannels does later.
        EXPECT_FALSE (bus->isEnabledByDefault());
        EXPECT_FALSE (bus->isEnabled());
    }

    EXPECT_EQ (p.getTotalNumInputChannels(), 0);
    EXPECT_EQ (p.getTotalNumOutputChannels(), 0);
}

TEST (ProcessorShell, InitialMembers)
{
    ConvolutionReverbAudioProcessor p;

    EXPECT_FALSE (p.enginePrepared);
    EXPECT_FALSE (p.irLoaded.load());
    // Before any prepareToPlay, the stored rate is 44.1 kHz, not the rate of any host.
    EXPECT_EQ (p.currentSampleRate, 44100.0);
    EXPECT_EQ (p.wetBuffer.getNumChannels(), 0);
    EXPECT_EQ (p.wetBuffer.getNumSamples(), 0);
    EXPECT_EQ (p.delayBuffer.getNumChannels(), 0);
    EXPECT_EQ (p.delayBuffer.getNumSamples(), 0);
    EXPECT_EQ (p.delayWritePosition, 0);
    EXPECT_EQ (p.apvts.state.getType().toString(), "PARAMETERS");
    EXPECT_EQ (p.apvts.undoManager, nullptr);
}

TEST (ProcessorShell, ReleaseResourcesEmptiesOnlyTheBuffers)
{
    // Releasing a processor that was never prepared must not mark it prepared or size its buffers.
    ConvolutionReverbAudioProcessor never;
    never.releaseResources();
    EXPECT_FALSE (never.enginePrepared);
    EXPECT_EQ (never.delayBuffer.getNumSamples(), 0);

    ConvolutionReverbAudioProcessor p;
    testing_utils::setChannels (p, 2);
    p.prepareToPlay (48000.0, 256);

    juce::AudioBuffer<float> block (2, 100);
    block.clear();
    juce::MidiBuffer midi;
    // One block of 100 samples moves the delay write position from 0 to 100.
    p.processBlock (block, midi);

    p.releaseResources();

    // Releasing keeps the prepared flag, the rate and the write position; it empties only the two
    // buffers.
    EXPECT_TRUE (p.enginePrepared);
    EXPECT_EQ (p.currentSampleRate, 48000.0);
    EXPECT_EQ (p.delayWritePosition, 100);
    EXPECT_EQ (p.wetBuffer.getNumChannels(), 0);
    EXPECT_EQ (p.wetBuffer.getNumSamples(), 0);
    EXPECT_EQ (p.delayBuffer.getNumChannels(), 0);
    EXPECT_EQ (p.delayBuffer.getNumSamples(), 0);
}

TEST (ProcessorShell, CreatePluginFilterMakesANewProcessor)
{
    // The factory returns a new processor that the caller owns, so unique_ptr deletes it.
    std::unique_ptr<juce::AudioProcessor> p (createPluginFilter());
    ASSERT_NE (dynamic_cast<ConvolutionReverbAudioProcessor*> (p.get()), nullptr);
    EXPECT_EQ (p->getParameters().size(), 6);
}
