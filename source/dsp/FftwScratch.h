#pragma once

#include <juce_core/juce_core.h>

/** Scratch memory for FFTW on the audio thread.

    JUCE plans FFTW's transforms in place and unaligned, so FFTW executes them through buffered
    solvers that allocate a buffer for every transform and free it again: four allocations and four
    releases a block for a stereo convolution. FFTW is linked statically, and its kernel allocator is wrapped at link
    time (--wrap=fftwf_kernel_malloc, --wrap=fftwf_kernel_free): while a ScopedUse is alive on a
    thread, FFTW's allocations on that thread come from an Arena prepared beforehand, and otherwise
    (the convolution's loader planning transforms) from FFTW's own allocator, as before. */
namespace fftw_scratch
{
    class Arena final
    {
    public:
        /** Room for the buffers FFTW's transforms of up to this size borrow while they run. Message
            thread, never while the arena is in use. */
        void prepare (size_t largestTransformSize);

        /** Memory for one of FFTW's buffers, or null when the arena is full (FFTW then uses its own
            allocator, which a test counting heap calls would notice). */
        void* allocate (size_t bytes) noexcept;

        /** Takes back a buffer; all of it is reused once every buffer has come back. */
        void release (void* pointer) noexcept;

        bool owns (const void* pointer) const noexcept;

    private:
        static constexpr size_t alignment = 64; // as FFTW's own allocator, for AVX-512 at most

        juce::HeapBlock<char> storage;
        char* base = nullptr;
        size_t capacity = 0, used = 0, live = 0;
    };

    /** While alive, FFTW's allocations on the calling thread come from the arena. Audio thread. */
    class ScopedUse final
    {
    public:
        explicit ScopedUse (Arena& arena) noexcept;
        ~ScopedUse() noexcept;

    private:
        Arena* const previous;

        JUCE_DECLARE_NON_COPYABLE (ScopedUse)
    };

    /** Switches the arenas off (FFTW then allocates on every transform, as it did before they
        existed) or on again, for the benchmark that compares the two in one run. */
    void setEnabled (bool shouldBeEnabled) noexcept;
}
