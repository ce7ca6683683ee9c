// quelmira-render: runs audio files through the plug-in's own processor, without a host.
//
//   quelmira-render --ir IR.wav [--wet 0.5] [--dry 0.5] [--predelay MS] [--outgain DB]
//                   [--hpfreq HZ] [--lpfreq HZ] [--block N] [--overwrite] [--] INPUT OUTPUT
//   quelmira-render --ir IR.wav [options] [--jobs N] --output-dir DIR [--] INPUT...
//
// RenderOptions reads the command line; SingleRender and BatchRender run its two forms, each file
// through a FileRenderer, which checks the files it opens with CheckedAudioFiles and writes each
// output through a temporary file that InterruptCleanup removes if the tool is interrupted.

#include "BatchRender.h"
#include "InterruptCleanup.h"
#include "RenderError.h"
#include "RenderOptions.h"
#include "SingleRender.h"

#include <juce_events/juce_events.h>

#include <iostream>

namespace
{
    juce::StringArray argumentsOf (int argc, char** argv)
    {
        juce::StringArray args;

        for (int i = 1; i < argc; ++i)
            args.add (juce::String::fromUTF8 (argv[i]));

        return args;
    }
}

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
        const auto options = parseCommandLine (argumentsOf (argc, argv), processor);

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
        std::cerr << toolName << ": error: " << error.message << std::endl;
        return error.exitCode;
    }
}
