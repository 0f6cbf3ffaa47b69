#pragma once

// Drives a CorvaneProcessor the way a host does, one block at a time: fixed
// buffers, a MIDI buffer reserved once, allocations counted inside processBlock,
// every block's audio checked. It can keep what the processor produced on an
// absolute sample clock, so renders cut into different block sizes can be compared.

#include "PluginProcessor.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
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

    bool operator== (const MidiEvent& o) const { return std::tie (sample, status, note, velocity) == std::tie (o.sample, o.status, o.note, o.velocity); }
};

struct Incoming
{
    std::int64_t sample; // absolute
    std::vector<std::uint8_t> bytes;
};

class EngineRig
{
    std::unique_ptr<CorvaneProcessor> owned; // before `processor`, which may refer to it

public:
    /** A processor of the rig's own, prepared at the rate; everything it plays is kept. */
    explicit EngineRig (double sampleRate = 48000.0, int channels = 2, int maxBlock = 8192);

    /** A processor the test made and prepared; only the last block is kept (long runs). */
    explicit EngineRig (CorvaneProcessor& outside, int maxBlock = 8192, int channels = 2);

    /** No output sample may lie beyond this (the output stage's limit). */
    static constexpr float outputLimit = 0.98f;

    CorvaneProcessor& processor;
    bool keeping;                          // events and audio below are kept
    std::vector<MidiEvent> events;         // generated MIDI, absolute positions
    std::vector<std::vector<float>> audio; // per channel, absolute positions
    std::vector<Incoming> incoming;        // MIDI to feed in, absolute positions, in order
    juce::AudioBuffer<float> buffer;       // the last block's audio
    juce::MidiBuffer midi;                 // the last block's MIDI output
    std::int64_t clock = 0;
    long blocks = 0;
    long allocations = 0; // heap allocations counted inside processBlock
    float loudest = 0.0f;
    std::string problem; // the first bad sample seen, if any

    /** Renders `total` samples in blocks of `blockSize`; `beforeBlock` may change requests or parameters. */
    void render (std::int64_t total, int blockSize, const std::function<void (std::int64_t)>& beforeBlock = {});

    /** One block of n samples (n may be 0), with `extra` MIDI coming in at its start, or one
        the host bypasses; returns this block's first bad sample (not finite, subnormal or
        beyond the output limit), if any. */
    std::string block (int n, const juce::MidiBuffer* extra = nullptr, bool bypassed = false);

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

    std::size_t nextIncoming = 0;
};
} // namespace corvane::testing
