#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

// The bar quelmira-render draws on standard error while it renders, if that is a terminal.

namespace render_tool
{
    /** Samples rendered, and samples to render: the inputs' lengths, and each tail as it becomes
        known. Written by the renders, read by the bar. */
    struct RenderProgress
    {
        std::atomic<juce::int64> done { 0 }, total { 0 };
    };

    /** Draws a bar once a render has run for a second; removes it when it goes away. */
    class ProgressBar
    {
    public:
        explicit ProgressBar (const RenderProgress& progress);
        ~ProgressBar();

        /** Removes the bar, so that a line can be printed; the next update draws it again. */
        void clear();

        void update();

    private:
        static constexpr int width = 40;
        const RenderProgress& progress;
        const bool enabled;
        const double started = juce::Time::getMillisecondCounterHiRes();
        bool drawn = false;

        JUCE_DECLARE_NON_COPYABLE (ProgressBar)
    };
}
