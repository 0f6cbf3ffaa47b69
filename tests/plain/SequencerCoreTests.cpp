// The sequencer on its own, playing on a performer that writes down what it is asked:
// no processor, no framework. What a block of sequencing asks of the performer must be
// what its record says it did.

#include "Sequencer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <ostream>
#include <vector>

namespace
{
struct Call
{
    enum What
    {
        endNotes,
        playNote,
        clickOn,
        clickOff
    } what;
    int sample, note;
    float level = 0.0f;
};

class Recorder final : public corvane::Performer
{
public:
    void endNotes (int sampleIndex) noexcept override { calls.push_back ({ Call::endNotes, sampleIndex, -1 }); }
    void playNote (int note, bool, int sampleIndex) noexcept override { calls.push_back ({ Call::playNote, sampleIndex, note }); }
    void click (float level) noexcept override { calls.push_back ({ level > 0.0f ? Call::clickOn : Call::clickOff, -1, -1, level }); }

    std::vector<Call> calls;
};

constexpr int phrygian = 14; // eight steps of a beat, one note each
constexpr double beatsPerSample = 1.0 / 1000.0;

/** Runs `samples` samples of one block as the processor does, one sequenced sample and
    then the quiet ones after it, at the tempo the sequencer asks for after each sequenced
    sample (the parameter's 60 BPM is a beat a thousand samples). */
void runBlock (corvane::Sequencer& sequencer, int samples, bool loop)
{
    for (int j = 0; j < samples;)
        j += sequencer.sequence (loop, j) ? sequencer.advanceThroughQuietSamples (samples - j, sequencer.tempo (60.0) * beatsPerSample / 60.0) : samples - j;
}

using Kind = corvane::SequencerEvent::Kind;
using Weight = corvane::ClickWeight;

struct Recorded
{
    Kind kind;
    int sample, index;
    Weight weight;
    bool operator== (const Recorded& o) const { return kind == o.kind && sample == o.sample && index == o.index && weight == o.weight; }
};

std::ostream& operator<< (std::ostream& os, const Recorded& r)
{
    return os << "{" << static_cast<int> (r.kind) << " at " << r.sample << ", " << r.index << ", weight " << static_cast<int> (r.weight) << "}";
}

/** What a practice setup does with the sequencer, before playback starts. */
struct Practice
{
    int lesson = phrygian;
    int first = -1, last = -1; // the section; -1: the whole lesson
    int leadIn = 0;
    bool leadInEveryPass = false, accent = false;
    int subdivision = 1;
    std::vector<double> passTempos; // for the second pass on, each handed over during the pass before
};

/** The record of `total` samples of looped playback from the lesson's start, in blocks of
    `blockSize`, on one clock; with the calls the performer got. */
std::vector<Recorded> recordOf (const Practice& practice, int total, int blockSize, std::vector<Call>* calls = nullptr)
{
    std::atomic<bool> playing { true };
    Recorder performer;
    corvane::Sequencer sequencer (playing, performer);
    sequencer.setLeadIn (practice.leadIn, practice.leadInEveryPass);
    sequencer.setSection (practice.first, practice.last);
    sequencer.setClicks (practice.accent, practice.subdivision);

    std::vector<Recorded> all;
    std::size_t passes = 0;

    for (int start = 0; start < total; start += blockSize)
    {
        if (passes < practice.passTempos.size())
            sequencer.setTempoForNextPass (practice.passTempos[passes]);

        const auto n = std::min (blockSize, total - start);
        sequencer.beginBlock (practice.lesson, true, start == 0 ? 0 : -1); // the window's PLAY asks for the first step
        runBlock (sequencer, n, true);

        for (const auto& e : sequencer.record())
        {
            all.push_back ({ e.kind, start + e.sample, e.index, e.weight });
            passes += e.kind == Kind::passEnd ? 1 : 0;
        }
    }

    if (calls != nullptr)
        *calls = performer.calls;
    return all;
}

std::vector<Recorded> ofKind (const std::vector<Recorded>& events, Kind kind)
{
    std::vector<Recorded> result;
    for (const auto& e : events)
        if (e.kind == kind)
            result.push_back (e);
    return result;
}
} // namespace

TEST (SequencerCore, PlaysTheStepsItRecordsOnThePerformer)
{
    std::atomic<bool> playing { true };
    Recorder performer;
    corvane::Sequencer sequencer (playing, performer);

    sequencer.beginBlock (phrygian, true, 0);
    runBlock (sequencer, 8500, true); // a whole pass of 8000 samples and the next pass's start

    std::vector<int> noteSamples, recordedStarts, clicks;
    for (const auto& c : performer.calls)
        if (c.what == Call::playNote)
            noteSamples.push_back (c.sample);
    for (const auto& e : sequencer.record())
        (e.kind == corvane::SequencerEvent::Kind::stepStart ? recordedStarts : clicks).push_back (e.sample);

    EXPECT_EQ (noteSamples, recordedStarts);
    ASSERT_EQ (recordedStarts.size(), 9u);
    EXPECT_NEAR (recordedStarts[8], 8000, 1);
    EXPECT_EQ (sequencer.record().size(), 9 + 9 + 1) << "nine steps, nine clicks, one pass end";
    EXPECT_TRUE (playing.load());

    // A pause ends the notes and the click at the next block start, and keeps the position.
    playing = false;
    const auto position = sequencer.position();
    performer.calls.clear();
    sequencer.beginBlock (phrygian, false, -1);
    ASSERT_EQ (performer.calls.size(), 2u);
    EXPECT_EQ (performer.calls[0].what, Call::endNotes);
    EXPECT_EQ (performer.calls[1].what, Call::clickOff);
    EXPECT_EQ (sequencer.position(), position);
    EXPECT_EQ (sequencer.record().size(), 0) << "each block's record starts empty";
}

TEST (SequencerCore, WithoutLoopItStopsPlaybackAtTheEnd)
{
    std::atomic<bool> playing { true };
    Recorder performer;
    corvane::Sequencer sequencer (playing, performer);

    sequencer.beginBlock (phrygian, true, 0);
    runBlock (sequencer, 9000, false);

    EXPECT_FALSE (playing.load());
    EXPECT_EQ (sequencer.position(), 0.0);
    const auto& last = *(sequencer.record().end() - 1);
    EXPECT_EQ (last.kind, corvane::SequencerEvent::Kind::passEnd);
    EXPECT_EQ (last.index, 1);
    EXPECT_EQ (performer.calls.back().what, Call::clickOff);
}

// Steps 2 to 4 of a lesson whose second step starts half a beat in: each pass is those
// steps alone, after its lead-in, with the clicks counted from the section's start.
TEST (SequencerCore, ASectionLoopsItsOwnStepsWithItsLeadInAndClicks)
{
    Practice practice;
    practice.lesson = 0;                   // half, half, one beat, ...: step 1 starts at 0.5
    practice.first = 1, practice.last = 3; // 0.5 + 1 + 0.5 = 2 beats
    practice.leadIn = 4, practice.leadInEveryPass = true;
    std::vector<Call> calls;
    const auto events = recordOf (practice, 3 * 6000 + 10, 512, &calls);

    const auto starts = ofKind (events, Kind::stepStart);
    ASSERT_EQ (starts.size(), 9u);
    const int offsets[] { 4000, 4500, 5500 }; // after four beats of lead-in: 0, half a beat, a beat and a half
    for (std::size_t i = 0; i < starts.size(); ++i)
    {
        EXPECT_EQ (starts[i].index, 1 + static_cast<int> (i % 3)) << "start " << i;
        EXPECT_NEAR (starts[i].sample, static_cast<int> (i / 3) * 6000 + offsets[i % 3], 1) << "start " << i;
    }

    const auto clicks = ofKind (events, Kind::click);
    ASSERT_EQ (clicks.size(), 19u) << "four lead-in beats and two of the section, three times, and the next lead-in's first";
    for (std::size_t i = 0; i < clicks.size(); ++i)
    {
        EXPECT_EQ (clicks[i].index, static_cast<int> (i % 6) - 4) << "click " << i;
        EXPECT_NEAR (clicks[i].sample, static_cast<int> (i) * 1000, 1) << "click " << i;
    }

    const auto ends = ofKind (events, Kind::passEnd);
    ASSERT_EQ (ends.size(), 3u);
    for (std::size_t i = 0; i < ends.size(); ++i)
        EXPECT_NEAR (ends[i].sample, static_cast<int> (i + 1) * 6000, 1);

    // Only the section's notes: step 2's low E, then the chords of steps 3 (G, D, G) and 4's E.
    std::vector<int> notes;
    for (const auto& c : calls)
        if (c.what == Call::playNote && notes.size() < 5)
            notes.push_back (c.note);
    EXPECT_EQ (notes, (std::vector<int> { 40, 43, 50, 55, 40 }));
}

// An accent on the first beat of every bar of four from the pass's start (the lead-in's
// included), subdivisions between the beats, each at its own level on the performer.
TEST (SequencerCore, AccentsAndSubdivisionsClickOnTheirSamplesAtTheirLevels)
{
    Practice practice;
    practice.leadIn = 4;
    practice.accent = true;
    practice.subdivision = 3;
    std::vector<Call> calls;
    const auto events = recordOf (practice, 12000 - 10, 512, &calls); // the lead-in and one pass of eight beats

    const auto clicks = ofKind (events, Kind::click);
    ASSERT_EQ (clicks.size(), 36u);
    for (int i = 0; i < 36; ++i)
    {
        const auto& c = clicks[static_cast<std::size_t> (i)];
        const auto beat = i / 3 - 4;
        const auto expected = i % 3 != 0 ? Weight::subdivision : beat % 4 == 0 ? Weight::accent : Weight::beat;
        EXPECT_EQ (c.index, beat) << "click " << i;
        EXPECT_EQ (c.weight, expected) << "click " << i;
        EXPECT_NEAR (c.sample, i * 1000.0 / 3.0, 1.0) << "click " << i;
    }

    std::vector<float> levels;
    for (const auto& c : calls)
        if (c.what == Call::clickOn)
            levels.push_back (c.level);
    ASSERT_EQ (levels.size(), clicks.size());
    for (std::size_t i = 0; i < levels.size(); ++i)
        EXPECT_EQ (levels[i], corvane::clickLevelOf (clicks[i].weight)) << "click " << i;
    EXPECT_GT (corvane::clickLevelOf (Weight::accent), corvane::clickLevelOf (Weight::beat));
    EXPECT_LT (corvane::clickLevelOf (Weight::subdivision), corvane::clickLevelOf (Weight::beat));

    // Without the options every click is a beat at the full level, as the plug-in clicks.
    practice.accent = false, practice.subdivision = 1;
    recordOf (practice, 12000 - 10, 512, &calls);
    for (const auto& c : calls)
    {
        if (c.what == Call::clickOn)
        {
            EXPECT_EQ (c.level, 1.0f);
        }
    }
}

// A tempo handed over for the next pass starts on the sample at which the pass before it
// ends, lead-in and all, and stays; a later one takes over at its own pass end.
TEST (SequencerCore, ATempoForTheNextPassStartsOnThePassEnd)
{
    Practice practice;
    practice.leadIn = 2, practice.leadInEveryPass = true;
    practice.passTempos = { 120.0, 240.0 };
    const auto events = recordOf (practice, 10000 + 5000 + 2500 + 100, 4096);

    const auto ends = ofKind (events, Kind::passEnd);
    ASSERT_EQ (ends.size(), 3u);
    EXPECT_NEAR (ends[0].sample, 10000, 1) << "two beats and eight at 60 BPM";
    EXPECT_NEAR (ends[1].sample, 15000, 1) << "then at 120";
    EXPECT_NEAR (ends[2].sample, 17500, 1) << "then at 240";

    const auto clicks = ofKind (events, Kind::click);
    ASSERT_GE (clicks.size(), 22u);
    EXPECT_EQ (clicks[10].index, -2);
    EXPECT_EQ (clicks[10].sample, ends[0].sample) << "the lead-in starts on the pass end";
    EXPECT_NEAR (clicks[11].sample, ends[0].sample + 500, 1) << "at the new tempo";

    // Without loop the lesson ends there, and a tempo asked for the next pass is dropped.
    std::atomic<bool> playing { true };
    Recorder performer;
    corvane::Sequencer sequencer (playing, performer);
    sequencer.beginBlock (phrygian, true, 0);
    sequencer.setTempoForNextPass (200.0);
    runBlock (sequencer, 9000, false);
    EXPECT_FALSE (playing.load());
    EXPECT_EQ (sequencer.tempo (60.0), 60.0);
}

// The thresholds the quiet runs stop at are the ones sequence() acts on, in the lesson for
// the steps and in clicks for the clicks: a section starting off the beat, clicks in thirds
// of a beat and tempo changes land on the same samples in any block size (shorter than a
// pass, as the tempo for a pass is handed over during the pass before).
TEST (SequencerCore, TheRecordDoesNotDependOnTheBlockSize)
{
    Practice section;
    section.lesson = 0, section.first = 1, section.last = 7, section.leadIn = 4, section.leadInEveryPass = true;
    section.accent = true, section.subdivision = 3;
    section.passTempos = { 73.0, 91.0, 137.0, 229.0, 41.0, 157.0, 211.0, 43.0, 199.0, 67.0, 113.0, 227.0, 59.0, 181.0, 101.0, 223.0 };
    Practice whole;
    whole.lesson = 1, whole.subdivision = 4, whole.passTempos = { 97.0, 41.0 };

    for (const auto& practice : { section, whole })
    {
        const auto reference = recordOf (practice, 400000, 1);
        ASSERT_GT (ofKind (reference, Kind::passEnd).size(), 3u);
        for (const int blockSize : { 7, 441, 2000 })
            EXPECT_EQ (recordOf (practice, 400000, blockSize), reference) << "block size " << blockSize << ", lesson " << practice.lesson;
    }
}
