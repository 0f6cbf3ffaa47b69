/*
 * Replaces the allocating functions of the malloc family and operators new and delete with
 * versions that call note() where they allocate and then forward to glibc's own __libc_ functions.
 * note() adds to a thread-local count only while a ScopedAllocationCount on that thread has it
 * armed, and the scope reports the difference from the count it started with. Under a sanitizer
 * the replacements are compiled out and available() returns false.
 */
#include "AllocationCounter.h"

#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__has_feature)
// RealtimeSanitizer finds allocations by intercepting malloc: a malloc of our own would hide them.
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer) || __has_feature(realtime_sanitizer)
  #define CORVANE_SANITIZED_ALLOCATOR 1
 #endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(CORVANE_REALTIME_SANITIZER)
 // A compiler may reach both defines; repeating an identical one is legal.
 #define CORVANE_SANITIZED_ALLOCATOR 1
#endif

namespace
{
thread_local bool armed = false;
// Never reset: scopes only compare values, so what a nested scope counts also counts for the outer
// one.
thread_local long count = 0;

inline void note() noexcept
{
    if (armed)
        ++count;
}
} // namespace

#if ! defined(CORVANE_SANITIZED_ALLOCATOR)

// Calling malloc from its own replacement would recurse, so everything below goes to glibc's entry
// points directly.
extern "C"
{
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void* __libc_memalign (std::size_t, std::size_t);
    void __libc_free (void*);

    // Interposed for the whole process, so allocations in JUCE and the C++ runtime count too.
    void* malloc (std::size_t size)
    {
        note();
        return __libc_malloc (size);
    }

    void* calloc (std::size_t n, std::size_t size)
    {
        note();
        return __libc_calloc (n, size);
    }

    void* realloc (void* p, std::size_t size)
    {
        note();
        return __libc_realloc (p, size);
    }

    void* aligned_alloc (std::size_t alignment, std::size_t size)
    {
        note();
        return __libc_memalign (alignment, size);
    }

    void* memalign (std::size_t alignment, std::size_t size)
    {
        note();
        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** out, std::size_t alignment, std::size_t size)
    {
        note();
        *out = __libc_memalign (alignment, size);
        return *out != nullptr ? 0 : 12; // ENOMEM
    }
}

namespace
{
// Bypasses the replaced malloc, so that one new counts once, not twice. A size of 0 becomes 1
// because new must return a non-null pointer; null then means failure.
void* allocate (std::size_t size)
{
    note();
    if (auto* p = __libc_malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    note();
    if (auto* p = __libc_memalign (static_cast<std::size_t> (alignment), size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    note();
    return __libc_malloc (size == 0 ? 1 : size);
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    note();
    return __libc_malloc (size == 0 ? 1 : size);
}
void* operator new (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
// The memory comes from __libc_malloc or __libc_memalign, and __libc_free takes either, so size
// and alignment can be ignored. Frees are not counted.
void operator delete (void* p) noexcept { __libc_free (p); }
void operator delete[] (void* p) noexcept { __libc_free (p); }
void operator delete (void* p, std::size_t) noexcept { __libc_free (p); }
void operator delete[] (void* p, std::size_t) noexcept { __libc_free (p); }
void operator delete (void* p, std::align_val_t) noexcept { __libc_free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { __libc_free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { __libc_free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { __libc_free (p); }

#endif

namespace corvane::testing
{
ScopedAllocationCount::ScopedAllocationCount() noexcept
    : startCount (count),
      wasArmed (armed)
{
    armed = true;
}

// Restores rather than clears, so that an outer scope goes on counting after an inner one ends.
ScopedAllocationCount::~ScopedAllocationCount() noexcept { armed = wasArmed; }

// count is thread-local, so call this on the thread that made the scope.
long ScopedAllocationCount::allocations() const noexcept { return count - startCount; }

bool ScopedAllocationCount::available() noexcept
{
#if defined(CORVANE_SANITIZED_ALLOCATOR)
    // Nothing calls note() in such a build, so allocations() would be 0 whatever the code did.
    return false;
#else
    return true;
#endif
}
} // namespace corvane::testing
