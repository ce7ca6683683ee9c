// Side-by-side cost of the reverb: our whole processBlock, a bare juce::dsp::Convolution on FFTW
// (the plug-in's build) and on JUCE's built-in FFT, and zita-convolver with uniform partitions of
// the block size (the same zero-latency class). Candidates run interleaved on identical buffers;
// each figure is the median over the repeats. Every measurement runs in a fresh child process, so
// no candidate inherits another's heap layout or cache state.
//
//   QuelmiraBenchmark [--seconds S] [--repeats N] [--json FILE] [--builtin-fft PATH]
//   QuelmiraBenchmark --measure processor|juce_fftw|zita IR_SECONDS BLOCK_SIZE AUDIO_SECONDS
//   QuelmiraBenchmark --measure-load

#include "AudioFileIO.h"
#include "BareConvolution.h"
#include "PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <zita-convolver.h>

#include <malloc.h>
#include <unistd.h>

#include <iomanip>
#include <iostream>
#include <map>
#include <sstream>

namespace
{
    const std::vector<double> responseSeconds { 0.5, 2.0, 6.0 };
    const std::vector<int> blockSizes { 64, 256, 512 };

    enum class Candidate { processor, juceFftw, juceBuiltinFft, zita };
    const std::vector<Candidate> candidates { Candidate::processor, Candidate::juceFftw, Candidate::juceBuiltinFft, Candidate::zita };

    const char* keyOf (Candidate c)
    {
        switch (c)
        {
            case Candidate::processor:      return "processor";
            case Candidate::juceFftw:       return "juce_fftw";
            case Candidate::juceBuiltinFft: return "juce_builtin_fft";
            case Candidate::zita:           return "zita";
        }

        return "";
    }

    struct Options
    {
        double audioSeconds = 4.0;
        int repeats = 3;
        juce::File json;
        juce::File builtinFftBenchmark;
    };

    [[noreturn]] void fail (const juce::String& message)
    {
        std::cerr << "QuelmiraBenchmark: " << message << std::endl;
        std::exit (1);
    }

    //==============================================================================
    /** Call right after queuing a response: the placeholder the convolution holds until then differs
        from it in length. */
    bool waitUntilActive (ConvolutionReverbAudioProcessor& processor, int blockSize)
    {
        juce::AudioBuffer<float> silence (bench::numChannels, blockSize);
        juce::MidiBuffer midi;
        const auto placeholderSize = processor.engine.convolution.getCurrentIRSize();

        for (int attempt = 0; processor.engine.convolution.getCurrentIRSize() == placeholderSize; ++attempt)
        {
            if (attempt > 20000)
                return false;

            silence.clear();
            processor.processBlock (silence, midi);
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }

        return true;
    }

    std::unique_ptr<ConvolutionReverbAudioProcessor> preparedProcessor (int blockSize)
    {
        auto processor = std::make_unique<ConvolutionReverbAudioProcessor>();
        juce::AudioProcessor::BusesLayout stereo;
        stereo.inputBuses.add (juce::AudioChannelSet::stereo());
        stereo.outputBuses.add (juce::AudioChannelSet::stereo());

        if (! processor->setBusesLayout (stereo))
            fail ("the processor refused the stereo layout");

        processor->setRateAndBufferSizeDetails (bench::sampleRate, blockSize);
        processor->prepareToPlay (bench::sampleRate, blockSize);
        return processor;
    }

    bench::Timing measureProcessor (const juce::File& responseFile, const juce::AudioBuffer<float>& input, int blockSize)
    {
        const auto processor = preparedProcessor (blockSize);

        if (! processor->loadImpulseResponse (responseFile) || ! waitUntilActive (*processor, blockSize))
            fail ("the processor did not take up " + responseFile.getFullPathName());

        juce::MidiBuffer midi;
        const auto process = [&] (juce::AudioBuffer<float>& block) { processor->processBlock (block, midi); };

        // Past the 50 ms fade-in.
        juce::AudioBuffer<float> silence (bench::numChannels, blockSize);

        for (int done = 0; done < (int) (0.1 * bench::sampleRate); done += blockSize)
        {
            silence.clear();
            process (silence);
        }

        return bench::measure (input, blockSize, process);
    }

    bench::Timing measureZita (const juce::AudioBuffer<float>& response, const juce::AudioBuffer<float>& input, int blockSize)
    {
        Convproc convolver;
        convolver.set_options (Convproc::OPT_VECTOR_MODE);
        const auto length = (uint32_t) response.getNumSamples();

        if (convolver.configure (bench::numChannels, bench::numChannels, length, (uint32_t) blockSize,
                                 (uint32_t) blockSize, (uint32_t) blockSize, 0.5f) != 0)
            fail ("zita-convolver refused the configuration");

        for (int ch = 0; ch < bench::numChannels; ++ch)
            convolver.impdata_create ((uint32_t) ch, (uint32_t) ch, 1,
                                      const_cast<float*> (response.getReadPointer (ch)), 0, (int32_t) length);

        // One partition level equal to the quantum: all work happens synchronously in process().
        if (convolver.start_process (0, 0) != 0)
            fail ("zita-convolver did not start");

        const auto timing = bench::measure (input, blockSize, [&] (juce::AudioBuffer<float>& block)
        {
            for (int ch = 0; ch < bench::numChannels; ++ch)
                std::copy_n (block.getReadPointer (ch), blockSize, convolver.inpdata ((uint32_t) ch));

            convolver.process (true);

            for (int ch = 0; ch < bench::numChannels; ++ch)
                std::copy_n (convolver.outdata ((uint32_t) ch), blockSize, block.getWritePointer (ch));
        });

        convolver.stop_process();
        convolver.cleanup();
        return timing;
    }

    bench::Timing measureInChild (const juce::File& executable, Candidate candidate, double irSeconds, int blockSize, double audioSeconds)
    {
        juce::ChildProcess child;

        if (! child.start (juce::StringArray { executable.getFullPathName(), "--measure", keyOf (candidate),
                                               juce::String (irSeconds), juce::String (blockSize), juce::String (audioSeconds) },
                           juce::ChildProcess::wantStdOut))
            fail ("cannot start " + executable.getFullPathName());

        const auto output = child.readAllProcessOutput();

        if (child.getExitCode() != 0 || ! output.startsWith ("cpu="))
            fail (juce::String ("the measurement of ") + keyOf (candidate) + " failed: " + output);

        const auto tokens = juce::StringArray::fromTokens (output.trim(), " ", "");
        return { tokens[0].fromFirstOccurrenceOf ("=", false, false).getDoubleValue(),
                 tokens[1].fromFirstOccurrenceOf ("=", false, false).getDoubleValue() };
    }

    /** The child side of --measure. */
    int measureOne (const juce::String& candidate, const bench::MeasureArguments& arguments)
    {
        const auto response = bench::syntheticResponse (arguments.irSeconds);
        const auto input = bench::inputNoise (arguments.audioSeconds);
        std::optional<bench::Timing> timing;

        if (candidate == keyOf (Candidate::processor))
        {
            const juce::TemporaryFile file (".wav");

            if (! audio_file_io::write (file.getFile(), response, bench::sampleRate))
                fail ("cannot write " + file.getFile().getFullPathName());

            timing = measureProcessor (file.getFile(), input, arguments.blockSize);
        }
        else if (candidate == keyOf (Candidate::juceFftw))
        {
            timing = bench::measureBareConvolution (response, input, arguments.blockSize);
        }
        else if (candidate == keyOf (Candidate::zita))
        {
            timing = measureZita (response, input, arguments.blockSize);
        }

        if (! timing.has_value())
            return 1;

        std::cout << bench::describe (*timing) << std::endl;
        return 0;
    }

    //==============================================================================
    struct LoadFigures
    {
        double loadToActiveMs = 0.0;
        double peakMemoryMiB = 0.0;   // resident-set high-water growth, load transients included
        double heapInUseMiB = 0.0;    // heap held by the instance once the response is active
    };

    double statusKiB (const char* field)
    {
        const auto lines = juce::StringArray::fromLines (juce::File ("/proc/self/status").loadFileAsString());

        for (const auto& line : lines)
            if (line.startsWith (field))
                return line.fromFirstOccurrenceOf (":", false, false).trim().getDoubleValue();

        return 0.0;
    }

    double heapInUseBytes()
    {
        const auto info = mallinfo2();
        return (double) (info.uordblks + info.hblkhd);
    }

    /** One instance at 48 kHz / 512, a 6 s stereo response from a WAV file, in a process of its
        own, so the high-water mark belongs to this instance. */
    LoadFigures measureLoad()
    {
        constexpr int blockSize = 512;
        const juce::TemporaryFile file (".wav");

        if (! audio_file_io::write (file.getFile(), bench::syntheticResponse (6.0), bench::sampleRate))
            fail ("cannot write " + file.getFile().getFullPathName());

        const auto& responseFile = file.getFile();
        const auto residentBefore = statusKiB ("VmRSS");
        const auto heapBefore = heapInUseBytes();

        const auto processor = preparedProcessor (blockSize);
        const auto start = std::chrono::steady_clock::now();

        if (! processor->loadImpulseResponse (responseFile) || ! waitUntilActive (*processor, blockSize))
            fail ("the processor did not take up " + responseFile.getFullPathName());

        const auto loadMs = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();

        return { loadMs,
                 (statusKiB ("VmHWM") - residentBefore) / 1024.0,
                 (heapInUseBytes() - heapBefore) / (1024.0 * 1024.0) };
    }

    //==============================================================================
    double median (std::vector<double> values)
    {
        std::sort (values.begin(), values.end());
        const auto n = values.size();
        return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
    }

    struct PointResult
    {
        std::map<Candidate, std::vector<double>> cpu, p999;
    };

    juce::String fixed (double value, int decimals) { return juce::String (value, decimals); }

    Options parseOptions (int argc, char** argv)
    {
        Options options;
        options.builtinFftBenchmark = juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                                          .getSiblingFile ("QuelmiraBuiltinFftBenchmark");

        for (int i = 1; i < argc; ++i)
        {
            const juce::String arg (argv[i]);
            const juce::String value = i + 1 < argc ? juce::String (argv[i + 1]) : juce::String();

            if (arg == "--seconds")           { options.audioSeconds = value.getDoubleValue(); ++i; }
            else if (arg == "--repeats")      { options.repeats = value.getIntValue(); ++i; }
            else if (arg == "--json")         { options.json = juce::File::getCurrentWorkingDirectory().getChildFile (value); ++i; }
            else if (arg == "--builtin-fft")  { options.builtinFftBenchmark = juce::File::getCurrentWorkingDirectory().getChildFile (value); ++i; }
            else fail ("unknown option " + arg + " (options: --seconds S --repeats N --json FILE --builtin-fft PATH)");
        }

        if (options.audioSeconds < 1.0 || options.repeats < 1)
            fail ("--seconds must be at least 1 and --repeats at least 1");

        return options;
    }
}

int main (int argc, char** argv)
{
    // The processor's parameter tree needs JUCE's message system.
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;

    if (argc >= 2 && juce::String (argv[1]) == "--measure-load")
    {
        const auto load = measureLoad();
        std::cout << "load_ms=" << load.loadToActiveMs << " heap_mib=" << load.heapInUseMiB
                  << " peak_mib=" << load.peakMemoryMiB << std::endl;
        return 0;
    }

    if (argc >= 3 && juce::String (argv[1]) == "--measure")
    {
        const auto arguments = bench::MeasureArguments::parse (argc, argv, 3);

        if (! arguments.has_value())
            fail ("usage: --measure processor|juce_fftw|zita IR_SECONDS BLOCK_SIZE AUDIO_SECONDS");

        return measureOne (argv[2], *arguments);
    }

    const auto options = parseOptions (argc, argv);
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile);

    LoadFigures load;
    {
        juce::ChildProcess child;

        if (! child.start (juce::StringArray { self.getFullPathName(), "--measure-load" }, juce::ChildProcess::wantStdOut))
            fail ("cannot start the load measurement");

        const auto tokens = juce::StringArray::fromTokens (child.readAllProcessOutput().trim(), " ", "");

        if (child.getExitCode() != 0 || tokens.size() != 3)
            fail ("the load measurement failed");

        const auto value = [&] (int i) { return tokens[i].fromFirstOccurrenceOf ("=", false, false).getDoubleValue(); };
        load = { value (0), value (2), value (1) };
    }

    std::map<std::pair<double, int>, PointResult> results;
    int rotation = 0;
    const auto progressOnTerminal = isatty (STDERR_FILENO) != 0;

    for (int repeat = 0; repeat < options.repeats; ++repeat)
    {
        for (const auto seconds : responseSeconds)
        {
            for (const auto blockSize : blockSizes)
            {
                if (progressOnTerminal)
                    std::cerr << "\rrepeat " << repeat + 1 << "/" << options.repeats << ", response " << seconds
                              << " s, block " << blockSize << "      " << std::flush;

                auto& point = results[{ seconds, blockSize }];

                // A different candidate goes first each time, so none always follows the same one.
                for (size_t k = 0; k < candidates.size(); ++k)
                {
                    const auto candidate = candidates[(k + (size_t) rotation) % candidates.size()];
                    const auto& executable = candidate == Candidate::juceBuiltinFft ? options.builtinFftBenchmark : self;
                    const auto timing = measureInChild (executable, candidate, seconds, blockSize, options.audioSeconds);

                    point.cpu[candidate].push_back (timing.cpuSecondsPerAudioSecond);
                    point.p999[candidate].push_back (timing.p999BlockFractionOfPeriod);
                }

                ++rotation;
            }
        }
    }

    if (progressOnTerminal)
        std::cerr << "\r" << juce::String::repeatedString (" ", 60) << "\r";

    //==============================================================================
    std::ostringstream table;
    table << "CPU seconds per audio second (x real time), stereo 48 kHz, median of " << options.repeats
          << " interleaved runs of " << options.audioSeconds << " s:\n\n"
          << "| IR | block | ours (processBlock) | JUCE conv., FFTW | JUCE conv., built-in FFT | zita-convolver "
             "| ours / JUCE conv. | FFTW / built-in FFT | ours / zita | ours: 99.9th pct block / period |\n"
          << "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";

    juce::var json (new juce::DynamicObject());
    juce::Array<juce::var> points;

    for (const auto seconds : responseSeconds)
    {
        for (const auto blockSize : blockSizes)
        {
            const auto& point = results[{ seconds, blockSize }];
            std::map<Candidate, double> cpu, p999;

            for (const auto c : candidates)
            {
                cpu[c] = median (point.cpu.at (c));
                p999[c] = median (point.p999.at (c));
            }

            const auto cell = [&] (Candidate c) { return fixed (cpu[c], 4) + " (" + fixed (1.0 / cpu[c], 0) + "x)"; };

            table << "| " << seconds << " s | " << blockSize << " | " << cell (Candidate::processor)
                  << " | " << cell (Candidate::juceFftw) << " | " << cell (Candidate::juceBuiltinFft)
                  << " | " << cell (Candidate::zita)
                  << " | " << fixed (cpu[Candidate::processor] / cpu[Candidate::juceFftw], 3)
                  << " | " << fixed (cpu[Candidate::juceFftw] / cpu[Candidate::juceBuiltinFft], 3)
                  << " | " << fixed (cpu[Candidate::processor] / cpu[Candidate::zita], 3)
                  << " | " << fixed (p999[Candidate::processor], 3) << " |\n";

            auto* object = new juce::DynamicObject();
            object->setProperty ("ir_seconds", seconds);
            object->setProperty ("block_size", blockSize);

            for (const auto c : candidates)
            {
                object->setProperty (juce::String (keyOf (c)) + "_cpu_per_audio_second", cpu[c]);
                object->setProperty (juce::String (keyOf (c)) + "_p999_block_fraction", p999[c]);
            }

            object->setProperty ("processor_over_juce_fftw", cpu[Candidate::processor] / cpu[Candidate::juceFftw]);
            object->setProperty ("fftw_over_builtin_fft", cpu[Candidate::juceFftw] / cpu[Candidate::juceBuiltinFft]);
            object->setProperty ("processor_over_zita", cpu[Candidate::processor] / cpu[Candidate::zita]);
            points.add (juce::var (object));
        }
    }

    table << "\nLoading a 6 s stereo WAV response until it is active: " << fixed (load.loadToActiveMs, 1) << " ms. "
          << "One instance with it: " << fixed (load.heapInUseMiB, 1) << " MiB of heap once active, "
          << fixed (load.peakMemoryMiB, 1) << " MiB peak resident growth while loading.\n";

    std::cout << table.str() << std::flush;

    if (options.json != juce::File())
    {
        auto* root = json.getDynamicObject();
        root->setProperty ("sample_rate", bench::sampleRate);
        root->setProperty ("audio_seconds_per_run", options.audioSeconds);
        root->setProperty ("repeats", options.repeats);
        root->setProperty ("points", points);
        root->setProperty ("load_to_active_ms", load.loadToActiveMs);
        root->setProperty ("instance_heap_mib", load.heapInUseMiB);
        root->setProperty ("instance_peak_resident_growth_mib", load.peakMemoryMiB);
        root->setProperty ("table_markdown", juce::String (table.str()));

        options.json.getParentDirectory().createDirectory();

        if (! options.json.replaceWithText (juce::JSON::toString (json)))
            fail ("cannot write " + options.json.getFullPathName());

        std::cerr << "written " << options.json.getFullPathName() << std::endl;
    }

    return 0;
}
