# On Linux the VST3 wrapper's component keeps the host, its processor and its controller in
# LockedVSTComSmartPtr, whose destructor takes the MessageManagerLock before it lets go of its
# reference. Assigning a VSTComSmartPtr to one (the component's constructor does, for
# comPluginInstance) first makes a LockedVSTComSmartPtr of it, and that copy's end takes the
# lock only to drop a reference that the member still holds: nothing can be deleted under it.
# Until the host hands the plug-in a run loop, the plug-in's JUCE has a message thread of its
# own, which looks for messages once a millisecond (MessageThread::run sleeps 1 ms when idle),
# and the lock taken from the host's thread is a message to it and a wait for its answer. So
# every instance waited up to a millisecond in its constructor: through JUCE 7's hosting, which
# gives the factory no run loop, a VST3 instance took 1.1 ms to make, and 0.4 to 0.5 ms without
# the wait (scripts/bench-instances), the same instructions either way.
# The fix takes such a pointer in directly, and takes the lock only when a pointer held before
# is let go (that one may be the last reference, as in the destructor); an assignment of {}
# still goes through the copy and the destructor as before.
# Read in JUCE 7.0.5 (VST3/juce_VST3_Wrapper.cpp), 8.0.6, 8.0.12 and 9.0.4
# (juce_audio_plugin_client_VST3.cpp), which all have the same struct; the project builds with
# no JUCE older than 7.
set(fix_first 7.0.0)
set(fix_last_read 9.0.4)

set(fix_find [==[
        LockedVSTComSmartPtr (const LockedVSTComSmartPtr&) = default;
        LockedVSTComSmartPtr& operator= (const LockedVSTComSmartPtr&) = default;
]==])

set(fix_replace [==[
        LockedVSTComSmartPtr (const LockedVSTComSmartPtr&) = default;
        LockedVSTComSmartPtr& operator= (const LockedVSTComSmartPtr&) = default;

        // Added by the plug-in's build (cmake/juce-fixes): a pointer is taken in without a
        // LockedVSTComSmartPtr made of it, whose end would wait for the message thread to
        // drop a reference this one still holds. A template, so that "= {}" still means the
        // copy assignment above.
        template <typename Other, std::enable_if_t<std::is_same_v<Other, VSTComSmartPtr<T>>, int> = 0>
        LockedVSTComSmartPtr& operator= (const Other& other)
        {
            if (ptr.get() == nullptr)
            {
                ptr = other;
            }
            else
            {
                const MessageManagerLock mmLock;
                ptr = other;
            }

            return *this;
        }
]==])
