// The framework's X classes are declared only for a file that asks for them before its
// first framework header.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "editor/WindowPump.h"
#include "JuceCompat.h"

#include <juce_gui_basics/juce_gui_basics.h>

#if JUCE_LINUX || JUCE_BSD
 #include CORVANE_JUCE_LINUX_EVENT_LOOP_HEADER
#endif

namespace corvane
{
#if JUCE_LINUX || JUCE_BSD
namespace
{
// The refresh rate the framework paces its windows' paint timers by.
constexpr double fallbackPaintsPerSecond = 1.0;

void slowFrameworkPaintTimers()
{
    // The framework reads the rate from its list of displays when a window is made and
    // whenever the window is moved or resized; that list is made afresh when the screens
    // change, so this runs on every tick.
    auto& displays = const_cast<juce::Displays&> (juce::Desktop::getInstance().getDisplays());

    for (auto& display : displays.displays)
        display.verticalFrequencyHz = fallbackPaintsPerSecond;
}

/** The framework dispatches X events when its message loop sees the X connection's socket
    readable. Any call that waits for the X server's answer (the tooltip window asking where
    the pointer is, a paint checking which of its images the server is done with, a window
    asking whether it has the keyboard) reads every event that came in meanwhile into Xlib's
    queue, and the socket is then empty: those events wait there until something else
    arrives. An expose among them left the window black, or showing whatever had covered
    it, for seconds; while the window repainted everything 30 times a second, the X
    server's answers to those paints came in often enough to hide it. */
void dispatchEventsLeftInXlibsQueue (juce::XWindowSystem& windowSystem)
{
    auto* display = windowSystem.getDisplay();
    auto* x = juce::X11Symbols::getInstance();
    int queued = 0;

    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        queued = x->xEventsQueued (display, QueuedAlready); // the queue's length, no I/O
    }

    // The handler the framework registered for the socket dispatches until Xlib has none.
    if (queued > 0)
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (x->xConnectionNumber (display));
}
} // namespace

WindowPump::WindowPump()
{
    // Before the editor's window is made, so that it starts with the slow timer. The
    // framework opens the display (when there is one) as it lists the displays.
    juce::Desktop::getInstance();

    if (auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating(); windowSystem != nullptr && windowSystem->getDisplay() != nullptr)
        slowFrameworkPaintTimers();
}

void WindowPump::run()
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();

    if (windowSystem == nullptr || windowSystem->getDisplay() == nullptr)
        return;

    dispatchEventsLeftInXlibsQueue (*windowSystem);
    slowFrameworkPaintTimers();

    // Every window of the process, the editor's and its pop-ups and dialogs alike: their
    // own timers now paint them once a second. A window with nothing waiting does nothing
    // here. The events above may have made or closed windows, so they are counted afresh.
    for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i)
        if (auto* peer = juce::ComponentPeer::getPeer (i))
            peer->performAnyPendingRepaintsNow();

    // A paint's pictures wait in Xlib's output buffer until something sends it; the
    // framework's paint timer sent them on its next run. A window does not paint again
    // until the X server has said it is done with the last pictures, so unsent they kept
    // an uncovered window black until the timer came round.
    juce::XWindowSystemUtilities::ScopedXLock lock;
    juce::X11Symbols::getInstance()->xFlush (windowSystem->getDisplay());
}
#else
WindowPump::WindowPump() = default;

void WindowPump::run() {}
#endif
} // namespace corvane
