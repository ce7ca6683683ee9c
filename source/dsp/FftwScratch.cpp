#include "FftwScratch.h"

#include <atomic>

extern "C"
{
    // FFTW's own kernel allocator, reached through the linker's --wrap.
    void* __real_fftwf_kernel_malloc (size_t);
    void __real_fftwf_kernel_free (void*);

    void* __wrap_fftwf_kernel_malloc (size_t bytes);
    void __wrap_fftwf_kernel_free (void* pointer);
}

namespace fftw_scratch
{
namespace
{
    // Initial-exec: in a bundle a host opens, the default (dynamic) model makes glibc allocate the
    // thread's block on its first access, which can be an audio thread's first block.
    [[gnu::tls_model ("initial-exec")]] thread_local Arena* currentArena = nullptr;
    std::atomic<bool> enabled { true };

    // FFTW's buffered solvers ask for a transform's length plus a few samples, once or twice at a
    // time (nested plans); eight lengths of complex floats leave ample room.
    constexpr size_t transformsOfRoom = 8;
}

void Arena::prepare (size_t largestTransformSize)
{
    const auto wanted = transformsOfRoom * (largestTransformSize + 16) * 2 * sizeof (float);

    if (wanted > capacity)
    {
        storage.allocate (wanted + alignment, false);
        const auto address = reinterpret_cast<uintptr_t> (storage.get());
        base = storage.get() + (alignment - address % alignment) % alignment;
        capacity = wanted;
    }

    used = 0;
    live = 0;
}

void* Arena::allocate (size_t bytes) noexcept
{
    const auto start = (used + alignment - 1) / alignment * alignment;

    if (base == nullptr || bytes > capacity || start > capacity - bytes)
        return nullptr;

    used = start + bytes;
    ++live;
    return base + start;
}

void Arena::release (void* pointer) noexcept
{
    jassertquiet (owns (pointer) && live > 0);

    if (--live == 0)
        used = 0;
}

bool Arena::owns (const void* pointer) const noexcept
{
    const auto* p = static_cast<const char*> (pointer);
    return base != nullptr && p >= base && p < base + capacity;
}

ScopedUse::ScopedUse (Arena& arena) noexcept
    : previous (currentArena)
{
    currentArena = enabled.load (std::memory_order_relaxed) ? &arena : nullptr;
}

ScopedUse::~ScopedUse() noexcept
{
    currentArena = previous;
}

void setEnabled (bool shouldBeEnabled) noexcept
{
    enabled = shouldBeEnabled;
}
}

void* __wrap_fftwf_kernel_malloc (size_t bytes)
{
    if (auto* arena = fftw_scratch::currentArena)
        if (auto* pointer = arena->allocate (bytes))
            return pointer;

    return __real_fftwf_kernel_malloc (bytes);
}

void __wrap_fftwf_kernel_free (void* pointer)
{
    // A transform frees its buffers before it returns, so a buffer from the arena comes back while
    // its ScopedUse is still alive on the same thread.
    if (auto* arena = fftw_scratch::currentArena; arena != nullptr && arena->owns (pointer))
    {
        arena->release (pointer);
        return;
    }

    __real_fftwf_kernel_free (pointer);
}
