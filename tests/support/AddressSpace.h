#pragma once

// An address-space cap for a death test's child, shared by the test program and the
// host validator (which links nothing of the plug-in). Plain C and POSIX only.

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

namespace corvane::testing
{
/** Caps the address space a little above what the process uses now, so that a restore
    that asks for gigabytes fails in the child as it would on a machine without them,
    instead of passing on one that has them. The sanitizers reserve terabytes of shadow
    memory up front and catch such requests themselves, so their builds run without the
    cap. False when the cap could not be set. */
inline bool limitAddressSpace()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
    return true;
 #endif
#endif
    long pages = 0;
    if (auto* statm = std::fopen ("/proc/self/statm", "r"))
    {
        if (std::fscanf (statm, "%ld", &pages) != 1)
            pages = 0;
        std::fclose (statm);
    }
    if (pages <= 0)
        return false;

    const auto headroom = rlim_t { 512 } << 20;
    const rlimit limit { static_cast<rlim_t> (pages) * static_cast<rlim_t> (sysconf (_SC_PAGESIZE)) + headroom, RLIM_INFINITY };
    return setrlimit (RLIMIT_AS, &limit) == 0;
}
} // namespace corvane::testing
