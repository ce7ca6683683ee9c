#pragma once

#include <juce_core/juce_core.h>

#include <string>

// How quelmira-render fails: every unit throws one of these, and main prints it as one line.
// Messages are byte strings: they hold file names as typed, which need not be UTF-8.

namespace render_tool
{
    constexpr auto toolName = "quelmira-render";

    /** A failure to report: one line, then a non-zero exit (2 for a bad command line). */
    struct RenderError
    {
        std::string message;
        int exitCode = 1;
    };

    /** Text of ours, for a message that also holds a file name. */
    inline std::string text (const juce::String& s) { return s.toStdString(); }
}
