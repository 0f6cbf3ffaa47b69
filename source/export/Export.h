#pragma once

// Rendering a lesson to audio and MIDI outside a host: the plug-in's own processor
// driven block by block, faster than real time, started by the request the editor's
// PLAY button makes and stopped by the processor itself at the end of the last pass.
// Nothing here touches a file; corvane-export (main.cpp) and the tests share it.

#include "Parameters.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace corvane::exporter
{
/** What is rendered: the lesson, the processor's parameters (plain values, by default
    the parameters' own defaults), the passes and the rate. */
struct Settings
{
    static float byDefault (const char* id) { return parameters::find (id).defaultValue; }

    int lesson = 0; // catalogue index
    float bpm = byDefault (parameters::bpm);
    int loops = 1; // passes through the lesson
    bool click = byDefault (parameters::click) > 0.5f, guitar = byDefault (parameters::guitar) > 0.5f;
    float drive = byDefault (parameters::drive), volume = byDefault (parameters::volume);
    double rate = 48000.0;
    double tailSeconds = 1.5; // after the end of the last pass
};

/** One message of the processor's MIDI output, on the render's sample clock. */
struct Event
{
    std::int64_t sample;
    std::array<std::uint8_t, 3> bytes;
};

struct Result
{
    std::vector<Event> midi;         // as processBlock produced it, in order
    std::vector<std::int64_t> beats; // the samples at which the processor started a click
    std::int64_t passesEnd = 0;      // the first sample after the last pass
    std::int64_t length = 0;         // samples rendered
    bool complete = false;           // false when the block callback stopped the render
};

/** The render's block size: far shorter than any pass, so no block spans two pass ends. */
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

/** The GM percussion note and the length of a click on the click track. */
inline constexpr int clickNote = 76; // high wood block
inline constexpr int clickTicks = ticksPerQuarter / 8;

/** The Standard MIDI File (format 1) of a render: the lesson's notes on channel 1 in the
    first track, named by the lesson's title, with the tempo and a 4/4 time signature;
    with `withClick` the click's beats on channel 10 in a second track. Both tracks end
    where the audio does. */
juce::MidiFile midiFile (const Result& result, const Settings& settings, bool withClick);
} // namespace corvane::exporter
