#pragma once

// The host's worker thread that the fuzz targets hand a restore to.

#include "FuzzRules.h"

#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <mutex>

namespace corvane::fuzz
{
/** Hosts restore a session on worker threads whose stacks are far smaller than a main
    thread's 8 MB; a restore that recurses or keeps large locals must fit in one. The thread
    is made once and serves every input, as a host's pool does: AddressSanitizer keeps a
    record of every thread that ever ran (about a kilobyte each), and a thread for each
    input would take a run of hours past the fuzzer's memory limit. */
class HostWorker
{
public:
    static constexpr std::size_t stackBytes = 256 * 1024;

    static HostWorker& instance()
    {
        // Ended before the sanitizer's own exit handler: its leak check stops and scans every
        // thread still running, and on this one, waiting with the plug-in's thread-local
        // storage in place, its tracer faults.
        static auto* worker = []
        {
            auto* w = new HostWorker();
            std::atexit ([] { instance().stop(); });
            return w;
        }();
        return *worker;
    }

    template <typename Work>
    void run (Work& work)
    {
        std::unique_lock<std::mutex> lock (mutex);
        job = [] (void* w) { (*static_cast<Work*> (w))(); };
        argument = &work;
        changed.notify_all();
        changed.wait (lock, [this] { return job == nullptr; });
    }

private:
    HostWorker()
    {
        pthread_attr_t attributes;
        pthread_attr_init (&attributes);
        pthread_attr_setstacksize (&attributes, stackBytes);
        const auto serve = [] (void* self) -> void*
        {
            static_cast<HostWorker*> (self)->serve();
            return nullptr;
        };
        require (pthread_create (&thread, &attributes, serve, this) == 0, "host worker thread");
        pthread_attr_destroy (&attributes);
    }

    void stop()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            stopping = true;
            changed.notify_all();
        }
        pthread_join (thread, nullptr);
    }

    void serve()
    {
        std::unique_lock<std::mutex> lock (mutex);
        for (;;)
        {
            changed.wait (lock, [this] { return job != nullptr || stopping; });
            if (job == nullptr)
                return;
            lock.unlock();
            job (argument);
            lock.lock();
            job = nullptr;
            changed.notify_all();
        }
    }

    std::mutex mutex;
    std::condition_variable changed;
    void (*job) (void*) = nullptr;
    void* argument = nullptr;
    bool stopping = false;
    pthread_t thread {};
};

template <typename Work>
void onHostWorker (Work&& work)
{
    HostWorker::instance().run (work);
}
} // namespace corvane::fuzz
