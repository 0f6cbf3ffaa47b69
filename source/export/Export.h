#pragma once

// Rendering a lesson to audio and MIDI outside a host: the plug-in's own processor
// driven block by block, faster than real time, started by the request the editor's
// PLAY button makes and stopped by the processor itself at the end of the last pass.
// Nothing here touches a file; corvane-export (main.cpp) and the tests share it.

#include "Parameters.h"
#include "Sequencer.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace corvane::exporter
{
/** What is rendered: the lesson, the processor's parameters (plain values, by default
    the parameters' own defaults), the passes and the rate, and what only an export asks
    of the sequencer: a count-in, a section, accents and subdivisions, a tempo ramp. */
struct Settings
{
    static float byDefault (const char* id) { return parameters::find (id).defaultValue; }

    int lesson = 0;                          // catalogue index
    float bpm = byDefault (parameters::bpm); // the first pass's (with a ramp, its start)
    int loops = 1;                           // passes through the lesson (with a ramp, those at its end)
    bool click = byDefault (parameters::click) > 0.5f, guitar = byDefault (parameters::guitar) > 0.5f;
    float drive = byDefault (parameters::drive), volume = byDefault (parameters::volume);
    double rate = 48000.0;
    double tailSeconds = 1.5; // after the end of the last pass

    int countInBars = 0; // of 4/4 click before the first pass
    bool countInEveryPass = false;
    bool accent = false;
    int subdivision = 1;

    // A ramp: from `bpm`, `rampStep` BPM faster (or slower) every `rampEvery` passes until
    // `rampEnd`, which then plays `loops` times. No ramp with `rampStep` 0.
    float rampEnd = 0.0f, rampStep = 0.0f;
    int rampEvery = 1;

    int firstStep = -1, lastStep = -1; // the section, 0-based; -1: the whole lesson
};

/** The tempo of each pass, in order; at least one. */
std::vector<float> passTempos (const Settings& settings);

/** How many passes the settings make, without making them (a ramp may ask for millions). */
std::int64_t passCount (const Settings& settings);

/** The beats of one pass: the lesson's, or its section's. */
double passBeats (const Settings& settings);

/** One message of the processor's MIDI output, on the render's sample clock. */
struct Event
{
    std::int64_t sample;
    std::array<std::uint8_t, 3> bytes;
};

/** A click the processor started, from the sequencer's record. */
struct Click
{
    std::int64_t sample;
    ClickWeight weight;
};

/** A pass, from the sequencer's record: where it begins (its count-in, if it has one), where
    its first step starts, and its tempo. */
struct Pass
{
    std::int64_t start, firstStep;
    float bpm;
    bool countIn;
};

struct Result
{
    std::vector<Event> midi;    // as processBlock produced it, in order
    std::vector<Click> clicks;  // in order
    std::vector<Pass> passes;   // in order
    std::int64_t passesEnd = 0; // the first sample after the last pass
    std::int64_t length = 0;    // samples rendered
    bool complete = false;      // false when the block callback stopped the render
};

/** The render's block size: shorter than any pass (a quarter beat at 240 BPM and 22050 Hz is
    1378 samples), so that no block spans two pass ends, and the tempo for each pass is handed
    to the sequencer during the pass before. */
inline constexpr int blockSize = 512;

/** The samples the render will produce (the passes and the tail), for progress and size checks. */
std::int64_t expectedLength (const Settings& settings);

/** The most samples the render can produce: expectedLength and one more a pass, for the
    sample late that the walk's floating-point steps may end a pass. */
std::int64_t longestLength (const Settings& settings);

/** The most bytes the render's WAV file can take, from longestLength and the header the
    framework's writer writes for these settings (measured, so a version of the framework
    that writes another never makes it short). */
std::uint64_t wavBytesAtMost (const Settings& settings, int channels, int bitsPerSample, bool floatingPoint);

/** The most bytes the render's MIDI file can take, from the lesson's notes and beats,
    before any of it is rendered. */
std::uint64_t midiBytesAtMost (const Settings& settings, bool withClick);

/** The beats of one pass through a lesson. */
double lessonBeats (int lesson);

/** Renders the lesson. `block` receives each block's audio (all the processor's output
    channels, numSamples of them) as it is made and returns false to stop the render.
    The clicks and the end of the passes come from the sequencer's record of each block.
    Throws std::logic_error if playback stops after another number of passes than asked. */
Result render (const Settings& settings, const std::function<bool (const juce::AudioBuffer<float>& block)>& block);

/** MIDI ticks per quarter note of the files written. */
inline constexpr int ticksPerQuarter = 960;

/** The tick nearest to a sample, at the render's tempo: the same beat lands on the same
    tick at any rate. */
std::int64_t tickAt (std::int64_t sample, double bpm, double rate);

/** The ticks of a render whose tempo changes at pass boundaries: from each change on, the
    tick of the change's sample and tickAt's count at the new tempo. The change lands on its
    pass's tick, and every note and click after it on its own, as with one tempo. */
class TempoMap
{
public:
    TempoMap (const Result& result, double rate);

    struct Change
    {
        std::int64_t sample, tick;
        float bpm;
    };

    std::int64_t tick (std::int64_t sample) const;
    const std::vector<Change>& changes() const { return segments; }

private:
    std::vector<Change> segments; // the first at sample 0
    double rate;
};

/** The GM percussion note and the length of a click on the click track. */
inline constexpr int clickNote = 76; // high wood block
inline constexpr int clickTicks = ticksPerQuarter / 8;

/** The click track's velocity of a click: the louder the click, the harder. */
int clickVelocity (ClickWeight weight);

/** The Standard MIDI File (format 1) of a render: the lesson's notes on channel 1 in the
    first track, named by the lesson's title, with a tempo event at the start and at every
    change, a 4/4 time signature and a marker (text type 6) at each count-in and where each
    pass starts ("Pass 3 - 110 BPM"); with `withClick` the clicks on channel 10 in a second
    track, accents and subdivisions by velocity. Both tracks end where the audio does. */
juce::MidiFile midiFile (const Result& result, const Settings& settings, bool withClick);
} // namespace corvane::exporter
