# VST3 has no MIDI controller events: a host turns a controller from a MIDI track into a
# change of the parameter the plug-in names for it through IMidiMapping (Ardour and JUCE's
# own hosting ask about every controller they pass on), and drops it when there is none.
# For an instrument with MIDI input the wrapper names one for every controller, aftertouch
# and pitch bend on every channel: 2,080 parameters more in every instance, which a host
# keeps and scans (3.7 MiB and 6 ms more an instance through JUCE's hosting, measured by
# scripts/bench-instances). The plug-in acts on two controllers only, All Sound Off (120)
# and All Notes Off (123), and on either whatever its channel; those keep their parameters
# on all 16 channels, with the framework's names and IDs, and no other controller has one.
# Read in JUCE 7.0.5 (VST3/juce_VST3_Wrapper.cpp), 8.0.6, 8.0.12 and 9.0.4
# (juce_audio_plugin_client_VST3.cpp); the project builds with no JUCE older than 7.
# VST3-midi-cc-assignment.cmake answers the host's questions to match.
set(fix_first 7.0.0)
set(fix_last_read 9.0.4)

set(fix_find [==[
            for (int i = 0; i < Vst::kCountCtrlNumber; ++i, ++p)
            {
                midiControllerToParameter[c][i] = static_cast<Vst::ParamID> (p) + parameterToMidiControllerOffset;
                parameterToMidiController[p].channel = c;
                parameterToMidiController[p].ctrlNumber = i;
]==])

set(fix_replace [==[
            for (int i = 0; i < Vst::kCountCtrlNumber; ++i, ++p)
            {
                // Added by the plug-in's build (cmake/juce-fixes): a parameter for the two
                // controllers the plug-in acts on, none for the others.
                midiControllerToParameter[c][i] = Vst::kNoParamId;

                if (i != Vst::kCtrlAllSoundsOff && i != Vst::kCtrlAllNotesOff)
                    continue;

                midiControllerToParameter[c][i] = static_cast<Vst::ParamID> (p) + parameterToMidiControllerOffset;
                parameterToMidiController[p].channel = c;
                parameterToMidiController[p].ctrlNumber = i;
]==])
