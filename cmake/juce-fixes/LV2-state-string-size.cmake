# The LV2 wrapper keeps the plug-in's state as one string, "<size>.<base64>", and restores it
# with MemoryBlock::fromBase64Encoding, which allocates the size written before the '.' before
# it reads a character of the rest: a host's state.ttl holding "-1." aborts the host (the
# allocation throws out of the LV2 callback), one holding "2147483647." takes 2 GB.
# Read in JUCE 7.0.5 (LV2/juce_LV2_Client.cpp), 8.0.6, 8.0.12 and 9.0.4
# (juce_audio_plugin_client_LV2.cpp), in LV2PluginInstance::retrieve; the LV2 wrapper
# first came with 7.0.0.
set(fix_first 7.0.0)
set(fix_last_read 9.0.4)

set(fix_find [==[
        MemoryBlock block;
        block.fromBase64Encoding (text);
]==])

set(fix_replace [==[
        // Added by the plug-in's build (cmake/juce-fixes): fromBase64Encoding believes the
        // size before the '.' and allocates it first. The writer puts there the byte count of
        // what follows, at six bits a character; a size that text cannot hold is refused, and
        // the plug-in stays as it was.
        {
            const auto dot = text.indexOfChar ('.');
            const auto digits = text.substring (0, dot);

            if (dot < 1 || dot > 10 || ! digits.containsOnly ("0123456789")
                || digits.getLargeIntValue() * 8 > (int64) (text.length() - dot - 1) * 6)
                return LV2_STATE_ERR_UNKNOWN;
        }

        MemoryBlock block;
        block.fromBase64Encoding (text);
]==])
