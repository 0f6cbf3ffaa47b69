#pragma once

// Drives a CorvaneProcessor the way a host does, one block at a time, and keeps
// what it produced on an absolute sample clock so renders cut into different
// block sizes can be compared.

#include "PluginProcessor.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <tuple>
#include <vector>

namespace corvane::testing
{
struct MidiEvent
{
    std::int64_t sample;
    int status, note, velocity;

    bool isNoteOn() const { return status == 0x90 && velocity > 0; }
    bool isNoteOff() const { return status == 0x80; }

    bool operator== (const MidiEvent& o) const
    {
        return std::tie (sample, status, note, velocity) == std::tie (o.sample, o.status, o.note, o.velocity);
    }
};

struct Incoming
{
    std::int64_t sample; // absolute
    std::vector<std::uint8_t> bytes;
};

class EngineRig
{
public:
    explicit EngineRig (double sampleRate = 48000.0, int channels = 2, int maxBlock = 8192)
        : audio (static_cast<std::size_t> (channels)), buffer (channels, maxBlock)
    {
        midi.ensureSize (16384); // a host keeps its MIDI buffer; it does not grow per block
        processor.prepareToPlay (sampleRate, maxBlock);
    }

    CorvaneProcessor processor;
    std::vector<MidiEvent> events;           // generated MIDI, absolute positions
    std::vector<std::vector<float>> audio;   // per channel, absolute positions
    std::vector<Incoming> incoming;          // MIDI to feed in, absolute positions, in order
    std::int64_t clock = 0;
    long allocations = 0;                    // heap allocations counted inside processBlock

    /** Renders `total` samples in blocks of `blockSize`; `beforeBlock` may change requests or parameters. */
    void render (std::int64_t total, int blockSize, const std::function<void (std::int64_t)>& beforeBlock = {})
    {
        const auto end = clock + total;

        while (clock < end)
        {
            if (beforeBlock)
                beforeBlock (clock);

            const auto n = static_cast<int> (std::min<std::int64_t> (blockSize, end - clock));
            block (n);
        }
    }

    /** One block of n samples (n may be 0). */
    void block (int n);

    void play (bool on = true) { processor.playing.store (on); }

    void setParameter (const char* id, float plainValue) { processor.set (id, plainValue); }

    std::vector<MidiEvent> noteOns() const { return filter (true); }
    std::vector<MidiEvent> noteOffs() const { return filter (false); }

    std::vector<MidiEvent> eventsAt (std::int64_t sample) const
    {
        std::vector<MidiEvent> result;
        for (const auto& e : events)
            if (e.sample == sample)
                result.push_back (e);
        return result;
    }

private:
    std::vector<MidiEvent> filter (bool on) const
    {
        std::vector<MidiEvent> result;
        for (const auto& e : events)
            if (on ? e.isNoteOn() : e.isNoteOff())
                result.push_back (e);
        return result;
    }

    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    std::size_t nextIncoming = 0;
};
} // namespace corvane::testing
