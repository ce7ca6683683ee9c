/*
 * Renders many inputs into one output folder in parallel. renderBatch creates the folder, then
 * planJobs checks every input before any render, adds the accepted files' frames to the shared
 * progress total and collects the refusals. Each worker owns one processor built on the calling
 * thread and takes job indices from a shared atomic counter, and its results go into ReportLines.
 * The calling thread prints those lines and redraws the bar until no worker is left. The exit
 * status counts refusals, render errors and outputs kept with non-finite samples.
 */
#include "BatchRender.h"

#include "CheckedAudioFiles.h"
#include "DescriptorStreams.h"
#include "FileRenderer.h"
#include "ProgressBar.h"
#include "RenderError.h"
#include "ReportLines.h"
#include "TypedPaths.h"

#include <cerrno>
#include <iostream>
#include <set>
#include <thread>

#include <sys/stat.h>

namespace render_tool
{
namespace
{
    struct Job
    {
        // Paths as typed; the output is the input's batch name inside the output folder.
        std::string input, output;
    };

    struct Plan
    {
        std::vector<Job> jobs;
        // Already worded as the single form words them; each one counts as a failed file.
        std::vector<std::string> refusals;
    };

    /** A job for each input that passes the checks a single render makes (checkJob: the input
        first) and whose output no earlier input takes; each refusal as the single form words it. */
    Plan planJobs (const RenderOptions& options, RenderProgress& progress)
    {
        Plan plan;
        std::set<std::string> outputNames;

        for (const auto& input : options.inputs)
        {
            const auto name = batchOutputName (input);
            const auto output = childOf (*options.outputFolder, name);

            try
            {
                const auto frames = checkJob (input, output, options);

                // The name is claimed only after checkJob passes, so a refused input takes no
                // name. For example, a/x.wav and b/x.wav both become x.wav, and the second is
                // refused; so are song.aifc and song.aiff.
                if (! outputNames.insert (name).second)
                    throw RenderError { "input " + input + ": another input has the same file name" };

                plan.jobs.push_back ({ input, output });
                // Only accepted jobs add to the total, so the bar ends at the work actually done.
                progress.total += frames;
            }
            catch (const RenderError& e)
            {
                plan.refusals.push_back (e.message);
            }
        }

        return plan;
    }

    /** Creates the folder and those it is in, as mkdir -p does; throws with the system's reason. */
    void createFolder (const std::string& folder)
    {
        const auto fail = [&] (const std::string& reason) { throw RenderError { "--output-dir " + folder + ": cannot be created: " + reason }; };

        // The search starts at 1 so that the leading '/' of an absolute path gives no empty part.
        // For "out/a/b" the parts are "out", "out/a", then the whole string (end is npos).
        for (auto end = folder.find ('/', 1);; end = folder.find ('/', end + 1))
        {
            const auto part = folder.substr (0, end);
            struct stat status {};

            // EEXIST is accepted because earlier parts usually exist; the stat below still refuses
            // a part that exists as a plain file.
            if (::mkdir (part.c_str(), 0777) != 0 && errno != EEXIST)
                fail (systemReason (errno));

            if (::stat (part.c_str(), &status) != 0)
                fail (systemReason (errno));

            if (! S_ISDIR (status.st_mode))
                fail (part + " is not a directory");

            if (end == std::string::npos)
                return;
        }
    }
}

int renderBatch (const RenderOptions& options)
{
    createFolder (*options.outputFolder);

    RenderProgress progress;
    const auto plan = planJobs (options, progress);
    const auto& jobs = plan.jobs;
    // --jobs when positive, else the core count, but never more than the jobs: 8 cores and 3 jobs
    // give 3.
    const auto numWorkers = (int) juce::jmin ((size_t) (options.jobs > 0 ? options.jobs : juce::SystemStats::getNumCpus()),
                                              juce::jmax ((size_t) 1, jobs.size()));

    // Built here, on the message thread, each then used by one worker alone.
    std::vector<std::unique_ptr<ConvolutionReverbAudioProcessor>> processors;

    // With no accepted job no processor is built, so no worker starts and the wait loop below
    // never runs.
    for (int i = 0; i < numWorkers && ! jobs.empty(); ++i)
    {
        processors.push_back (std::make_unique<ConvolutionReverbAudioProcessor>());
        applyParameters (options, *processors.back());
    }

    for (const auto& refusal : plan.refusals)
        printError (refusal);

    std::atomic<size_t> nextJob { 0 };
    // Set before any thread starts, so the loop cannot see zero before a worker has run.
    std::atomic<int> workersRunning { (int) processors.size() };
    std::atomic<int> keptWithNonFinite { 0 };
    juce::WaitableEvent reported; // a file done or a worker finished
    ReportLines reports;
    std::vector<std::thread> workers;

    for (const auto& processor : processors)
    {
        // Everything is captured by reference, which holds only because every thread is joined
        // before this function's locals go.
        workers.emplace_back ([&, &ownProcessor = *processor]
        {
            FileRenderer renderer (options, ownProcessor, progress, reports);

            // Each atomic increment gives one index to exactly one worker; an index past the end
            // ends that worker.
            for (auto index = nextJob++; index < jobs.size(); index = nextJob++)
            {
                const auto& job = jobs[index];

                try
                {
                    const auto summary = renderer.render (job.input, job.output);
                    // A kept file with non-finite samples still gets its summary line but is
                    // counted as failed.
                    keptWithNonFinite += summary.nonFiniteSamples > 0 ? 1 : 0;
                    reports.add (ReportLines::Kind::summary, job.output + ": " + describe (summary));
                }
                catch (const RenderError& e)
                {
                    reports.add (ReportLines::Kind::error, e.message);
                }

                // Wakes the printing loop at once instead of after its 50 ms wait.
                reported.signal();
            }

            --workersRunning;
            reported.signal();
        });
    }

    auto failed = (int) plan.refusals.size();

    {
        // The bar lives only in this block, so it is gone before the failure count is printed.
        ProgressBar bar (progress);

        while (workersRunning.load() > 0)
        {
            failed += reports.printNew (bar);
            bar.update();
            reported.wait (50);
        }

        for (auto& worker : workers)
            worker.join();

        // Catches lines added after the loop's last check, once every worker has been joined.
        failed += reports.printNew (bar);
    }

    failed += keptWithNonFinite.load();

    if (failed > 0)
    {
        // The count is out of every input, refused ones included.
        std::cerr << toolName << ": " << failed << " of " << options.inputs.size() << " file(s) failed" << std::endl;
        return 1;
    }

    return 0;
}
}
