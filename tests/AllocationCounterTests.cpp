#include "AllocationCounter.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <thread>

using corvane::testing::ScopedAllocationCount;

// The real-time tests are only as good as this counter: it must see every kind of allocation.
TEST (AllocationCounter, SeesNewMallocAndFrameworkStrings)
{
    if (! ScopedAllocationCount::available())
        GTEST_SKIP() << "the allocation counter is off under sanitizers";

    ScopedAllocationCount count;
    EXPECT_EQ (count.allocations(), 0);

    auto owned = std::make_unique<int> (3);
    EXPECT_EQ (count.allocations(), 1);

    void* volatile raw = std::malloc (16); // volatile: a malloc/free pair may be elided
    EXPECT_EQ (count.allocations(), 2);
    std::free (raw);

    const juce::String text ("a string made from a literal allocates");
    EXPECT_GE (count.allocations(), 3);
    EXPECT_FALSE (text.isEmpty());
}

TEST (AllocationCounter, CountsOnlyTheCallingThread)
{
    if (! ScopedAllocationCount::available())
        GTEST_SKIP() << "the allocation counter is off under sanitizers";

    ScopedAllocationCount count;
    std::thread other (
        []
        {
            auto p = std::make_unique<long[]> (64);
            p[0] = 1;
        });
    const auto afterStart = count.allocations(); // starting a thread allocates here
    other.join();
    EXPECT_EQ (count.allocations(), afterStart);
}
