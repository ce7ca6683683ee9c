// Side-by-side cost of the reverb: our whole processBlock, a bare juce::dsp::Convolution on FFTW
// (the plug-in's build) and on JUCE's built-in FFT, and zita-convolver with uniform partitions of
// the block size (the same zero-latency class). Candidates run interleaved on identical buffers;
// each figure is the minimum over many short stretches of the repeats, the run least disturbed by
// the rest of the machine. Every measurement runs in a fresh child process, so no candidate
// inherits another's heap layout or cache state.
//
// Swaps: the slowest blocks from a load request until JUCE's crossfade to the new response has
// ended, on a paced audio thread (SwapMeasurement.h).
//
// Figures no neighbour on the machine can move: the instructions per second of audio of our
// processBlock and of the bare convolution, counted by valgrind (callgrind, switched on around the
// processing alone), and where a render's instructions go. And the render tool against ffmpeg's
// afir filter on the same files, and a batch by one worker and by two.
//
//   QuelmiraBenchmark [--seconds S] [--repeats N] [--json FILE] [--builtin-fft PATH] [--only SECTION,...]
//   QuelmiraBenchmark --measure processor|juce_fftw|zita IR_SECONDS BLOCK_SIZE AUDIO_SECONDS
//   QuelmiraBenchmark --count processor|juce_fftw IR_SECONDS BLOCK_SIZE AUDIO_SECONDS   (under valgrind)
//   QuelmiraBenchmark --measure-load
//   QuelmiraBenchmark --measure-swap IR_SECONDS BLOCK_SIZE SWAPS

#include "AudioFileIO.h"
#include "BareConvolution.h"
#include "PluginProcessor.h"
#include "SwapMeasurement.h"   // brings the counting operator new: this is the binary's only source file

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <zita-convolver.h>

#include <valgrind/callgrind.h>

#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iomanip>
#include <iostream>
#include <map>
#include <sstream>

namespace
{
    // The grid's response lengths and block sizes. Every pair is measured for every candidate in
    // each repeat, so nine points with four candidates make 36 child processes per repeat.
    const std::vector<double> responseSeconds { 0.5, 2.0, 6.0 };
    const std::vector<int> blockSizes { 64, 256, 512 };

    // Swaps also at 128, the smallest buffer the README recommends for long responses.
    const std::vector<int> swapBlockSizes { 64, 128, 256, 512 };

    // Each key names the candidate on a child's command line. juce_builtin_fft is run from the
    // separate executable in Options::builtinFftBenchmark; all the others run from this one.
    enum class Candidate { processor, juceFftw, juceBuiltinFft, zita };
    const std::vector<Candidate> candidates { Candidate::processor, Candidate::juceFftw, Candidate::juceBuiltinFft, Candidate::zita };

    // Returns the key a child receives after --measure or --count, which its withCandidate
    // compares against. The empty fallback after the switch is reached only for a value outside
    // the enum.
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

    // The defaults are 2 s of audio per run, 5 repeats and every section. A json left empty means
    // no JSON is written.
    struct Options
    {
        double audioSeconds = 2.0;
        int repeats = 5;
        juce::File json;
        juce::File builtinFftBenchmark;
        juce::StringArray sections { "grid", "swaps", "instructions", "render", "load" };

        bool runs (const char* section) const { return sections.contains (section); }
    };

    // Ends the process with status 1 after printing the message. In a child this is what the
    // parent's exit-code check sees; in the driver it ends the whole benchmark.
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
        // Feeds silent blocks one millisecond apart and watches the convolution's reported
        // response length. The length read before the first block is taken as the placeholder's.
        juce::AudioBuffer<float> silence (bench::numChannels, blockSize);
        juce::MidiBuffer midi;
        const auto placeholderSize = processor.engine.convolution.getCurrentIRSize();

        // Gives up after 20001 attempts, about 20 s of sleeping alone. A response that is already
        // active before the call, or one as long as the placeholder, never changes the length and
        // so always runs into this limit.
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
        // Stereo in and out, then rate and block size, then prepareToPlay. Loading a response is
        // left to the caller and comes after.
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

    /** Our processor, loaded with the response through its own load function and past the fade-in;
        `use` gets the function that processes one block. */
    template <typename Use>
    void withProcessor (const juce::File& responseFile, int blockSize, Use&& use)
    {
        const auto processor = preparedProcessor (blockSize);

        // Loading goes through the processor's own loadImpulseResponse, followed directly by
        // waitUntilActive as that function requires. Either failing ends the process.
        if (! processor->loadImpulseResponse (responseFile) || ! waitUntilActive (*processor, blockSize))
            fail ("the processor did not take up " + responseFile.getFullPathName());

        juce::MidiBuffer midi;
        const std::function<void (juce::AudioBuffer<float>&)> process = [&] (juce::AudioBuffer<float>& block) { processor->processBlock (block, midi); };

        // Past the 50 ms fade-in.
        juce::AudioBuffer<float> silence (bench::numChannels, blockSize);

        // Runs 0.1 s of silence, twice the fade-in, in whole blocks until at least 4800 samples
        // are done. That is 10 blocks (5120 samples) at 512 and 75 blocks at 64.
        for (int done = 0; done < (int) (0.1 * bench::sampleRate); done += blockSize)
        {
            silence.clear();
            process (silence);
        }

        // `use` receives the same processor and MIDI buffer the warm-up used, so the timed blocks
        // continue from the state the warm-up left.
        use (process);
    }

    /** Runs a candidate with its response in a temporary WAV file where it needs one. */
    template <typename Use>
    bool withCandidate (const juce::String& candidate, double irSeconds, int blockSize, Use&& use)
    {
        // Every candidate gets the same synthetic response, seeded identically in every process.
        const auto response = bench::syntheticResponse (irSeconds);

        // The processor reads its response from a file, so it is written as WAV first. The
        // temporary file is deleted only when this branch returns, after `use` has run.
        if (candidate == keyOf (Candidate::processor))
        {
            const juce::TemporaryFile file (".wav");

            if (! audio_file_io::write (file.getFile(), response, bench::sampleRate))
                fail ("cannot write " + file.getFile().getFullPathName());

            withProcessor (file.getFile(), blockSize, use);
            return true;
        }

        if (candidate == keyOf (Candidate::juceFftw))
            return bench::withBareConvolution (response, blockSize, use);

        // juce_builtin_fft and zita have no branch here: the first runs in its own executable and
        // the second goes through measureZita in measureOne. False leaves measureOne's timing
        // empty.
        return false;
    }

    bench::Timing measureZita (const juce::AudioBuffer<float>& response, const juce::AudioBuffer<float>& input, int blockSize)
    {
        Convproc convolver;
        convolver.set_options (Convproc::OPT_VECTOR_MODE);
        const auto length = (uint32_t) response.getNumSamples();

        // The arguments are input and output counts, the response length as the largest size, then
        // the quantum and the smallest and largest partition. All three are the block size, so the
        // work is uniform partitions of one block.
        if (convolver.configure (bench::numChannels, bench::numChannels, length, (uint32_t) blockSize,
                                 (uint32_t) blockSize, (uint32_t) blockSize, 0.5f) != 0)
            fail ("zita-convolver refused the configuration");

        // Each input channel feeds only the output of the same index, with the whole response. The
        // const_cast is there because impdata_create takes a non-const pointer.
        for (int ch = 0; ch < bench::numChannels; ++ch)
            convolver.impdata_create ((uint32_t) ch, (uint32_t) ch, 1,
                                      const_cast<float*> (response.getReadPointer (ch)), 0, (int32_t) length);

        // One partition level equal to the quantum: all work happens synchronously in process().
        if (convolver.start_process (0, 0) != 0)
            fail ("zita-convolver did not start");

        // Each block is copied into zita's input buffers, processed, and copied back over itself,
        // so the copies are timed along with the convolution.
        const auto timing = bench::measure (input, blockSize, [&] (juce::AudioBuffer<float>& block)
        {
            for (int ch = 0; ch < bench::numChannels; ++ch)
                std::copy_n (block.getReadPointer (ch), blockSize, convolver.inpdata ((uint32_t) ch));

            convolver.process (true);

            for (int ch = 0; ch < bench::numChannels; ++ch)
                std::copy_n (convolver.outdata ((uint32_t) ch), blockSize, block.getWritePointer (ch));
        });

        // Stopped and cleaned up only after measure has returned, so neither is timed.
        convolver.stop_process();
        convolver.cleanup();
        return timing;
    }

    bench::Timing measureInChild (const juce::File& executable, Candidate candidate, double irSeconds, int blockSize, double audioSeconds)
    {
        juce::ChildProcess child;

        // Only standard output is captured. Reading it to the end in readAllProcessOutput also
        // waits for the child to finish before the exit code is checked.
        if (! child.start (juce::StringArray { executable.getFullPathName(), "--measure", keyOf (candidate),
                                               juce::String (irSeconds), juce::String (blockSize), juce::String (audioSeconds) },
                           juce::ChildProcess::wantStdOut))
            fail ("cannot start " + executable.getFullPathName());

        const auto output = child.readAllProcessOutput();

        // A non-zero exit, or a line without the cpu= prefix, ends the whole run rather than
        // leaving a gap in the grid.
        if (child.getExitCode() != 0 || ! output.startsWith ("cpu="))
            fail (juce::String ("the measurement of ") + keyOf (candidate) + " failed: " + output);

        // The line has describe's form, e.g. "cpu=0.0123 p999=0.08765". Split on spaces, token 0
        // gives the CPU rate and token 1 the percentile, each read after its '='.
        const auto tokens = juce::StringArray::fromTokens (output.trim(), " ", "");
        return { tokens[0].fromFirstOccurrenceOf ("=", false, false).getDoubleValue(),
                 tokens[1].fromFirstOccurrenceOf ("=", false, false).getDoubleValue() };
    }

    /** The child side of --measure. */
    int measureOne (const juce::String& candidate, const bench::MeasureArguments& arguments)
    {
        const auto input = bench::inputNoise (arguments.audioSeconds);
        std::optional<bench::Timing> timing;

        if (candidate == keyOf (Candidate::zita))
            timing = measureZita (bench::syntheticResponse (arguments.irSeconds), input, arguments.blockSize);
        else
            withCandidate (candidate, arguments.irSeconds, arguments.blockSize,
                           [&] (const auto& process) { timing = bench::measure (input, arguments.blockSize, process); });

        // Empty when the key is unknown or the bare convolution's response never became active.
        // The resulting exit status 1 makes measureInChild fail the run.
        if (! timing.has_value())
            return 1;

        std::cout << bench::describe (*timing) << std::endl;
        return 0;
    }

    /** The child side of --count, run under callgrind with instrumentation off at the start. */
    int countOne (const juce::String& candidate, const bench::MeasureArguments& arguments)
    {
        const auto input = bench::inputNoise (arguments.audioSeconds);

        // Nothing is timed here. Callgrind counts only between the start and stop requests, which
        // countInstructions issues after its warm-up, so building and loading the candidate stay
        // uncounted.
        const auto counted = withCandidate (candidate, arguments.irSeconds, arguments.blockSize, [&] (const auto& process)
        {
            bench::countInstructions (input, arguments.blockSize, process,
                                      [] { CALLGRIND_START_INSTRUMENTATION; },
                                      [] { CALLGRIND_STOP_INSTRUMENTATION; });
        });

        // Status 1 for a key withCandidate does not know, which instructionsPerAudioSecond turns
        // into 0.
        return counted ? 0 : 1;
    }

    /** Instructions per second of audio, from a callgrind run of --count in a child process; 0 if
        valgrind is missing or the run failed. */
    double instructionsPerAudioSecond (const juce::File& self, Candidate candidate, double irSeconds, int blockSize, double audioSeconds)
    {
        const juce::TemporaryFile out (".callgrind");
        juce::ChildProcess child;

        // --instr-atstart=no keeps start-up and loading uncounted until countInstructions switches
        // collection on. Standard error is captured too, so valgrind's own messages are read and
        // discarded with the rest.
        if (! child.start (juce::StringArray { "valgrind", "--tool=callgrind", "--instr-atstart=no",
                                               "--callgrind-out-file=" + out.getFile().getFullPathName(),
                                               self.getFullPathName(), "--count", keyOf (candidate),
                                               juce::String (irSeconds), juce::String (blockSize), juce::String (audioSeconds) },
                          juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
            return 0.0;

        // Reading to the end waits for valgrind to finish and write its file.
        child.readAllProcessOutput();

        if (child.getExitCode() != 0)
            return 0.0;

        // With collection switched on late, "totals:" holds the count ("summary:" stays 0).
        const auto countedSeconds = (double) ((int) (audioSeconds * bench::sampleRate) / blockSize * blockSize) / bench::sampleRate;

        // The count is divided by the length of the whole blocks actually processed. For example,
        // 1.0 s at block 512 is 93 blocks, 47616 samples, 0.992 s. A file without a totals: line
        // gives 0.
        for (const auto& line : juce::StringArray::fromLines (out.getFile().loadFileAsString()))
            if (line.startsWith ("totals:"))
                return (double) line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue() / countedSeconds;

        return 0.0;
    }

    //==============================================================================
    struct CommandCost
    {
        double cpuSeconds = -1.0;    // user and system, every thread; negative if the command failed
        double wallSeconds = -1.0;
    };

    /** What a command costs, its output thrown away. */
    CommandCost costOf (const juce::StringArray& command)
    {
        // posix_spawnp needs a null-terminated array of writable char pointers. The strings are
        // therefore copied into std::string storage that outlives the spawn.
        std::vector<std::string> arguments;

        for (const auto& a : command)
            arguments.push_back (a.toStdString());

        std::vector<char*> argv;

        for (auto& a : arguments)
            argv.push_back (a.data());

        argv.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        // Output and errors go to /dev/null, so nothing has to be read back from the command while
        // it runs.
        posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

        // Wall time starts just before the spawn and ends after wait4 returns, so it includes the
        // command's start-up and exit.
        const auto started = std::chrono::steady_clock::now();
        pid_t pid = 0;
        // posix_spawnp searches PATH for argv[0], so names such as valgrind or ffmpeg need no full
        // path.
        const auto spawned = posix_spawnp (&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy (&actions);

        if (! spawned)
            return {};

        int status = 0;
        rusage usage {};

        // wait4 blocks until this child ends and fills in its resource usage. Death by a signal or
        // a non-zero exit counts as failure and returns {}, with both figures -1.
        if (wait4 (pid, &status, 0, &usage) != pid || ! WIFEXITED (status) || WEXITSTATUS (status) != 0)
            return {};

        const auto wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
        const auto seconds = [] (const timeval& t) { return (double) t.tv_sec + 1.0e-6 * (double) t.tv_usec; };
        // CPU is the child's user plus system time, summed over all its threads.
        return { seconds (usage.ru_utime) + seconds (usage.ru_stime), wall };
    }

    /** Runs the commands `repeats` times each, interleaved, a different one first each round, and
        keeps the least of each figure. */
    std::vector<CommandCost> leastCosts (const std::vector<juce::StringArray>& commands, int repeats)
    {
        // Starts at the largest double so the first successful run sets each figure.
        std::vector<CommandCost> least (commands.size(), { std::numeric_limits<double>::max(), std::numeric_limits<double>::max() });

        for (int repeat = 0; repeat < repeats; ++repeat)
        {
            for (size_t k = 0; k < commands.size(); ++k)
            {
                // Each round starts with a different command. With three commands, round 0 runs
                // 0,1,2, round 1 runs 1,2,0 and round 2 runs 2,0,1.
                const auto index = (k + (size_t) repeat) % commands.size();
                const auto cost = costOf (commands[index]);
                auto& l = least[index];

                // One failed run marks the command failed for good: once its entry is -1, later
                // successes do not overwrite it.
                if (cost.cpuSeconds < 0.0 || l.cpuSeconds < 0.0)
                    l = {};
                else
                    l = { std::min (l.cpuSeconds, cost.cpuSeconds), std::min (l.wallSeconds, cost.wallSeconds) };
            }
        }

        return least;
    }

    /** Where a render's instructions go, every thread, counted by callgrind: each share of the total. */
    struct RenderProfile
    {
        double total = 0.0;                                  // instructions
        std::vector<std::pair<juce::String, double>> shares; // (part, fraction of the total)
    };

    /** Runs the command under callgrind and splits its inclusive instruction counts by the
        functions that do each part of a render. Empty if valgrind is missing or failed. */
    std::optional<RenderProfile> profileRender (const juce::StringArray& command)
    {
        const juce::TemporaryFile out (".callgrind");
        // Unlike --count, collection is on from the start, so start-up, decoding and exit are
        // counted too. costOf throws the program's output away.
        juce::StringArray valgrind { "valgrind", "--tool=callgrind", "--callgrind-out-file=" + out.getFile().getFullPathName() };
        valgrind.addArray (command);

        if (costOf (valgrind).cpuSeconds < 0.0)
            return std::nullopt;

        juce::ChildProcess annotate;

        // --inclusive=yes gives each function the cost of everything it calls. --threshold=100
        // lists functions up to the whole total rather than only the biggest.
        if (! annotate.start (juce::StringArray { "callgrind_annotate", "--inclusive=yes", "--threshold=100", out.getFile().getFullPathName() }))
            return std::nullopt;

        // "  1,234,567 (12.34%)  file:function [object]", the function's cost with everything it calls.
        std::map<juce::String, double> inclusive;
        double total = 0.0;

        for (const auto& line : juce::StringArray::fromLines (annotate.readAllProcessOutput()))
        {
            const auto trimmed = line.trim();
            // The first field with its commas removed: "1,234,567" becomes 1234567.
            const auto count = trimmed.upToFirstOccurrenceOf (" ", false, false).removeCharacters (",").getDoubleValue();

            // A key is the text between the first ':' and the first '('. For example,
            // "src/A.cpp:juce::dsp::Convolution::prepare(juce::dsp::ProcessSpec const&) [lib]"
            // gives "juce::dsp::Convolution::prepare". Lines with the same key are summed.
            if (trimmed.endsWith ("PROGRAM TOTALS"))
                total = count;
            else if (trimmed.contains (":") && count > 0.0)
                inclusive[trimmed.fromFirstOccurrenceOf (":", false, false).upToFirstOccurrenceOf ("(", false, false).trim()] += count;
        }

        // Without a PROGRAM TOTALS line there is no total to take shares of.
        if (total <= 0.0)
            return std::nullopt;

        // A function absent from the listing counts as 0 instead of being inserted into the map.
        const auto cost = [&] (const char* function) { return inclusive.count (function) != 0 ? inclusive[function] : 0.0; };

        const auto decoding = cost ("juce::WavAudioFormatReader::readSamples");
        const auto building = cost ("juce::dsp::Convolution::prepare") + cost ("juce::dsp::ConvolutionEngineFactory::setImpulseResponse");
        const auto convolution = cost ("juce::dsp::Convolution::processSamples");
        // processBlock's inclusive count holds the convolution it calls. Taking that off leaves
        // the processor's own work and avoids counting the convolution twice.
        const auto ours = cost ("ConvolutionReverbAudioProcessor::processBlock") - convolution;
        const auto encoding = cost ("juce::WavAudioFormatWriter::write");
        // The remainder is whatever the five named parts did not cover. With it, the six shares
        // add up to the whole total.
        const auto rest = total - decoding - building - convolution - ours - encoding;

        return RenderProfile { total, { { "decoding (input and response)", decoding / total },
                                        { "building the response's engines", building / total },
                                        { "JUCE's convolution", convolution / total },
                                        { "our processing", ours / total },
                                        { "encoding", encoding / total },
                                        { "rest: start-up, exit, tail and peak scans", rest / total } } };
    }

    //==============================================================================
    constexpr int swapsPerRun = 3;

    /** The child side of --measure-swap: one line per swap. */
    int measureSwapsHere (double irSeconds, int blockSize, int swaps)
    {
        // measureSwaps comes from SwapMeasurement.h. Each swap's figures are printed as one line
        // of key=value tokens that measureSwapsInChild parses back.
        const auto figures = bench::measureSwaps (irSeconds, blockSize, swaps);

        if (! figures.has_value())
            return 1;

        for (const auto& f : *figures)
            std::cout << f.describe() << "\n";

        std::cout << std::flush;
        return 0;
    }

    std::vector<bench::SwapFigures> measureSwapsInChild (const juce::File& self, double irSeconds, int blockSize)
    {
        juce::ChildProcess child;

        // Each child measures swapsPerRun swaps in a fresh process.
        if (! child.start (juce::StringArray { self.getFullPathName(), "--measure-swap", juce::String (irSeconds),
                                               juce::String (blockSize), juce::String (swapsPerRun) },
                           juce::ChildProcess::wantStdOut))
            fail ("cannot start the swap measurement");

        const auto output = child.readAllProcessOutput();

        if (child.getExitCode() != 0)
            fail ("the swap measurement failed: " + output);

        std::vector<bench::SwapFigures> result;

        for (const auto& line : juce::StringArray::fromLines (output.trim()))
        {
            const auto tokens = juce::StringArray::fromTokens (line, " ", "");
            std::map<juce::String, double> fields;

            // Tokens without '=' are skipped. A key the line lacks reads as 0 through the map's
            // operator[].
            for (const auto& t : tokens)
                if (t.contains ("="))
                    fields[t.upToFirstOccurrenceOf ("=", false, false)] = t.fromFirstOccurrenceOf ("=", false, false).getDoubleValue();

            bench::SwapFigures f;
            f.slowest = fields["slowest"];
            f.overPeriod = (int) fields["over"];
            f.requestBlock = fields["request"];
            f.waiting = fields["waiting"];
            f.waitingBlocks = (int) fields["waiting_blocks"];
            f.crossfade = fields["crossfade"];
            f.blocks = (int) fields["blocks"];
            f.allocations = (int) fields["allocations"];
            // realtime arrives as a number and counts as true above 0.5, so a printed 1 marks a
            // swap whose audio thread got real-time priority.
            f.realtime = fields["realtime"] > 0.5;
            result.push_back (f);
        }

        // Any other count ends the run. Every point therefore later holds exactly repeats ×
        // swapsPerRun swaps, and its minimum, median and maximum never see an empty list.
        if ((int) result.size() != swapsPerRun)
            fail ("the swap measurement printed " + juce::String ((int) result.size()) + " swaps");

        return result;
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
        // Reads a field of Linux's /proc/self/status, such as "VmRSS:   12345 kB", and returns the
        // number after the colon (12345) in KiB. Returns 0 if the field is absent.
        const auto lines = juce::StringArray::fromLines (juce::File ("/proc/self/status").loadFileAsString());

        for (const auto& line : lines)
            if (line.startsWith (field))
                return line.fromFirstOccurrenceOf (":", false, false).trim().getDoubleValue();

        return 0.0;
    }

    double heapInUseBytes()
    {
        // glibc's mallinfo2: bytes allocated from the arenas plus bytes held in separately mapped
        // blocks.
        const auto info = mallinfo2();
        return (double) (info.uordblks + info.hblkhd);
    }

    /** One instance at 48 kHz / 512, a 6 s stereo response from a WAV file, in a process of its
        own, so the high-water mark belongs to this instance. */
    LoadFigures measureLoad()
    {
        constexpr int blockSize = 512;
        const juce::TemporaryFile file (".wav");

        // The WAV is written before the baselines are taken, so writing it stays outside both the
        // load time and the heap difference.
        if (! audio_file_io::write (file.getFile(), bench::syntheticResponse (6.0), bench::sampleRate))
            fail ("cannot write " + file.getFile().getFullPathName());

        const auto& responseFile = file.getFile();
        // VmHWM is the process's resident peak. Subtracting the resident size before the instance
        // exists gives the peak growth, which is why this runs alone in a child process.
        const auto residentBefore = statusKiB ("VmRSS");
        const auto heapBefore = heapInUseBytes();

        const auto processor = preparedProcessor (blockSize);
        // The clock starts after preparation, so the load time covers the load call and the silent
        // blocks until the response is active.
        const auto start = std::chrono::steady_clock::now();

        if (! processor->loadImpulseResponse (responseFile) || ! waitUntilActive (*processor, blockSize))
            fail ("the processor did not take up " + responseFile.getFullPathName());

        const auto loadMs = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();

        return { loadMs,
                 (statusKiB ("VmHWM") - residentBefore) / 1024.0,
                 (heapInUseBytes() - heapBefore) / (1024.0 * 1024.0) };
    }

    //==============================================================================
    double minimum (const std::vector<double>& values)
    {
        // Needs a non-empty list. The sections only call it on lists with at least one entry per
        // repeat, and repeats is at least 1.
        return *std::min_element (values.begin(), values.end());
    }

    double median (std::vector<double> values)
    {
        std::sort (values.begin(), values.end());
        const auto n = values.size();
        // For an even count this is the mean of the two middle values: {1, 2, 4, 9} gives 3.
        return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
    }

    struct PointResult
    {
        // One vector per candidate and figure, with one entry per repeat.
        std::map<Candidate, std::vector<double>> cpu, p999;
    };

    juce::String fixed (double value, int decimals) { return juce::String (value, decimals); }

    /** "x real time" with at most one decimal, and none once it is in the hundreds. */
    juce::String realTime (double cpuPerAudioSecond)
    {
        const auto factor = 1.0 / cpuPerAudioSecond;
        // The inverse of CPU per audio second: 0.0123 gives 81.3x and 0.004 gives 250x.
        return (factor >= 100.0 ? juce::String (juce::roundToInt (factor)) : fixed (factor, 1)) + "x";
    }

    Options parseOptions (int argc, char** argv)
    {
        Options options;
        // By default the built-in FFT executable is the one lying beside this one. --builtin-fft
        // overrides it, resolved against the working directory.
        options.builtinFftBenchmark = juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                                          .getSiblingFile ("QuelmiraBuiltinFftBenchmark");

        for (int i = 1; i < argc; ++i)
        {
            const juce::String arg (argv[i]);
            // The value is the next argument, which is then skipped. An option given last gets an
            // empty value; for --seconds or --repeats that reads as 0 and fails the check below.
            const juce::String value = i + 1 < argc ? juce::String (argv[i + 1]) : juce::String();

            if (arg == "--seconds")           { options.audioSeconds = value.getDoubleValue(); ++i; }
            else if (arg == "--repeats")      { options.repeats = value.getIntValue(); ++i; }
            else if (arg == "--json")         { options.json = juce::File::getCurrentWorkingDirectory().getChildFile (value); ++i; }
            else if (arg == "--builtin-fft")  { options.builtinFftBenchmark = juce::File::getCurrentWorkingDirectory().getChildFile (value); ++i; }
            else if (arg == "--only")         { options.sections = juce::StringArray::fromTokens (value, ",", ""); ++i; }
            else fail ("unknown option " + arg + " (options: --seconds S --repeats N --json FILE --builtin-fft PATH "
                       "--only grid,swaps,instructions,render,load)");
        }

        // Requiring at least one repeat guarantees every grid and swap point at least one figure
        // per candidate.
        if (options.audioSeconds < 1.0 || options.repeats < 1)
            fail ("--seconds must be at least 1 and --repeats at least 1");

        return options;
    }

    //==============================================================================
    // The driver's sections: each appends its table to the report and its figures to the JSON root.

    void runGrid (const Options& options, const juce::File& self, std::ostringstream& table, juce::DynamicObject& root)
    {
        std::map<std::pair<double, int>, PointResult> results;
        int rotation = 0;
        // Progress overwrites one line with carriage returns, and only when standard error is a
        // terminal, so redirected logs stay free of it.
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

                    // operator[] creates the point on its first visit, and later repeats append to
                    // it.
                    auto& point = results[{ seconds, blockSize }];

                    // A different candidate goes first each time, so none always follows the same one.
                    for (size_t k = 0; k < candidates.size(); ++k)
                    {
                        // rotation grows once per point across all repeats, so with four
                        // candidates the start shifts each time: 0,1,2,3, then 1,2,3,0, and so on.
                        const auto candidate = candidates[(k + (size_t) rotation) % candidates.size()];
                        // juce_builtin_fft runs from its own executable; every other candidate
                        // runs from this executable in --measure mode.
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

        table << "CPU seconds per audio second (x real time), stereo 48 kHz, the fastest quarter-second stretch of "
              << options.repeats << " interleaved runs of " << options.audioSeconds << " s:\n\n"
              << "| IR | block | ours (processBlock) | JUCE conv., FFTW | JUCE conv., built-in FFT | zita-convolver "
                 "| ours / JUCE conv. | FFTW / built-in FFT | ours / zita | ours: 99.9th pct block / period |\n"
              << "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";

        juce::Array<juce::var> points;

        for (const auto seconds : responseSeconds)
        {
            for (const auto blockSize : blockSizes)
            {
                const auto& point = results[{ seconds, blockSize }];
                std::map<Candidate, double> cpu, p999;

                for (const auto c : candidates)
                {
                    // CPU takes the fastest repeat and the percentile takes the median.
                    cpu[c] = minimum (point.cpu.at (c));
                    p999[c] = median (point.p999.at (c));
                }

                const auto cell = [&] (Candidate c) { return fixed (cpu[c], 4) + " (" + realTime (cpu[c]) + ")"; };

                // Each ratio divides the first named by the second, so below 1 favours ours (or
                // FFTW over the built-in FFT). The last column is our worst 99.9th-percentile
                // block as a fraction of its period.
                table << "| " << seconds << " s | " << blockSize << " | " << cell (Candidate::processor)
                      << " | " << cell (Candidate::juceFftw) << " | " << cell (Candidate::juceBuiltinFft)
                      << " | " << cell (Candidate::zita)
                      << " | " << fixed (cpu[Candidate::processor] / cpu[Candidate::juceFftw], 3)
                      << " | " << fixed (cpu[Candidate::juceFftw] / cpu[Candidate::juceBuiltinFft], 3)
                      << " | " << fixed (cpu[Candidate::processor] / cpu[Candidate::zita], 3)
                      << " | " << fixed (p999[Candidate::processor], 3) << " |\n";

                // The object is held by the var added to points, which keeps it alive by reference
                // count.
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

        root.setProperty ("audio_seconds_per_run", options.audioSeconds);
        root.setProperty ("points", points);
    }

    /** Swaps between two responses of the same length, `swapsPerRun` per process and `repeats`
        processes per point: the slowest block of the least disturbed swap (as the other timings take
        the least disturbed run), with the median and the worst beside it. */
    void runSwaps (const Options& options, const juce::File& self, std::ostringstream& table, juce::DynamicObject& root)
    {
        // Every point collects repeats × swapsPerRun swaps, 15 with the defaults, and each repeat
        // visits all points before the next repeat begins.
        std::map<std::pair<double, int>, std::vector<bench::SwapFigures>> results;

        for (int repeat = 0; repeat < options.repeats; ++repeat)
            for (const auto seconds : responseSeconds)
                for (const auto blockSize : swapBlockSizes)
                    for (const auto& f : measureSwapsInChild (self, seconds, blockSize))
                        results[{ seconds, blockSize }].push_back (f);

        // The table says real-time only if every swap of every point had it.
        auto allRealtime = true;

        for (const auto& [point, swaps] : results)
            for (const auto& f : swaps)
                allRealtime = allRealtime && f.realtime;

        table << "\nSwapping one response for another of the same length while processing (processBlock), from the load "
                 "request until the 50 ms crossfade has ended, one block per period on an audio thread at "
              << (allRealtime ? "real-time" : "normal (real-time refused)") << " priority; wall time of a block / its period, over "
              << options.repeats * swapsPerRun << " swaps in " << options.repeats << " processes (least disturbed swap, "
                 "median, worst); the slowest block of each phase and the blocks over their period (median swap):\n\n"
              << "| IR | block | slowest block: least · median · worst | blocks over period: least · median · worst "
                 "| request block | while loading | crossfade | blocks in the swap | allocations on the audio thread |\n"
              << "|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";

        juce::Array<juce::var> points;

        for (const auto seconds : responseSeconds)
        {
            for (const auto blockSize : swapBlockSizes)
            {
                const auto& swaps = results[{ seconds, blockSize }];
                // Given a pointer to one SwapFigures member, gathers that member from every swap
                // as doubles, converting int members.
                const auto of = [&] (auto field)
                {
                    std::vector<double> values;

                    for (const auto& f : swaps)
                        values.push_back ((double) (f.*field));

                    return values;
                };

                const auto maximum = [] (const std::vector<double>& v) { return *std::max_element (v.begin(), v.end()); };
                const auto slowest = of (&bench::SwapFigures::slowest);
                const auto over = of (&bench::SwapFigures::overPeriod);
                // Allocations report the worst swap, so a single allocating swap shows up.
                const auto allocations = maximum (of (&bench::SwapFigures::allocations));

                // Swaps whose response arrived in the block right after the request had no block to wait in.
                std::vector<double> waiting;

                // Swaps with no waiting block are left out of the loading median. With none left,
                // the cell shows a dash and the JSON gets 0.
                for (const auto& f : swaps)
                    if (f.waitingBlocks > 0)
                        waiting.push_back (f.waiting);

                table << "| " << seconds << " s | " << blockSize
                      << " | " << fixed (minimum (slowest), 3) << " · " << fixed (median (slowest), 3) << " · " << fixed (maximum (slowest), 3)
                      << " | " << minimum (over) << " · " << median (over) << " · " << maximum (over)
                      << " | " << fixed (median (of (&bench::SwapFigures::requestBlock)), 3)
                      << " | " << (waiting.empty() ? juce::String ("–") : fixed (median (waiting), 3))
                      << " | " << fixed (median (of (&bench::SwapFigures::crossfade)), 3)
                      << " | " << median (of (&bench::SwapFigures::blocks))
                      << " | " << allocations << " |\n";

                auto* object = new juce::DynamicObject();
                object->setProperty ("ir_seconds", seconds);
                object->setProperty ("block_size", blockSize);
                object->setProperty ("slowest_block_fraction_least", minimum (slowest));
                object->setProperty ("slowest_block_fraction_median", median (slowest));
                object->setProperty ("slowest_block_fraction_worst", maximum (slowest));
                object->setProperty ("blocks_over_period_least", minimum (over));
                object->setProperty ("blocks_over_period_median", median (over));
                object->setProperty ("blocks_over_period_worst", maximum (over));
                object->setProperty ("request_block_fraction_median", median (of (&bench::SwapFigures::requestBlock)));
                object->setProperty ("loading_block_fraction_median", waiting.empty() ? 0.0 : median (waiting));
                object->setProperty ("crossfade_block_fraction_median", median (of (&bench::SwapFigures::crossfade)));
                object->setProperty ("audio_thread_allocations", allocations);
                points.add (juce::var (object));
            }
        }

        root.setProperty ("swaps", points);
        root.setProperty ("swaps_audio_thread_realtime", allRealtime);
    }

    void runInstructions (const juce::File& self, std::ostringstream& table, juce::DynamicObject& root)
    {
        // Instructions: deterministic, whatever else runs on the machine.
        table << "\nInstructions per second of audio (valgrind, block 512, stereo 48 kHz):\n\n"
              << "| IR | ours (processBlock) | JUCE conv., FFTW | ours / JUCE conv. |\n|---:|---:|---:|---:|\n";
        juce::Array<juce::var> instructionPoints;

        for (const auto seconds : responseSeconds)
        {
            // Fixed at block 512 and 1 s of audio, each figure coming from a callgrind run of this
            // executable. A 0 from either candidate marks the row unavailable and leaves it out of
            // the JSON.
            const auto ours = instructionsPerAudioSecond (self, Candidate::processor, seconds, 512, 1.0);
            const auto bare = instructionsPerAudioSecond (self, Candidate::juceFftw, seconds, 512, 1.0);

            if (ours <= 0.0 || bare <= 0.0)
            {
                table << "| " << seconds << " s | (valgrind unavailable or failed) | | |\n";
                continue;
            }

            table << "| " << seconds << " s | " << fixed (ours / 1.0e6, 1) << " M | " << fixed (bare / 1.0e6, 1) << " M | "
                  << fixed (ours / bare, 3) << " |\n";

            auto* object = new juce::DynamicObject();
            object->setProperty ("ir_seconds", seconds);
            object->setProperty ("processor_instructions_per_audio_second", ours);
            object->setProperty ("juce_fftw_instructions_per_audio_second", bare);
            object->setProperty ("processor_over_juce_fftw", ours / bare);
            instructionPoints.add (juce::var (object));
        }

        root.setProperty ("instructions", instructionPoints);
    }

    /** The offline job side by side: 8 s and 30 s of stereo through a 2.5 s stereo response, by
        quelmira-render at its default block and at 512, and by ffmpeg's afir filter; where the
        default render's instructions go; and a batch of 8 files by one worker and by two. */
    void runRenders (const Options& options, std::ostringstream& table, juce::DynamicObject& root)
    {
        // Two temporary WAVs: the 2.5 s response written next, and one output file that every
        // command overwrites.
        const juce::TemporaryFile response (".wav"), output (".wav");

        if (! audio_file_io::write (response.getFile(), bench::syntheticResponse (2.5), bench::sampleRate, 24))
            fail ("cannot write the render benchmark's response");

        // QUELMIRA_RENDER_TOOL is a macro supplied by the build, used here as the render tool's
        // path.
        const juce::String tool (QUELMIRA_RENDER_TOOL);
        const auto ir = response.getFile().getFullPathName(), out = output.getFile().getFullPathName();
        const auto cell = [] (const CommandCost& c, double audioSeconds)
        {
            // A failed command shows as text instead of figures. realTime gets CPU per audio
            // second, so 0.2 s for 8 s of input reads 40.0x.
            return c.cpuSeconds < 0.0 ? juce::String ("(failed or missing)")
                                      : fixed (c.cpuSeconds, 3) + " s (" + realTime (c.cpuSeconds / audioSeconds) + "), wall " + fixed (c.wallSeconds, 3) + " s";
        };
        // Shows a dash when the first side failed (negative) or the divisor is not positive.
        const auto ratio = [] (double a, double b) { return a >= 0.0 && b > 0.0 ? fixed (a / b, 3) : juce::String ("-"); };

        table << "\nRendering stereo noise through a 2.5 s stereo response (CPU seconds of every thread and wall seconds, "
                 "the least of " << options.repeats << " interleaved runs):\n\n"
              << "| input | quelmira-render (default block) | quelmira-render --block 512 | ffmpeg afir | default / 512 (CPU) | default / ffmpeg (CPU) |\n"
              << "|---:|---:|---:|---:|---:|---:|\n";

        juce::Array<juce::var> renderPoints;
        std::ostringstream profiles;
        profiles << "\nWhere the default render's instructions go (callgrind, every thread; share of the total):\n\n"
                 << "| input | instructions | decoding (input and response) | building the response's engines | JUCE's convolution "
                    "| our processing | encoding | rest: start-up, exit, tail and peak scans |\n"
                 << "|---:|---:|---:|---:|---:|---:|---:|---:|\n";

        for (const auto seconds : { 8.0, 30.0 })
        {
            const juce::TemporaryFile input (".wav");

            if (! audio_file_io::write (input.getFile(), bench::inputNoise (seconds), bench::sampleRate))
                fail ("cannot write the render benchmark's input");

            const auto in = input.getFile().getFullPathName();
            // The order fixes the columns: costs[0] is the default block, costs[1] is --block 512,
            // and costs[2] is ffmpeg's afir with the input as first stream and the response as
            // second, written as 32-bit float PCM.
            const auto costs = leastCosts ({ { tool, "--ir", ir, in, out },
                                             { tool, "--ir", ir, "--block", "512", in, out },
                                             { "ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", in, "-i", ir,
                                               "-filter_complex", "[0:a][1:a]afir", "-c:a", "pcm_f32le", out } },
                                           options.repeats);

            table << "| " << seconds << " s | " << cell (costs[0], seconds) << " | " << cell (costs[1], seconds) << " | " << cell (costs[2], seconds)
                  << " | " << ratio (costs[0].cpuSeconds, costs[1].cpuSeconds) << " | " << ratio (costs[0].cpuSeconds, costs[2].cpuSeconds) << " |\n";

            auto* object = new juce::DynamicObject();
            object->setProperty ("input_seconds", seconds);
            object->setProperty ("default_block_cpu_seconds", costs[0].cpuSeconds);
            object->setProperty ("default_block_wall_seconds", costs[0].wallSeconds);
            object->setProperty ("block_512_cpu_seconds", costs[1].cpuSeconds);
            object->setProperty ("block_512_wall_seconds", costs[1].wallSeconds);
            object->setProperty ("ffmpeg_afir_cpu_seconds", costs[2].cpuSeconds);
            object->setProperty ("ffmpeg_afir_wall_seconds", costs[2].wallSeconds);

            // Profiled once per input length with the default-block command, outside the timed
            // repeats.
            if (const auto profile = profileRender ({ tool, "--ir", ir, in, out }))
            {
                profiles << "| " << seconds << " s | " << juce::roundToInt (profile->total / 1.0e6) << " M";
                auto* shares = new juce::DynamicObject();

                for (const auto& [part, share] : profile->shares)
                {
                    profiles << " | " << fixed (100.0 * share, 1) << " %";
                    shares->setProperty (part, share);
                }

                profiles << " |\n";
                object->setProperty ("default_block_instructions", profile->total);
                object->setProperty ("default_block_instruction_shares", juce::var (shares));
            }
            else
            {
                profiles << "| " << seconds << " s | (valgrind unavailable or failed) | | | | | | |\n";
            }

            renderPoints.add (juce::var (object));
        }

        table << profiles.str();

        // A batch: 8 files of 8 s by one worker, then by two, each with its own processor.
        const juce::TemporaryFile batchFolder;
        // The temporary file's path serves as a directory holding in/ and out/; deleteRecursively
        // below removes both.
        const auto inputs = batchFolder.getFile().getChildFile ("in");
        inputs.createDirectory();
        juce::StringArray files;

        for (int i = 0; i < 8; ++i)
        {
            const auto file = inputs.getChildFile ("take-" + juce::String (i + 1) + ".wav");

            if (! audio_file_io::write (file, bench::inputNoise (8.0), bench::sampleRate))
                fail ("cannot write the batch benchmark's inputs");

            files.add (file.getFullPathName());
        }

        // Builds the batch command for a given --jobs value, with all eight inputs appended after
        // the options.
        const auto batch = [&] (const char* jobs)
        {
            juce::StringArray command { tool, "--ir", ir, "--jobs", jobs, "--output-dir", batchFolder.getFile().getChildFile ("out").getFullPathName() };
            command.addArray (files);
            return command;
        };

        const auto batches = leastCosts ({ batch ("1"), batch ("2") }, options.repeats);
        batchFolder.getFile().deleteRecursively();

        // The ratio is jobs 2 over jobs 1 in wall time, so a value below 1 means the second worker
        // shortened the batch.
        table << "\nA batch of 8 files of 8 s of stereo through the same response (wall seconds, the least of " << options.repeats
              << " interleaved runs; " << juce::SystemStats::getNumCpus() << " cores):\n\n"
              << "| --jobs 1 | --jobs 2 | jobs 2 / jobs 1 (wall) |\n|---:|---:|---:|\n"
              << "| " << fixed (batches[0].wallSeconds, 3) << " s (CPU " << fixed (batches[0].cpuSeconds, 3) << " s) | "
              << fixed (batches[1].wallSeconds, 3) << " s (CPU " << fixed (batches[1].cpuSeconds, 3) << " s) | "
              << ratio (batches[1].wallSeconds, batches[0].wallSeconds) << " |\n";

        root.setProperty ("renders", renderPoints);
        root.setProperty ("batch_8_files_jobs_1_wall_seconds", batches[0].wallSeconds);
        root.setProperty ("batch_8_files_jobs_2_wall_seconds", batches[1].wallSeconds);
    }

    void runLoad (const juce::File& self, std::ostringstream& table, juce::DynamicObject& root)
    {
        juce::ChildProcess child;

        // The child prints one line, "load_ms=… heap_mib=… peak_mib=…", from the --measure-load
        // branch of main.
        if (! child.start (juce::StringArray { self.getFullPathName(), "--measure-load" }, juce::ChildProcess::wantStdOut))
            fail ("cannot start the load measurement");

        const auto tokens = juce::StringArray::fromTokens (child.readAllProcessOutput().trim(), " ", "");

        // Exactly three tokens are required; any other count, or a non-zero exit, ends the run.
        if (child.getExitCode() != 0 || tokens.size() != 3)
            fail ("the load measurement failed");

        const auto value = [&] (int i) { return tokens[i].fromFirstOccurrenceOf ("=", false, false).getDoubleValue(); };
        // Tokens come in the printed order, load, heap, peak, while LoadFigures orders load, peak,
        // heap; hence value (0), value (2), value (1).
        const LoadFigures load { value (0), value (2), value (1) };

        table << "\nLoading a 6 s stereo WAV response until it is active: " << fixed (load.loadToActiveMs, 1) << " ms. "
              << "One instance with it: " << fixed (load.heapInUseMiB, 1) << " MiB of heap once active, "
              << fixed (load.peakMemoryMiB, 1) << " MiB peak resident growth while loading.\n";

        root.setProperty ("load_to_active_ms", load.loadToActiveMs);
        root.setProperty ("instance_heap_mib", load.heapInUseMiB);
        root.setProperty ("instance_peak_resident_growth_mib", load.peakMemoryMiB);
    }
}

int main (int argc, char** argv)
{
    // The processor's parameter tree needs JUCE's message system.
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;

    // Child modes are matched first on argv[1], so their arguments never reach parseOptions. Only
    // when none of them matches does the driver run.
    if (argc >= 2 && juce::String (argv[1]) == "--measure-load")
    {
        const auto load = measureLoad();
        std::cout << "load_ms=" << load.loadToActiveMs << " heap_mib=" << load.heapInUseMiB
                  << " peak_mib=" << load.peakMemoryMiB << std::endl;
        return 0;
    }

    // --measure-swap needs exactly three arguments. With any other count it falls through to
    // parseOptions, which rejects it as an unknown option.
    if (argc == 5 && juce::String (argv[1]) == "--measure-swap")
    {
        const auto irSeconds = juce::String (argv[2]).getDoubleValue();
        const auto blockSize = juce::String (argv[3]).getIntValue();
        const auto swaps = juce::String (argv[4]).getIntValue();

        if (irSeconds <= 0.0 || blockSize <= 0 || swaps <= 0)
            fail ("usage: --measure-swap IR_SECONDS BLOCK_SIZE SWAPS");

        return measureSwapsHere (irSeconds, blockSize, swaps);
    }

    if (argc >= 3 && juce::String (argv[1]) == "--count")
    {
        // Argument 2 is the candidate key. Arguments 3 to 5 go to MeasureArguments::parse, which
        // also requires that no more follow.
        const auto arguments = bench::MeasureArguments::parse (argc, argv, 3);

        if (! arguments.has_value())
            fail ("usage: --count processor|juce_fftw IR_SECONDS BLOCK_SIZE AUDIO_SECONDS");

        return countOne (argv[2], *arguments);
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
    std::ostringstream table;
    auto* root = new juce::DynamicObject();
    // json holds the root object's reference and keeps it alive while the sections add their
    // figures to it.
    const juce::var json (root);

    root->setProperty ("sample_rate", bench::sampleRate);
    root->setProperty ("repeats", options.repeats);

    // Sections run in this fixed order, whatever order --only names them in.
    if (options.runs ("grid"))          runGrid (options, self, table, *root);
    if (options.runs ("swaps"))         runSwaps (options, self, table, *root);
    if (options.runs ("instructions"))  runInstructions (self, table, *root);
    if (options.runs ("render"))        runRenders (options, table, *root);
    if (options.runs ("load"))          runLoad (self, table, *root);

    std::cout << table.str() << std::flush;

    // An unset --json leaves the file empty and skips writing. Otherwise the table text goes into
    // the JSON too, and the parent folder is created first.
    if (options.json != juce::File())
    {
        root->setProperty ("table_markdown", juce::String (table.str()));
        options.json.getParentDirectory().createDirectory();

        if (! options.json.replaceWithText (juce::JSON::toString (json)))
            fail ("cannot write " + options.json.getFullPathName());

        std::cerr << "written " << options.json.getFullPathName() << std::endl;
    }

    return 0;
}
