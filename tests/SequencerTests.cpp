#include "AllocationCounter.h"
#include "EngineRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <numeric>

using corvane::testing::EngineRig;
using corvane::testing::MidiEvent;

namespace
{
constexpr int ironPulse = 0, gallop = 1, syncopated = 5, powerChords = 10, openMinor = 11, phrygian = 14;
constexpr std::int64_t beat100 = 28800; // samples per beat at 100 BPM and 48 kHz

MidiEvent on (std::int64_t t, int note, int velocity = 110) { return { t, 0x90, note, velocity }; }
MidiEvent off (std::int64_t t, int note) { return { t, 0x80, note, 0 }; }

void startLesson (EngineRig& rig, int lesson, float bpm, bool loop = true)
{
    rig.setParameter ("lesson", static_cast<float> (lesson));
    rig.setParameter ("bpm", bpm);
    rig.setParameter ("loop", loop ? 1.0f : 0.0f);
    rig.play();
}

int soundingVoicesWithNote (const CorvaneProcessor& p, int note)
{
    int n = 0;
    for (const auto& v : p.voices)
        if (v.note == note && v.amplitude > 1e-5f && ! v.released)
            ++n;
    return n;
}

} // namespace

namespace corvane::testing
{
std::ostream& operator<< (std::ostream& os, const MidiEvent& e)
{
    return os << "{" << e.sample << " " << std::hex << e.status << std::dec << " " << e.note << " " << e.velocity << "}";
}
} // namespace corvane::testing

TEST (Sequencer, StepsStartAndGateOnExactSamples)
{
    EngineRig rig;
    startLesson (rig, phrygian, 100.0f); // eight one-beat single notes
    rig.render (2 * beat100 + 10, 512);

    const auto ons = rig.noteOns(), offs = rig.noteOffs();
    ASSERT_GE (ons.size(), 3u);
    ASSERT_GE (offs.size(), 2u);
    EXPECT_EQ (ons[0], on (0, 40));
    EXPECT_EQ (offs[0], off (24768, 40)); // 86% of the beat
    EXPECT_EQ (ons[1], on (beat100, 41));
    EXPECT_NEAR (static_cast<double> (ons[2].sample), 2.0 * beat100, 1.0); // a running sum may land one sample late
    EXPECT_EQ (ons[2].note, 43);
}

TEST (Sequencer, PalmMutedStepsAreSofterAndShorter)
{
    EngineRig rig;
    startLesson (rig, ironPulse, 100.0f);
    rig.render (beat100 * 2, 256);

    const auto ons = rig.noteOns(), offs = rig.noteOffs();
    EXPECT_EQ (ons[0], on (0, 40, 95));
    EXPECT_EQ (offs[0], off (7920, 40)); // 55% of half a beat
    EXPECT_EQ (ons[1], on (beat100 / 2, 40, 95));

    // The third step is a ringing chord: three note-ons in string order, then three note-offs in note order.
    const auto chordAt = rig.eventsAt (beat100);
    EXPECT_EQ (chordAt, (std::vector<MidiEvent> { on (beat100, 43), on (beat100, 50), on (beat100, 55) }));
    const auto offs2 = rig.noteOffs();
    ASSERT_GE (offs2.size(), 5u);
    const auto gate = offs2[2].sample; // a running sum may land a later boundary one sample late
    EXPECT_NEAR (static_cast<double> (gate), static_cast<double> (beat100 + 24768), 1.0);
    EXPECT_EQ (rig.eventsAt (gate), (std::vector<MidiEvent> { off (gate, 43), off (gate, 50), off (gate, 55) }));
}

TEST (Sequencer, RestsStartNothingAndNoNoteOutlivesTheStepBefore)
{
    for (const int lesson : { gallop, 2, syncopated, 8 })
    {
        SCOPED_TRACE (corvane::lessons()[static_cast<std::size_t> (lesson)].title);
        EngineRig rig;
        const auto bpm = static_cast<float> (corvane::lessons()[static_cast<std::size_t> (lesson)].bpm);
        startLesson (rig, lesson, bpm);

        const auto& steps = corvane::lessons()[static_cast<std::size_t> (lesson)].steps;
        const auto clock = corvane::LessonClock::of (corvane::lessons()[static_cast<std::size_t> (lesson)]);
        const auto samplesPerBeat = 48000.0 * 60.0 / static_cast<double> (bpm);

        rig.render (static_cast<std::int64_t> (clock.length * samplesPerBeat) - 10, 100);

        for (int k = 0; k < clock.stepCount(); ++k)
        {
            const auto& frets = steps[static_cast<std::size_t> (k)].frets;
            if (std::any_of (frets.begin(), frets.end(), [] (int f) { return f >= 0; }))
                continue;

            const auto from = static_cast<std::int64_t> (clock.start (k) * samplesPerBeat) + 2;
            const auto to = static_cast<std::int64_t> (clock.ends[static_cast<std::size_t> (k)] * samplesPerBeat) - 2;

            // Count the notes held when the rest begins: none may still be on.
            std::array<int, 128> held {};
            for (const auto& e : rig.events)
            {
                if (e.sample >= from)
                    break;
                held[static_cast<std::size_t> (e.note)] = e.isNoteOn() ? 1 : 0;
            }
            EXPECT_EQ (std::accumulate (held.begin(), held.end(), 0), 0) << "rest step " << k + 1;

            for (const auto& e : rig.events)
                EXPECT_FALSE (e.sample >= from && e.sample < to) << "event inside rest step " << k + 1 << ": " << e;
        }
    }
}

TEST (Sequencer, LoopWrapsInOneSampleKeepingTheOvershoot)
{
    EngineRig rig;
    startLesson (rig, phrygian, 100.0f); // 8 beats
    const auto length = 8 * beat100;
    rig.render (length + beat100, 64);

    const auto ons = rig.noteOns();
    ASSERT_EQ (ons.size(), 9u);
    EXPECT_EQ (ons[8].note, 40);
    EXPECT_NEAR (static_cast<double> (ons[8].sample), static_cast<double> (length), 1.0);

    // At the wrap sample: the new first step starts and beat 0 clicks.
    EngineRig exact;
    startLesson (exact, phrygian, 100.0f);
    exact.render (ons[8].sample, 64);
    EXPECT_EQ (exact.processor.sequencer.step(), 7);
    exact.block (1);
    EXPECT_EQ (exact.processor.sequencer.step(), 0);
    EXPECT_EQ (exact.processor.sequencer.clickedBeat(), 0);
    EXPECT_FLOAT_EQ (exact.processor.clickLevel, exact.processor.clickDecay); // started, then one sample of decay
    EXPECT_GT (exact.processor.sequencer.position(), 1.0 / 28800.0);
    EXPECT_LT (exact.processor.sequencer.position(), 2.0 / 28800.0 + 1e-9); // the overshoot stayed
    EXPECT_EQ (exact.eventsAt (ons[8].sample), (std::vector<MidiEvent> { on (ons[8].sample, 40) }));
}

TEST (Sequencer, WithoutLoopPlaybackStopsAndReturnsToTheStart)
{
    EngineRig rig;
    startLesson (rig, phrygian, 100.0f, false);
    rig.render (8 * beat100 + 1000, 64);

    EXPECT_FALSE (rig.processor.playing.load());
    EXPECT_EQ (rig.processor.currentStep.load(), 0);
    EXPECT_EQ (rig.processor.sequencer.position(), 0.0);
    EXPECT_EQ (rig.noteOns().size(), 8u);
    EXPECT_EQ (rig.noteOffs().size(), 8u);

    // Staying stopped sends nothing more; the next PLAY starts at step 0 with a click.
    rig.render (5000, 64);
    EXPECT_EQ (rig.events.size(), 16u);

    rig.play();
    const auto resumeAt = rig.clock;
    rig.block (64);
    EXPECT_EQ (rig.events.back(), on (resumeAt, 40));
    EXPECT_EQ (rig.processor.sequencer.clickedBeat(), 0);
    EXPECT_GT (rig.processor.clickLevel, 0.8f);
}

TEST (Sequencer, PauseKeepsThePositionAndResumeRestartsTheStep)
{
    EngineRig rig;
    startLesson (rig, phrygian, 100.0f);
    rig.render (beat100 + beat100 / 2, 64); // halfway through the second step; its note sounds

    rig.play (false);
    const auto pausedAt = rig.clock;
    rig.render (3000, 64);
    EXPECT_EQ (rig.eventsAt (pausedAt), (std::vector<MidiEvent> { off (pausedAt, 41) }));
    EXPECT_EQ (rig.processor.currentStep.load(), 1);
    EXPECT_EQ (rig.processor.clickLevel, 0.0f);
    for (const auto& v : rig.processor.voices)
    {
        EXPECT_TRUE (v.amplitude < 1e-5f || v.released);
    }

    rig.play();
    const auto resumedAt = rig.clock;
    rig.render (beat100, 64);
    EXPECT_EQ (rig.eventsAt (resumedAt), (std::vector<MidiEvent> { on (resumedAt, 41) }));

    const auto ons = rig.noteOns();
    EXPECT_EQ (ons.back().note, 43);
    EXPECT_NEAR (static_cast<double> (ons.back().sample - resumedAt), static_cast<double> (beat100 / 2), 1.0);
}

// A host's bypass must not leave a note hanging on the MIDI output: it ends what is held
// at once, passes nothing of its own, and the lesson takes up the step it was in.
TEST (Sequencer, BypassEndsTheNotesAtOnceAndTheStepRestartsAfterIt)
{
    EngineRig rig;
    startLesson (rig, phrygian, 100.0f);
    rig.render (beat100 + beat100 / 2, 64); // halfway through the second step; its note sounds

    const auto bypassedAt = rig.clock;
    juce::MidiBuffer hostNotes;
    hostNotes.addEvent (juce::MidiMessage::noteOn (1, 60, static_cast<std::uint8_t> (100)), 3);
    EXPECT_EQ (rig.block (64, &hostNotes, true), "");
    for (int b = 0; b < 40; ++b)
        EXPECT_EQ (rig.block (64, &hostNotes, true), "");

    EXPECT_EQ (rig.eventsAt (bypassedAt), (std::vector<MidiEvent> { off (bypassedAt, 41) }));
    EXPECT_TRUE (std::none_of (rig.events.begin(), rig.events.end(), [&] (const MidiEvent& e) { return e.sample > bypassedAt; }))
        << "a bypassed block sent MIDI of its own or passed the host's";
    for (std::int64_t i = bypassedAt; i < rig.clock; ++i)
        ASSERT_EQ (rig.audio[0][static_cast<std::size_t> (i)], 0.0f) << "sound while bypassed, at " << i;
    for (const auto& v : rig.processor.voices)
        EXPECT_LT (v.amplitude, 1e-5f);

    // Back from the bypass: the second step again from the position it had, with its click.
    const auto resumedAt = rig.clock;
    rig.render (beat100, 64);
    EXPECT_EQ (rig.eventsAt (resumedAt), (std::vector<MidiEvent> { on (resumedAt, 41) }));
    EXPECT_GT (rig.loudest, 0.0f);
    const auto ons = rig.noteOns();
    EXPECT_EQ (ons.back().note, 43);
    EXPECT_NEAR (static_cast<double> (ons.back().sample - resumedAt), static_cast<double> (beat100 / 2), 1.0) << "the lesson moved on while bypassed";
    EXPECT_EQ (rig.allocations, 0);
}

// A host's reset (a VST3 host stopping processing) ends the notes as a bypass does, at the
// next block's first sample, and the lesson goes on with the step it was in.
TEST (Sequencer, AHostsResetEndsTheNotesAndTheLessonGoesOn)
{
    EngineRig rig;
    startLesson (rig, phrygian, 100.0f);
    rig.render (beat100 + beat100 / 2, 64); // halfway through the second step; its note sounds

    rig.processor.reset();
    const auto resetAt = rig.clock;
    rig.render (beat100, 64);
    EXPECT_EQ (rig.eventsAt (resetAt), (std::vector<MidiEvent> { off (resetAt, 41), on (resetAt, 41) })) << "ended, then the step afresh";
    EXPECT_TRUE (rig.processor.isPlaying());
    const auto ons = rig.noteOns();
    EXPECT_EQ (ons.back().note, 43);
    EXPECT_NEAR (static_cast<double> (ons.back().sample - resetAt), static_cast<double> (beat100 / 2), 1.0);
    EXPECT_EQ (rig.allocations, 0);
}

namespace
{
using Kind = corvane::SequencerEvent::Kind;

struct Recorded
{
    Kind kind;
    std::int64_t sample;
    int index;
    bool operator== (const Recorded& o) const { return kind == o.kind && sample == o.sample && index == o.index; }
};

/** Renders in blocks and keeps what the sequencer's record said of each, on the rig's clock. */
std::vector<Recorded> renderRecording (EngineRig& rig, std::int64_t total, int blockSize)
{
    std::vector<Recorded> all;
    for (const auto end = rig.clock + total; rig.clock < end;)
    {
        const auto start = rig.clock;
        rig.block (static_cast<int> (std::min<std::int64_t> (blockSize, end - start)));
        EXPECT_FALSE (rig.processor.sequencer.record().overflowed);
        for (const auto& e : rig.processor.sequencer.record())
            all.push_back ({ e.kind, start + e.sample, e.index });
    }
    return all;
}

std::vector<Recorded> ofKind (const std::vector<Recorded>& events, Kind kind)
{
    std::vector<Recorded> result;
    std::copy_if (events.begin(), events.end(), std::back_inserter (result), [kind] (const Recorded& e) { return e.kind == kind; });
    return result;
}
} // namespace

// The record is what an export reads instead of walking the lesson again: every step start
// where its notes go out, every click on its beat, every pass end, in any block size.
TEST (Sequencer, TheRecordHoldsEveryStepStartClickAndPassEndAtItsSample)
{
    for (const int blockSize : { 1, 64, 441, 4096 })
    {
        EngineRig rig;
        startLesson (rig, phrygian, 100.0f);
        const auto events = renderRecording (rig, 2 * 8 * beat100 + 100, blockSize);

        const auto starts = ofKind (events, Kind::stepStart);
        const auto ons = rig.noteOns();
        ASSERT_EQ (starts.size(), ons.size()) << "block size " << blockSize; // one note a step in this lesson
        for (std::size_t i = 0; i < starts.size(); ++i)
        {
            EXPECT_EQ (starts[i].sample, ons[i].sample) << "step start " << i << ", block size " << blockSize;
            EXPECT_EQ (starts[i].index, static_cast<int> (i % 8));
        }

        const auto clicks = ofKind (events, Kind::click);
        ASSERT_EQ (clicks.size(), 17u) << "block size " << blockSize;
        for (std::size_t i = 0; i < clicks.size(); ++i)
        {
            EXPECT_NEAR (static_cast<double> (clicks[i].sample), static_cast<double> (i) * beat100, 1.0) << "click " << i;
            EXPECT_EQ (clicks[i].index, static_cast<int> (i % 8));
        }

        EXPECT_EQ (ofKind (events, Kind::passEnd), (std::vector<Recorded> { { Kind::passEnd, starts[8].sample, 0 }, { Kind::passEnd, starts[16].sample, 0 } }))
            << "block size " << blockSize;
    }

    // Without loop the pass end says playback stopped there, and nothing follows it.
    EngineRig rig;
    startLesson (rig, phrygian, 100.0f, false);
    const auto events = renderRecording (rig, 8 * beat100 + 5000, 512);
    ASSERT_FALSE (events.empty());
    EXPECT_EQ (events.back().kind, Kind::passEnd);
    EXPECT_EQ (events.back().index, 1);
    EXPECT_NEAR (static_cast<double> (events.back().sample), 8.0 * beat100, 1.0);
}

// A count-in before the lesson is the sequencer's own: beats of click with the guitar silent,
// then step 0 on the next whole beat. Nothing of the plug-in's parameters reaches it.
TEST (Sequencer, ALeadInClicksBeforeStepZero)
{
    for (const bool everyPass : { false, true })
    {
        EngineRig rig;
        rig.processor.sequencer.setLeadIn (4, everyPass);
        startLesson (rig, phrygian, 100.0f);
        const auto events = renderRecording (rig, (4 + 8 + 4 + 8) * beat100 + 100, 64);

        const auto ons = rig.noteOns();
        ASSERT_GE (ons.size(), 9u);
        EXPECT_NEAR (static_cast<double> (ons[0].sample), 4.0 * beat100, 1.0) << "step 0 after four beats";
        EXPECT_NEAR (static_cast<double> (ons[8].sample), (everyPass ? 16.0 : 12.0) * beat100, 1.0) << "the second pass, every pass " << everyPass;
        EXPECT_TRUE (ofKind (events, Kind::stepStart).front().sample == ons[0].sample) << "a step started in the lead-in";

        const auto clicks = ofKind (events, Kind::click);
        const std::vector<int> firstBeats { -4, -3, -2, -1, 0, 1 };
        ASSERT_GE (clicks.size(), firstBeats.size());
        for (std::size_t i = 0; i < firstBeats.size(); ++i)
        {
            EXPECT_EQ (clicks[i].index, firstBeats[i]);
            EXPECT_NEAR (static_cast<double> (clicks[i].sample), static_cast<double> (i) * beat100, 1.0) << "click " << i;
        }
        EXPECT_EQ (rig.processor.currentStep.load(), everyPass ? 0 : 4) << "the step shown";
    }

    // Stopped and started again from the start, the lead-in comes again; resumed mid-lesson, it does not.
    EngineRig rig;
    rig.processor.sequencer.setLeadIn (2, false);
    startLesson (rig, phrygian, 100.0f);
    rig.render (3 * beat100, 64);
    rig.play (false);
    rig.render (1000, 64);
    const auto resumedAt = rig.clock;
    rig.play();
    rig.render (100, 64);
    EXPECT_EQ (rig.eventsAt (resumedAt), (std::vector<MidiEvent> { on (resumedAt, 41) })) << "resumed in the second step";
}

TEST (Sequencer, ResumingPastTheGateStartsAndEndsTheNotesInOneSample)
{
    EngineRig rig;
    startLesson (rig, phrygian, 100.0f);
    rig.render (beat100 + beat100 * 9 / 10, 64); // 90% into the second step: past its gate

    rig.play (false);
    rig.render (640, 64);
    rig.play();
    const auto t = rig.clock;
    rig.block (64);
    EXPECT_EQ (rig.eventsAt (t), (std::vector<MidiEvent> { on (t, 41), off (t, 41) }));
}

TEST (Sequencer, JumpsMoveThePositionWhetherStoppedOrPlaying)
{
    EngineRig rig;
    rig.setParameter ("lesson", phrygian);
    rig.setParameter ("bpm", 100.0f);
    rig.render (512, 512);

    rig.processor.pendingStep = 3;
    rig.block (512);
    EXPECT_EQ (rig.processor.pendingStep.load(), -1);
    EXPECT_EQ (rig.processor.currentStep.load(), 3);
    EXPECT_EQ (rig.processor.sequencer.position(), 3.0);
    EXPECT_TRUE (rig.events.empty());

    rig.processor.pendingStep = 99; // beyond the lesson: its last step
    rig.block (512);
    EXPECT_EQ (rig.processor.currentStep.load(), 7);

    rig.processor.pendingStep = -7; // not a request
    rig.block (512);
    EXPECT_EQ (rig.processor.currentStep.load(), 7);

    rig.play();
    rig.processor.pendingStep = 1;
    auto t = rig.clock;
    rig.block (512);
    EXPECT_EQ (rig.eventsAt (t), (std::vector<MidiEvent> { on (t, 41) }));

    rig.processor.pendingStep = 5; // while the note of step 2 sounds
    t = rig.clock;
    rig.block (512);
    EXPECT_EQ (rig.eventsAt (t), (std::vector<MidiEvent> { off (t, 41), on (t, 48) }));
    EXPECT_EQ (rig.processor.currentStep.load(), 5);
}

TEST (Sequencer, ChangingTheLessonWhilePlayingRestartsInTheNewOne)
{
    EngineRig rig;
    startLesson (rig, phrygian, 100.0f);
    rig.render (beat100 / 4, 64);

    rig.setParameter ("lesson", powerChords);
    const auto t = rig.clock;
    rig.block (64);
    EXPECT_EQ (rig.eventsAt (t), (std::vector<MidiEvent> { off (t, 40), on (t, 40), on (t, 47), on (t, 52) }));
    EXPECT_TRUE (rig.processor.playing.load());
    EXPECT_EQ (rig.processor.sequencer.lesson(), powerChords);
}

TEST (Sequencer, ATempoChangeKeepsThePositionAndTheStep)
{
    EngineRig rig;
    startLesson (rig, phrygian, 100.0f);
    rig.render (beat100 / 2, 64);
    const auto before = rig.processor.sequencer.position();

    rig.setParameter ("bpm", 200.0f);
    rig.block (64);
    EXPECT_EQ (rig.processor.sequencer.step(), 0);
    EXPECT_NEAR (rig.processor.sequencer.position() - before, 64.0 / 14400.0, 1e-12);
    EXPECT_EQ (rig.noteOns().size(), 1u);

    rig.render (beat100, 64);
    const auto ons = rig.noteOns();
    ASSERT_GE (ons.size(), 2u);
    EXPECT_NEAR (static_cast<double> (ons[1].sample), beat100 / 2 + beat100 / 4, 1.0); // the rest of the beat at double speed
}

TEST (Sequencer, IncomingMidiPlaysTheVoicesAndIsNeverEchoed)
{
    EngineRig rig;
    rig.incoming = {
        { 10, { 0x91, 60, 100 } }, // note-on, channel 2: any channel plays
        { 20, { 0x90, 64, 1 } },   // velocity ignored
        { 30, { 0xC0, 5 } },       // program change: ignored
        { 40, { 0xE0, 0, 64 } },   // pitch bend: ignored
        { 50, { 0xB0, 7, 100 } },  // another controller: ignored
    };
    rig.render (100, 32);
    EXPECT_EQ (soundingVoicesWithNote (rig.processor, 60), 1);
    EXPECT_EQ (soundingVoicesWithNote (rig.processor, 64), 1);
    EXPECT_TRUE (rig.events.empty());
    EXPECT_TRUE (std::none_of (rig.processor.notesOn.begin(), rig.processor.notesOn.end(), [] (bool b) { return b; }));

    rig.incoming.push_back ({ 110, { 0x80, 60, 0 } }); // note-off
    rig.incoming.push_back ({ 111, { 0x90, 64, 0 } }); // note-on with velocity 0 is a note-off
    rig.render (100, 32);
    EXPECT_EQ (soundingVoicesWithNote (rig.processor, 60), 0);
    EXPECT_EQ (soundingVoicesWithNote (rig.processor, 64), 0);

    for (const auto controller : { 123, 120 })
    {
        rig.incoming.push_back ({ rig.clock + 1, { 0x90, 50, 90 } });
        rig.incoming.push_back ({ rig.clock + 2, { 0x90, 52, 90 } });
        rig.incoming.push_back ({ rig.clock + 3, { 0xB5, static_cast<std::uint8_t> (controller), 0 } });
        rig.render (10, 10);
        EXPECT_EQ (soundingVoicesWithNote (rig.processor, 50) + soundingVoicesWithNote (rig.processor, 52), 0) << controller;
    }
    EXPECT_TRUE (rig.events.empty());
}

TEST (Sequencer, IncomingEventsLandOnTheirSampleAndLateOnesAreDropped)
{
    CorvaneProcessor p;
    p.prepareToPlay (48000.0, 64);
    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    const std::uint8_t noteOn[] { 0x90, 70, 100 }, late[] { 0x90, 72, 100 };
    midi.addEvent (noteOn, 3, 63);
    midi.addEvent (late, 3, 64);
    p.processBlock (buffer, midi);

    EXPECT_EQ (soundingVoicesWithNote (p, 70), 1);
    EXPECT_EQ (soundingVoicesWithNote (p, 72), 0);
    EXPECT_TRUE (midi.isEmpty());

    // Only the note's last sample was rendered: it sits one sample into its delay line.
    for (const auto& v : p.voices)
    {
        if (v.note == 70)
        {
            EXPECT_EQ (v.writeIndex, 1);
        }
    }
}

TEST (Sequencer, StepStartsReleaseEveryVoiceIncludingPlayedOnes)
{
    EngineRig rig;
    startLesson (rig, phrygian, 100.0f);
    rig.incoming = { { 100, { 0x90, 77, 100 } } };
    rig.render (beat100 - 1, 64);
    EXPECT_EQ (soundingVoicesWithNote (rig.processor, 77), 0); // the gate's silence released it already

    rig.incoming.push_back ({ rig.clock, { 0x90, 77, 100 } });
    rig.render (10, 10);
    EXPECT_EQ (soundingVoicesWithNote (rig.processor, 77), 0); // released by the step start at beat 1
    EXPECT_EQ (soundingVoicesWithNote (rig.processor, 41), 1);
}

TEST (Sequencer, AuditionsSoundAndReleaseWithoutMidi)
{
    EngineRig rig;
    rig.processor.auditionNote = 50;
    rig.block (64);
    EXPECT_EQ (soundingVoicesWithNote (rig.processor, 50), 1);
    EXPECT_EQ (rig.processor.auditionNote.load(), -1);

    rig.processor.auditionNote = -2;
    rig.block (64);
    EXPECT_EQ (soundingVoicesWithNote (rig.processor, 50), 0);

    rig.processor.auditionNote = 52;
    rig.block (64);
    rig.processor.auditionNote = 57; // no release in between: the first note is let go
    rig.block (64);
    EXPECT_EQ (soundingVoicesWithNote (rig.processor, 52), 0);
    EXPECT_EQ (soundingVoicesWithNote (rig.processor, 57), 1);

    rig.processor.auditionNote = -5; // any other negative value releases too
    rig.block (64);
    EXPECT_EQ (soundingVoicesWithNote (rig.processor, 57), 0);
    EXPECT_TRUE (rig.events.empty());
}

TEST (Sequencer, AnEmptyBlockTakesRequestsButRendersNothing)
{
    EngineRig rig;
    rig.setParameter ("lesson", phrygian);
    rig.block (64);

    rig.processor.pendingStep = 2;
    rig.processor.auditionNote = 60;
    rig.incoming = { { rig.clock, { 0x90, 65, 100 } } };
    const auto before = rig.processor.noiseState;
    rig.block (0);

    EXPECT_EQ (rig.processor.pendingStep.load(), -1);
    EXPECT_EQ (rig.processor.currentStep.load(), 2);
    EXPECT_EQ (soundingVoicesWithNote (rig.processor, 60), 1); // the audition is a block-start request
    EXPECT_NE (rig.processor.noiseState, before);
    EXPECT_EQ (soundingVoicesWithNote (rig.processor, 65), 0); // no sample, so no event handled

    rig.play();
    rig.block (0);
    EXPECT_EQ (rig.processor.sequencer.position(), 2.0);
    EXPECT_TRUE (rig.events.empty());
}

// A host changing its rate or block size re-prepares in the middle of playback: the
// sound stops at once, and the notes the MIDI output still holds are ended first thing.
TEST (Sequencer, PrepareToPlayRestartsTheLessonAndEndsTheNotesItHeld)
{
    EngineRig rig;
    startLesson (rig, phrygian, 100.0f);
    rig.render (beat100 + 100, 64);
    ASSERT_TRUE (rig.processor.notesOn[41]);

    rig.processor.prepareToPlay (44100.0, 512);
    for (const auto& v : rig.processor.voices)
        EXPECT_EQ (v.amplitude, 0.0f);

    const auto t = rig.clock;
    rig.block (64);
    EXPECT_EQ (rig.eventsAt (t), (std::vector<MidiEvent> { off (t, 41), on (t, 40) })); // from the top, still playing
    EXPECT_FALSE (rig.processor.notesOn[41]);
}

TEST (Sequencer, ARenderDoesNotDependOnHowItIsCutIntoBlocks)
{
    const bool counting = corvane::testing::ScopedAllocationCount::available();

    for (const int lesson : { ironPulse, 4, openMinor, phrygian })
    {
        const auto& record = corvane::lessons()[static_cast<std::size_t> (lesson)];
        SCOPED_TRACE (record.title);
        const auto total = static_cast<std::int64_t> (corvane::LessonClock::of (record).length * 2.2 * 48000.0 * 60.0 / record.bpm);

        EngineRig reference;
        startLesson (reference, lesson, static_cast<float> (record.bpm));
        reference.render (total, 1);
        ASSERT_FALSE (reference.events.empty());

        for (const int block : { 7, 64, 441, 4096 })
        {
            EngineRig rig;
            startLesson (rig, lesson, static_cast<float> (record.bpm));
            rig.render (total, block);
            EXPECT_EQ (rig.events, reference.events) << "block " << block;
            EXPECT_TRUE (rig.audio == reference.audio) << "block " << block;

            if (counting)
            {
                EXPECT_EQ (rig.allocations, 0) << "block " << block;
            }
        }

        if (counting)
        {
            EXPECT_EQ (reference.allocations, 0);
        }
    }
}

TEST (Sequencer, ProcessBlockNeverAllocates)
{
    if (! corvane::testing::ScopedAllocationCount::available())
        GTEST_SKIP() << "the allocation counter is off under sanitizers";

    EngineRig rig (44100.0, 2, 8192);
    const int sizes[] { 1, 13, 64, 256, 1000, 4096, 8192 };
    int sizeIndex = 0;

    // Every lesson in turn with lesson changes, jumps, auditions, incoming MIDI and pauses along the way.
    for (int lesson = 0; lesson < 16; ++lesson)
    {
        startLesson (rig, lesson, static_cast<float> (corvane::lessons()[static_cast<std::size_t> (lesson)].bpm), lesson % 2 == 0);
        rig.incoming.push_back ({ rig.clock + 5, { 0x90, static_cast<std::uint8_t> (40 + lesson), 100 } });
        rig.incoming.push_back ({ rig.clock + 7, { 0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7 } });
        rig.incoming.push_back ({ rig.clock + 9, { 0xB0, 123, 0 } });
        for (const auto end = rig.clock + 48000 * 6; rig.clock < end;)
        {
            ++sizeIndex;
            if (sizeIndex % 97 == 0)
                rig.processor.pendingStep = sizeIndex % 5;
            if (sizeIndex % 89 == 0)
                rig.processor.auditionNote = 60;
            if (sizeIndex % 101 == 0)
                rig.play (! rig.processor.playing.load());

            rig.block (sizes[sizeIndex % static_cast<int> (std::size (sizes))]);
        }
    }

    EXPECT_GT (rig.events.size(), 100u);
    EXPECT_EQ (rig.allocations, 0);
}

// What only a caller outside a host sets (a section, a lead-in before every pass, accents
// and subdivisions, a tempo each pass brings), through the whole processor: a pass's tempo
// starts inside a block, on the pass end's sample, and the render is the same in any block
// size, without an allocation. An accent is the plug-in's click at twice its level.
TEST (Sequencer, PracticeOptionsRenderTheSameInAnyBlockSize)
{
    const bool counting = corvane::testing::ScopedAllocationCount::available();
    const auto total = static_cast<std::int64_t> (48000 * 12);

    const auto practice = [&] (int blockSize)
    {
        auto rig = std::make_unique<EngineRig>();
        auto& s = rig->processor.sequencer;
        s.setLeadIn (4, true);
        s.setSection (1, 3);
        s.setClicks (true, 2);
        startLesson (*rig, ironPulse, 100.0f);
        rig->processor.pendingStep.store (0);

        std::size_t passes = 0;
        const double tempos[] { 131.0, 173.0, 240.0 };
        rig->render (total, blockSize,
                     [&] (std::int64_t)
                     {
                         for (const auto& e : s.record())
                             passes += e.kind == Kind::passEnd ? 1 : 0;
                         if (passes < std::size (tempos))
                             s.setTempoForNextPass (tempos[passes]);
                     });
        for (const auto& e : s.record())
            passes += e.kind == Kind::passEnd ? 1 : 0;
        // Six beats a pass: 3.6 s at 100 BPM, then 2.75, 2.08 and 1.5 s, and 1.5 s again.
        EXPECT_EQ (passes, 5u) << "block size " << blockSize;
        return rig;
    };

    const auto reference = practice (1);
    ASSERT_FALSE (reference->events.empty());
    for (const int blockSize : { 64, 441, 4096 })
    {
        const auto rig = practice (blockSize);
        EXPECT_EQ (rig->events, reference->events) << "block " << blockSize;
        EXPECT_TRUE (rig->audio == reference->audio) << "block " << blockSize;
        if (counting)
        {
            EXPECT_EQ (rig->allocations, 0) << "block " << blockSize;
        }
    }

    // Beat -4 of the lead-in is an accent, beat -3 a plain beat, the half beat between them
    // a subdivision: the click's level one sample after each start. At 120 BPM and 32768 Hz
    // a beat is 16384 samples exactly, so each lands on its sample.
    EngineRig rig (32768.0);
    rig.processor.sequencer.setLeadIn (4, false);
    rig.processor.sequencer.setClicks (true, 2);
    startLesson (rig, phrygian, 120.0f);
    const auto decay = rig.processor.clickDecay;
    rig.block (1);
    EXPECT_FLOAT_EQ (rig.processor.clickLevel, 2.0f * decay);
    rig.render (8191, 64);
    rig.block (1);
    EXPECT_FLOAT_EQ (rig.processor.clickLevel, corvane::clickLevelOf (corvane::ClickWeight::subdivision) * decay);
    rig.render (8191, 64);
    rig.block (1);
    EXPECT_FLOAT_EQ (rig.processor.clickLevel, decay);
}
