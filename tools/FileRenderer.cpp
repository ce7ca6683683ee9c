#include "FileRenderer.h"

#include "CheckedAudioFiles.h"
#include "FloatWavHeader.h"
#include "InterruptCleanup.h"
#include "RenderError.h"
#include "NonFiniteSamples.h"
#include "ResponseLoading.h"
#include "dsp/PreDelay.h"

namespace render_tool
{
namespace
{
    void setLayout (ConvolutionReverbAudioProcessor& processor, int numChannels)
    {
        const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);

        if (! processor.setBusesLayout (layout))
            throw RenderError { "the plug-in refused a " + juce::String (numChannels) + "-channel layout" };
    }

    /** Writes the rendered audio to the output, keeping the summary's peak and clipping count. */
    class MeasuredWriter
    {
    public:
        MeasuredWriter (std::unique_ptr<juce::AudioFormatWriter> w, const juce::File& o, RenderSummary& s)
            : writer (std::move (w)), output (o), summary (s) {}

        /** The buffer's first numSamples samples. */
        void write (const juce::AudioBuffer<float>& audio, int numSamples)
        {
            if (numSamples <= 0)
                return;

            if (! writer->writeFromAudioSampleBuffer (audio, 0, numSamples))
                throw RenderError { "output " + output.getFullPathName() + ": writing failed (disk full?)" };

            for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            {
                const auto* data = audio.getReadPointer (ch);

                for (int i = 0; i < numSamples; ++i)
                {
                    const auto magnitude = std::abs (data[i]);
                    summary.peak = juce::jmax (summary.peak, magnitude);
                    summary.clippedSamples += magnitude > 1.0f ? 1 : 0;
                }
            }
        }

        /** Completes the file (the writer fills in the header's lengths as it goes away). */
        void close() { writer.reset(); }

    private:
        std::unique_ptr<juce::AudioFormatWriter> writer;
        const juce::File& output;
        RenderSummary& summary;
    };

    /** Renders the input block by block. An input holding NaN or infinity is refused, once the
        rest of it has been read for the count: the processor would spread them into the output. */
    void renderInput (ConvolutionReverbAudioProcessor& processor, juce::AudioFormatReader& reader, const juce::File& input,
                      juce::AudioBuffer<float>& block, MeasuredWriter& writer, std::atomic<juce::int64>& samplesDone)
    {
        const auto numChannels = block.getNumChannels();
        const auto length = reader.lengthInSamples;
        juce::MidiBuffer midi;
        NonFiniteSamples nonFinite;

        for (juce::int64 position = 0; position < length; position += block.getNumSamples())
        {
            const auto numSamples = (int) juce::jmin ((juce::int64) block.getNumSamples(), length - position);

            if (! reader.read (&block, 0, numSamples, position, true, numChannels > 1))
                throw RenderError { "input " + input.getFullPathName() + ": reading failed at sample " + juce::String (position) };

            // Only float files can hold them; integer samples are always finite.
            if (reader.usesFloatingPointData)
                nonFinite.countIn (block, numSamples, position);

            if (nonFinite.count == 0)
            {
                juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), numChannels, numSamples);
                processor.processBlock (view, midi);
                writer.write (view, numSamples);
            }

            samplesDone += numSamples;
        }

        if (nonFinite.count > 0)
            throw RenderError { "input " + input.getFullPathName() + ": holds " + juce::String (nonFinite.count)
                                + " non-finite sample(s) (NaN or infinity), the first at frame " + juce::String (nonFinite.firstFrame)
                                + " (" + juce::String ((double) nonFinite.firstFrame / reader.sampleRate, 3) + " s)" };
    }

    /** How long the tail must run for the last input sample to have gone through the whole
        response the convolution plays (after the 10 s cut and JUCE's trim, at the processing
        rate) behind the pre-delay. */
    juce::int64 fullTailLength (ConvolutionReverbAudioProcessor& processor, double sampleRate)
    {
        const auto responseSamples = processor.engine.convolution.getCurrentIRSize();
        const auto preDelayMs = processor.apvts.getRawParameterValue (ParameterIDs::predelay)->load();
        const auto preDelaySamples = pre_delay::delayInSamples (sampleRate, preDelayMs, pre_delay::lineLength (sampleRate));
        return juce::jmax (0, preDelaySamples + responseSamples - 1);
    }

    /** The number of leading samples to keep: up to the last sample at or above the floor in any channel. */
    int lengthAboveFloor (const juce::AudioBuffer<float>& audio, float floor)
    {
        auto length = 0;

        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        {
            const auto* data = audio.getReadPointer (ch);

            for (int i = audio.getNumSamples(); i > length; --i)
            {
                if (std::abs (data[i - 1]) >= floor)
                {
                    length = i;
                    break;
                }
            }
        }

        return length;
    }

    /** Runs silence through the processor after the input until the response has fully sounded,
        then writes the tail without its trailing samples below the floor; returns its length. The
        whole tail is rendered whatever the block size, so its length does not depend on it, and a
        quiet gap before a late echo is kept. */
    juce::int64 renderTail (ConvolutionReverbAudioProcessor& processor, double sampleRate, juce::AudioBuffer<float>& block, MeasuredWriter& writer)
    {
        const auto numChannels = block.getNumChannels();
        const auto blockSize = block.getNumSamples();
        juce::AudioBuffer<float> tail (numChannels, (int) fullTailLength (processor, sampleRate));
        juce::MidiBuffer midi;

        for (int rendered = 0; rendered < tail.getNumSamples(); rendered += blockSize)
        {
            const auto numSamples = juce::jmin (blockSize, tail.getNumSamples() - rendered);
            juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), numChannels, numSamples);
            view.clear();
            processor.processBlock (view, midi);

            for (int ch = 0; ch < numChannels; ++ch)
                tail.copyFrom (ch, rendered, view, ch, 0, numSamples);
        }

        const auto length = lengthAboveFloor (tail, juce::Decibels::decibelsToGain ((float) tailFloorDecibels));
        writer.write (tail, length);
        return length;
    }
}

juce::String describe (const RenderSummary& summary)
{
    const auto sampleRate = summary.sampleRate;
    const auto renderedSeconds = (double) (summary.inputSamples + summary.tailSamples) / sampleRate;
    const auto speed = summary.seconds > 0.0 ? renderedSeconds / summary.seconds : 0.0;

    return "rendered " + juce::String (renderedSeconds, 2) + " s (" + juce::String ((double) summary.inputSamples / sampleRate, 2)
           + " s input + " + juce::String ((double) summary.tailSamples / sampleRate, 2) + " s tail) at "
           + juce::String (speed, 1) + "x real time; " + describeLevel (summary)
           + (summary.firstResponseChannelOnly ? "; mono, so only the response's first channel is used (--channels 2 renders in stereo)" : "");
}

juce::String describeLevel (const RenderSummary& summary)
{
    if (juce::exactlyEqual (summary.peak, 0.0f))
        return "silent (every sample is 0)";

    const auto peak = "peak " + juce::String (juce::Decibels::gainToDecibels (summary.peak), 1) + " dBFS; ";
    const auto count = juce::String (summary.clippedSamples) + " sample(s)";

    if (summary.clippedSamples == 0)
        return peak + "no clipping";

    // A float file keeps what lies above full scale; an integer one cannot hold it.
    if (summary.integerOutput)
        return peak + "clipped: " + count + " above 0 dBFS cut to full scale in the 24-bit file (lower --outgain)";

    return peak + count + " above 0 dBFS, kept in the 32-bit float file";
}

FileRenderer::FileRenderer (const RenderOptions& o, ConvolutionReverbAudioProcessor& p) : options (o), processor (p)
{
    formats.registerBasicFormats();
}

RenderSummary FileRenderer::render (const juce::File& input, const juce::File& output, std::atomic<juce::int64>& samplesDone)
{
    const auto outputFormat = checkOutputFile (output);
    const auto reader = openAudioFile (formats, input, AudioFileRole::input);
    const auto sampleRate = reader->sampleRate;
    const auto numChannels = startFile (input, sampleRate, (int) reader->numChannels);

    juce::TemporaryFile temporary (output, juce::TemporaryFile::useHiddenFile);
    const InterruptibleTemporary removedOnInterrupt (temporary.getFile());
    RenderSummary summary;
    summary.firstResponseChannelOnly = numChannels == 1 && responseChannels > 1;
    MeasuredWriter writer (createOutputWriter (*outputFormat, temporary.getFile(), output, sampleRate, numChannels), output, summary);
    summary.sampleRate = sampleRate;
    summary.integerOutput = ! output.hasFileExtension ("wav");
    summary.inputSamples = reader->lengthInSamples;

    const auto started = juce::Time::getMillisecondCounterHiRes();
    juce::AudioBuffer<float> block (numChannels, options.blockSize);
    renderInput (processor, *reader, input, block, writer, samplesDone);
    summary.tailSamples = renderTail (processor, sampleRate, block, writer);
    writer.close();

    if (output.hasFileExtension ("wav"))
        float_wav_header::complete (temporary.getFile());

    if (! temporary.overwriteTargetFileWithTemporary())
        throw RenderError { "output " + output.getFullPathName() + ": cannot be replaced" };

    summary.seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    return summary;
}

int FileRenderer::startFile (const juce::File& input, double sampleRate, int inputChannels)
{
    const auto numChannels = renderChannels (input, inputChannels);

    // Preparing again for the same rate and channels would rebuild the convolution's engine from
    // the same response: megabytes allocated, faulted in and transformed for each file of a batch.
    if (juce::exactlyEqual (sampleRate, preparedRate) && numChannels == preparedChannels)
    {
        processor.clearHistory();
        return numChannels;
    }

    setLayout (processor, numChannels);
    processor.setRateAndBufferSizeDetails (sampleRate, options.blockSize);

    if (responseChannels == 0)
    {
        // Loaded on the first file, through the function the editor's button uses; preparing
        // installs it, and it plays in full from the first block.
        responseChannels = (int) openAudioFile (formats, options.impulseResponse, AudioFileRole::impulseResponse)->numChannels;

        if (const auto loaded = response_loading::loadAndPrepare (processor, options.impulseResponse, sampleRate, options.blockSize); loaded.failed())
            throw RenderError { "impulse response " + options.impulseResponse.getFullPathName() + ": " + loaded.getErrorMessage() };
    }
    else
    {
        processor.prepareToPlay (sampleRate, options.blockSize);
    }

    preparedRate = sampleRate;
    preparedChannels = numChannels;
    return numChannels;
}

int FileRenderer::renderChannels (const juce::File& input, int inputChannels) const
{
    if (inputChannels > 2)
        throw RenderError { "input " + input.getFullPathName() + ": has " + juce::String (inputChannels)
                            + " channels; the plug-in takes mono or stereo" };

    if (options.channels == 0)
        return inputChannels;

    if (options.channels < inputChannels)
        throw RenderError { "input " + input.getFullPathName() + ": is stereo; --channels 1 would drop its right channel" };

    return options.channels;
}
}
