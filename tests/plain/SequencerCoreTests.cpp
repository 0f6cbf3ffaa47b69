// The sequencer on its own, playing on a performer that writes down what it is asked:
// no processor, no framework. What a block of sequencing asks of the performer must be
// what its record says it did.

#include "Sequencer.h"

#include <gtest/gtest.h>

#include <atomic>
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
};

class Recorder final : public corvane::Performer
{
public:
    void endNotes (int sampleIndex) noexcept override { calls.push_back ({ Call::endNotes, sampleIndex, -1 }); }
    void playNote (int note, bool, int sampleIndex) noexcept override { calls.push_back ({ Call::playNote, sampleIndex, note }); }
    void click (bool on) noexcept override { calls.push_back ({ on ? Call::clickOn : Call::clickOff, -1, -1 }); }

    std::vector<Call> calls;
};

constexpr int phrygian = 14; // eight steps of a beat, one note each
constexpr double beatsPerSample = 1.0 / 1000.0;

/** Runs `samples` samples of one block as the processor does, one sequenced sample and
    then the quiet ones after it. */
void runBlock (corvane::Sequencer& sequencer, int samples, bool loop)
{
    for (int j = 0; j < samples;)
        j += sequencer.sequence (loop, j) ? sequencer.advanceThroughQuietSamples (samples - j, beatsPerSample) : samples - j;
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
