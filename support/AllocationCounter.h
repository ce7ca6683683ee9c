#pragma once

#include <atomic>

// Counts the heap calls a thread makes while counting is switched on for it, at the allocator
// itself: malloc, calloc, realloc, free, memalign, posix_memalign, aligned_alloc, valloc and
// pvalloc, which operator new and delete in all their forms, JUCE's HeapBlock and FFTW all reach.
// Link AllocationCounter.cpp (the QuelmiraAllocationCounter target) into the executable. A plain
// build defines those functions in the executable and exports them, so they stand in for the C
// library's in the whole process, a plug-in bundle loaded into it included; a build under the
// address or thread sanitizer, whose runtime owns the allocator, counts through its hooks.

namespace allocation_counter
{
    inline thread_local bool counting = false;
    inline std::atomic<int> count { 0 };

    /** Counts the calls the thread makes while alive (and no longer), adding them to `count`. */
    struct ScopedCounting
    {
        ScopedCounting() noexcept : previous (counting) { counting = true; }
        ~ScopedCounting() noexcept { counting = previous; }

        ScopedCounting (const ScopedCounting&) = delete;
        ScopedCounting& operator= (const ScopedCounting&) = delete;

        const bool previous;
    };

    /** Whether the process's allocator is the counting one: the executable's definitions are what
        every library finds (or, under a sanitizer, its hooks are installed). */
    bool isInstalled() noexcept;

    /** Whether allocations through memalign, posix_memalign, aligned_alloc, valloc and pvalloc are
        counted (their releases always are). ThreadSanitizer's runtime runs the hooks for the other
        entry points only; the plain and AddressSanitizer builds count them all. */
    bool countsAlignedAllocations() noexcept;

    /** One allocation and its release, which no optimiser can remove: two heap calls, for a canary. */
    void allocateAndRelease() noexcept;
}
