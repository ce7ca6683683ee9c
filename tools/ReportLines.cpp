/*
 * Collects report lines from any thread under one mutex and prints them in the order added.
 * Printing happens from the thread that owns the progress bar. The count of lines already printed
 * makes each line print only once.
 */
#include "ReportLines.h"

#include "RenderError.h"

#include <iostream>

namespace render_tool
{
void printError (const std::string& message)
{
    std::cerr << toolName << ": error: " << message << std::endl;
}

void ReportLines::add (Kind kind, std::string line)
{
    const std::scoped_lock lock (mutex);
    lines.emplace_back (kind, std::move (line));
}

int ReportLines::printNew (ProgressBar& progress)
{
    const std::scoped_lock lock (mutex);
    auto errors = 0;

    // The bar is cleared only when there is something new to print, so an idle call leaves it
    // drawn.
    if (printed < lines.size())
        progress.clear();

    for (; printed < lines.size(); ++printed)
    {
        const auto& [kind, line] = lines[printed];

        if (kind == Kind::summary)
            std::cout << line << std::endl;
        else if (kind == Kind::warning)
            std::cerr << toolName << ": warning: " << line << std::endl;
        else
            printError (line);

        errors += kind == Kind::error ? 1 : 0;
    }

    return errors;
}
}
