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

// The offline job: quelmira-render against ffmpeg's afir filter on the same files, where a render's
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
}

/** The offline job side by side: 8 s and 30 s of stereo through a 2.5 s stereo response, by
    quelmira-render at its default block and at 512, and by ffmpeg's afir filter; where the
    default render's instructions go; and a batch of 8 files by one worker and by two. */
void runRenders (const Options& options, const juce::File&, std::ostringstream& table, juce::DynamicObject& root)
{
    const juce::TemporaryFile response (".wav"), output (".wav");

    if (! audio_file_io::write (response.getFile(), syntheticResponse (2.5), sampleRate, 24))
        fail ("cannot write the render benchmark's response");

    const juce::String tool (QUELMIRA_RENDER_TOOL);
    const auto ir = response.getFile().getFullPathName(), out = output.getFile().getFullPathName();
    const auto cell = [] (const CommandCost& c, double audioSeconds)
    {
        return c.cpuSeconds < 0.0 ? juce::String ("(failed or missing)")
                                  : fixed (c.cpuSeconds, 3) + " s (" + realTime (c.cpuSeconds / audioSeconds) + "), wall " + fixed (c.wallSeconds, 3) + " s";
    };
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

        if (! audio_file_io::write (input.getFile(), inputNoise (seconds), sampleRate))
            fail ("cannot write the render benchmark's input");

        const auto in = input.getFile().getFullPathName();
        // Every run writes the same output again, as ffmpeg's -y lets it.
        const auto costs = leastCosts ({ { tool, "--ir", ir, "--overwrite", in, out },
                                         { tool, "--ir", ir, "--overwrite", "--block", "512", in, out },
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

        if (const auto profile = profileRender ({ tool, "--ir", ir, "--overwrite", in, out }))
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
    const auto inputs = batchFolder.getFile().getChildFile ("in");
    inputs.createDirectory();
    juce::StringArray files;

    for (int i = 0; i < 8; ++i)
    {
        const auto file = inputs.getChildFile ("take-" + juce::String (i + 1) + ".wav");

        if (! audio_file_io::write (file, inputNoise (8.0), sampleRate))
            fail ("cannot write the batch benchmark's inputs");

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
}
