// The export's render and MIDI file in-process: where its notes and clicks land in
// ticks. (Its files against the processor's own render: tests/export/check_export.py.)

#include "export/AudioFile.h"
#include "export/Export.h"
#include "JuceCompat.h"
#include "LessonClock.h"
#include "Lessons.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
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
/** The size a file written through it would have: the furthest byte written. */
class FileSize final : public juce::OutputStream
{
public:
    explicit FileSize (std::int64_t& sizeInBytes)
        : size (sizeInBytes)
    {}

    void flush() override {}
    juce::int64 getPosition() override { return position; }

    bool setPosition (juce::int64 newPosition) override
    {
        position = newPosition;
        return true;
    }

    bool write (const void*, size_t bytes) override
    {
        position += static_cast<juce::int64> (bytes);
        size = std::max (size, static_cast<std::int64_t> (position));
        return true;
    }

private:
    std::int64_t& size;
    juce::int64 position = 0;
};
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
                const auto clock = corvane::LessonClock::of (record);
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

// What the export weighs against the free space before it renders: never less than the
// files the render then writes, and over by no more than a frame a pass and the WAV's pad
// byte (a bound that doubled would refuse renders that fit).
TEST (Export, ProjectedWavSizeHoldsTheFileTheRenderWrites)
{
    struct Case
    {
        int lesson;
        float bpm;
        int loops;
        double rate;
        int bits;
        double tail;
    };

    const Case cases[] {
        { 0, 100.0f, 1, 48000.0, 24, 1.5 },  { 13, 93.0f, 3, 44100.0, 32, 0.0 },  // 7.5 beats: the passes end between samples
        { 8, 240.0f, 5, 22050.0, 16, 0.25 }, { 12, 40.0f, 1, 192000.0, 32, 0.1 }, // the longest lesson at the slowest tempo
        { 10, 137.0f, 4, 96000.0, 24, 0.0 }, { 4, 211.0f, 7, 88200.0, 16, 0.0 },
    };

    // A ramp with a count-in before each pass and a section of a lesson: a pass end a tempo
    // change, passes of another length.
    Settings ramp;
    ramp.lesson = 0, ramp.bpm = 40.0f, ramp.rampEnd = 240.0f, ramp.rampStep = 37.0f, ramp.loops = 2, ramp.rate = 44100.0;
    ramp.countInBars = 1, ramp.countInEveryPass = true, ramp.firstStep = 2, ramp.lastStep = 5, ramp.tailSeconds = 0.0;
    Settings down = ramp;
    down.bpm = 233.0f, down.rampEnd = 41.0f, down.rampStep = 16.0f, down.rampEvery = 3, down.countInEveryPass = false, down.rate = 22050.0;

    std::vector<std::pair<Settings, int>> all { { ramp, 24 }, { down, 16 } };
    for (const auto& c : cases)
    {
        Settings s;
        s.lesson = c.lesson;
        s.bpm = c.bpm;
        s.loops = c.loops;
        s.rate = c.rate;
        s.tailSeconds = c.tail;
        all.push_back ({ s, c.bits });
    }

    for (const auto& [s, bits] : all)
    {
        const Case c { s.lesson, s.bpm, static_cast<int> (corvane::exporter::passCount (s)), s.rate, bits, s.tailSeconds };
        const auto channels = 2;
        std::int64_t bytes = 0;
        auto writer = corvane::compat::createWavWriter (std::make_unique<FileSize> (bytes), s.rate, channels, c.bits, c.bits == 32);
        ASSERT_NE (writer, nullptr);

        const auto r = corvane::exporter::render (s, [&] (const juce::AudioBuffer<float>& block)
                                                  { return writer->writeFromAudioSampleBuffer (block, 0, block.getNumSamples()); });
        ASSERT_TRUE (r.complete);
        writer.reset();

        const auto bound = corvane::exporter::wavBytesAtMost (s, channels, c.bits, c.bits == 32);
        const auto slack = static_cast<std::uint64_t> (channels * c.bits / 8 * (c.loops + 1) + 1);
        const auto what = corvane::lessons()[static_cast<std::size_t> (c.lesson)].title + ", " + std::to_string (c.loops) + " passes at "
                          + std::to_string (c.rate) + " Hz, " + std::to_string (c.bits) + " bits";

        EXPECT_LE (r.length, corvane::exporter::longestLength (s)) << what;
        EXPECT_LE (static_cast<std::uint64_t> (bytes), bound) << what;
        EXPECT_LE (bound, static_cast<std::uint64_t> (bytes) + slack) << what;
    }
}

// Every lesson's notes, with and without the click track: the MIDI file's bound comes
// from the lesson before the render, so each lesson's steps are a case of their own; and
// as a practice track (a ramp, a count-in before each pass, accents and subdivisions, its
// last steps) with its tempo events, markers and clicks.
TEST (Export, ProjectedMidiSizeHoldsEveryLessonsFile)
{
    for (int lesson = 0; lesson < static_cast<int> (corvane::lessons().size()); ++lesson)
        for (const auto loops : { 1, 3, 0 })
        {
            Settings s;
            s.lesson = lesson;
            s.bpm = 240.0f;
            s.loops = std::max (loops, 1);
            s.rate = 22050.0;
            s.tailSeconds = 0.0;
            if (loops == 0)
            {
                s.bpm = 200.0f, s.rampEnd = 240.0f, s.rampStep = 20.0f;
                s.countInBars = 1, s.countInEveryPass = true, s.accent = true, s.subdivision = 4;
                s.firstStep = 1, s.lastStep = 99;
            }
            const auto r = renderOf (s);

            for (const auto withClick : { false, true })
            {
                juce::MemoryOutputStream out;
                ASSERT_TRUE (corvane::exporter::midiFile (r, s, withClick).writeTo (out, 1));
                const auto bound = corvane::exporter::midiBytesAtMost (s, withClick);
                const auto what = corvane::lessons()[static_cast<std::size_t> (lesson)].title + ", " + std::to_string (loops) + " passes"
                                  + (withClick ? " and the click" : "");

                EXPECT_LE (out.getDataSize(), bound) << what;
                EXPECT_LT (bound, 3 * out.getDataSize()) << what; // a message is 7 bytes at most and 3 at least
            }
        }
}

// A practice track: a count-in before every pass, a section that starts off the beat, a
// new tempo each pass. Each pass's first step lands a count-in after the pass's start, and
// every note on its step's tick counted from there; a tempo event and the count-in's marker
// on each pass's start, the pass's marker on its first step: the same ticks at any rate.
TEST (Export, APracticeTracksNotesTempoEventsAndMarkersLandOnTheirTicks)
{
    const auto& lesson = corvane::lessons()[0];
    const auto clock = corvane::LessonClock::of (lesson);
    const int first = 2, last = 5; // a chord of a beat, two palm-muted half beats, a chord
    constexpr auto tpq = corvane::exporter::ticksPerQuarter;

    for (const auto rate : { 22050.0, 48000.0, 96000.0 })
    {
        Settings s;
        s.lesson = 0, s.bpm = 60.0f, s.rampEnd = 120.0f, s.rampStep = 5.0f, s.rate = rate, s.tailSeconds = 0.5;
        s.countInBars = 1, s.countInEveryPass = true, s.firstStep = first, s.lastStep = last;
        const auto tempos = corvane::exporter::passTempos (s);
        ASSERT_EQ (tempos.size(), 13u);

        const auto cycle = std::llround ((4.0 + clock.end (last) - clock.start (first)) * tpq);
        std::vector<std::int64_t> notes, changes;
        std::vector<std::pair<std::int64_t, juce::String>> markers;
        for (std::int64_t pass = 0; pass < 13; ++pass)
        {
            const auto start = pass * cycle, firstStep = start + 4 * tpq;
            for (int step = first; step <= last; ++step)
                for (const auto fret : lesson.steps[static_cast<std::size_t> (step)].frets)
                    if (fret >= 0)
                        notes.push_back (firstStep + std::llround ((clock.start (step) - clock.start (first)) * tpq));
            changes.push_back (start);
            markers.push_back ({ start, "Count-in" });
            markers.push_back ({ firstStep, "Pass " + juce::String (pass + 1) + " - " + juce::String (60 + 5 * pass) + " BPM" });
        }

        const auto r = renderOf (s);
        const auto file = fileOf (r, s, false);
        const auto& track = *file.getTrack (0);
        EXPECT_EQ (noteOnTicks (track), notes) << rate << " Hz";

        std::vector<std::int64_t> tempoTicks;
        std::vector<std::pair<std::int64_t, juce::String>> markerTicks;
        for (const auto* e : track)
        {
            const auto at = static_cast<std::int64_t> (e->message.getTimeStamp());
            if (e->message.isTempoMetaEvent())
            {
                tempoTicks.push_back (at);
                EXPECT_NEAR (e->message.getTempoSecondsPerQuarterNote(), 60.0 / static_cast<double> (tempos[tempoTicks.size() - 1]), 0.6e-6);
            }
            else if (e->message.isTextMetaEvent() && e->message.getMetaEventType() == 6)
                markerTicks.push_back ({ at, e->message.getTextFromTextMetaEvent() });
        }
        EXPECT_EQ (tempoTicks, changes) << rate << " Hz";
        EXPECT_EQ (markerTicks, markers) << rate << " Hz";
    }
}

// PCM is the nearest step: half a step rounds away from below, full scale clips to the
// last step there is, and the dither moves the value before the rounding, not after.
TEST (Export, QuantiseRoundsToTheNearestStepAndClips)
{
    using corvane::exporter::quantise;
    struct Case
    {
        float sample;
        int bits;
        double dither;
        std::int32_t steps;
    };
    const Case cases[] {
        { 0.0f, 16, 0.0, 0 },
        { 0.4f / 32768.0f, 16, 0.0, 0 },
        { 0.6f / 32768.0f, 16, 0.0, 1 },
        { -0.6f / 32768.0f, 16, 0.0, -1 }, // truncation would give 0 and -1 here: an offset of half a step
        { 0.5f / 32768.0f, 16, 0.0, 1 },
        { -0.5f / 32768.0f, 16, 0.0, 0 },
        { 1.0f, 16, 0.0, 32767 },
        { -1.0f, 16, 0.0, -32768 },
        { 2.0f, 24, 0.0, (1 << 23) - 1 },
        { 100.4f / 8388608.0f, 24, 0.0, 100 },
        { 100.4f / 8388608.0f, 24, 0.3, 101 },
        { 100.4f / 8388608.0f, 24, -0.95, 99 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (quantise (c.sample, c.bits, c.dither), c.steps) << c.sample << " at " << c.bits << " bits, dither " << c.dither;
}

// What the room check reckons for FLAC and Ogg Vorbis holds the file of the audio they
// compress least: full-scale white noise, which FLAC keeps verbatim.
TEST (Export, ProjectedFlacAndOggSizesHoldIncompressibleAudio)
{
    using corvane::exporter::AudioFormat;
    const AudioFormat formats[] { { AudioFormat::Container::flac, 16 }, { AudioFormat::Container::flac, 24 }, { AudioFormat::Container::ogg, 0 } };

    for (const auto& format : formats)
        for (const auto rate : { 22050.0, 192000.0 })
        {
            auto* memory = new juce::MemoryOutputStream();
            std::unique_ptr<juce::OutputStream> stream (memory);
            std::string error;
            auto writer = corvane::exporter::createAudioWriter (format, std::move (stream), rate, 2, false, error);
            ASSERT_NE (writer, nullptr) << format.name() << " at " << rate << ": " << error;

            juce::Random random (7);
            juce::AudioBuffer<float> block (2, 4000);
            const auto frames = static_cast<std::int64_t> (rate) * 2;
            for (std::int64_t done = 0; done < frames; done += block.getNumSamples())
            {
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < block.getNumSamples(); ++i)
                        block.setSample (c, i, random.nextFloat() * 1.96f - 0.98f);
                ASSERT_TRUE (writer->write (block));
            }
            ASSERT_TRUE (writer->finish());
            const auto size = memory->getDataSize();
            writer.reset();

            const auto written = (frames + 3999) / 4000 * 4000;
            EXPECT_LE (size, corvane::exporter::audioBytesAtMost (format, rate, 2, written)) << format.name() << " at " << rate;
        }
}
