#pragma once

#include "ProgressBar.h"

#include <mutex>
#include <string>
#include <vector>

// What the renders have to say, printed by the thread that draws the progress bar, so that no line
// is cut by the bar or by another render's line.

namespace render_tool
{
    /** "quelmira-render: error: ..." on standard error, now. */
    void printError (const std::string& message);

    class ReportLines final
    {
    public:
        enum class Kind { summary, warning, error };

        /** Any thread. */
        void add (Kind kind, std::string line);

        /** Prints the lines not printed yet, removing the bar first: summaries on standard output,
            warnings and errors on standard error. Returns how many were errors. */
        int printNew (ProgressBar& progress);

    private:
        std::mutex mutex;
        std::vector<std::pair<Kind, std::string>> lines;
        size_t printed = 0;
    };
}
