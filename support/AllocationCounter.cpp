#include "AllocationCounter.h"

#include <cstddef>
#include <cstdlib>
#include <malloc.h>

#if defined (__has_feature)
 #if __has_feature (address_sanitizer) || __has_feature (thread_sanitizer)
  #define QUELMIRA_SANITIZER_ALLOCATOR 1
 #endif
 #if __has_feature (thread_sanitizer)
  #define QUELMIRA_THREAD_SANITIZER 1
 #endif
#endif

#ifndef QUELMIRA_THREAD_SANITIZER
 #define QUELMIRA_THREAD_SANITIZER 0
#endif

#ifndef QUELMIRA_SANITIZER_ALLOCATOR
 #define QUELMIRA_SANITIZER_ALLOCATOR 0
#endif

namespace
{
    void countCall() noexcept
    {
        if (allocation_counter::counting)
            allocation_counter::count.fetch_add (1, std::memory_order_relaxed);
    }
}

#if QUELMIRA_SANITIZER_ALLOCATOR
#include <sanitizer/allocator_interface.h>

namespace
{
    // The sanitizer's allocator calls these for every allocation and release, whatever the entry point.
    void onAllocation (const volatile void*, size_t) { countCall(); }
    void onRelease (const volatile void*)            { countCall(); }

    const bool hooksInstalled = __sanitizer_install_malloc_and_free_hooks (onAllocation, onRelease) != 0;
}

bool allocation_counter::isInstalled() noexcept { return hooksInstalled; }

#else
#include <dlfcn.h>

// glibc's allocator under its other names, which it exports for exactly this: a replacement malloc
// that hands the work on.
extern "C"
{
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void __libc_free (void*);
    void* __libc_memalign (size_t, size_t);
    void* __libc_valloc (size_t);
    void* __libc_pvalloc (size_t);
}

namespace
{
    bool isPowerOfTwoMultipleOfPointer (size_t alignment) noexcept
    {
        return alignment % sizeof (void*) == 0 && (alignment & (alignment - 1)) == 0;
    }
}

extern "C"
{
    // glibc calls its own functions through these names too (strdup, fopen, ...), which is what
    // glibc promises a replacement allocator; they are exported by the link (see CMake).
    void* malloc (size_t size) noexcept                   { countCall(); return __libc_malloc (size); }
    void* calloc (size_t count, size_t size) noexcept     { countCall(); return __libc_calloc (count, size); }
    void* realloc (void* pointer, size_t size) noexcept   { countCall(); return __libc_realloc (pointer, size); }
    void* memalign (size_t alignment, size_t size) noexcept { countCall(); return __libc_memalign (alignment, size); }
    void* valloc (size_t size) noexcept                   { countCall(); return __libc_valloc (size); }
    void* pvalloc (size_t size) noexcept                  { countCall(); return __libc_pvalloc (size); }

    // Releasing nothing is no heap call.
    void free (void* pointer) noexcept
    {
        if (pointer != nullptr)
            countCall();

        __libc_free (pointer);
    }

    void* aligned_alloc (size_t alignment, size_t size) noexcept
    {
        countCall();
        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** result, size_t alignment, size_t size) noexcept
    {
        countCall();

        if (! isPowerOfTwoMultipleOfPointer (alignment))
            return 22; // EINVAL

        auto* pointer = __libc_memalign (alignment, size);

        if (pointer == nullptr)
            return 12; // ENOMEM

        *result = pointer;
        return 0;
    }
}

bool allocation_counter::isInstalled() noexcept
{
    // What a library (a loaded bundle included) finds under each name is what is defined here: the
    // executable's definitions come first in the process's global scope, if the link exported them.
    const auto resolvesHere = [] (const char* name, void* ours) { return dlsym (RTLD_DEFAULT, name) == ours; };

    return resolvesHere ("malloc", reinterpret_cast<void*> (&malloc))
        && resolvesHere ("free", reinterpret_cast<void*> (&free))
        && resolvesHere ("memalign", reinterpret_cast<void*> (&memalign))
        && resolvesHere ("posix_memalign", reinterpret_cast<void*> (&posix_memalign))
        && resolvesHere ("aligned_alloc", reinterpret_cast<void*> (&aligned_alloc));
}
#endif

bool allocation_counter::countsAlignedAllocations() noexcept
{
    return ! QUELMIRA_THREAD_SANITIZER;
}

void allocation_counter::allocateAndRelease() noexcept
{
    // Through pointers the compiler cannot see through: a paired new and delete may be elided.
    void* (*volatile allocate) (size_t) = &std::malloc;
    void (*volatile release) (void*) = &std::free;
    release (allocate (64));
}
