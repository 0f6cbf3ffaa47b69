#pragma once

// The editor's tick is the one regular piece of work an open window has, so on Linux the
// painting of this process's windows and the last X events the framework has read runs
// there too, instead of on timers of the framework's own.

namespace corvane
{
/** Paints what this process's windows have waiting to be painted and dispatches the X
    events the framework has read but not yet handed out; run on the message thread, on
    every tick of the window. Does nothing without an X display (the tests, other systems).

    On Linux the framework (JUCE 7 and 8) paints a window's invalidated areas only from a
    timer of that window's own, at the refresh rate of its display, 100 Hz when the display
    reports none (Xvfb, VNC), whether anything waits to be painted or not: a still window
    woke the message and timer threads hundreds of times a second. Made, a pump slows those
    timers to once a second, a fallback that keeps a window painted should no tick run;
    the ticks paint. */
class WindowPump
{
public:
    WindowPump();

    void run();
};
} // namespace corvane
