#include "PluginProcessor.h"
#include "PluginEditor.h"
#include "ImpulseResponseGuard.h"
#include "SavedStateReader.h"

#include <algorithm>
#include <cstring>

namespace
{
    /** A single-precision design, exactly, for a stage that recurses in double precision. */
    std::array<double, 6> widened (const std::array<float, 6>& design) noexcept
    {
        std::array<double, 6> result {};
        std::copy (design.begin(), design.end(), result.begin());
        return result;
    }

    /** A second-order section's coefficients as JUCE's IIR::Filter reads them (divided by a0),
        and its step in the same order of operations: transposed direct form II. T is double, or a
        SIMD register of doubles running one channel per lane with the very same arithmetic. */
    template <typename T>
    struct Section
    {
        /** One output; the state (s1, s2) moves on by one sample. */
        T step (T x, T& s1, T& s2) const noexcept
        {
            const auto y = x * b0 + s1;
            s1 = x * b1 - y * a1 + s2;
            s2 = x * b2 - y * a2;
            return y;
        }

        T b0, b1, b2, a1, a2;
    };

    template <typename T>
    Section<T> sectionOf (const juce::dsp::IIR::Coefficients<double>& c) noexcept
    {
        jassert (c.coefficients.size() == 5);
        const auto k = [&c] (int i) { return T (c.coefficients.getUnchecked (i)); };
        return { k (0), k (1), k (2), k (3), k (4) };
    }

    /** JUCE's filters flush their state to zero below 1e-8 after each block, so silence stays
        cheap on processors without denormal flushing; these do the same. */
    void snapToZero (std::array<double, 2>& s) noexcept
    {
        juce::dsp::util::snapToZero (s[0]);
        juce::dsp::util::snapToZero (s[1]);
    }

    /** Copies `count` samples into a ring of `length` from `position` on, wrapping once at most
        (count <= length). */
    void copyIntoRing (const float* source, int count, float* ring, int length, int position) noexcept
    {
        const auto first = juce::jmin (count, length - position);
        std::copy_n (source, first, ring + position);
        std::copy_n (source + first, count - first, ring);
    }

    /** Copies `count` samples out of a ring of `length` from `position` on, wrapping once at most. */
    void copyOutOfRing (const float* ring, int length, int position, float* destination, int count) noexcept
    {
        const auto first = juce::jmin (count, length - position);
        std::copy_n (ring + position, first, destination);
        std::copy_n (ring, count - first, destination + first);
    }

    /** Replaces each sample by what `filter` makes of it in double precision, rounded to float. */
    template <typename Filter>
    void filterInPlace (float* samples, size_t numSamples, Filter&& filter) noexcept
    {
        for (size_t i = 0; i < numSamples; ++i)
            samples[i] = static_cast<float> (filter (static_cast<double> (samples[i])));
    }
}

//==============================================================================
void ConvolutionReverbEngine::FilterStage::prepare (const juce::dsp::ProcessSpec& spec)
{
    memory.assign (spec.numChannels, {});
}

void ConvolutionReverbEngine::FilterStage::reset() noexcept
{
    std::fill (memory.begin(), memory.end(), std::array<double, 2> {});
}

void ConvolutionReverbEngine::FilterStage::process (const juce::dsp::ProcessContextReplacing<float>& context) noexcept
{
    const auto& block = context.getOutputBlock();
    jassert (block.getNumChannels() <= memory.size());

    const auto filter = sectionOf<double> (*state);
    const auto numChannels = juce::jmin (block.getNumChannels(), memory.size());

    for (size_t ch = 0; ch < numChannels; ++ch)
    {
        // Local copies of the state let the compiler keep it in registers across the loop.
        auto s1 = memory[ch][0], s2 = memory[ch][1];
        filterInPlace (block.getChannelPointer (ch), block.getNumSamples(), [&] (double x) { return filter.step (x, s1, s2); });
        memory[ch] = { s1, s2 };
        snapToZero (memory[ch]);
    }
}

void ConvolutionReverbEngine::FilterStage::processCascade (FilterStage& first, FilterStage& second,
                                                           const juce::dsp::ProcessContextReplacing<float>& context) noexcept
{
    const auto& block = context.getOutputBlock();
    jassert (block.getNumChannels() <= juce::jmin (first.memory.size(), second.memory.size()));

    const auto numChannels = juce::jmin (block.getNumChannels(), first.memory.size(), second.memory.size());
    const auto numSamples = block.getNumSamples();
    size_t ch = 0;

   #if JUCE_USE_SIMD
    // Two channels at a time, side by side in one register: each sample of the pair costs the
    // instructions of one, and every lane computes exactly what the scalar loop below would.
    using Lanes = juce::dsp::SIMDRegister<double>;
    static_assert (Lanes::SIMDNumElements >= 2);

    struct LaneValues
    {
        alignas (sizeof (Lanes)) double values[Lanes::SIMDNumElements] {};
    };

    const auto pair = [] (double a, double b)
    {
        LaneValues lanes;
        lanes.values[0] = a;
        lanes.values[1] = b;
        return Lanes::fromRawArray (lanes.values);
    };

    const auto firstLanes = sectionOf<Lanes> (*first.state), secondLanes = sectionOf<Lanes> (*second.state);

    for (; ch + 1 < numChannels; ch += 2)
    {
        auto* left = block.getChannelPointer (ch);
        auto* right = block.getChannelPointer (ch + 1);
        auto& f0 = first.memory[ch];
        auto& f1 = first.memory[ch + 1];
        auto& g0 = second.memory[ch];
        auto& g1 = second.memory[ch + 1];
        auto firstS1 = pair (f0[0], f1[0]), firstS2 = pair (f0[1], f1[1]);
        auto secondS1 = pair (g0[0], g1[0]), secondS2 = pair (g0[1], g1[1]);
        LaneValues out;

        for (size_t i = 0; i < numSamples; ++i)
        {
            const auto x = pair (static_cast<double> (left[i]), static_cast<double> (right[i]));
            secondLanes.step (firstLanes.step (x, firstS1, firstS2), secondS1, secondS2).copyToRawArray (out.values);
            left[i] = static_cast<float> (out.values[0]);
            right[i] = static_cast<float> (out.values[1]);
        }

        LaneValues a, b, c, d;
        firstS1.copyToRawArray (a.values);
        firstS2.copyToRawArray (b.values);
        secondS1.copyToRawArray (c.values);
        secondS2.copyToRawArray (d.values);
        f0 = { a.values[0], b.values[0] };
        f1 = { a.values[1], b.values[1] };
        g0 = { c.values[0], d.values[0] };
        g1 = { c.values[1], d.values[1] };

        for (auto* s : { &f0, &f1, &g0, &g1 })
            snapToZero (*s);
    }
   #endif

    const auto firstFilter = sectionOf<double> (*first.state), secondFilter = sectionOf<double> (*second.state);

    for (; ch < numChannels; ++ch)
    {
        auto f1 = first.memory[ch][0], f2 = first.memory[ch][1];
        auto g1 = second.memory[ch][0], g2 = second.memory[ch][1];
        filterInPlace (block.getChannelPointer (ch), numSamples,
                       [&] (double x) { return secondFilter.step (firstFilter.step (x, f1, f2), g1, g2); });
        first.memory[ch] = { f1, f2 };
        second.memory[ch] = { g1, g2 };
        snapToZero (first.memory[ch]);
        snapToZero (second.memory[ch]);
    }
}

//==============================================================================
void ConvolutionReverbEngine::prepare (const juce::dsp::ProcessSpec& spec)
{
    processSpec = spec;

    // The convolution resamples its response to the prepared rate and sizes its partitions from
    // the block size; neither survives a rate or a block size of zero.
    if (canProcess())
        convolution.prepare (processSpec);

    highPassFilter.prepare (processSpec);
    lowPassFilter.prepare (processSpec);
    updateFilters();
}

void ConvolutionReverbEngine::setFilterFrequencies (float highPassHz, float lowPassHz)
{
    highPassFrequency = highPassHz;
    lowPassFrequency = lowPassHz;
    updateFilters();
}

void ConvolutionReverbEngine::reset()
{
    convolution.reset();
    highPassFilter.reset();
    lowPassFilter.reset();
}

void ConvolutionReverbEngine::process (const juce::dsp::ProcessContextReplacing<float>& context)
{
    convolution.process (context);
    FilterStage::processCascade (highPassFilter, lowPassFilter, context);
}

bool ConvolutionReverbEngine::canProcess() const noexcept
{
    return processSpec.sampleRate > 0.0 && processSpec.maximumBlockSize > 0;
}

float ConvolutionReverbEngine::maximumDesignFrequency (double sampleRate) noexcept
{
    return juce::jmin (20000.0f, static_cast<float> (sampleRate * 0.49));
}

void ConvolutionReverbEngine::updateFilters()
{
    const auto sampleRate = processSpec.sampleRate;

    if (sampleRate <= 0.0)
        return;

    const auto upper = maximumDesignFrequency (sampleRate);
    const auto lower = juce::jmin (20.0f, upper);

    // Assigning into the shared state keeps every per-channel filter on the same coefficients and
    // allocates nothing, so this is safe once per block on the audio thread.
    using Designs = juce::dsp::IIR::ArrayCoefficients<float>;
    *highPassFilter.state = widened (Designs::makeHighPass (sampleRate, juce::jlimit (lower, upper, highPassFrequency)));
    *lowPassFilter.state  = widened (Designs::makeLowPass  (sampleRate, juce::jlimit (lower, upper, lowPassFrequency)));
}

//==============================================================================
ConvolutionReverbAudioProcessor::ConvolutionReverbAudioProcessor()
    : apvts (*this, nullptr, "PARAMETERS", createParameterLayout())
{
}

ConvolutionReverbAudioProcessor::~ConvolutionReverbAudioProcessor() = default;

juce::AudioProcessorValueTreeState::ParameterLayout ConvolutionReverbAudioProcessor::createParameterLayout()
{
    struct Definition
    {
        const char* id;
        const char* name;
        float start, end, interval, defaultValue;
    };

    constexpr Definition definitions[] {
        { ParameterIDs::wet,      "Wet",              0.0f,    1.0f,     0.0f, 0.5f },
        { ParameterIDs::dry,      "Dry",              0.0f,    1.0f,     0.0f, 0.5f },
        { ParameterIDs::predelay, "PreDelay (ms)",    0.0f,    200.0f,   0.0f, 0.0f },
        { ParameterIDs::outgain,  "Output Gain (dB)", -24.0f,  24.0f,    0.0f, 0.0f },
        { ParameterIDs::hpfreq,   "HPF (Hz)",         20.0f,   2000.0f,  0.3f, 20.0f },
        { ParameterIDs::lpfreq,   "LPF (Hz)",         1000.0f, 20000.0f, 0.3f, 20000.0f },
    };

    std::vector<std::unique_ptr<juce::RangedAudioParameter>> parameters;

    for (const auto& d : definitions)
        parameters.push_back (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { d.id, 1 },
                                                                           d.name,
                                                                           juce::NormalisableRange<float> (d.start, d.end, d.interval, 1.0f),
                                                                           d.defaultValue));

    return { parameters.begin(), parameters.end() };
}

//==============================================================================
const juce::String ConvolutionReverbAudioProcessor::getName() const   { return JucePlugin_Name; }
double ConvolutionReverbAudioProcessor::getTailLengthSeconds() const  { return 10.0; }
bool ConvolutionReverbAudioProcessor::acceptsMidi() const             { return false; }
bool ConvolutionReverbAudioProcessor::producesMidi() const            { return false; }
bool ConvolutionReverbAudioProcessor::isMidiEffect() const            { return false; }

//==============================================================================
void ConvolutionReverbAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    const auto numChannels = getTotalNumOutputChannels();
    const auto maxBlockSize = juce::jmax (0, samplesPerBlock);

    // Preparing the convolution runs its pending commands, so a queued load takes effect right here.
    serviceLoadRequests();

    currentSampleRate = sampleRate;
    engine.prepare ({ sampleRate, static_cast<juce::uint32> (maxBlockSize), static_cast<juce::uint32> (numChannels) });
    enginePrepared = true;
    engine.reset();

    wetBuffer.setSize (numChannels, maxBlockSize);
    wetBuffer.clear();

    // Half a second of pre-delay line. Below 2 Hz that truncates to nothing, so the line keeps
    // one sample, which gives every pre-delay setting a delay of zero.
    const auto delayLength = currentSampleRate >= 2.0 ? static_cast<int> (currentSampleRate * 0.5) : 1;
    delayBuffer.setSize (numChannels, delayLength);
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

void ConvolutionReverbAudioProcessor::applyPreDelay (int numChannels, int numSamples, float preDelayMs) noexcept
{
    const auto length = delayBuffer.getNumSamples();

    // Without a line (before preparation, after releaseResources) the wet path is undelayed.
    if (length == 0)
        return;

    const auto delaySamples = juce::jlimit (0, length - 1, juce::roundToInt (currentSampleRate * (double) (preDelayMs / 1000.0f)));

    // Channels the last preparation did not announce have no line of their own and stay undelayed.
    const auto delayedChannels = juce::jmin (numChannels, delayBuffer.getNumChannels());

    // Each piece goes into the line before its delayed counterpart comes out. A piece no longer
    // than the line less the delay never overwrites a sample it has yet to read, so every piece
    // is two plain copies (four where the ring wraps) instead of a loop over single samples.
    const auto longestPiece = length - delaySamples;

    for (int ch = 0; ch < delayedChannels; ++ch)
    {
        auto* samples = wetBuffer.getWritePointer (ch);
        auto* line = delayBuffer.getWritePointer (ch);
        auto writeIndex = delayWritePosition;

        for (int done = 0; done < numSamples;)
        {
            const auto piece = juce::jmin (longestPiece, numSamples - done);
            const auto readIndex = (writeIndex + length - delaySamples) % length;

            copyIntoRing (samples + done, piece, line, length, writeIndex);
            copyOutOfRing (line, length, readIndex, samples + done, piece);

            writeIndex = (writeIndex + piece) % length;
            done += piece;
        }
    }

    delayWritePosition = (delayWritePosition + numSamples) % length;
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

    // A damaged float file can hold NaN or infinite samples, which the loader passes on into the
    // response; its output would then poison the host's mix. Such a wet signal is muted, and the
    // engine's memory cleared, for as long as that response is active.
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

bool ConvolutionReverbAudioProcessor::loadImpulseResponse (const juce::File& file)
{
    if (! file.existsAsFile())
        return false;

    // Reads the chunk headers and the metadata records JUCE's readers would follow, not the audio:
    // a local file, once, linear in its metadata.
    if (! impulse_response_guard::isSafeForJuceReaders (file))
        return false;

    // Fill the slot only this thread touches, then publish it in the middle; whatever request
    // was waiting there unread is superseded, and its slot becomes this thread's next one.
    requestSlots[(size_t) writerSlot] = { file, impulse_response_guard::maximumFrames (file.getSize()) };
    writerSlot = middleSlot.exchange (writerSlot | newRequestFlag, std::memory_order_acq_rel) & slotMask;

    irLoaded = true;
    return true;
}

void ConvolutionReverbAudioProcessor::serviceLoadRequests()
{
    if ((middleSlot.load (std::memory_order_acquire) & newRequestFlag) == 0)
        return;

    readerSlot = middleSlot.exchange (readerSlot, std::memory_order_acq_rel) & slotMask;

    const auto& request = requestSlots[(size_t) readerSlot];
    engine.convolution.loadImpulseResponse (request.file,
                                            juce::dsp::Convolution::Stereo::yes,
                                            juce::dsp::Convolution::Trim::yes,
                                            request.maximumLength,
                                            juce::dsp::Convolution::Normalise::yes);
    engine.reset();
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
