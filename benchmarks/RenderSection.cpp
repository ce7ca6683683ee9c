#include "AudioFileIO.h"
#include "BenchmarkReport.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <limits>
#include <map>
#include <optional>

// The offline job: quelmira-render against ffmpeg's afir filter on the same files (and against an
// earlier build of it, when given), the block sizes its default is chosen from, where a render's
// instructions go, and a batch by one worker and by two.
namespace bench
{
namespace
{
    struct CommandCost
    {
        double cpuSeconds = -1.0;    // user and system, every thread; negative if the command failed
        double wallSeconds = -1.0;
    };

    /** What a command costs, its output thrown away. */
    CommandCost costOf (const juce::StringArray& command)
    {
        std::vector<std::string> arguments;

        for (const auto& a : command)
            arguments.push_back (a.toStdString());

        std::vector<char*> argv;

        for (auto& a : arguments)
            argv.push_back (a.data());

        argv.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

        const auto started = std::chrono::steady_clock::now();
        pid_t pid = 0;
        const auto spawned = posix_spawnp (&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy (&actions);

        if (! spawned)
            return {};

        int status = 0;
        rusage usage {};

        if (wait4 (pid, &status, 0, &usage) != pid || ! WIFEXITED (status) || WEXITSTATUS (status) != 0)
            return {};

        const auto wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
        const auto seconds = [] (const timeval& t) { return (double) t.tv_sec + 1.0e-6 * (double) t.tv_usec; };
        return { seconds (usage.ru_utime) + seconds (usage.ru_stime), wall };
    }

    /** Runs the commands `repeats` times each, interleaved, a different one first each round, and
        keeps the least of each figure. */
    std::vector<CommandCost> leastCosts (const std::vector<juce::StringArray>& commands, int repeats)
    {
        std::vector<CommandCost> least (commands.size(), { std::numeric_limits<double>::max(), std::numeric_limits<double>::max() });

        for (int repeat = 0; repeat < repeats; ++repeat)
        {
            for (size_t k = 0; k < commands.size(); ++k)
            {
                const auto index = (k + (size_t) repeat) % commands.size();
                const auto cost = costOf (commands[index]);
                auto& l = least[index];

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
        juce::StringArray valgrind { "valgrind", "--tool=callgrind", "--callgrind-out-file=" + out.getFile().getFullPathName() };
        valgrind.addArray (command);

        if (costOf (valgrind).cpuSeconds < 0.0)
            return std::nullopt;

        juce::ChildProcess annotate;

        if (! annotate.start (juce::StringArray { "callgrind_annotate", "--inclusive=yes", "--threshold=100", out.getFile().getFullPathName() }))
            return std::nullopt;

        // "  1,234,567 (12.34%)  file:function [object]", the function's cost with everything it calls.
        std::map<juce::String, double> inclusive;
        double total = 0.0;

        for (const auto& line : juce::StringArray::fromLines (annotate.readAllProcessOutput()))
        {
            const auto trimmed = line.trim();
            const auto count = trimmed.upToFirstOccurrenceOf (" ", false, false).removeCharacters (",").getDoubleValue();

            if (trimmed.endsWith ("PROGRAM TOTALS"))
                total = count;
            else if (trimmed.contains (":") && count > 0.0)
                inclusive[trimmed.fromFirstOccurrenceOf (":", false, false).upToFirstOccurrenceOf ("(", false, false).trim()] += count;
        }

        if (total <= 0.0)
            return std::nullopt;

        const auto cost = [&] (const char* function) { return inclusive.count (function) != 0 ? inclusive[function] : 0.0; };

        const auto decoding = cost ("juce::WavAudioFormatReader::readSamples");
        // The tool loads by preparing, so the response's engines are built inside Convolution::prepare.
        const auto building = cost ("juce::dsp::Convolution::prepare");
        const auto convolution = cost ("juce::dsp::Convolution::processSamples");
        const auto ours = cost ("ConvolutionReverbAudioProcessor::processBlock") - convolution;
        const auto encoding = cost ("juce::WavAudioFormatWriter::write");
        const auto rest = total - decoding - building - convolution - ours - encoding;

        return RenderProfile { total, { { "decoding (input and response)", decoding / total },
                                        { "building the response's engines", building / total },
                                        { "JUCE's convolution", convolution / total },
                                        { "our processing", ours / total },
                                        { "encoding", encoding / total },
                                        { "rest: start-up, exit, tail and peak scans", rest / total } } };
    }

    juce::String cell (const CommandCost& c, double audioSeconds)
    {
        return c.cpuSeconds < 0.0 ? juce::String ("(failed or missing)")
                                  : fixed (c.cpuSeconds, 3) + " s (" + realTime (c.cpuSeconds / audioSeconds) + "), wall " + fixed (c.wallSeconds, 3) + " s";
    }

    juce::String ratio (double a, double b)
    {
        return a >= 0.0 && b > 0.0 ? fixed (a / b, 3) : juce::String ("-");
    }

    /** ffmpeg's afir on the same files, the input padded by the response's length so that it
        renders the same tail (afir alone stops with the input). */
    juce::StringArray ffmpegAfir (const juce::String& input, const juce::String& response, double seconds, const juce::String& output)
    {
        return { "ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", input, "-i", response, "-filter_complex",
                 "[0:a]apad=pad_dur=" + juce::String (seconds) + "[padded];[padded][1:a]afir", "-c:a", "pcm_f32le", output };
    }

    /** A stereo response of this length, as the plug-in gets them (24-bit WAV), in a file that
        goes with it. */
    struct ResponseFile
    {
        double seconds;
        juce::TemporaryFile file { ".wav" };
    };

    void writeResponse (ResponseFile& response)
    {
        if (! audio_file_io::write (response.file.getFile(), syntheticResponse (response.seconds), sampleRate, 24))
            fail ("cannot write the render benchmark's response");
    }

    void writeInput (const juce::File& file, double seconds)
    {
        if (! audio_file_io::write (file, inputNoise (seconds), sampleRate))
            fail ("cannot write the render benchmark's input");
    }

    /** CPU seconds of 60 s of stereo through responses of several lengths at each block size the
        default may take, beside ffmpeg's afir: the table the default block comes from. */
    void runBlockSizes (const Options& options, const juce::String& tool, std::ostringstream& table, juce::DynamicObject& root)
    {
        const std::vector<int> blocks { 4096, 8192, 16384, 32768, 65536 };
        constexpr double inputSeconds = 60.0;
        const juce::TemporaryFile input (".wav"), output (".wav");
        writeInput (input.getFile(), inputSeconds);

        table << "\nThe default block: " << inputSeconds << " s of stereo through responses of each length, CPU seconds of every "
                 "thread (the least of " << options.repeats << " interleaved runs), beside ffmpeg's afir given the same tail:\n\n| response |";

        for (const auto block : blocks)
            table << " --block " << block << " |";

        table << " default | ffmpeg afir | default / ffmpeg |\n|---:|";

        for (size_t i = 0; i < blocks.size() + 3; ++i)
            table << "---:|";

        table << "\n";
        juce::Array<juce::var> points;

        for (const auto seconds : { 0.5, 1.0, 2.0, 3.0, 5.0, 10.0 })
        {
            ResponseFile response { seconds };
            writeResponse (response);
            const auto ir = response.file.getFile().getFullPathName(), in = input.getFile().getFullPathName(), out = output.getFile().getFullPathName();
            std::vector<juce::StringArray> commands;

            for (const auto block : blocks)
                commands.push_back ({ tool, "--ir", ir, "--overwrite", "--block", juce::String (block), in, out });

            commands.push_back ({ tool, "--ir", ir, "--overwrite", in, out });
            commands.push_back (ffmpegAfir (in, ir, seconds, out));
            const auto costs = leastCosts (commands, options.repeats);
            const auto& ours = costs[blocks.size()];
            const auto& ffmpeg = costs.back();

            auto* point = new juce::DynamicObject();
            point->setProperty ("response_seconds", seconds);
            table << "| " << seconds << " s |";

            for (size_t i = 0; i < blocks.size(); ++i)
            {
                table << " " << (costs[i].cpuSeconds < 0.0 ? juce::String ("-") : fixed (costs[i].cpuSeconds, 3)) << " |";
                point->setProperty ("block_" + juce::String (blocks[i]) + "_cpu_seconds", costs[i].cpuSeconds);
            }

            table << " " << fixed (ours.cpuSeconds, 3) << " | " << fixed (ffmpeg.cpuSeconds, 3) << " | " << ratio (ours.cpuSeconds, ffmpeg.cpuSeconds) << " |\n";
            point->setProperty ("default_block_cpu_seconds", ours.cpuSeconds);
            point->setProperty ("ffmpeg_afir_cpu_seconds", ffmpeg.cpuSeconds);
            points.add (juce::var (point));
        }

        root.setProperty ("render_block_sizes", points);
    }
}

/** The offline job side by side: the table the default block comes from; 60 s and 10 minutes of
    stereo through 3 s and 10 s stereo responses by quelmira-render at its default block (and by an
    earlier build given with --baseline-render) and by ffmpeg's afir; where the default render's
    instructions go; and a batch of 8 files by one worker and by two. */
void runRenders (const Options& options, const juce::File&, std::ostringstream& table, juce::DynamicObject& root)
{
    const juce::String tool (QUELMIRA_RENDER_TOOL);
    const auto baseline = options.baselineRenderTool;
    const auto hasBaseline = baseline != juce::File();
    const juce::TemporaryFile output (".wav");
    const auto out = output.getFile().getFullPathName();

    runBlockSizes (options, tool, table, root);

    table << "\nRendering stereo noise (CPU seconds of every thread and wall seconds, the least of " << options.repeats
          << " interleaved runs; ffmpeg's afir given the same tail):\n\n"
          << "| response | input | quelmira-render |" << (hasBaseline ? " earlier build |" : "") << " ffmpeg afir | quelmira-render / ffmpeg (CPU) |"
          << (hasBaseline ? " earlier build / ffmpeg (CPU) |" : "") << "\n|---:|---:|---:|---:|---:|" << (hasBaseline ? "---:|---:|" : "") << "\n";

    juce::Array<juce::var> renderPoints;
    std::ostringstream profiles;
    profiles << "\nWhere the default render's instructions go (callgrind, every thread; share of the total):\n\n"
             << "| response | input | instructions | decoding (input and response) | building the response's engines | JUCE's convolution "
                "| our processing | encoding | rest: start-up, exit, tail and peak scans |\n"
             << "|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";

    ResponseFile responses[] { { 3.0 }, { 10.0 } };

    for (auto& response : responses)
        writeResponse (response);

    for (const auto seconds : { 60.0, 600.0 })
    {
        const juce::TemporaryFile input (".wav");
        writeInput (input.getFile(), seconds);
        const auto in = input.getFile().getFullPathName();

        for (const auto& response : responses)
        {
            const auto ir = response.file.getFile().getFullPathName();
            std::vector<juce::StringArray> commands { { tool, "--ir", ir, "--overwrite", in, out }, ffmpegAfir (in, ir, response.seconds, out) };

            if (hasBaseline)
                commands.push_back ({ baseline.getFullPathName(), "--ir", ir, "--overwrite", in, out });

            // Each run writes the same output again, as ffmpeg's -y lets it. Ten minutes is long
            // enough that fewer runs settle it.
            const auto costs = leastCosts (commands, seconds > 100.0 ? juce::jmin (options.repeats, 3) : options.repeats);
            const auto& ours = costs[0];
            const auto& ffmpeg = costs[1];

            table << "| " << response.seconds << " s | " << seconds << " s | " << cell (ours, seconds) << " | "
                  << (hasBaseline ? cell (costs[2], seconds) + " | " : juce::String()) << cell (ffmpeg, seconds) << " | "
                  << ratio (ours.cpuSeconds, ffmpeg.cpuSeconds) << " |"
                  << (hasBaseline ? " " + ratio (costs[2].cpuSeconds, ffmpeg.cpuSeconds) + " |" : juce::String()) << "\n";

            auto* object = new juce::DynamicObject();
            object->setProperty ("response_seconds", response.seconds);
            object->setProperty ("input_seconds", seconds);
            object->setProperty ("default_block_cpu_seconds", ours.cpuSeconds);
            object->setProperty ("default_block_wall_seconds", ours.wallSeconds);
            object->setProperty ("ffmpeg_afir_cpu_seconds", ffmpeg.cpuSeconds);
            object->setProperty ("ffmpeg_afir_wall_seconds", ffmpeg.wallSeconds);

            if (hasBaseline)
            {
                object->setProperty ("baseline_cpu_seconds", costs[2].cpuSeconds);
                object->setProperty ("baseline_wall_seconds", costs[2].wallSeconds);
            }

            // Ten minutes under callgrind would take most of an hour.
            if (seconds < 100.0)
            {
                if (const auto profile = profileRender ({ tool, "--ir", ir, "--overwrite", in, out }))
                {
                    profiles << "| " << response.seconds << " s | " << seconds << " s | " << juce::roundToInt (profile->total / 1.0e6) << " M";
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
                    profiles << "| " << response.seconds << " s | " << seconds << " s | (valgrind unavailable or failed) | | | | | | |\n";
                }
            }

            renderPoints.add (juce::var (object));
        }
    }

    table << profiles.str();

    // A batch: 8 files of 8 s by one worker, then by two, each with its own processor.
    const auto& ir = responses[0].file.getFile().getFullPathName();
    const juce::TemporaryFile batchFolder;
    const auto inputs = batchFolder.getFile().getChildFile ("in");
    inputs.createDirectory();
    juce::StringArray files;

    for (int i = 0; i < 8; ++i)
    {
        const auto file = inputs.getChildFile ("take-" + juce::String (i + 1) + ".wav");
        writeInput (file, 8.0);
        files.add (file.getFullPathName());
    }

    const auto batch = [&] (const char* jobs)
    {
        juce::StringArray command { tool, "--ir", ir, "--overwrite", "--jobs", jobs, "--output-dir",
                                    batchFolder.getFile().getChildFile ("out").getFullPathName() };
        command.addArray (files);
        return command;
    };

    const auto batches = leastCosts ({ batch ("1"), batch ("2") }, options.repeats);
    batchFolder.getFile().deleteRecursively();

    table << "\nA batch of 8 files of 8 s of stereo through the 3 s response (wall seconds, the least of " << options.repeats
          << " interleaved runs; " << juce::SystemStats::getNumCpus() << " cores):\n\n"
          << "| --jobs 1 | --jobs 2 | jobs 2 / jobs 1 (wall) |\n|---:|---:|---:|\n"
          << "| " << fixed (batches[0].wallSeconds, 3) << " s (CPU " << fixed (batches[0].cpuSeconds, 3) << " s) | "
          << fixed (batches[1].wallSeconds, 3) << " s (CPU " << fixed (batches[1].cpuSeconds, 3) << " s) | "
          << ratio (batches[1].wallSeconds, batches[0].wallSeconds) << " |\n";

    root.setProperty ("renders", renderPoints);
    root.setProperty ("batch_8_files_jobs_1_wall_seconds", batches[0].wallSeconds);
    root.setProperty ("batch_8_files_jobs_2_wall_seconds", batches[1].wallSeconds);
}
}
