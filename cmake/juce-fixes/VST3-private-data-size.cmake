# Behind the plug-in's own bytes the VST3 wrapper's state carries a block of its own: a zero
# size field, the block, the block's size and the identifier "JUCEPrivateData". On restore
# JuceVST3Component::setStateInformation takes the block's size from the state and subtracts
# it from the state's size, unsigned: a block stated larger than what lies in front of its
# size field wraps the size round, and both the block's reader and the plug-in's
# setStateInformation are handed memory outside the buffer (0x10000000 in a 104-byte state is
# a SIGSEGV; a few bytes too many, a read in front of the buffer).
# Read in JUCE 7.0.5 (VST3/juce_VST3_Wrapper.cpp), 8.0.6, 8.0.12 and 9.0.4
# (juce_audio_plugin_client_VST3.cpp); the block came with JUCE 4, and the project builds
# with no JUCE older than 7.
set(fix_first 7.0.0)
set(fix_last_read 9.0.4)

set(fix_find [==[
                privateDataSize = ByteOrder::swapIfBigEndian (privateDataSize);
                size -= privateDataSize + jucePrivDataIdentifierSize + sizeof (uint64);
]==])

set(fix_replace [==[
                privateDataSize = ByteOrder::swapIfBigEndian (privateDataSize);

                // Added by the plug-in's build (cmake/juce-fixes): the block and both size
                // fields must fit in the state. When they do not, where the plug-in's own
                // bytes end is unknown too, so the whole state is refused and the plug-in
                // stays as it was.
                if (size < jucePrivDataIdentifierSize + 2 * sizeof (uint64)
                    || privateDataSize > size - jucePrivDataIdentifierSize - 2 * sizeof (uint64))
                    return;

                size -= privateDataSize + jucePrivDataIdentifierSize + sizeof (uint64);
]==])
