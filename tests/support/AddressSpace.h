#pragma once

// What a death test's child sets up before it restores a hostile state: an address-space
// cap, and a worker thread with the stack a host gives its workers. Shared by the test
// program and the host validator (which links nothing of the plug-in). Plain C++ and
// POSIX only.

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <type_traits>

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

/** The stack of a host's worker thread, smaller than a process's main one (8 MB): a
    restore that recurses once per nested element runs out of it first. */
inline constexpr std::size_t hostWorkerStack = 256 * 1024;

/** Runs `work` on a thread of its own with a host worker's stack, while this thread calls
    `meanwhile` over and over (to serve a message loop the work may wait on) until it is
    done. False when the thread could not be made. */
template <typename Work, typename Meanwhile>
bool runOnHostStack (Work& work, Meanwhile&& meanwhile)
{
    struct Job
    {
        Work& work;
        std::atomic<bool> done { false };
    } job { work };

    pthread_attr_t attributes;
    pthread_attr_init (&attributes);
    pthread_attr_setstacksize (&attributes, hostWorkerStack);
    const auto run = [] (void* arg) -> void*
    {
        auto& j = *static_cast<Job*> (arg);
        j.work();
        j.done = true;
        return nullptr;
    };
    pthread_t worker;
    const auto started = pthread_create (&worker, &attributes, run, &job) == 0;
    pthread_attr_destroy (&attributes);
    if (! started)
        return false;

    while (! job.done.load())
        meanwhile();
    pthread_join (worker, nullptr);
    return true;
}
} // namespace corvane::testing
