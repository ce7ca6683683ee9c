#include "SingleRender.h"

#include "CheckedAudioFiles.h"
#include "FileRenderer.h"
#include "ProgressBar.h"
#include "RenderError.h"

#include <iostream>
#include <optional>
#include <thread>

namespace render_tool
{
int renderSingleFile (const RenderOptions& options, ConvolutionReverbAudioProcessor& processor)
{
    for (const auto& refusal : { overwritesAFileItReads (options.output, options), replacesAnExistingFile (options.output, options) })
        if (refusal.isNotEmpty())
            throw RenderError { refusal };

    applyParameters (options, processor);
    FileRenderer renderer (options, processor);
    std::atomic<juce::int64> samplesDone { 0 };
    std::optional<RenderSummary> summary;
    std::optional<RenderError> failure;
    juce::WaitableEvent finished;

    // The render runs on a thread of its own, as a host's audio thread would, while this one
    // draws the progress bar; the end of the render wakes it at once.
    std::thread worker ([&]
    {
        try                             { summary = renderer.render (options.inputs[0], options.output, samplesDone); }
        catch (const RenderError& e)    { failure = e; }
        finished.signal();
    });

    {
        ProgressBar progress (lengthOfAudioFile (options.inputs[0]));

        while (! finished.wait (50))
            progress.update (samplesDone.load());
    }

    worker.join();

    if (failure.has_value())
        throw *failure;

    std::cout << options.output.getFullPathName() << ": " << describe (*summary) << std::endl;
    return 0;
}
}
