#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <vector>

namespace ParameterIDs
{
    constexpr auto wet      = "wet";
    constexpr auto dry      = "dry";
    constexpr auto predelay = "predelay";
    constexpr auto outgain  = "outgain";
    constexpr auto hpfreq   = "hpfreq";
    constexpr auto lpfreq   = "lpfreq";
}

//==============================================================================
/** The wet path: convolution, then a Butterworth high-pass, then a Butterworth low-pass. */
class ConvolutionReverbEngine final
{
public:
    /** One second-order IIR filter per channel, all on one shared coefficient object, like a
        juce::dsp::ProcessorDuplicator of IIR filters, but recursing in double precision on float
        audio. In single precision the recursion of a 20 Hz high-pass, whose poles sit right next
        to z = 1, adds rounding noise about 70 dB below the signal at 48 kHz and under 50 dB below
        it at 192 kHz; in double it stays below the float output's own resolution. Each step is
        JUCE's IIR::Filter step (transposed direct form II) in the same order of operations. */
    class FilterStage
    {
    public:
        /** Keeps one filter per channel the ProcessSpec announces, every filter's memory cleared. Message thread. */
        void prepare (const juce::dsp::ProcessSpec& spec);

        /** Clears every filter's memory; the coefficients stay. */
        void reset() noexcept;

        /** Filters each channel of the block in place, channel k with the k-th filter. The block
            must not have more channels than the last preparation announced. Audio thread. */
        void process (const juce::dsp::ProcessContextReplacing<float>& context) noexcept;

        /** Filters each channel with `first`'s filter and then `second`'s in one pass, the signal
            staying in double precision between the two: the same as processing with each stage in
            turn, without rounding to float in between. Audio thread. */
        static void processCascade (FilterStage& first, FilterStage& second,
                                    const juce::dsp::ProcessContextReplacing<float>& context) noexcept;

        /** The coefficients every filter of the stage works with; all zero until designed. */
        juce::dsp::IIR::Coefficients<double>::Ptr state { new juce::dsp::IIR::Coefficients<double>() };

    private:
        // Per channel, the two state variables of the transposed direct form II.
        std::vector<std::array<double, 2>> memory;
    };

    ConvolutionReverbEngine() = default;
    ~ConvolutionReverbEngine() = default;

    /** Stores the ProcessSpec, prepares the convolution and both filter stages, and redesigns the filters.
        Message thread, never while process() runs. A ProcessSpec without a positive sample rate and block
        size leaves the convolution as it was, and canProcess() then returns false. */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** Stores both cutoffs unchanged and redesigns the filters from them. Audio or message thread. */
    void setFilterFrequencies (float highPassHz, float lowPassHz);

    /** Clears the convolution's history and the filters' memory; responses and coefficients stay.
        Audio thread, or any thread while no block is processed. */
    void reset();

    /** Runs convolution, high-pass and low-pass in place. The block must have at most as many
        channels and samples as the last preparation announced. Audio thread. */
    void process (const juce::dsp::ProcessContextReplacing<float>& context);

    /** True when the last preparation gave the convolution a usable sample rate and block size. */
    bool canProcess() const noexcept;

    /** The highest frequency a filter is designed at for a given sample rate: 20 kHz, or just below
        Nyquist at rates under 40.8 kHz, where a 20 kHz design would be unstable. */
    static float maximumDesignFrequency (double sampleRate) noexcept;

    juce::dsp::Convolution convolution;
    FilterStage highPassFilter;
    FilterStage lowPassFilter;
    juce::dsp::ProcessSpec processSpec { 44100.0, 512, 2 };
    float highPassFrequency = 20.0f;
    float lowPassFrequency = 20000.0f;

private:
    void updateFilters();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ConvolutionReverbEngine)
};

//==============================================================================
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

    /** Requests an impulse-response file for the convolution and marks the response as loaded.
        The convolution's loader must not run concurrently with its processing, so the request is
        handed over wait-free: the audio thread passes the newest request to the convolution at the
        start of its next block (or prepareToPlay does) and then resets the engine. A request not
        yet taken is replaced by a newer one, so the last file requested is the one that plays.
        The convolution's background thread decodes the file and swaps the response in later,
        without a dropout. It reads at most as many frames as the file has bytes, which no honest
        file exceeds: the length a header declares is believed by JUCE's readers, and the loader
        would otherwise allocate (and zero-fill) whatever a damaged header claims. Returns false,
        changing nothing, if the file does not exist as a file or if its header would harm JUCE's
        readers (see impulse_response_guard). Message thread. */
    bool loadImpulseResponse (const juce::File& file);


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

    // The newest requested file, handed from the message thread to the audio thread through a
    // triple buffer: each thread owns one slot, and the third sits in the middle, flagged while it
    // holds a request not yet taken. Only the message thread assigns files, so the audio thread
    // never frees one.
    struct LoadRequest
    {
        juce::File file;
        size_t maximumLength = 0;
    };

    static constexpr int slotMask = 3, newRequestFlag = 4;
    std::array<LoadRequest, 3> requestSlots;
    int writerSlot = 0;                   // message thread
    int readerSlot = 1;                   // audio thread
    std::atomic<int> middleSlot { 2 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ConvolutionReverbAudioProcessor)
};
