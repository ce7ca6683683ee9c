#pragma once

#include "LatestRequest.h"
#include "Parameters.h"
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

    /** Requests an impulse-response file for the convolution and marks the response as loaded.
        The convolution's loader must not run concurrently with its processing, so the request is
        handed over wait-free: the audio thread passes the newest request to the convolution at the
        start of its next block (or prepareToPlay does) and then resets the engine. A request not
        yet taken is replaced by a newer one, so the last file requested is the one that plays.
        The convolution's background thread decodes the file and swaps the response in later,
        without a dropout. Returns false, changing nothing, unless the file is one JUCE's readers
        can take safely and decode (see impulse_response_file). Message thread. */
    bool loadImpulseResponse (const juce::File& file);

    /** Clears the reverb's memory (the convolution's and filters' history and the pre-delay line),
        as preparing again for the same rate and block size would, but rebuilds nothing: what a
        render does between files. Message thread while no block runs. */
    void clearHistory();

    /** How many of a response file's frames the loader reads: at most the tail length's worth at
        the file's own rate, and never more frames than the file has bytes. JUCE's readers believe
        the length a header declares, and the loader would otherwise allocate (and zero-fill)
        whatever a damaged header claims. */
    static size_t maximumResponseFrames (juce::int64 fileBytes, double fileSampleRate);

    ConvolutionReverbEngine engine;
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

    /** Hands queued files to the convolution and resets the engine. Audio thread, or while no block runs. */
    void serviceLoadRequests();

    /** In the LV2 plug-in, tells the host every parameter's value (as a change) with the next
        block. After preparing and restoring; never while a block runs. */
    void announceValuesToLv2Host();

    // The newest requested file, handed from the message thread to the audio thread.
    struct LoadRequest
    {
        juce::File file;
        size_t maximumLength = 0;
    };

    LatestRequest<LoadRequest> loadRequests;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ConvolutionReverbAudioProcessor)
};
