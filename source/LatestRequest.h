#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <utility>

/** Hands the newest of a stream of values from one thread to another, wait-free on both sides: a
    triple buffer. Each side owns one slot, and the third sits in the middle, flagged while it holds
    a value not yet taken. A value not taken before the next is published is superseded by it.
    Only the publishing thread assigns values, so the taking thread (an audio thread) never frees
    one. */
template <typename Value>
class LatestRequest final
{
public:
    /** Publishing thread. */
    void publish (Value value)
    {
        // Fill the slot only this thread touches, then swap it into the middle; whatever waited
        // there unread becomes this thread's next slot.
        slots[(std::size_t) writerSlot] = std::move (value);
        writerSlot = middleSlot.exchange (writerSlot | newValueFlag, std::memory_order_acq_rel) & slotMask;
    }

    /** The newest value published since the last call, or null. It stays valid until the next
        call, and may be moved from (the publisher then frees what is left). Taking thread. */
    Value* takeNewest() noexcept
    {
        if ((middleSlot.load (std::memory_order_acquire) & newValueFlag) == 0)
            return nullptr;

        readerSlot = middleSlot.exchange (readerSlot, std::memory_order_acq_rel) & slotMask;
        return &slots[(std::size_t) readerSlot];
    }

private:
    static constexpr int slotMask = 3, newValueFlag = 4;
    std::array<Value, 3> slots;
    int writerSlot = 0;                   // publishing thread
    int readerSlot = 1;                   // taking thread
    std::atomic<int> middleSlot { 2 };
};
