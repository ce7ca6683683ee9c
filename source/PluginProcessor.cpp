#include "PluginProcessor.h"
#include "PluginEditor.h"
#include "SavedStateReader.h"
#include "dsp/PreDelay.h"

#include <algorithm>
#include <cstring>
#include <utility>

//==============================================================================
ConvolutionReverbAudioProcessor::ConvolutionReverbAudioProcessor()
    : apvts (*this, nullptr, "PARAMETERS", createParameterLayout())
{
}

ConvolutionReverbAudioProcessor::~ConvolutionReverbAudioProcessor() = default;

juce::AudioProcessorValueTreeState::ParameterLayout ConvolutionReverbAudioProcessor::createParameterLayout()
{
    return parameters::createLayout();
}

//==============================================================================
const juce::String ConvolutionReverbAudioProcessor::getName() const   { return JucePlugin_Name; }
double ConvolutionReverbAudioProcessor::getTailLengthSeconds() const  { return tailLengthSeconds; }
bool ConvolutionReverbAudioProcessor::acceptsMidi() const             { return false; }
bool ConvolutionReverbAudioProcessor::producesMidi() const            { return false; }
bool ConvolutionReverbAudioProcessor::isMidiEffect() const            { return false; }

//==============================================================================
void ConvolutionReverbAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    const auto numChannels = getTotalNumOutputChannels();
    const auto maxBlockSize = juce::jmax (0, samplesPerBlock);

    // A response held at another rate is handed over again, resampled from its original; preparing
    // the convolution runs its pending commands, so it takes effect right here.
    responseLoader.setProcessingRate (sampleRate);
    serviceLoadRequests();

    currentSampleRate = sampleRate;
    engine.prepare ({ sampleRate, static_cast<juce::uint32> (maxBlockSize), static_cast<juce::uint32> (numChannels) });
    enginePrepared = true;
    engine.reset();

    wetBuffer.setSize (numChannels, maxBlockSize);
    wetBuffer.clear();

    delayBuffer.setSize (numChannels, pre_delay::lineLength (currentSampleRate));
    delayBuffer.clear();
    delayWritePosition = 0;

    engine.setFilterFrequencies (readParameter (ParameterIDs::hpfreq, 20.0f),
                                 readParameter (ParameterIDs::lpfreq, 20000.0f));
}

void ConvolutionReverbAudioProcessor::releaseResources()
{
    if (wetBuffer.getNumChannels() != 0 || wetBuffer.getNumSamples() != 0)
        wetBuffer.setSize (0, 0);

    if (delayBuffer.getNumChannels() != 0 || delayBuffer.getNumSamples() != 0)
        delayBuffer.setSize (0, 0);
}

void ConvolutionReverbAudioProcessor::clearHistory()
{
    engine.reset();
    delayBuffer.clear();
    delayWritePosition = 0;
}

float ConvolutionReverbAudioProcessor::readParameter (const char* parameterID, float fallback) const noexcept
{
    if (const auto* value = apvts.getRawParameterValue (parameterID))
        return value->load (std::memory_order_relaxed);

    return fallback;
}

void ConvolutionReverbAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const juce::ScopedNoDenormals noDenormals;

    const auto numSamples = buffer.getNumSamples();
    const auto numChannels = juce::jmin (getTotalNumOutputChannels(), buffer.getNumChannels());

    // What the reverb held when a bypass began must not come back after it.
    if (std::exchange (bypassedSinceLastBlock, false))
        clearHistory();

    wetBuffer.setSize (numChannels, numSamples, false, false, true);
    wetBuffer.makeCopyOf (buffer);

    const auto preDelayMs = readParameter (ParameterIDs::predelay, 0.0f);
    const auto wet = readParameter (ParameterIDs::wet, 0.5f);
    const auto dry = readParameter (ParameterIDs::dry, 0.5f);
    const auto gain = juce::Decibels::decibelsToGain (readParameter (ParameterIDs::outgain, 0.0f));

    engine.setFilterFrequencies (readParameter (ParameterIDs::hpfreq, 20.0f),
                                 readParameter (ParameterIDs::lpfreq, 20000.0f));

    applyPreDelay (numChannels, numSamples, preDelayMs);
    serviceLoadRequests();

    if (enginePrepared && irLoaded.load() && engine.canProcess())
        processEngine (numChannels, numSamples);

    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto* out = buffer.getWritePointer (ch);
        const auto* processed = wetBuffer.getReadPointer (ch);

        for (int i = 0; i < numSamples; ++i)
            out[i] = gain * (dry * out[i] + wet * processed[i]);
    }
}

void ConvolutionReverbAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    bypassedSinceLastBlock = true;
    juce::AudioProcessor::processBlockBypassed (buffer, midi);
}

void ConvolutionReverbAudioProcessor::applyPreDelay (int numChannels, int numSamples, float preDelayMs) noexcept
{
    // Without a line (before preparation, after releaseResources) the wet path is undelayed.
    if (delayBuffer.getNumSamples() == 0)
        return;

    const auto delaySamples = pre_delay::delayInSamples (currentSampleRate, preDelayMs, delayBuffer.getNumSamples());
    delayWritePosition = pre_delay::process (delayBuffer, delayWritePosition, wetBuffer, numChannels, numSamples, delaySamples);
}

void ConvolutionReverbAudioProcessor::processEngine (int numChannels, int numSamples) noexcept
{
    // The engine holds one filter per prepared channel and sizes its buffers for the prepared block,
    // so surplus channels skip it and longer blocks go through in prepared-size pieces.
    const auto channels = juce::jmin ((size_t) numChannels, (size_t) engine.processSpec.numChannels);
    const auto maxChunk = (size_t) engine.processSpec.maximumBlockSize;
    const auto block = juce::dsp::AudioBlock<float> (wetBuffer).getSubsetChannelBlock (0, channels);

    for (size_t start = 0; start < (size_t) numSamples; start += maxChunk)
    {
        auto chunk = block.getSubBlock (start, juce::jmin (maxChunk, (size_t) numSamples - start));
        engine.process (juce::dsp::ProcessContextReplacing<float> (chunk));
    }

    // A NaN or an infinity in the input (another plug-in's fault) would stay in the convolution's
    // memory for the response's whole length and poison the host's mix: such a wet block is muted
    // and the engine's memory cleared.
    for (size_t ch = 0; ch < channels; ++ch)
    {
        const auto* data = block.getChannelPointer (ch);
        juce::uint32 nonFinite = 0;

        // An all-ones exponent marks NaN and infinity; integer tests vectorise, float ones would not.
        for (int i = 0; i < numSamples; ++i)
        {
            juce::uint32 bits;
            std::memcpy (&bits, data + i, sizeof (bits));
            nonFinite |= (juce::uint32) ((bits & 0x7f800000u) == 0x7f800000u);
        }

        if (nonFinite != 0)
        {
            block.clear();
            engine.reset();
            break;
        }
    }
}

juce::Result ConvolutionReverbAudioProcessor::loadImpulseResponse (const juce::File& file)
{
    return responseLoader.load (file);
}

void ConvolutionReverbAudioProcessor::requestImpulseResponse (const juce::File& file)
{
    responseLoader.loadInBackground (file);
}

void ConvolutionReverbAudioProcessor::serviceLoadRequests()
{
    auto* response = responseLoader.takeNewest();

    if (response == nullptr)
        return;

    // No reset: the playing tail and the filters ring on, and JUCE's convolution crossfades from
    // its engine to the new one once that is built, so a swap while playing never cuts the sound.
    engine.convolution.loadImpulseResponse (std::move (response->audio), response->sampleRate,
                                            juce::dsp::Convolution::Stereo::yes,
                                            juce::dsp::Convolution::Trim::yes,
                                            juce::dsp::Convolution::Normalise::yes);
    irLoaded = true;
}

//==============================================================================
juce::AudioProcessorEditor* ConvolutionReverbAudioProcessor::createEditor()
{
    return new ConvolutionReverbAudioProcessorEditor (*this);
}

bool ConvolutionReverbAudioProcessor::hasEditor() const { return true; }

//==============================================================================
int ConvolutionReverbAudioProcessor::getNumPrograms()                                { return 1; }
int ConvolutionReverbAudioProcessor::getCurrentProgram()                             { return 0; }
void ConvolutionReverbAudioProcessor::setCurrentProgram (int)                        {}
const juce::String ConvolutionReverbAudioProcessor::getProgramName (int)             { return {}; }
void ConvolutionReverbAudioProcessor::changeProgramName (int, const juce::String&)   {}

//==============================================================================
void ConvolutionReverbAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = apvts.copyState();

    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void ConvolutionReverbAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Anything malformed (short, wrong magic, broken XML, another root) is ignored, and so is
    // anything the tree state cannot take safely. The bytes never reach JUCE's XML parser.
    const auto xml = saved_state_reader::readXml (data, sizeInBytes);

    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (apvts.state.getType().toString()))
        return;

    auto tree = juce::ValueTree::fromXml (*xml);
    const auto isParameterID = [this] (const juce::String& id) { return apvts.getParameter (id) != nullptr; };

    if (! saved_state_reader::isSafeToRestore (tree, isParameterID))
        return;

    // The tree state would reset a parameter that the data does not name to its default; a partial
    // state should leave it alone, so it gets a node holding its current value (appended in ID order).
    juce::StringArray missing;

    for (auto* parameter : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            if (! tree.getChildWithProperty ("id", ranged->getParameterID()).isValid())
                missing.add (ranged->getParameterID());

    missing.sort (false);

    for (const auto& id : missing)
        tree.appendChild (juce::ValueTree ("PARAM", { { "id", id }, { "value", readParameter (id.toRawUTF8(), 0.0f) } }), nullptr);

    apvts.replaceState (tree);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new ConvolutionReverbAudioProcessor();
}
