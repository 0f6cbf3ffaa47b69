/*
 * Runs a stored function at a steady rate through one of two interchangeable sources: a Linux
 * timer descriptor where one can be made, otherwise the framework's timer. Both hold a reference
 * to the function kept in the Ticker, so a source must be gone before that function is replaced or
 * destroyed; starting and destruction both stop first for this reason.
 */
#include "editor/Ticker.h"

#include <juce_events/juce_events.h>

#if JUCE_LINUX
 #include <sys/timerfd.h>
 #include <unistd.h>

 #include <cstdint>
 #include <ctime>
#endif

namespace corvane
{
struct Ticker::Source
{
    virtual ~Source() = default;
};

namespace
{
struct FrameworkTimer final : Ticker::Source, private juce::Timer
{
    FrameworkTimer (int ticksPerSecond, std::function<void()>& onTick)
        : callback (onTick)
    {
        startTimerHz (ticksPerSecond);
    }

    // Stopped here, while the callback reference is still usable, as juce::Timer asks of classes
    // derived from it.
    ~FrameworkTimer() override { stopTimer(); }

    void timerCallback() override { callback(); }

    std::function<void()>& callback;
};

#if JUCE_LINUX
struct TimerDescriptor final : Ticker::Source
{
    explicit TimerDescriptor (int descriptor)
        : fd (descriptor)
    {}

    ~TimerDescriptor() override
    {
        // Unregistered before closing, since the system may hand the same number to another
        // descriptor once it is closed.
        juce::LinuxEventLoop::unregisterFdCallback (fd);
        ::close (fd);
    }

    /** Null when the system gives no timer descriptor. */
    static std::unique_ptr<TimerDescriptor> make (int ticksPerSecond, std::function<void()>& onTick)
    {
        // Non-blocking, so a read with no period elapsed returns at once instead of stalling the
        // message thread.
        const auto fd = ::timerfd_create (CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);

        if (fd < 0)
            return nullptr;

        // In nanoseconds: 30 ticks give 33333333. One tick a second gives a whole second, which
        // must go into tv_sec because tv_nsec has to stay below 1000000000.
        const auto period = 1000000000L / ticksPerSecond;
        itimerspec spec {};
        spec.it_interval.tv_sec = period / 1000000000L;
        spec.it_interval.tv_nsec = period % 1000000000L;
        // The first expiry; left at zero it would keep the timer disarmed.
        spec.it_value = spec.it_interval;

        if (::timerfd_settime (fd, 0, &spec, nullptr) != 0)
        {
            ::close (fd);
            return nullptr;
        }

        auto source = std::make_unique<TimerDescriptor> (fd);
        juce::LinuxEventLoop::registerFdCallback (fd,
                                                  [&onTick] (int readable)
                                                  {
                                                      // How many periods went by; read, so that the descriptor
                                                      // is quiet until the next one.
                                                      std::uint64_t periods = 0;
                                                      if (::read (readable, &periods, sizeof (periods)) == static_cast<ssize_t> (sizeof (periods))
                                                          && periods > 0)
                                                          onTick();
                                                  });
        return source;
    }

    const int fd;
};
#endif
} // namespace

Ticker::Ticker() = default;

// Members are destroyed in reverse order, the callback before the source, so the source is
// released explicitly first.
Ticker::~Ticker() { stop(); }

void Ticker::start (int ticksPerSecond, std::function<void()> onTick)
{
    stop();
    callback = std::move (onTick);

    // Also keeps a zero rate away from the division that works out the period.
    if (ticksPerSecond < 1)
        return;

#if JUCE_LINUX
    if (auto descriptor = TimerDescriptor::make (ticksPerSecond, callback))
    {
        source = std::move (descriptor);
        return;
    }
#endif

    source = std::make_unique<FrameworkTimer> (ticksPerSecond, callback);
}

void Ticker::stop() { source.reset(); }
} // namespace corvane
