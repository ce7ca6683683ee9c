#pragma once

#include "RenderOptions.h"

// quelmira-render's first form: INPUT into OUTPUT, with a progress bar.

namespace render_tool
{
    /** Renders the options' one input into their output with the given processor, prints the
        summary line and returns the exit status; throws RenderError on a failure. */
    int renderSingleFile (const RenderOptions& options, ConvolutionReverbAudioProcessor& processor);
}
