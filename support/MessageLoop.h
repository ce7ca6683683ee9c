#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <functional>
#include <thread>

namespace juce::detail
{
    // JUCE's own single-message pump (juce_events); tests use it to run the message loop without
    // enabling modal loops in the plug-in's build.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace message_loop
{
    /** Runs the message loop until the condition holds or the time is up; returns the condition. */
    inline bool pumpMessagesUntil (const std::function<bool()>& condition, int timeoutMs = 5000)
    {
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

        while (! condition())
        {
            if (juce::Time::getMillisecondCounterHiRes() > deadline)
                return false;

            if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }

        return true;
    }

    inline void pumpMessages (int milliseconds)
    {
        pumpMessagesUntil ([] { return false; }, milliseconds);
    }
}
