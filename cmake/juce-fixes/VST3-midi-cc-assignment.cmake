# The host's question to the wrapper's IMidiMapping: which parameter stands for this
# controller on this channel? The wrapper answers from its table without looking at the
# numbers the host gives (a channel beyond 15 or a controller beyond 129 reads past it),
# and says yes for every controller, since it names one for each. With parameters for
# All Sound Off and All Notes Off alone (VST3-midi-cc-parameters.cmake), the others are
# answered "no mapping" (kResultFalse, as the IMidiMapping example in the SDK's header does),
# and a host drops them as it does for any plug-in without a mapping.
# Read in JUCE 7.0.5 (VST3/juce_VST3_Wrapper.cpp), 8.0.6, 8.0.12 and 9.0.4
# (juce_audio_plugin_client_VST3.cpp); the project builds with no JUCE older than 7.
set(fix_first 7.0.0)
set(fix_last_read 9.0.4)

set(fix_find [==[
        resultID = midiControllerToParameter[channel][midiControllerNumber];
        return kResultTrue; // Returning false makes some hosts stop asking for further MIDI Controller Assignments
]==])

set(fix_replace [==[
        // Added by the plug-in's build (cmake/juce-fixes): only the controllers that have a
        // parameter are mapped, and only numbers inside the table are looked up.
        if (! isPositiveAndBelow (channel, (Steinberg::int16) numMIDIChannels)
            || ! isPositiveAndBelow (midiControllerNumber, (Vst::CtrlNumber) Vst::kCountCtrlNumber))
            return kResultFalse;

        resultID = midiControllerToParameter[channel][midiControllerNumber];
        return resultID != Vst::kNoParamId ? kResultTrue : kResultFalse;
]==])
