#pragma once

#include <juce_core/juce_core.h>

// The bar quelmira-render draws on standard error while it renders, if that is a terminal.

namespace render_tool
{
    /** Draws a bar once a render has run for a second; removes it when it goes away. */
    class ProgressBar
    {
    public:
        explicit ProgressBar (juce::int64 totalSamples);
        ~ProgressBar();

        /** Removes the bar, so that a line can be printed; the next update draws it again. */
        void clear();

        void update (juce::int64 done);

    private:
        static constexpr int width = 40;
        const juce::int64 total;
        const bool enabled;
        const double started = juce::Time::getMillisecondCounterHiRes();
        bool drawn = false;

        JUCE_DECLARE_NON_COPYABLE (ProgressBar)
    };
}
