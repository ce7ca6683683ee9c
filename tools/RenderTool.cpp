// quelmira-render: runs audio files through the plug-in's own processor, without a host.
//
//   quelmira-render --ir IR.wav [--wet 0.5] [--dry 0.5] [--predelay MS] [--outgain DB]
//                   [--hpfreq HZ] [--lpfreq HZ] [--block N] INPUT OUTPUT
//   quelmira-render --ir IR.wav [options] [--jobs N] --output-dir DIR INPUT...

#include "ImpulseResponseGuard.h"
#include "PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>

namespace
{
    constexpr auto toolName = "quelmira-render";
    // Offline there is no latency to keep low, and long blocks mean few, large FFT partitions:
    // several times faster than a live host's block sizes, with the same output to float rounding.
    constexpr int defaultBlockSize = 8192;
    constexpr int maximumBlockSize = 65536;
    constexpr int maximumJobs = 64;
    constexpr double tailFloorDecibels = -96.0;

    /** A failure to report: one line, then a non-zero exit. */
    struct RenderError
    {
        juce::String message;
        int exitCode = 1;
    };

    const std::vector<const char*> parameterOptions { ParameterIDs::wet, ParameterIDs::dry, ParameterIDs::predelay,
                                                      ParameterIDs::outgain, ParameterIDs::hpfreq, ParameterIDs::lpfreq };

    struct Settings
    {
        juce::File impulseResponse, output, outputFolder;
        juce::Array<juce::File> inputs;
        int blockSize = defaultBlockSize;
        int jobs = 0; // 0: one per core
        std::vector<std::pair<juce::String, float>> parameterValues;
        bool showHelp = false;

        bool isBatch() const { return outputFolder != juce::File(); }
    };

    juce::RangedAudioParameter& parameterFor (ConvolutionReverbAudioProcessor& processor, const juce::String& id)
    {
        auto* parameter = processor.apvts.getParameter (id);
        jassert (parameter != nullptr);
        return *parameter;
    }

    juce::String formatNumber (float value)
    {
        return juce::String (value, 2).trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
    }

    juce::String rangeText (juce::RangedAudioParameter& parameter)
    {
        const auto& range = parameter.getNormalisableRange();
        return formatNumber (range.start) + " to " + formatNumber (range.end);
    }

    void printHelp (ConvolutionReverbAudioProcessor& processor)
    {
        std::cout << "usage: " << toolName << " --ir IR [options] INPUT OUTPUT\n"
                  << "       " << toolName << " --ir IR [options] [--jobs N] --output-dir DIR INPUT...\n\n"
                  << "Runs INPUT (WAV or AIFF, mono or stereo, any sample rate) through the convolution reverb\n"
                  << "with the impulse response IR and writes OUTPUT at the input's rate and channel count:\n"
                  << "32-bit float for .wav, 24-bit integer for .aif/.aiff. The reverb tail is rendered after\n"
                  << "the input until it falls below " << tailFloorDecibels << " dBFS, at most "
                  << processor.getTailLengthSeconds() << " s.\n"
                  << "With --output-dir, each INPUT is written to DIR under its own file name, by N workers at\n"
                  << "once; a file that fails is reported and skipped, and inputs are never overwritten.\n\n"
                  << "options (the plug-in's parameters, in their own units):\n";

        for (const auto* id : parameterOptions)
        {
            auto& parameter = parameterFor (processor, id);
            // A fresh processor holds the defaults, unsnapped.
            const auto defaultValue = processor.apvts.getRawParameterValue (id)->load();
            std::cout << "  --" << juce::String (id).paddedRight (' ', 10) << parameter.getName (64).paddedRight (' ', 18)
                      << rangeText (parameter).paddedRight (' ', 16) << "default " << formatNumber (defaultValue) << "\n";
        }

        std::cout << "\nother options:\n"
                  << "  --" << juce::String ("block").paddedRight (' ', 10) << juce::String ("block size").paddedRight (' ', 18)
                  << ("1 to " + juce::String (maximumBlockSize)).paddedRight (' ', 16) << "default " << defaultBlockSize << "\n"
                  << "  --" << juce::String ("jobs").paddedRight (' ', 10) << juce::String ("workers").paddedRight (' ', 18)
                  << ("1 to " + juce::String (maximumJobs)).paddedRight (' ', 16) << "default: one per core ("
                  << juce::SystemStats::getNumCpus() << ")\n"
                  << "  --output-dir DIR      write each INPUT to DIR under its own name\n"
                  << "  --help                this text\n";
    }

    std::optional<double> parseNumber (const juce::String& text)
    {
        const auto trimmed = text.trim();

        if (trimmed.isEmpty())
            return std::nullopt;

        char* end = nullptr;
        const auto value = std::strtod (trimmed.toRawUTF8(), &end);

        if (end == nullptr || *end != '\0' || ! std::isfinite (value))
            return std::nullopt;

        return value;
    }

    Settings parseCommandLine (const juce::StringArray& args, ConvolutionReverbAudioProcessor& processor)
    {
        Settings settings;
        juce::StringArray positional;
        juce::String impulseResponsePath;

        for (int i = 0; i < args.size(); ++i)
        {
            const auto& arg = args[i];

            if (arg == "--help" || arg == "-h")
            {
                settings.showHelp = true;
                return settings;
            }

            if (! arg.startsWith ("--"))
            {
                positional.add (arg);
                continue;
            }

            const auto name = arg.substring (2);

            if (i + 1 >= args.size())
                throw RenderError { arg + " needs a value", 2 };

            const auto valueText = args[++i];

            if (name == "ir")
            {
                impulseResponsePath = valueText;
                continue;
            }

            if (name == "output-dir")
            {
                settings.outputFolder = juce::File::getCurrentWorkingDirectory().getChildFile (valueText);
                continue;
            }

            const auto number = parseNumber (valueText);

            if (name == "block")
            {
                if (! number.has_value() || ! juce::exactlyEqual (*number, std::floor (*number)) || *number < 1 || *number > maximumBlockSize)
                    throw RenderError { "--block " + valueText + ": must be a whole number from 1 to " + juce::String (maximumBlockSize), 2 };

                settings.blockSize = (int) *number;
                continue;
            }

            if (name == "jobs")
            {
                if (! number.has_value() || ! juce::exactlyEqual (*number, std::floor (*number)) || *number < 1 || *number > maximumJobs)
                    throw RenderError { "--jobs " + valueText + ": must be a whole number from 1 to " + juce::String (maximumJobs), 2 };

                settings.jobs = (int) *number;
                continue;
            }

            if (std::find_if (parameterOptions.begin(), parameterOptions.end(),
                              [&] (const char* id) { return name == id; }) == parameterOptions.end())
                throw RenderError { "unknown option " + arg + " (see --help)", 2 };

            auto& parameter = parameterFor (processor, name);
            const auto& range = parameter.getNormalisableRange();

            if (! number.has_value())
                throw RenderError { arg + " " + valueText + ": not a number", 2 };

            if (*number < range.start || *number > range.end)
                throw RenderError { arg + " " + valueText + ": out of range " + rangeText (parameter), 2 };

            settings.parameterValues.emplace_back (name, (float) *number);
        }

        if (impulseResponsePath.isEmpty())
            throw RenderError { "--ir is required (see --help)", 2 };

        const auto cwd = juce::File::getCurrentWorkingDirectory();
        settings.impulseResponse = cwd.getChildFile (impulseResponsePath);

        if (settings.isBatch())
        {
            if (positional.isEmpty())
                throw RenderError { "--output-dir needs at least one INPUT (see --help)", 2 };

            for (const auto& path : positional)
                settings.inputs.add (cwd.getChildFile (path));

            return settings;
        }

        if (settings.jobs != 0)
            throw RenderError { "--jobs goes with --output-dir (see --help)", 2 };

        if (positional.size() != 2)
            throw RenderError { "expected INPUT and OUTPUT, got " + juce::String (positional.size()) + " file argument(s) (see --help)", 2 };

        settings.inputs.add (cwd.getChildFile (positional[0]));
        settings.output = cwd.getChildFile (positional[1]);
        return settings;
    }

    //==============================================================================
    std::unique_ptr<juce::AudioFormatReader> openAudioFile (juce::AudioFormatManager& formats, const juce::File& file, const char* role)
    {
        const auto path = file.getFullPathName();

        if (file.isDirectory())
            throw RenderError { juce::String (role) + " " + path + ": is a directory" };

        if (! file.existsAsFile())
            throw RenderError { juce::String (role) + " " + path + ": no such file" };

        if (! file.hasReadAccess() || file.createInputStream() == nullptr)
            throw RenderError { juce::String (role) + " " + path + ": cannot be read" };

        // JUCE's readers crash, hang or allocate gigabytes on some damaged headers.
        if (! impulse_response_guard::isSafeForJuceReaders (file))
            throw RenderError { juce::String (role) + " " + path + ": damaged header (chunk sizes or frame size impossible)" };

        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

        if (reader == nullptr)
            throw RenderError { juce::String (role) + " " + path + ": not a WAV or AIFF file this tool can decode" };

        if (reader->sampleRate <= 0.0 || reader->numChannels == 0)
            throw RenderError { juce::String (role) + " " + path + ": header has no sample rate or no channels" };

        if (reader->lengthInSamples <= 0 && juce::String (role) == "impulse response")
            throw RenderError { juce::String (role) + " " + path + ": has no samples" };

        return reader;
    }

    /** A reader for the progress bar's length, or nullptr: the render reports what is wrong with
        the file, and a file the guard refuses must not reach JUCE's readers here either. */
    std::unique_ptr<juce::AudioFormatReader> openForLength (juce::AudioFormatManager& formats, const juce::File& file)
    {
        if (! impulse_response_guard::isSafeForJuceReaders (file))
            return nullptr;

        return std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (file));
    }

    std::unique_ptr<juce::AudioFormat> outputFormatFor (const juce::File& output)
    {
        if (output.hasFileExtension ("wav"))
            return std::make_unique<juce::WavAudioFormat>();

        if (output.hasFileExtension ("aif;aiff"))
            return std::make_unique<juce::AiffAudioFormat>();

        throw RenderError { "output " + output.getFullPathName() + ": unsupported extension '" + output.getFileExtension()
                            + "' (use .wav, .aif or .aiff)", 2 };
    }

    //==============================================================================
    /** Draws a bar on standard error once a render has run for a second, if that is a terminal. */
    class ProgressBar
    {
    public:
        explicit ProgressBar (juce::int64 totalSamples) : total (juce::jmax ((juce::int64) 1, totalSamples)) {}

        ~ProgressBar() { clear(); }

        /** Removes the bar, so that a line can be printed; the next update draws it again. */
        void clear()
        {
            if (drawn)
                std::cerr << "\r" << juce::String::repeatedString (" ", width + 10) << "\r" << std::flush;

            drawn = false;
        }

        void update (juce::int64 done)
        {
            if (! enabled || juce::Time::getMillisecondCounterHiRes() - started < 1000.0)
                return;

            const auto fraction = juce::jlimit (0.0, 1.0, (double) done / (double) total);
            const auto filled = (int) (fraction * width);
            std::cerr << "\r[" << juce::String::repeatedString ("#", filled) << juce::String::repeatedString (" ", width - filled)
                      << "] " << (int) (fraction * 100.0) << "%" << std::flush;
            drawn = true;
        }

    private:
        static constexpr int width = 40;
        const juce::int64 total;
        const bool enabled = isatty (STDERR_FILENO) != 0;
        const double started = juce::Time::getMillisecondCounterHiRes();
        bool drawn = false;
    };

    //==============================================================================
    void prepareProcessor (ConvolutionReverbAudioProcessor& processor, int numChannels, double sampleRate, int blockSize)
    {
        const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);

        if (! processor.setBusesLayout (layout))
            throw RenderError { "the plug-in refused a " + juce::String (numChannels) + "-channel layout" };

        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);
    }

    /** Loads the response through the function the editor's button uses and waits, without
        processing audio, until the convolution has taken it up: empty blocks hand the request over
        and let the convolution install the engine its loader thread builds (once, for the prepared
        rate and block size). The placeholder the convolution holds until then is one sample long,
        so any other length means the response is active; a response that is itself one sample long
        is told apart by its answer to an impulse, the placeholder's being exactly 1. Call right
        after preparing, before any block has run. */
    void loadImpulseResponse (ConvolutionReverbAudioProcessor& processor, const juce::File& file, int numChannels)
    {
        auto& convolution = processor.engine.convolution;
        juce::AudioBuffer<float> empty (numChannels, 0), impulse (numChannels, 1);
        juce::dsp::AudioBlock<float> emptyBlock (empty), impulseBlock (impulse);
        juce::MidiBuffer midi;

        const auto answerToAnImpulse = [&]
        {
            impulse.clear();
            impulse.setSample (0, 0, 1.0f);
            convolution.process (juce::dsp::ProcessContextReplacing<float> (impulseBlock));

            // From cleared history every time: the FFT's rounding depends on where in its
            // partition the sample falls.
            convolution.reset();
            return impulse.getSample (0, 0);
        };

        jassert (convolution.getCurrentIRSize() == 1);
        const auto placeholderAnswer = answerToAnImpulse();

        if (! processor.loadImpulseResponse (file))
            throw RenderError { "impulse response " + file.getFullPathName() + ": could not be queued" };

        const auto isActive = [&] (int attempt)
        {
            convolution.process (juce::dsp::ProcessContextReplacing<float> (emptyBlock));

            if (convolution.getCurrentIRSize() != 1)
                return true;

            // Probing costs a whole partition's FFTs, so only now and then.
            return attempt % 16 == 15 && ! juce::exactlyEqual (answerToAnImpulse(), placeholderAnswer);
        };

        const auto deadline = juce::Time::getMillisecondCounterHiRes() + 60000.0;

        // An empty block hands the file to the convolution's loader thread.
        processor.processBlock (empty, midi);

        for (int attempt = 0; ! isActive (attempt); ++attempt)
        {
            if (juce::Time::getMillisecondCounterHiRes() > deadline)
                throw RenderError { "impulse response " + file.getFullPathName() + ": the convolution did not take it up" };

            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }

        // Nothing but silence and one probe went in; the reset clears them and ends the
        // crossfade from the placeholder, so the response plays in full from the first block.
        processor.engine.reset();
    }

    struct Summary
    {
        double sampleRate = 0.0;
        juce::int64 inputSamples = 0, tailSamples = 0, clippedSamples = 0;
        float peak = 0.0f;
        double seconds = 0.0;
    };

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

    /** Renders one input into one output with a processor that this thread alone uses. The response
        is loaded on the processor's first file; later files only prepare it again, which rebuilds the
        convolution for their rate from the same response. */
    class Renderer
    {
    public:
        Renderer (const Settings& s, ConvolutionReverbAudioProcessor& p) : settings (s), processor (p)
        {
            formats.registerBasicFormats();
        }

        /** Adds the input samples rendered so far to the counter as it goes. */
        Summary render (const juce::File& input, const juce::File& output, std::atomic<juce::int64>& samplesDone)
        {
            if (output.isDirectory())
                throw RenderError { "output " + output.getFullPathName() + ": is a directory" };

            if (! output.getParentDirectory().isDirectory())
                throw RenderError { "output " + output.getFullPathName() + ": folder does not exist" };

            const auto outputFormat = outputFormatFor (output);
            const auto reader = openAudioFile (formats, input, "input");
            const auto numChannels = (int) reader->numChannels;
            const auto sampleRate = reader->sampleRate;

            if (numChannels > 2)
                throw RenderError { "input " + input.getFullPathName() + ": has " + juce::String (numChannels)
                                    + " channels; the plug-in takes mono or stereo" };

            const auto blockSize = settings.blockSize;
            prepareProcessor (processor, numChannels, sampleRate, blockSize);

            if (! responseLoaded)
            {
                openAudioFile (formats, settings.impulseResponse, "impulse response");
                loadImpulseResponse (processor, settings.impulseResponse, numChannels);
                responseLoaded = true;
            }

            // Written beside the output and moved over it only when complete.
            juce::TemporaryFile temporary (output, juce::TemporaryFile::useHiddenFile);
            auto stream = temporary.getFile().createOutputStream();

            if (stream == nullptr)
                throw RenderError { "output " + output.getFullPathName() + ": cannot be written" };

            // Float in WAV; JUCE writes AIFF as integers of at most 24 bits.
            const auto bitsPerSample = output.hasFileExtension ("wav") ? 32 : 24;
            std::unique_ptr<juce::AudioFormatWriter> writer (outputFormat->createWriterFor (stream.get(), sampleRate,
                                                                                            (unsigned int) numChannels,
                                                                                            bitsPerSample, {}, 0));
            if (writer == nullptr)
                throw RenderError { "output " + output.getFullPathName() + ": the format cannot hold "
                                    + juce::String (numChannels) + " channel(s) at " + juce::String (sampleRate) + " Hz" };

            stream.release();

            Summary summary;
            summary.sampleRate = sampleRate;
            summary.inputSamples = reader->lengthInSamples;

            const auto maxTailSamples = (juce::int64) std::ceil (processor.getTailLengthSeconds() * sampleRate);
            const auto floor = juce::Decibels::decibelsToGain ((float) tailFloorDecibels);
            const auto started = juce::Time::getMillisecondCounterHiRes();

            juce::AudioBuffer<float> block (numChannels, blockSize);
            juce::MidiBuffer midi;

            const auto write = [&] (const juce::AudioBuffer<float>& audio, int start, int numSamples)
            {
                if (numSamples <= 0)
                    return;

                if (! writer->writeFromAudioSampleBuffer (audio, start, numSamples))
                    throw RenderError { "output " + output.getFullPathName() + ": writing failed (disk full?)" };

                for (int ch = 0; ch < numChannels; ++ch)
                {
                    const auto* data = audio.getReadPointer (ch, start);

                    for (int i = 0; i < numSamples; ++i)
                    {
                        const auto magnitude = std::abs (data[i]);
                        summary.peak = juce::jmax (summary.peak, magnitude);
                        summary.clippedSamples += magnitude > 1.0f ? 1 : 0;
                    }
                }
            };

            for (juce::int64 position = 0; position < summary.inputSamples; position += blockSize)
            {
                const auto numSamples = (int) juce::jmin ((juce::int64) blockSize, summary.inputSamples - position);

                if (! reader->read (&block, 0, numSamples, position, true, numChannels > 1))
                    throw RenderError { "input " + input.getFullPathName() + ": reading failed at sample " + juce::String (position) };

                juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), numChannels, numSamples);
                processor.processBlock (view, midi);
                write (view, 0, numSamples);
                samplesDone += numSamples;
            }

            // The tail ends at its last sample at or above the floor. Quiet stretches are held back,
            // written only if something louder follows: a pre-delay makes the tail start with one.
            // It has ended once it has been quiet for longer than the pre-delay and then some.
            const auto preDelaySamples = (juce::int64) std::ceil (processor.apvts.getRawParameterValue (ParameterIDs::predelay)->load()
                                                                  * sampleRate / 1000.0);
            const auto quietEnough = preDelaySamples + (juce::int64) (0.1 * sampleRate);
            std::vector<juce::AudioBuffer<float>> heldBack;
            juce::int64 heldSamples = 0;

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
                        write (quiet, 0, quiet.getNumSamples());

                    write (view, 0, last + 1);
                    summary.tailSamples += heldSamples + last + 1;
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

            writer.reset();

            if (! temporary.overwriteTargetFileWithTemporary())
                throw RenderError { "output " + output.getFullPathName() + ": cannot be replaced" };

            summary.seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
            return summary;
        }

    private:
        const Settings& settings;
        ConvolutionReverbAudioProcessor& processor;
        juce::AudioFormatManager formats;
        bool responseLoaded = false;
    };

    juce::String describe (const Summary& summary)
    {
        const auto sampleRate = summary.sampleRate;
        const auto renderedSeconds = (double) (summary.inputSamples + summary.tailSamples) / sampleRate;
        const auto speed = summary.seconds > 0.0 ? renderedSeconds / summary.seconds : 0.0;

        return "rendered " + juce::String (renderedSeconds, 2) + " s (" + juce::String ((double) summary.inputSamples / sampleRate, 2)
               + " s input + " + juce::String ((double) summary.tailSamples / sampleRate, 2) + " s tail) at "
               + juce::String (speed, 1) + "x real time; peak "
               + juce::String (juce::Decibels::gainToDecibels (summary.peak, -200.0f), 1) + " dBFS; "
               + (summary.clippedSamples > 0 ? juce::String (summary.clippedSamples) + " samples above 0 dBFS" : juce::String ("no clipping"));
    }

    void applyParameters (const Settings& settings, ConvolutionReverbAudioProcessor& processor)
    {
        for (const auto& [id, value] : settings.parameterValues)
        {
            auto& parameter = parameterFor (processor, id);
            parameter.setValueNotifyingHost (parameter.convertTo0to1 (value));
        }
    }

    int renderOne (const Settings& settings, ConvolutionReverbAudioProcessor& processor)
    {
        applyParameters (settings, processor);
        Renderer renderer (settings, processor);
        std::atomic<juce::int64> samplesDone { 0 };
        std::optional<Summary> summary;
        std::optional<RenderError> failure;
        juce::WaitableEvent finished;

        // The render runs on a thread of its own, as a host's audio thread would, while this one
        // draws the progress bar; the end of the render wakes it at once.
        std::thread worker ([&]
        {
            try                             { summary = renderer.render (settings.inputs[0], settings.output, samplesDone); }
            catch (const RenderError& e)    { failure = e; }
            finished.signal();
        });

        {
            juce::AudioFormatManager formats;
            formats.registerBasicFormats();
            const auto reader = openForLength (formats, settings.inputs[0]);
            ProgressBar progress (reader != nullptr ? reader->lengthInSamples : 1);

            while (! finished.wait (50))
                progress.update (samplesDone.load());
        }

        worker.join();

        if (failure.has_value())
            throw *failure;

        std::cout << settings.output.getFullPathName() << ": " << describe (*summary) << std::endl;
        return 0;
    }

    //==============================================================================
    /** The batch form: a queue of files, one worker per processor, one progress bar. */
    int renderMany (const Settings& settings)
    {
        const auto& folder = settings.outputFolder;

        if (folder.existsAsFile() || ! folder.createDirectory())
            throw RenderError { "--output-dir " + folder.getFullPathName() + ": cannot be created" };

        struct Job { juce::File input, output; };
        std::vector<Job> jobs;
        std::vector<juce::String> errors;
        juce::int64 totalSamples = 0;

        {
            juce::AudioFormatManager formats;
            formats.registerBasicFormats();
            juce::StringArray outputNames;

            const auto isAnInput = [&] (const juce::File& file)
            {
                for (const auto& input : settings.inputs)
                    if (input == file || (input.exists() && file.exists() && input.getLinkedTarget() == file.getLinkedTarget()))
                        return true;

                return false;
            };

            for (const auto& input : settings.inputs)
            {
                const auto output = folder.getChildFile (input.getFileName());

                if (isAnInput (output))
                    errors.push_back ("output " + output.getFullPathName() + ": is an input; not overwritten");
                else if (outputNames.contains (input.getFileName()))
                    errors.push_back ("input " + input.getFullPathName() + ": another input has the same file name");
                else
                {
                    outputNames.add (input.getFileName());
                    jobs.push_back ({ input, output });

                    if (const auto reader = openForLength (formats, input); reader != nullptr)
                        totalSamples += reader->lengthInSamples;
                }
            }
        }

        const auto numWorkers = (int) juce::jmin ((size_t) (settings.jobs > 0 ? settings.jobs : juce::SystemStats::getNumCpus()),
                                                  juce::jmax ((size_t) 1, jobs.size()));

        // Built here, on the message thread, each then used by one worker alone.
        std::vector<std::unique_ptr<ConvolutionReverbAudioProcessor>> processors;

        for (int i = 0; i < numWorkers; ++i)
        {
            processors.push_back (std::make_unique<ConvolutionReverbAudioProcessor>());
            applyParameters (settings, *processors.back());
        }

        std::atomic<size_t> nextJob { 0 };
        std::atomic<juce::int64> samplesDone { 0 };
        std::atomic<int> workersRunning { numWorkers };
        juce::WaitableEvent reported;   // a file done or a worker finished
        std::mutex reportLock;
        std::vector<juce::String> reports;
        int failed = (int) errors.size();

        for (const auto& error : errors)
            std::cerr << toolName << ": error: " << error << std::endl;

        std::vector<std::thread> workers;

        for (int w = 0; w < numWorkers; ++w)
        {
            workers.emplace_back ([&, w]
            {
                Renderer renderer (settings, *processors[(size_t) w]);

                for (auto index = nextJob++; index < jobs.size(); index = nextJob++)
                {
                    juce::String line;
                    bool ok = true;

                    try                             { line = jobs[index].output.getFullPathName() + ": " + describe (renderer.render (jobs[index].input, jobs[index].output, samplesDone)); }
                    catch (const RenderError& e)    { line = e.message; ok = false; }

                    const std::scoped_lock lock (reportLock);
                    reports.push_back ((ok ? "" : "!") + line);
                    reported.signal();
                }

                --workersRunning;
                reported.signal();
            });
        }

        {
            ProgressBar progress (totalSamples);
            size_t printed = 0;

            const auto printReports = [&]
            {
                const std::scoped_lock lock (reportLock);

                if (printed < reports.size())
                    progress.clear();

                for (; printed < reports.size(); ++printed)
                {
                    if (reports[printed].startsWithChar ('!'))
                    {
                        std::cerr << toolName << ": error: " << reports[printed].substring (1) << std::endl;
                        ++failed;
                    }
                    else
                    {
                        std::cout << reports[printed] << std::endl;
                    }
                }
            };

            while (workersRunning.load() > 0)
            {
                printReports();
                progress.update (samplesDone.load());
                reported.wait (50);
            }

            for (auto& worker : workers)
                worker.join();

            printReports();
        }

        if (failed > 0)
        {
            std::cerr << toolName << ": " << failed << " of " << settings.inputs.size() << " file(s) failed" << std::endl;
            return 1;
        }

        return 0;
    }
}

int main (int argc, char** argv)
{
    // The processor's parameter tree needs JUCE's message system.
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;

    juce::StringArray args;

    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    try
    {
        ConvolutionReverbAudioProcessor processor;
        const auto settings = parseCommandLine (args, processor);

        if (settings.showHelp)
        {
            printHelp (processor);
            return 0;
        }

        return settings.isBatch() ? renderMany (settings) : renderOne (settings, processor);
    }
    catch (const RenderError& error)
    {
        std::cerr << toolName << ": error: " << error.message << std::endl;
        return error.exitCode;
    }
}
