// Any bytes as a saved state. A restore either takes the blob (playback stops,
// step 0 is requested) or leaves everything as it was; either way the values
// stay in range, the next save is a valid blob, and restoring that blob again
// changes nothing.

#include "FuzzSupport.h"

#include <array>

using namespace corvane::fuzz;

namespace
{
std::array<float, 7> values (const CorvaneProcessor& p)
{
    std::array<float, 7> v {};
    for (std::size_t i = 0; i < ranges.size(); ++i)
        v[i] = p.value (ranges[i].id);
    return v;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    initialiseOnce();

    CorvaneProcessor p;
    p.prepareToPlay (48000.0, 64);
    // Start from non-default values, so that "nothing changed" can be told from "reset".
    p.set ("bpm", 133.0f);
    p.set ("volume", -17.0f);
    p.set ("lesson", 9.0f);
    p.playing = true;
    const auto before = values (p);

    // The blob's size as the host states it may be wrong in either direction; the bytes are all there.
    p.setStateInformation (data, static_cast<int> (size));

    const auto taken = ! p.playing.load();
    if (taken)
    {
        require (p.pendingStep.load() == 0, "a taken blob requests step 0");
    }
    else
    {
        require (values (p) == before, "a refused blob changes nothing");
        require (p.pendingStep.load() == -1, "a refused blob requests nothing");
    }

    requireParametersInRange (p);

    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    requireValidStateBlob (saved, true);

    // A second restore of what was just saved is harmless: same values, same bytes.
    const auto afterFirst = values (p);
    p.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    require (values (p) == afterFirst, "restoring a saved state keeps the values");
    juce::MemoryBlock again;
    p.getStateInformation (again);
    require (again == saved, "save, restore, save gives the same bytes");

    // And another instance reads it to the same values.
    CorvaneProcessor other;
    other.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    require (values (other) == afterFirst, "another instance reads the same values");

    // The engine plays on whatever was restored.
    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);
    p.playing = true;
    for (int b = 0; b < 4; ++b)
    {
        midi.clear();
        p.processBlock (buffer, midi);
        requireGoodAudio (buffer);
    }
    requireFiniteEngine (p);
    return 0;
}
