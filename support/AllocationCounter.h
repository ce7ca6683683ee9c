#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

// Replaces the global operator new and delete with ones that count the allocations made by a
// thread while it has counting switched on. Include in exactly one source file of a test binary.
// ThreadSanitizer's runtime brings its own operators, so that build counts nothing.

#if defined (__has_feature)
 #if __has_feature (thread_sanitizer)
  #define QUELMIRA_THREAD_SANITIZER 1
 #endif
#endif

#ifndef QUELMIRA_THREAD_SANITIZER
 #define QUELMIRA_THREAD_SANITIZER 0
#endif

namespace allocation_counter
{
    inline thread_local bool counting = false;
    inline std::atomic<int> count { 0 };

    /** Whether this build counts at all. */
    constexpr bool available = ! QUELMIRA_THREAD_SANITIZER;
}

#if ! QUELMIRA_THREAD_SANITIZER
namespace allocation_counter::detail
{
    inline void* allocate (std::size_t size, std::size_t alignment = 0) noexcept
    {
        if (counting)
            ++count;

        size = size == 0 ? 1 : size;

        if (alignment <= alignof (std::max_align_t))
            return std::malloc (size);

        return std::aligned_alloc (alignment, (size + alignment - 1) / alignment * alignment);
    }

    inline void* allocateOrThrow (std::size_t size, std::size_t alignment = 0)
    {
        if (auto* p = allocate (size, alignment))
            return p;

        throw std::bad_alloc();
    }
}

// Every form, so that whatever a library allocates with one form and frees with another stays
// within malloc and free.
void* operator new (std::size_t n)                                               { return allocation_counter::detail::allocateOrThrow (n); }
void* operator new[] (std::size_t n)                                             { return allocation_counter::detail::allocateOrThrow (n); }
void* operator new (std::size_t n, const std::nothrow_t&) noexcept               { return allocation_counter::detail::allocate (n); }
void* operator new[] (std::size_t n, const std::nothrow_t&) noexcept             { return allocation_counter::detail::allocate (n); }
void* operator new (std::size_t n, std::align_val_t a)                           { return allocation_counter::detail::allocateOrThrow (n, (std::size_t) a); }
void* operator new[] (std::size_t n, std::align_val_t a)                         { return allocation_counter::detail::allocateOrThrow (n, (std::size_t) a); }
void* operator new (std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept   { return allocation_counter::detail::allocate (n, (std::size_t) a); }
void* operator new[] (std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return allocation_counter::detail::allocate (n, (std::size_t) a); }

void operator delete (void* p) noexcept                                          { std::free (p); }
void operator delete[] (void* p) noexcept                                        { std::free (p); }
void operator delete (void* p, std::size_t) noexcept                             { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept                           { std::free (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept                   { std::free (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept                 { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept                        { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept                      { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept           { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept         { std::free (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept   { std::free (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free (p); }
#endif
