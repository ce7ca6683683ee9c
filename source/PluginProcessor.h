#pragma once

#include "Parameters.h"
#include "ResponseLoader.h"
#include "dsp/ConvolutionReverbEngine.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

//==============================================================================
/** The host-facing shell: buses, parameters, state, the editor, and the hand-over of a picked
    response to the signal path (source/dsp/), which does the processing. */
class ConvolutionReverbAudioProcessor final : public juce::AudioProcessor
{
public:
    ConvolutionReverbAudioProcessor();
    ~ConvolutionReverbAudioProcessor() override;

    //==============================================================================
    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;

    using juce::AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;

    /** The host's bypass: the input passes as it is, and the next processed block starts from
        silence, so the reverb never replays what it held when the bypass began. */
    using juce::AudioProcessor::processBlockBypassed;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    //==============================================================================
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    //==============================================================================
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    //==============================================================================
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    //==============================================================================
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    /** How long the reverb may ring after its input stops, as hosts are told; a response file is
        cut at this length. */
    static constexpr double tailLengthSeconds = 10.0;

    /** Loads an impulse-response file on the calling thread (never the audio thread): opened once,
        checked, decoded, cut at the tail length and brought to the processing rate, or refused.
        The audio thread hands the response to the convolution at the start of its next block (or
        prepareToPlay does), and the convolution crossfades to it while the playing tail rings on.
        A response handed over but not yet taken is replaced by a newer one, so the last file
        accepted is the one that plays. Returns ok, or a failure with the reason. */
    juce::Result loadImpulseResponse (const juce::File& file);

    /** The window's pick: the same load on the loader's own thread. The outcome reaches
        responseLoader's listeners. Message thread. */
    void requestImpulseResponse (const juce::File& file);

    /** Clears the reverb's memory (the convolution's and filters' history and the pre-delay line),
        as preparing again for the same rate and block size would, but rebuilds nothing and makes no
        heap call: what a render does between files, and what a block does after a bypass. Audio
        thread, or any thread while no block runs. */
    void clearHistory();

    ConvolutionReverbEngine engine;
    ResponseLoader responseLoader { tailLengthSeconds };
    bool enginePrepared = false;
    std::atomic<bool> irLoaded { false };
    juce::AudioProcessorValueTreeState apvts;
    double currentSampleRate = 44100.0;
    juce::AudioBuffer<float> wetBuffer;
    juce::AudioBuffer<float> delayBuffer;
    int delayWritePosition = 0;

private:
    float readParameter (const char* parameterID, float fallback) const noexcept;
    void applyPreDelay (int numChannels, int numSamples, float preDelayMs) noexcept;
    void processEngine (int numChannels, int numSamples) noexcept;

    // Set by a bypassed block, cleared by the next processed one; both on the audio thread.
    bool bypassedSinceLastBlock = false;

    /** Hands the newest accepted response to the convolution. Audio thread, or while no block runs. */
    void serviceLoadRequests();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ConvolutionReverbAudioProcessor)
};
