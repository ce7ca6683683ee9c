#include "BatchRender.h"

#include "CheckedAudioFiles.h"
#include "FileRenderer.h"
#include "ProgressBar.h"
#include "RenderError.h"

#include <iostream>
#include <mutex>
#include <thread>

namespace render_tool
{
namespace
{
    struct Job
    {
        juce::File input, output;
    };

    struct Plan
    {
        std::vector<Job> jobs;
        std::vector<juce::String> refusals;
        juce::int64 totalSamples = 0; // for the progress bar
    };

    /** A job for each input whose output would overwrite neither a file the render reads, nor
        another job's output, nor an existing file without --overwrite. */
    Plan planJobs (const RenderOptions& options)
    {
        Plan plan;
        juce::StringArray outputNames;

        for (const auto& input : options.inputs)
        {
            const auto output = options.outputFolder.getChildFile (input.getFileName());

            if (const auto refusal = overwritesAFileItReads (output, options); refusal.isNotEmpty())
                plan.refusals.push_back (refusal);
            else if (const auto existing = replacesAnExistingFile (output, options); existing.isNotEmpty())
                plan.refusals.push_back (existing);
            else if (outputNames.contains (input.getFileName()))
                plan.refusals.push_back ("input " + input.getFullPathName() + ": another input has the same file name");
            else
            {
                outputNames.add (input.getFileName());
                plan.jobs.push_back ({ input, output });
                plan.totalSamples += lengthOfAudioFile (input);
            }
        }

        return plan;
    }

    void printError (const juce::String& message)
    {
        std::cerr << toolName << ": error: " << message << std::endl;
    }

    /** The workers' report lines, printed by the thread that draws the progress bar. */
    class Reports
    {
    public:
        /** Any worker. */
        void add (const juce::String& line, bool failed)
        {
            const std::scoped_lock lock (mutex);
            lines.push_back ({ line, failed });
        }

        /** Prints the lines not printed yet, removing the bar first; returns how many were failures. */
        int printNew (ProgressBar& progress)
        {
            const std::scoped_lock lock (mutex);
            auto failures = 0;

            if (printed < lines.size())
                progress.clear();

            for (; printed < lines.size(); ++printed)
            {
                const auto& [line, failed] = lines[printed];

                if (failed)
                    printError (line);
                else
                    std::cout << line << std::endl;

                failures += failed ? 1 : 0;
            }

            return failures;
        }

    private:
        std::mutex mutex;
        std::vector<std::pair<juce::String, bool>> lines;
        size_t printed = 0;
    };
}

int renderBatch (const RenderOptions& options)
{
    const auto& folder = options.outputFolder;

    if (folder.existsAsFile() || ! folder.createDirectory())
        throw RenderError { "--output-dir " + folder.getFullPathName() + ": cannot be created" };

    const auto plan = planJobs (options);
    const auto& jobs = plan.jobs;
    const auto numWorkers = (int) juce::jmin ((size_t) (options.jobs > 0 ? options.jobs : juce::SystemStats::getNumCpus()),
                                              juce::jmax ((size_t) 1, jobs.size()));

    // Built here, on the message thread, each then used by one worker alone.
    std::vector<std::unique_ptr<ConvolutionReverbAudioProcessor>> processors;

    for (int i = 0; i < numWorkers; ++i)
    {
        processors.push_back (std::make_unique<ConvolutionReverbAudioProcessor>());
        applyParameters (options, *processors.back());
    }

    for (const auto& refusal : plan.refusals)
        printError (refusal);

    std::atomic<size_t> nextJob { 0 };
    std::atomic<juce::int64> samplesDone { 0 };
    std::atomic<int> workersRunning { numWorkers };
    juce::WaitableEvent reported; // a file done or a worker finished
    Reports reports;
    std::vector<std::thread> workers;

    for (const auto& processor : processors)
    {
        workers.emplace_back ([&, &ownProcessor = *processor]
        {
            FileRenderer renderer (options, ownProcessor);

            for (auto index = nextJob++; index < jobs.size(); index = nextJob++)
            {
                const auto& job = jobs[index];

                try                             { reports.add (job.output.getFullPathName() + ": " + describe (renderer.render (job.input, job.output, samplesDone)), false); }
                catch (const RenderError& e)    { reports.add (e.message, true); }

                reported.signal();
            }

            --workersRunning;
            reported.signal();
        });
    }

    auto failed = (int) plan.refusals.size();

    {
        ProgressBar progress (plan.totalSamples);

        while (workersRunning.load() > 0)
        {
            failed += reports.printNew (progress);
            progress.update (samplesDone.load());
            reported.wait (50);
        }

        for (auto& worker : workers)
            worker.join();

        failed += reports.printNew (progress);
    }

    if (failed > 0)
    {
        std::cerr << toolName << ": " << failed << " of " << options.inputs.size() << " file(s) failed" << std::endl;
        return 1;
    }

    return 0;
}
}
