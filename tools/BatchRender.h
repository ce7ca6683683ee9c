#pragma once

#include "RenderOptions.h"

// quelmira-render's second form: every INPUT into the --output-dir folder, by several workers at
// once, under one progress bar.

namespace render_tool
{
    /** Renders each input into the output folder under its own file name (an .aifc input as
        .aiff), one worker per core (or --jobs), each with its own processor. Each file is judged
        first as the single form judges it, its input before its output; a file that fails is
        reported on one line and skipped, and one whose output holds a non-finite sample counts as
        failed though it is kept. Returns the exit status (1 if any failed). Throws RenderError if
        the folder cannot be created. */
    int renderBatch (const RenderOptions& options);
}
