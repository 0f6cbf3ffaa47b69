/*
 * Feeds a processor block by block, then checks and records what comes out. render() cuts a length
 * into blocks for block(), which gathers the MIDI input, runs the processor and scans its audio.
 * Both share clock, the absolute position of the next block's first sample, which turns absolute
 * input positions into block offsets and output offsets back into absolute positions.
 */
#include "EngineRig.h"

#include "AllocationCounter.h"

#include <cmath>

namespace corvane::testing
{
namespace
{
// A host keeps its MIDI buffer, reserved once; no larger than the processor's own promise,
// so that a block outgrowing it shows as an allocation.
constexpr int midiReserve = CorvaneProcessor::maxMidiOutputBytes;
} // namespace

EngineRig::EngineRig (double sampleRate, int channels, int maxBlock)
    : owned (std::make_unique<CorvaneProcessor>()),
      processor (*owned),
      keeping (true),
      audio (static_cast<std::size_t> (channels)),
      buffer (channels, maxBlock)
{
    midi.ensureSize (midiReserve);
    processor.prepareToPlay (sampleRate, maxBlock);
}

// `outside` is held by reference, so it must outlive the rig.
EngineRig::EngineRig (CorvaneProcessor& outside, int maxBlock, int channels)
    : processor (outside),
      keeping (false),
      audio (static_cast<std::size_t> (channels)),
      buffer (channels, maxBlock)
{
    midi.ensureSize (midiReserve);
}

void EngineRig::render (std::int64_t total, int blockSize, const std::function<void (std::int64_t)>& beforeBlock)
{
    const auto end = clock + total;

    while (clock < end)
    {
        if (beforeBlock)
            beforeBlock (clock);

        // The last block takes the remainder: 1000 samples in blocks of 256 end with one of 232.
        // blockSize must be positive, or the clock never moves and the loop does not end.
        block (static_cast<int> (std::min<std::int64_t> (blockSize, end - clock)));
    }
}

std::string EngineRig::block (int n, const juce::MidiBuffer* extra, bool bypassed)
{
    buffer.setSize (buffer.getNumChannels(), n, false, false, true);
    midi.clear();

    if (extra != nullptr)
        midi.addEvents (*extra, 0, -1, 0);

    // Stops at the first event past the block, hence the need for order. At clock 512 with n =
    // 256, an event at 600 gets offset 88 and one at 768 waits for the next block.
    for (; nextIncoming < incoming.size() && incoming[nextIncoming].sample < clock + n; ++nextIncoming)
    {
        const auto& in = incoming[nextIncoming];
        midi.addEvent (in.bytes.data(), static_cast<int> (in.bytes.size()), static_cast<int> (in.sample - clock));
    }

    {
        // This scope closes before the strings and vectors below allocate, so the rig's own work
        // is not counted.
        ScopedAllocationCount count;
        if (bypassed)
            processor.processBlockBypassed (buffer, midi);
        else
            processor.processBlock (buffer, midi);
        allocations += count.allocations();
    }

    std::string bad;

    for (int c = 0; c < buffer.getNumChannels() && bad.empty(); ++c)
    {
        for (int i = 0; i < n; ++i)
        {
            const auto x = buffer.getSample (c, i);

            if (! std::isfinite (x) || std::fpclassify (x) == FP_SUBNORMAL || std::abs (x) > outputLimit)
            {
                bad = "sample " + std::to_string (x) + " at " + std::to_string (clock + i);
                break;
            }

            loudest = std::max (loudest, std::abs (x));
        }
    }

    if (problem.empty())
        problem = bad;

    if (keeping)
    {
        for (const auto metadata : midi)
        {
            const auto* d = metadata.data;
            // A missing data byte becomes -1, which no MIDI byte can equal.
            events.push_back ({ clock + metadata.samplePosition, d[0], metadata.numBytes > 1 ? d[1] : -1, metadata.numBytes > 2 ? d[2] : -1 });
        }

        for (int c = 0; c < buffer.getNumChannels(); ++c)
        {
            auto& out = audio[static_cast<std::size_t> (c)];
            out.insert (out.end(), buffer.getReadPointer (c), buffer.getReadPointer (c) + n);
        }
    }

    // Moves only now, because the positions above are taken from the block's start.
    clock += n;
    ++blocks;
    return bad;
}
} // namespace corvane::testing
