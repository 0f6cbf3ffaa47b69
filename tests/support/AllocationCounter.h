#pragma once

// Counts heap allocations made by the calling thread inside a scope, so a test
// can prove that real-time code never allocates. Sanitizer builds supply their
// own allocator; there the counter is unavailable and the tests that need it skip.

namespace corvane::testing
{
class ScopedAllocationCount
{
public:
    ScopedAllocationCount() noexcept;
    ~ScopedAllocationCount() noexcept;

    ScopedAllocationCount (const ScopedAllocationCount&) = delete;
    ScopedAllocationCount& operator= (const ScopedAllocationCount&) = delete;

    /** Allocations (operator new and the malloc family) since construction. */
    long allocations() const noexcept;

    static bool available() noexcept;

private:
    long startCount;
    bool wasArmed;
};
} // namespace corvane::testing
