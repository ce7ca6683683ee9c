#include "InterruptCleanup.h"

#include "RenderOptions.h"

#include <array>
#include <atomic>
#include <csignal>
#include <cstring>

#include <unistd.h>

namespace render_tool
{
namespace
{
    // One slot per worker at most; a signal handler may only read memory that is already there.
    struct Slot
    {
        std::atomic<bool> claimed { false }; // by a render
        std::atomic<bool> armed { false };   // its path complete, for the handler
        std::array<char, 4096> path {};
    };

    std::array<Slot, maximumJobs + 1> slots;

    void removeTemporariesAndEnd (int signalNumber)
    {
        for (auto& slot : slots)
            if (slot.armed.load (std::memory_order_acquire))
                ::unlink (slot.path.data());

        // Ends the process the way the signal would have, so the shell sees what happened.
        std::signal (signalNumber, SIG_DFL);
        std::raise (signalNumber);
    }
}

void removeTemporariesOnInterrupt()
{
    // A signal the tool was started with ignored (nohup, a shell's background job) stays ignored.
    for (const auto signalNumber : { SIGINT, SIGTERM, SIGHUP })
        if (std::signal (signalNumber, removeTemporariesAndEnd) == SIG_IGN)
            std::signal (signalNumber, SIG_IGN);
}

InterruptibleTemporary::InterruptibleTemporary (const std::string& path)
{
    const auto bytes = path.size();

    for (int i = 0; i < (int) slots.size(); ++i)
    {
        auto& candidate = slots[(size_t) i];
        bool expected = false;

        if (bytes < candidate.path.size() && candidate.claimed.compare_exchange_strong (expected, true))
        {
            candidate.path.fill (0);
            std::memcpy (candidate.path.data(), path.data(), bytes);
            candidate.armed.store (true, std::memory_order_release);
            slot = i;
            return;
        }
    }
}

InterruptibleTemporary::~InterruptibleTemporary()
{
    if (slot >= 0)
    {
        slots[(size_t) slot].armed.store (false, std::memory_order_release);
        slots[(size_t) slot].claimed.store (false, std::memory_order_release);
    }
}
}
