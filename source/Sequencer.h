#pragma once

// The sequencer: where playback stands in the lesson, what each block-start request
// does to it, and the walk, sample by sample, that starts the steps, releases them at
// their gates, clicks the beats and ends the lesson. It plays through a Performer (the
// processor's MIDI output and voice bank) and writes down what it did in each block, in
// storage of its own, so that whoever drives the processor outside a host can read
// where the steps, the clicks and the passes fell without walking the lesson again.
//
// Plain C++: no framework header, nothing of the project above the lessons. Nothing in
// it allocates once it is made: every call but the constructor is the audio thread's.

#include "LessonClock.h"
#include "Lessons.h"

#include <array>
#include <atomic>
#include <climits>
#include <cstdint>
#include <optional>
#include <vector>

namespace corvane
{
/** What the sequencer plays on: the processor's MIDI output and voices. */
class Performer
{
public:
    /** Ends every note the MIDI output holds and releases the voices, at the sample. */
    virtual void endNotes (int sampleIndex) noexcept = 0;

    /** Plucks a note and sends it, at the sample. */
    virtual void playNote (int note, bool palmMuted, int sampleIndex) noexcept = 0;

    /** Starts the click at a level (1 is the full click, as every beat of the plug-in has
        it; see clickLevelOf), or stops it (0). */
    virtual void click (float level) noexcept = 0;

protected:
    ~Performer() = default;
};

/** Which click a click is. The plug-in clicks every whole beat alike; a caller outside a
    host may ask for the first beat of each bar to stand out and for clicks between the
    beats (setClicks). */
enum class ClickWeight : std::uint8_t
{
    beat,
    accent,      // the first beat of a bar of four
    subdivision, // between two beats
};

/** The level the performer is asked to click at: the accent is the same click twice as
    loud (6 dB over the beat, still far from the output's limit), a subdivision well under it. */
constexpr float clickLevelOf (ClickWeight weight) noexcept { return weight == ClickWeight::accent ? 2.0f : weight == ClickWeight::subdivision ? 0.4f : 1.0f; }

/** One thing the sequencer did in a block, at its sample within the block. */
struct SequencerEvent
{
    enum class Kind : std::uint8_t
    {
        stepStart, // `index` is the step
        click,     // `index` is the beat (for a subdivision, the beat before it), negative in a lead-in
        passEnd,   // the position passed the lesson's (or its section's) end; `index` is 1 when playback stopped there
    };

    Kind kind;
    int sample;
    int index;
    ClickWeight weight = ClickWeight::beat; // of a click
};

/** The events of one block, in order. A block longer than any host's may hold more than
    fit: the first ones are kept and `overflowed` says so. */
class SequencerRecord
{
public:
    static constexpr int capacity = 1024;

    void clear() noexcept
    {
        count = 0;
        overflowed = false;
    }

    void add (SequencerEvent::Kind kind, int sample, int index, ClickWeight weight = ClickWeight::beat) noexcept
    {
        if (count == capacity)
        {
            overflowed = true;
            return;
        }

        events[static_cast<std::size_t> (count++)] = { kind, sample, index, weight };
    }

    const SequencerEvent* begin() const noexcept { return events.data(); }
    const SequencerEvent* end() const noexcept { return events.data() + count; }
    int size() const noexcept { return count; }
    bool overflowed = false;

private:
    std::array<SequencerEvent, capacity> events {};
    int count = 0;
};

class Sequencer
{
public:
    /** `playing` is the request the window's PLAY and PAUSE make; the sequencer reads it for
        every sample it sequences and stores false where a lesson without loop ends. */
    Sequencer (std::atomic<bool>& playing, Performer& performer);

    /** Forgets the lesson and the position, as a host's (re)prepare does; the next block
        starts the lesson it asks for afresh. */
    void reset() noexcept;

    /** The block-start requests in the order a block takes them: a change of lesson, a jump
        (negative: none), the start or the stop of playback. Clears the block's record. */
    void beginBlock (int lesson, bool playingAtStart, int requestedStep) noexcept;

    /** One sample of sequencing at `sampleIndex` of the block; true when it played through
        with a step (or a lead-in beat) active, false when nothing is sequenced (an
        unplayable lesson, a lesson end without loop, a pause). */
    bool sequence (bool loop, int sampleIndex) noexcept;

    /** Moves the position on over the sample just sequenced and the samples after it in
        which sequence() would have nothing to do, at most `limit` in all; returns how many. */
    int advanceThroughQuietSamples (int limit, double beatsPerSample) noexcept;

    /** Silences what sounds and forgets the step, so that the next sequenced sample starts
        the step that holds the position afresh, with a click. */
    void restart() noexcept;

    /** The step to show: while playing the one that sounds, otherwise the one that holds
        the position. */
    int shownStep() const noexcept;

    /** Beats of click before step 0 whenever playback starts from the lesson's start, and,
        with `everyPass`, before every pass a loop begins. The guitar is silent meanwhile.
        Not one of the plug-in's parameters: a caller outside a host sets it. */
    void setLeadIn (int beats, bool everyPass) noexcept;

    /** Plays only the steps from `firstStep` to `lastStep` (0-based, clamped to the lesson),
        as if they were the whole lesson: a pass ends after `lastStep`, the next starts again
        at `firstStep`, the lead-in comes before it and the clicks count from its start. A
        negative `firstStep` plays the whole lesson. The next block starts the lesson afresh.
        Not one of the plug-in's parameters: a caller outside a host sets it. */
    void setSection (int firstStep, int lastStep) noexcept;

    /** With `accentBars` the first beat of every four from a pass's start (a lead-in of
        whole bars included) clicks as an accent; a `subdivision` of 2 to 4 clicks that many
        times a beat, the clicks between the beats quieter. Not one of the plug-in's
        parameters: a caller outside a host sets it. */
    void setClicks (bool accentBars, int subdivision) noexcept;

    /** The tempo the next pass of a loop plays at, from the sample at which the pass before
        it ends (the next lead-in with it); 0 or less asks for none. From then on it is the
        tempo: the tempo parameter's value no longer counts. A caller outside a host sets
        it, the pass before the one it is meant for; a host's prepare forgets it. */
    void setTempoForNextPass (double bpm) noexcept;

    /** The tempo to sequence at: the parameter's, unless a pass took one of its own. The
        processor asks again after every sequenced sample, since a pass end may change it. */
    double tempo (double parameterBpm) const noexcept { return passTempo > 0.0 ? passTempo : parameterBpm; }

    /** In beats from the start of the pass: the lesson's start, or its section's; negative
        in a lead-in. */
    double position() const noexcept { return where; }
    int lesson() const noexcept { return activeLesson; }
    int step() const noexcept { return activeStep; }
    std::optional<int> clickedBeat() const noexcept { return lastBeat == noBeat ? std::nullopt : std::optional<int> (lastBeat); }
    bool stepReleased() const noexcept { return released; }
    const SequencerRecord& record() const noexcept { return events; }
    /** The active lesson's clock; there is one from the first block on. */
    const LessonClock& clock() const noexcept { return clocks[static_cast<std::size_t> (activeLesson < 0 ? 0 : activeLesson)]; }

    /** Called the moment a lesson without loop has ended and stored `playing` false, before
        anything reads it again: where a PLAY from the window may land. Lets a test put its
        request exactly there; null in the product. */
    void (*afterLessonEnd) (void* context) noexcept = nullptr;
    void* afterLessonEndContext = nullptr;

private:
    static constexpr int noBeat = INT_MIN;

    void changeLesson (int lesson) noexcept;
    void jumpTo (int step) noexcept;
    void startPlayback() noexcept;
    void stopPlayback() noexcept;
    void restartFrom (double newPosition) noexcept;
    void startStep (int step, int sampleIndex) noexcept;
    void endLesson (bool loop, int sampleIndex) noexcept;
    void resolveSection() noexcept;
    const Step& lessonStep (int step) const noexcept;

    std::atomic<bool>& playing;
    Performer& performer;
    std::vector<LessonClock> clocks; // one per catalogue lesson, built at construction
    SequencerRecord events;

    double where = 0.0;    // in beats from the pass's start; negative in a lead-in
    int activeLesson = -1; // none until the first block
    int activeStep = -1;
    int lastBeat = noBeat;
    int lastTick = noBeat; // the last click, in clicks from the pass's start: the beat without subdivision
    bool wasPlaying = false;
    bool released = false; // the active step's notes passed their gate
    int leadInBeats = 0;
    bool leadInEveryPass = false;

    // The section asked for, and what it is in the active lesson: its steps, where it
    // starts in the lesson and its length. The whole lesson without one.
    int sectionFirst = -1, sectionLast = -1;
    int firstStep = 0, lastStep = INT_MAX;
    double passStart = 0.0, passLength = 0.0;

    bool accentBars = false;
    int subdivision = 1;
    double clicksPerBeat = 1.0;

    double passTempo = 0.0, nextPassTempo = 0.0; // BPM; 0 for none
};
} // namespace corvane
