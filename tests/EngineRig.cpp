/*
 * Feeds one block's due MIDI to the processor at block-relative offsets, then appends its audio
 * and MIDI output on the absolute clock.
 */
#include "EngineRig.h"

#include "AllocationCounter.h"

namespace corvane::testing
{
void EngineRig::block (int n)
{
    // Reuses storage when n fits; samples are not cleared.
    buffer.setSize (buffer.getNumChannels(), n, false, false, true);
    midi.clear();

    // With clock 512 and n 256, an event at 768 waits and becomes offset 0 of the next block.
    for (; nextIncoming < incoming.size() && incoming[nextIncoming].sample < clock + n; ++nextIncoming)
    {
        const auto& in = incoming[nextIncoming];
        midi.addEvent (in.bytes.data(), static_cast<int> (in.bytes.size()), static_cast<int> (in.sample - clock));
    }

    {
        // Scoped to the call so the rig's own vector growth is not counted.
        ScopedAllocationCount count;
        processor.processBlock (buffer, midi);
        allocations += count.allocations();
    }

    for (const auto metadata : midi)
    {
        const auto* d = metadata.data;
        events.push_back ({ clock + metadata.samplePosition, d[0], metadata.numBytes > 1 ? d[1] : -1, metadata.numBytes > 2 ? d[2] : -1 });
    }

    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        auto& out = audio[static_cast<std::size_t> (c)];
        out.insert (out.end(), buffer.getReadPointer (c), buffer.getReadPointer (c) + n);
    }

    // Advances last because the positions above count from the block's start.
    clock += n;
}
} // namespace corvane::testing
