#include "FileRenderer.h"

#include "CheckedAudioFiles.h"
#include "DescriptorStreams.h"
#include "FloatWavHeader.h"
#include "NonFiniteSamples.h"
#include "RenderError.h"
#include "ResponseLoading.h"
#include "StagedOutput.h"
#include "dsp/PreDelay.h"

#include <cerrno>

#include <unistd.h>

namespace render_tool
{
namespace
{
    // After the response has sounded, the tail grows by this much while its last stretch still
    // holds a sample above the floor: longer than one period of the slowest ringing the wet
    // filters make (the 20 Hz high-pass rings at about 14 Hz, 71 ms), so a stretch all below the
    // floor means the ringing is below it.
    constexpr double ringOutStretchSeconds = 0.1;
    // From float's largest value, the 20 Hz high-pass takes about 1.1 s to ring down to the floor;
    // infinity never does.
    constexpr double longestRingOutSeconds = 2.0;

    void setLayout (ConvolutionReverbAudioProcessor& processor, int numChannels)
    {
        const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);

        if (! processor.setBusesLayout (layout))
            throw RenderError { "the plug-in refused a " + std::to_string (numChannels) + "-channel layout" };
    }

    /** A descriptor of the writer's own on the same file, or a RenderError naming the output. */
    int duplicate (int descriptor, const std::string& output)
    {
        const auto copy = ::dup (descriptor);

        if (copy < 0)
            throw RenderError { "output " + output + ": cannot be written: " + systemReason (errno) };

        return copy;
    }

    /** Writes the rendered audio to the output, keeping the summary's peak, clipping and
        non-finite counts. */
    class MeasuredWriter
    {
    public:
        MeasuredWriter (juce::AudioFormat& format, int descriptor, const std::string& o, double sampleRate, int numChannels, RenderSummary& s)
            : output (o), summary (s)
        {
            auto owned = std::make_unique<DescriptorOutputStream> (duplicate (descriptor, output));
            stream = owned.get();
            writer = createOutputWriter (format, std::move (owned), output, sampleRate, numChannels);
        }

        /** The buffer's first numSamples samples. */
        void write (const juce::AudioBuffer<float>& audio, int numSamples)
        {
            if (numSamples <= 0)
                return;

            if (! writer->writeFromAudioSampleBuffer (audio, 0, numSamples))
                throw RenderError { "output " + output + ": writing failed: "
                                    + (stream->failure().empty() ? std::string ("the writer refused") : stream->failure()) };

            nonFinite.countIn (audio, numSamples, written);
            written += numSamples;

            for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            {
                const auto* data = audio.getReadPointer (ch);

                for (int i = 0; i < numSamples; ++i)
                {
                    const auto magnitude = std::abs (data[i]);

                    if (std::isfinite (magnitude))
                    {
                        summary.peak = juce::jmax (summary.peak, magnitude);
                        summary.clippedSamples += magnitude > 1.0f ? 1 : 0;
                    }
                }
            }

            summary.nonFiniteSamples = nonFinite.count;
            summary.firstNonFiniteFrame = nonFinite.firstFrame;
        }

        /** Completes the file (the writer fills in the header's lengths as it goes away). */
        void close() { writer.reset(); }

    private:
        const std::string& output;
        RenderSummary& summary;
        DescriptorOutputStream* stream = nullptr; // the writer's
        std::unique_ptr<juce::AudioFormatWriter> writer;
        NonFiniteSamples nonFinite;
        juce::int64 written = 0;
    };

    /** Renders the input's frames block by block. An input holding NaN or infinity is refused,
        once the rest of it has been read for the count: the processor would spread them into the
        output. */
    void renderInput (ConvolutionReverbAudioProcessor& processor, juce::AudioFormatReader& reader, juce::int64 length,
                      const std::string& input, juce::AudioBuffer<float>& block, MeasuredWriter& writer, RenderProgress& progress)
    {
        const auto numChannels = block.getNumChannels();
        juce::MidiBuffer midi;
        NonFiniteSamples nonFinite;

        for (juce::int64 position = 0; position < length; position += block.getNumSamples())
        {
            const auto numSamples = (int) juce::jmin ((juce::int64) block.getNumSamples(), length - position);

            if (! reader.read (&block, 0, numSamples, position, true, numChannels > 1))
                throw RenderError { "input " + input + ": reading failed at sample " + std::to_string (position) };

            // Only float files can hold them; integer samples are always finite.
            if (reader.usesFloatingPointData)
                nonFinite.countIn (block, numSamples, position);

            if (nonFinite.count == 0)
            {
                juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), numChannels, numSamples);
                processor.processBlock (view, midi);
                writer.write (view, numSamples);
            }

            progress.done += numSamples;
        }

        if (nonFinite.count > 0)
            throw RenderError { "input " + input + ": holds " + std::to_string (nonFinite.count)
                                + " non-finite sample(s) (NaN or infinity), the first at frame " + std::to_string (nonFinite.firstFrame)
                                + " (" + text (juce::String ((double) nonFinite.firstFrame / reader.sampleRate, 3)) + " s)" };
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

    /** The number of leading samples of [0, end) to keep: up to the last sample at or above the
        floor in any channel. */
    int lengthAboveFloor (const juce::AudioBuffer<float>& audio, int end, float floor)
    {
        auto length = 0;

        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        {
            const auto* data = audio.getReadPointer (ch);

            for (int i = end; i > length; --i)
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

    /** Runs silence through the processor after the input until the response has fully sounded
        and the wet filters have rung out, then writes the tail without its trailing samples below
        the floor; returns its length. The tail is rendered in stretches counted from its start,
        whatever the block size, so its length does not depend on it, and a quiet gap before a
        late echo is kept. */
    juce::int64 renderTail (ConvolutionReverbAudioProcessor& processor, double sampleRate, juce::AudioBuffer<float>& block,
                            MeasuredWriter& writer, RenderProgress& progress)
    {
        const auto numChannels = block.getNumChannels();
        const auto blockSize = block.getNumSamples();
        const auto floor = juce::Decibels::decibelsToGain ((float) tailFloorDecibels);
        const auto stretch = (int) std::ceil (ringOutStretchSeconds * sampleRate);
        const auto responseEnd = (int) fullTailLength (processor, sampleRate);
        const auto longest = responseEnd + (int) std::ceil (longestRingOutSeconds * sampleRate);
        juce::AudioBuffer<float> tail (numChannels, responseEnd + stretch);
        juce::MidiBuffer midi;
        auto rendered = 0;

        progress.total += tail.getNumSamples();

        // At least one stretch past the response, so that the ringing of the input's last samples
        // is looked at even behind a response of one sample.
        for (auto end = tail.getNumSamples();; end += stretch)
        {
            if (end > tail.getNumSamples())
            {
                tail.setSize (numChannels, end, true, true, true);
                progress.total += stretch;
            }

            for (; rendered < end; rendered += blockSize)
            {
                const auto numSamples = juce::jmin (blockSize, end - rendered);
                juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), numChannels, numSamples);
                view.clear();
                processor.processBlock (view, midi);

                for (int ch = 0; ch < numChannels; ++ch)
                    tail.copyFrom (ch, rendered, view, ch, 0, numSamples);

                progress.done += numSamples;
            }

            rendered = end;

            if (lengthAboveFloor (tail, end, floor) <= end - stretch || end >= longest)
                break;
        }

        const auto length = lengthAboveFloor (tail, rendered, floor);
        writer.write (tail, length);
        return length;
    }
}

std::string describe (const RenderSummary& summary)
{
    const auto sampleRate = summary.sampleRate;
    const auto renderedSeconds = (double) (summary.inputSamples + summary.tailSamples) / sampleRate;
    const auto speed = summary.seconds > 0.0 ? renderedSeconds / summary.seconds : 0.0;

    auto line = "rendered " + juce::String (renderedSeconds, 2) + " s (" + juce::String ((double) summary.inputSamples / sampleRate, 2)
              + " s input + " + juce::String ((double) summary.tailSamples / sampleRate, 2) + " s tail) at "
              + juce::String (speed, 1) + "x real time; " + juce::String (describeLevel (summary));

    if (summary.responseCut)
        line << "; response cut at " << ConvolutionReverbAudioProcessor::tailLengthSeconds << " s";

    if (summary.firstResponseChannelOnly)
        line << "; mono, so only the response's first channel is used (--channels 2 renders in stereo)";

    // Levels past float's range: the file keeps what was rendered, and the exit status says it failed.
    if (summary.nonFiniteSamples > 0)
        line << "; " << summary.nonFiniteSamples << " sample(s) not finite (infinity or NaN), the first at "
             << juce::String ((double) summary.firstNonFiniteFrame / sampleRate, 3) << " s: kept as rendered, exit status 1 (lower --outgain or the input's level)";

    return text (line);
}

std::string describeLevel (const RenderSummary& summary)
{
    if (juce::exactlyEqual (summary.peak, 0.0f) && summary.nonFiniteSamples == 0)
        return "silent (every sample is 0)";

    const auto peak = "peak " + juce::String (juce::Decibels::gainToDecibels (summary.peak), 1) + " dBFS; ";
    const auto count = juce::String (summary.clippedSamples) + " sample(s)";

    if (summary.clippedSamples == 0)
        return text (peak + "no clipping");

    // A float file keeps what lies above full scale; an integer one cannot hold it.
    if (summary.integerOutput)
        return text (peak + "clipped: " + count + " above 0 dBFS cut to full scale in the 24-bit file (lower --outgain)");

    return text (peak + count + " above 0 dBFS, kept in the 32-bit float file");
}

juce::int64 checkJob (const std::string& input, const std::string& output, const RenderOptions& options)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const auto frames = openAudioFile (formats, input, AudioFileRole::input).frames;
    checkOutputFile (output, options);
    return frames;
}

FileRenderer::FileRenderer (const RenderOptions& o, ConvolutionReverbAudioProcessor& p, RenderProgress& pr, ReportLines& r)
    : options (o), processor (p), progress (pr), reports (r)
{
    formats.registerBasicFormats();
}

RenderSummary FileRenderer::render (const std::string& inputPath, const std::string& output)
{
    // The input first, as the checks before the render judged it; the file may have changed since.
    const auto input = openAudioFile (formats, inputPath, AudioFileRole::input);

    if (const auto warning = input.warning (inputPath, AudioFileRole::input); ! warning.empty())
        reports.add (ReportLines::Kind::warning, warning);

    const auto outputFormat = checkOutputFile (output, options);
    auto& reader = *input.reader;
    const auto sampleRate = reader.sampleRate;
    const auto numChannels = startFile (inputPath, sampleRate, (int) reader.numChannels);

    StagedOutput staged (output, options.overwrite);
    RenderSummary summary;
    summary.firstResponseChannelOnly = numChannels == 1 && responseChannels > 1;
    summary.responseCut = responseCut;
    summary.sampleRate = sampleRate;
    summary.integerOutput = dynamic_cast<juce::AiffAudioFormat*> (outputFormat.get()) != nullptr;
    summary.inputSamples = input.frames;
    MeasuredWriter writer (*outputFormat, staged.descriptor(), output, sampleRate, numChannels, summary);

    const auto started = juce::Time::getMillisecondCounterHiRes();
    juce::AudioBuffer<float> block (numChannels, blockSize);
    renderInput (processor, reader, input.frames, inputPath, block, writer, progress);
    summary.tailSamples = renderTail (processor, sampleRate, block, writer, progress);
    writer.close();

    if (! summary.integerOutput)
    {
        DescriptorInputStream in (duplicate (staged.descriptor(), output));
        DescriptorOutputStream out (duplicate (staged.descriptor(), output));
        float_wav_header::complete (in, out);
    }

    staged.commit();
    summary.seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    return summary;
}

int FileRenderer::startFile (const std::string& input, double sampleRate, int inputChannels)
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

    if (responseChannels == 0)
    {
        // Loaded on the first file, through the function the editor's button uses, from the file
        // opened and checked here (by its descriptor: the loader takes a juce::File, whose path
        // must be UTF-8); preparing installs it, and it plays in full from the first block.
        const auto response = openAudioFile (formats, options.impulseResponse, AudioFileRole::impulseResponse);
        const auto seconds = (double) response.frames / response.reader->sampleRate;
        responseChannels = (int) response.reader->numChannels;
        responseCut = seconds > ConvolutionReverbAudioProcessor::tailLengthSeconds;
        blockSize = options.blockSize > 0 ? options.blockSize
                                          : defaultBlockSizeFor (juce::jmin (seconds, ConvolutionReverbAudioProcessor::tailLengthSeconds));
        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);

        if (const auto loaded = response_loading::loadAndPrepare (processor, response.file.asJuceFile(), sampleRate, blockSize); loaded.failed())
            throw RenderError { "impulse response " + options.impulseResponse + ": " + text (loaded.getErrorMessage()) };
    }
    else
    {
        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);
    }

    preparedRate = sampleRate;
    preparedChannels = numChannels;
    return numChannels;
}

int FileRenderer::renderChannels (const std::string& input, int inputChannels) const
{
    if (inputChannels > 2)
        throw RenderError { "input " + input + ": has " + std::to_string (inputChannels) + " channels; the plug-in takes mono or stereo" };

    if (options.channels == 0)
        return inputChannels;

    if (options.channels < inputChannels)
        throw RenderError { "input " + input + ": is stereo; --channels 1 would drop its right channel" };

    return options.channels;
}
}
