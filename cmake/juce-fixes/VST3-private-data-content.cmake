# The VST3 wrapper's private block (see VST3-private-data-size.cmake) is the state's, and
# setJucePrivateStateInformation hands it to ValueTree::readFromData, which believes the
# counts and sizes written in it: a block of 21 bytes that states 2^31 properties keeps the
# host's restore reading for about a minute, one whose property is a binary value of 2 GB
# has that allocated first (an abort where it cannot be had). The wrapper writes nothing
# there but its bypass flag.
# Read in JUCE 7.0.5 (VST3/juce_VST3_Wrapper.cpp), 8.0.6, 8.0.12 and 9.0.4
# (juce_audio_plugin_client_VST3.cpp); the project builds with no JUCE older than 7.
set(fix_first 7.0.0)
set(fix_last_read 9.0.4)

set(fix_find [==[
                auto privateData = ValueTree::readFromData (data, static_cast<size_t> (sizeInBytes));
                setBypassed (static_cast<bool> (privateData.getProperty ("Bypass", var (false))));
]==])

set(fix_replace [==[
                // Added by the plug-in's build (cmake/juce-fixes): only the two blocks this
                // wrapper writes are read; any other is skipped, and the plug-in's own state
                // in front of it is restored all the same.
                const auto writtenFor = [] (bool bypassed)
                {
                    MemoryOutputStream out;
                    ValueTree written (kJucePrivateDataIdentifier);
                    written.setProperty ("Bypass", var (bypassed), nullptr);
                    written.writeToStream (out);
                    return out.getMemoryBlock();
                };
                const MemoryBlock block (data, static_cast<size_t> (sizeInBytes));

                if (block != writtenFor (false) && block != writtenFor (true))
                    return;

                auto privateData = ValueTree::readFromData (data, static_cast<size_t> (sizeInBytes));
                setBypassed (static_cast<bool> (privateData.getProperty ("Bypass", var (false))));
]==])
