#pragma once

// The window's steady tick, at the cost of one wake-up of the message thread a tick.

#include <functional>
#include <memory>

namespace corvane
{
/** Calls a function on the message thread a given number of times a second.

    The framework's Timer costs each tick a round of handshakes between its timer thread
    and the message thread (the timer thread wakes at the deadline, posts a message, waits
    for the message thread to have run it, wakes again for the next deadline, and often
    once more to round the millisecond): at 30 ticks a second some 150 wake-ups of the
    timer thread and 100 of the message thread for a window with nothing else to do. On
    Linux the tick is a timer file descriptor in the message loop's own poll instead, in a
    standalone app as in a host that runs the framework's loop or serves its descriptors;
    where none can be made, and on other systems, it is the framework's Timer. */
class Ticker
{
public:
    Ticker();
    ~Ticker();

    /** Starts ticking, or restarts at another rate (none for a rate below 1). A late tick
        is not made up for: a tick that finds several periods gone by calls the function
        once. */
    void start (int ticksPerSecond, std::function<void()> onTick);
    void stop();

    struct Source; // what ticks: a timer descriptor or the framework's Timer

private:
    std::unique_ptr<Source> source;
    std::function<void()> callback;

    Ticker (const Ticker&) = delete;
    Ticker& operator= (const Ticker&) = delete;
};
} // namespace corvane
