#pragma once

#include <juce_core/juce_core.h>

// How quelmira-render fails: every unit throws one of these, and main prints it as one line.

namespace render_tool
{
    constexpr auto toolName = "quelmira-render";

    /** A failure to report: one line, then a non-zero exit (2 for a bad command line). */
    struct RenderError
    {
        juce::String message;
        int exitCode = 1;
    };
}
