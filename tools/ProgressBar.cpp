/*
 * Draws a text bar on standard error from the shared RenderProgress counters, only when standard
 * error is a terminal. It redraws one line in place with carriage returns, and clear blanks that
 * line so other output can follow.
 */
#include "ProgressBar.h"

#include <unistd.h>

#include <iostream>

namespace render_tool
{
ProgressBar::ProgressBar (const RenderProgress& p)
    : progress (p), enabled (isatty (STDERR_FILENO) != 0)
{
}

ProgressBar::~ProgressBar()
{
    clear();
}

void ProgressBar::clear()
{
    if (drawn)
        std::cerr << "\r" << juce::String::repeatedString (" ", width + 10) << "\r" << std::flush;

    drawn = false;
}

void ProgressBar::update()
{
    if (! enabled || juce::Time::getMillisecondCounterHiRes() - started < 1000.0)
        return;

    // At least 1, so a total still at 0 gives 0 % rather than a division by zero.
    const auto total = juce::jmax ((juce::int64) 1, progress.total.load());
    const auto fraction = juce::jlimit (0.0, 1.0, (double) progress.done.load() / (double) total);
    const auto filled = (int) (fraction * width);
    std::cerr << "\r[" << juce::String::repeatedString ("#", filled) << juce::String::repeatedString (" ", width - filled)
              << "] " << (int) (fraction * 100.0) << "%" << std::flush;
    drawn = true;
}
}
