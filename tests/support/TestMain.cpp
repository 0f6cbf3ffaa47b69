#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cstdlib>

int main (int argc, char** argv)
{
    // The tests need no display. Without DISPLAY, JUCE would try ":0", which may be
    // somebody else's short-lived X server; point it at one that never exists.
    if (std::getenv ("DISPLAY") == nullptr)
        setenv ("DISPLAY", ":65535", 0);

    // Timers, async updates and components assert without a message manager.
    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
