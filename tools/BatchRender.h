#pragma once

#include "RenderOptions.h"

// quelmira-render's second form: every INPUT into the --output-dir folder, by several workers at
// once, under one progress bar.

namespace render_tool
{
    /** Renders each input into the output folder under its own file name, one worker per core
        (or --jobs), each with its own processor. A file that fails is reported on one line and
        skipped; returns the exit status (1 if any failed). Throws RenderError if the folder
        cannot be created. */
    int renderBatch (const RenderOptions& options);
}
