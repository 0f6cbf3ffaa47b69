#pragma once

// How every fuzz target reports a broken rule: it aborts, so libFuzzer keeps the input
// that broke it. Free of the framework, for the targets that load the built bundles.

#include <cstdio>
#include <cstdlib>

namespace corvane::fuzz
{
[[noreturn]] inline void broken (const char* what, double detail = 0.0)
{
    std::fprintf (stderr, "fuzz: rule broken: %s (%g)\n", what, detail);
    std::abort();
}

inline void require (bool holds, const char* what, double detail = 0.0)
{
    if (! holds)
        broken (what, detail);
}
} // namespace corvane::fuzz
