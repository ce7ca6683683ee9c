// quelmira-render: runs audio files through the plug-in's own processor, without a host.
//
//   quelmira-render --ir IR.wav [--wet 0.5] [--dry 0.5] [--predelay MS] [--outgain DB]
//                   [--hpfreq HZ] [--lpfreq HZ] [--block N] [--overwrite] [--] INPUT OUTPUT
//   quelmira-render --ir IR.wav [options] [--jobs N] --output-dir DIR [--] INPUT...
//
// RenderOptions reads the command line; SingleRender and BatchRender run its two forms, each file
// through a FileRenderer, which checks the files it opens with CheckedAudioFiles (reading them
// through DescriptorStreams, a streaming writer's header mended by StreamingHeader) and writes each
// output to a hidden file that StagedOutput moves into place, and InterruptCleanup removes if the
// tool is interrupted. ReportLines and ProgressBar are what the user sees meanwhile.

#include "BatchRender.h"
#include "InterruptCleanup.h"
#include "RenderError.h"
#include "RenderOptions.h"
#include "ReportLines.h"
#include "SingleRender.h"

#include <juce_events/juce_events.h>

int main (int argc, char** argv)
{
    using namespace render_tool;

    // The processor's parameter tree needs JUCE's message system.
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    removeTemporariesOnInterrupt();

    try
    {
        // Its parameters give the options their ranges and defaults; the single form renders with it.
        ConvolutionReverbAudioProcessor processor;
        // As the bytes given: a file name need not be UTF-8.
        const auto options = parseCommandLine (std::vector<std::string> (argv + 1, argv + argc), processor);

        if (options.showHelp)
        {
            printHelp (processor);
            return 0;
        }

        if (options.showVersion)
        {
            printVersion();
            return 0;
        }

        return options.isBatch() ? renderBatch (options) : renderSingleFile (options, processor);
    }
    catch (const RenderError& error)
    {
        printError (error.message);
        return error.exitCode;
    }
}
