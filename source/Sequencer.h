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

    /** Starts the click at its full level, or stops it. */
    virtual void click (bool on) noexcept = 0;

protected:
    ~Performer() = default;
};

/** One thing the sequencer did in a block, at its sample within the block. */
struct SequencerEvent
{
    enum class Kind : std::uint8_t
    {
        stepStart, // `index` is the step
        click,     // `index` is the beat, negative in a lead-in
        passEnd,   // the position passed the lesson's end; `index` is 1 when playback stopped there
    };

    Kind kind;
    int sample;
    int index;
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

    void add (SequencerEvent::Kind kind, int sample, int index) noexcept
    {
        if (count == capacity)
        {
            overflowed = true;
            return;
        }

        events[static_cast<std::size_t> (count++)] = { kind, sample, index };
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
    const Step& lessonStep (int step) const noexcept;

    std::atomic<bool>& playing;
    Performer& performer;
    std::vector<LessonClock> clocks; // one per catalogue lesson, built at construction
    SequencerRecord events;

    double where = 0.0;    // in beats from the lesson start; negative in a lead-in
    int activeLesson = -1; // none until the first block
    int activeStep = -1;
    int lastBeat = noBeat;
    bool wasPlaying = false;
    bool released = false; // the active step's notes passed their gate
    int leadInBeats = 0;
    bool leadInEveryPass = false;
};
} // namespace corvane
