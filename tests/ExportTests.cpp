// The export's render and MIDI file in-process: where its notes and clicks land in
// ticks. (Its files against the processor's own render: tests/export/check_export.py.)

#include "export/Export.h"
#include "LessonClock.h"
#include "Lessons.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
using corvane::exporter::Result;
using corvane::exporter::Settings;

Result renderOf (const Settings& s)
{
    auto result = corvane::exporter::render (s, [] (const juce::AudioBuffer<float>&) { return true; });
    EXPECT_TRUE (result.complete);
    return result;
}

std::vector<std::int64_t> noteOnTicks (const juce::MidiMessageSequence& track)
{
    std::vector<std::int64_t> ticks;
    for (const auto* e : track)
        if (e->message.isNoteOn())
            ticks.push_back (static_cast<std::int64_t> (e->message.getTimeStamp()));
    return ticks;
}

juce::MidiFile fileOf (const Result& r, const Settings& s, bool withClick)
{
    // Through the bytes, as a reader of the file gets it.
    juce::MemoryOutputStream out;
    EXPECT_TRUE (corvane::exporter::midiFile (r, s, withClick).writeTo (out, 1));
    juce::MemoryInputStream in (out.getData(), out.getDataSize(), false);
    juce::MidiFile file;
    EXPECT_TRUE (file.readFrom (in));
    return file;
}
} // namespace

// A step's notes start on its beat, whatever the rate: the sample the processor starts
// it on converts back to the step's own tick, in every pass.
TEST (Export, StepStartsLandOnTheirTicksAtEveryRateAndTempo)
{
    for (const auto lesson : { 0, 8, 13 }) // 6, 5.5 and 7.5 beats
        for (const auto bpm : { 40.0f, 137.0f, 240.0f })
            for (const auto rate : { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
            {
                Settings s;
                s.lesson = lesson;
                s.bpm = bpm;
                s.rate = rate;
                s.loops = 2;
                s.tailSeconds = 0.1;

                const auto& record = corvane::lessons()[static_cast<std::size_t> (lesson)];
                const auto clock = LessonClock::of (record);
                std::vector<std::int64_t> expected;

                for (int pass = 0; pass < s.loops; ++pass)
                    for (int step = 0; step < clock.stepCount(); ++step)
                        for (const auto fret : record.steps[static_cast<std::size_t> (step)].frets)
                            if (fret >= 0)
                                expected.push_back (std::llround ((pass * clock.length + clock.start (step)) * corvane::exporter::ticksPerQuarter));

                const auto r = renderOf (s);
                const auto file = fileOf (r, s, false);
                ASSERT_EQ (file.getNumTracks(), 1);
                EXPECT_EQ (noteOnTicks (*file.getTrack (0)), expected) << record.title << " at " << bpm << " BPM, " << rate << " Hz";
            }
}

// The processor clicks on the whole beats of each pass, from the pass's start: after a
// pass of 7.5 beats the next click comes half a beat early, not on the timeline's beat 8.
TEST (Export, ClickTrackRestartsWithEachPass)
{
    Settings s;
    s.lesson = 13;
    s.loops = 3;
    s.rate = 44100.0;
    s.bpm = 93.0f;
    ASSERT_EQ (corvane::exporter::lessonBeats (s.lesson), 7.5);

    const auto r = renderOf (s);
    const auto file = fileOf (r, s, true);
    ASSERT_EQ (file.getNumTracks(), 2);

    std::vector<std::int64_t> expected;
    for (int pass = 0; pass < s.loops; ++pass)
        for (int beat = 0; beat < 8; ++beat)
            expected.push_back (std::llround ((pass * 7.5 + beat) * corvane::exporter::ticksPerQuarter));

    EXPECT_EQ (noteOnTicks (*file.getTrack (1)), expected);

    for (const auto* e : *file.getTrack (1))
    {
        if (e->message.isNoteOnOrOff())
        {
            EXPECT_EQ (e->message.getChannel(), 10);
        }
    }
}
