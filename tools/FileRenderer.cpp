#include "FileRenderer.h"

#include "CheckedAudioFiles.h"
#include "InterruptCleanup.h"
#include "RenderError.h"
#include "ResponseLoading.h"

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

    void renderInput (ConvolutionReverbAudioProcessor& processor, juce::AudioFormatReader& reader, const juce::File& input,
                      juce::AudioBuffer<float>& block, MeasuredWriter& writer, std::atomic<juce::int64>& samplesDone)
    {
        const auto numChannels = block.getNumChannels();
        const auto length = reader.lengthInSamples;
        juce::MidiBuffer midi;

        for (juce::int64 position = 0; position < length; position += block.getNumSamples())
        {
            const auto numSamples = (int) juce::jmin ((juce::int64) block.getNumSamples(), length - position);

            if (! reader.read (&block, 0, numSamples, position, true, numChannels > 1))
                throw RenderError { "input " + input.getFullPathName() + ": reading failed at sample " + juce::String (position) };

            juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), numChannels, numSamples);
            processor.processBlock (view, midi);
            writer.write (view, numSamples);
            samplesDone += numSamples;
        }
    }

    /** The index of the last sample at or above the floor in any channel, or -1. */
    int lastSampleAbove (const juce::AudioBuffer<float>& audio, int numSamples, float floor)
    {
        int last = -1;

        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        {
            const auto* data = audio.getReadPointer (ch);

            for (int i = numSamples; --i > last;)
            {
                if (std::abs (data[i]) >= floor)
                {
                    last = i;
                    break;
                }
            }
        }

        return last;
    }

    /** Runs silence through the processor after the input and writes the tail; returns its length.
        The tail ends at its last sample at or above the floor, at most the processor's tail length
        after the input. Quiet stretches are held back, written only if something louder follows: a
        pre-delay makes the tail start with one. It has ended once it has been quiet for longer than
        the pre-delay and then some. */
    juce::int64 renderTail (ConvolutionReverbAudioProcessor& processor, double sampleRate, juce::AudioBuffer<float>& block, MeasuredWriter& writer)
    {
        const auto numChannels = block.getNumChannels();
        const auto blockSize = block.getNumSamples();
        const auto maxTailSamples = (juce::int64) std::ceil (processor.getTailLengthSeconds() * sampleRate);
        const auto floor = juce::Decibels::decibelsToGain ((float) tailFloorDecibels);
        const auto preDelaySamples = (juce::int64) std::ceil (processor.apvts.getRawParameterValue (ParameterIDs::predelay)->load()
                                                              * sampleRate / 1000.0);
        const auto quietEnough = preDelaySamples + (juce::int64) (0.1 * sampleRate);
        juce::MidiBuffer midi;
        std::vector<juce::AudioBuffer<float>> heldBack;
        juce::int64 heldSamples = 0, tailSamples = 0;

        for (juce::int64 rendered = 0; rendered < maxTailSamples && heldSamples <= quietEnough; rendered += blockSize)
        {
            const auto numSamples = (int) juce::jmin ((juce::int64) blockSize, maxTailSamples - rendered);
            juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), numChannels, numSamples);
            view.clear();
            processor.processBlock (view, midi);

            const auto last = lastSampleAbove (view, numSamples, floor);

            if (last >= 0)
            {
                for (const auto& quiet : heldBack)
                    writer.write (quiet, quiet.getNumSamples());

                writer.write (view, last + 1);
                tailSamples += heldSamples + last + 1;
                heldBack.clear();
                heldSamples = 0;
            }

            const auto firstQuiet = last + 1;

            if (firstQuiet < numSamples)
            {
                heldBack.emplace_back (numChannels, numSamples - firstQuiet);

                for (int ch = 0; ch < numChannels; ++ch)
                    heldBack.back().copyFrom (ch, 0, view, ch, firstQuiet, numSamples - firstQuiet);

                heldSamples += numSamples - firstQuiet;
            }
        }

        return tailSamples;
    }
}

juce::String describe (const RenderSummary& summary)
{
    const auto sampleRate = summary.sampleRate;
    const auto renderedSeconds = (double) (summary.inputSamples + summary.tailSamples) / sampleRate;
    const auto speed = summary.seconds > 0.0 ? renderedSeconds / summary.seconds : 0.0;

    return "rendered " + juce::String (renderedSeconds, 2) + " s (" + juce::String ((double) summary.inputSamples / sampleRate, 2)
           + " s input + " + juce::String ((double) summary.tailSamples / sampleRate, 2) + " s tail) at "
           + juce::String (speed, 1) + "x real time; peak "
           + juce::String (juce::Decibels::gainToDecibels (summary.peak, -200.0f), 1) + " dBFS; "
           + (summary.clippedSamples > 0 ? juce::String (summary.clippedSamples) + " samples above 0 dBFS" : juce::String ("no clipping"))
           + (summary.firstResponseChannelOnly ? "; mono, so only the response's first channel is used (--channels 2 renders in stereo)" : "");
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
    summary.inputSamples = reader->lengthInSamples;

    const auto started = juce::Time::getMillisecondCounterHiRes();
    juce::AudioBuffer<float> block (numChannels, options.blockSize);
    renderInput (processor, *reader, input, block, writer, samplesDone);
    summary.tailSamples = renderTail (processor, sampleRate, block, writer);
    writer.close();

    if (output.hasFileExtension ("wav"))
        completeFloatWavHeader (temporary.getFile());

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
