#pragma once

// What the targets that load a built bundle share. They link nothing of the plug-in: the
// bundle brings its own copy of the framework, and a second copy in the fuzzer would
// mean two of everything in one process, which no host has.

#include "FuzzRules.h"
#include "HostWorker.h"

#include <dlfcn.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

namespace corvane::fuzz
{
/** What the plug-in's limiter promises of every sample it renders. */
constexpr float outputLimit = 0.98f;

inline void requireGoodSamples (const float* samples, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
    {
        const auto x = samples[i];
        require (std::isfinite (x), "finite sample");
        require (std::fpclassify (x) != FP_SUBNORMAL, "no subnormal sample", static_cast<double> (x));
        require (std::abs (x) <= outputLimit, "sample within the limiter", static_cast<double> (x));
    }
}

/** A few variations of how a host hands the bytes over are picked from the bytes
    themselves, so that an input always runs the same way. */
inline std::uint32_t hashOf (const std::uint8_t* data, std::size_t size)
{
    std::uint32_t h = 2166136261u;
    for (std::size_t i = 0; i < size; ++i)
        h = (h ^ data[i]) * 16777619u;
    return h;
}

inline void* openBundle (const char* path)
{
    auto* module = dlopen (path, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr)
    {
        std::fprintf (stderr, "fuzz: cannot load %s: %s\n", path, dlerror());
        std::abort();
    }
    return module;
}

template <typename Function>
Function symbolIn (void* module, const char* name)
{
    auto* symbol = dlsym (module, name);
    require (symbol != nullptr, name);
    return reinterpret_cast<Function> (symbol);
}

inline std::string readTextFile (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    require (in.good(), "the bundle's description can be read");
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

/** CORVANE_FUZZ_WRITE_SEEDS=<folder>: the target writes its seed corpus there and exits. */
inline const char* seedFolder() { return std::getenv ("CORVANE_FUZZ_WRITE_SEEDS"); }

inline void writeSeed (const char* name, const std::string& bytes)
{
    const auto path = std::string (seedFolder()) + "/" + name;
    std::ofstream out (path, std::ios::binary | std::ios::trunc);
    out.write (bytes.data(), static_cast<std::streamsize> (bytes.size()));
    require (out.good(), "a seed is written");
    std::fprintf (stderr, "fuzz: seed %s, %zu bytes\n", path.c_str(), bytes.size());
}
} // namespace corvane::fuzz
