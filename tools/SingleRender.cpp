#include "SingleRender.h"

#include "FileRenderer.h"
#include "ProgressBar.h"
#include "RenderError.h"
#include "ReportLines.h"

#include <optional>
#include <thread>

namespace render_tool
{
int renderSingleFile (const RenderOptions& options, ConvolutionReverbAudioProcessor& processor)
{
    const auto& input = options.inputs.front();
    RenderProgress progress;
    progress.total = checkJob (input, options.output, options);

    applyParameters (options, processor);
    ReportLines reports;
    FileRenderer renderer (options, processor, progress, reports);
    std::optional<RenderSummary> summary;
    std::optional<RenderError> failure;
    juce::WaitableEvent finished;

    // The render runs on a thread of its own, as a host's audio thread would, while this one
    // draws the progress bar; the end of the render wakes it at once.
    std::thread worker ([&]
    {
        try                             { summary = renderer.render (input, options.output); }
        catch (const RenderError& e)    { failure = e; }
        finished.signal();
    });

    {
        ProgressBar bar (progress);

        while (! finished.wait (50))
        {
            reports.printNew (bar);
            bar.update();
        }

        worker.join();

        if (! failure.has_value())
            reports.add (ReportLines::Kind::summary, options.output + ": " + describe (*summary));

        reports.printNew (bar);
    }

    if (failure.has_value())
        throw *failure;

    return summary->nonFiniteSamples > 0 ? 1 : 0;
}
}
