// The engine renders in runs of samples between events and per voice over a
// run; none of that may change a single bit of what it produces. The oracle is
// the engine in its plainest form (tests/reference): one sample at a time, every
// event re-tested every sample, one xorshift step per noise value. Both are
// driven through the same scripted session (lessons, rates, block sizes, MIDI in,
// auditions, jumps, pauses, parameter changes) and compared after every block.

#include "AllocationCounter.h"
#include "PluginProcessor.h"
#include "ReferenceEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <utility>

using namespace corvane::testing::reference;

namespace
{
// ===========================================================================
// A session driven through both engines
// ===========================================================================

bool sameBits (float a, float b) { return std::memcmp (&a, &b, sizeof (float)) == 0; }
bool sameBits (double a, double b) { return std::memcmp (&a, &b, sizeof (double)) == 0; }

struct Scenario
{
    int lesson = 0;
    double rate = 48000.0;
    double seconds = 4.0;
    float bpm = 240.0f;
    bool loop = true;
    bool playback = true;   // start playing
    double eventRate = 1.0; // scales how often the script changes something
    int channels = 2;
    unsigned seed = 1;
    bool wideVectors = true; // off: the baseline loop, as on a processor without AVX2

    std::string name() const
    {
        std::ostringstream s;
        s << "lesson " << lesson << " at " << rate << " Hz, seed " << seed << (wideVectors ? "" : ", baseline loop");
        return s.str();
    }
};

class Session
{
public:
    explicit Session (const Scenario& sc)
        : scenario (sc),
          random (sc.seed),
          reference (std::make_unique<ReferenceEngine>()),
          fastAudio (sc.channels, maxBlock),
          referenceAudio (sc.channels, maxBlock)
    {
        fastMidi.ensureSize (16384);
        referenceMidi.ensureSize (16384);
        set ("lesson", static_cast<float> (sc.lesson));
        set ("bpm", sc.bpm);
        set ("loop", sc.loop ? 1.0f : 0.0f);
        processor.wideVectors = processor.wideVectors && sc.wideVectors;
        processor.prepareToPlay (sc.rate, maxBlock);
        reference->prepare (sc.rate, processor.readSettings());
        setPlaying (sc.playback);
    }

    /** Renders the whole scenario; false (with a failure reported) at the first difference. */
    bool run()
    {
        const auto total = static_cast<std::int64_t> (scenario.seconds * scenario.rate);

        while (clock < total)
        {
            script();
            const auto n = static_cast<int> (std::min<std::int64_t> (nextBlockSize(), total - clock));

            if (! block (n))
                return false;
        }

        return sameLines();
    }

    CorvaneProcessor processor;
    long allocations = 0;
    int soundingPeak = 0;     // most voices sounding at the end of any block: the session did load the bank
    int generatedNoteOns = 0; // the sequencer did play

private:
    static constexpr int maxBlock = 4096;

    bool chance (double p) { return std::uniform_real_distribution<double> (0.0, 1.0) (random) < p * scenario.eventRate; }
    int pick (int lo, int hi) { return std::uniform_int_distribution<int> (lo, hi) (random); }

    void set (const char* id, float v) { processor.set (id, v); }

    void setPlaying (bool on)
    {
        processor.playing.store (on);
        reference->playing.store (on);
    }

    int nextBlockSize()
    {
        static constexpr int sizes[] { 0, 1, 2, 3, 7, 16, 31, 64, 100, 128, 255, 256, 441, 512, 1000, 2048, 4096 };
        return sizes[pick (0, static_cast<int> (std::size (sizes)) - 1)];
    }

    // One block's worth of host and editor activity, applied to both engines.
    void script()
    {
        const auto steps = static_cast<int> (corvane::lessons()[static_cast<std::size_t> (scenario.lesson)].steps.size());

        if (chance (0.02))
            setPlaying (! processor.playing.load());
        if (chance (0.02))
        {
            const auto step = pick (0, steps + 2);
            processor.pendingStep.store (step);
            reference->pendingStep = step;
        }
        if (chance (0.03))
        {
            const auto note = chance (0.3) ? -2 : pick (28, 100);
            processor.auditionNote.store (note);
            reference->auditionNote = note;
        }
        if (chance (0.03))
            set ("bpm", static_cast<float> (pick (40, 240)));
        if (chance (0.03))
            set ("drive", static_cast<float> (pick (0, 100)) / 100.0f);
        if (chance (0.03))
            set ("volume", static_cast<float> (pick (-48, 0)));
        if (chance (0.01))
            set ("guitar", chance (0.5) ? 0.0f : 1.0f);
        if (chance (0.01))
            set ("click", chance (0.5) ? 0.0f : 1.0f);
        if (chance (0.005))
            set ("loop", processor.value ("loop") > 0.5f ? 0.0f : 1.0f);
        if (chance (0.002))
            set ("lesson", static_cast<float> (pick (0, static_cast<int> (corvane::lessons().size()) - 1)));
        if (chance (0.003))
            setPlaying (true); // restarts a lesson that stopped at its end without loop
    }

    void incoming (juce::MidiBuffer& midi, int n)
    {
        if (n == 0 || ! chance (0.15))
            return;

        for (int k = pick (1, 8); k > 0; --k)
        {
            const auto at = pick (0, n + 3); // some land beyond the block and must be dropped
            const auto channel = static_cast<std::uint8_t> (pick (0, 15));
            const auto note = static_cast<std::uint8_t> (pick (0, 127));

            switch (pick (0, 9))
            {
                case 0:
                case 1:
                case 2:
                case 3:
                {
                    const std::uint8_t on[] { static_cast<std::uint8_t> (0x90 | channel), note, static_cast<std::uint8_t> (pick (1, 127)) };
                    midi.addEvent (on, 3, at);
                    break;
                }
                case 4:
                case 5:
                {
                    const std::uint8_t off[] { static_cast<std::uint8_t> (0x80 | channel), note, 64 };
                    midi.addEvent (off, 3, at);
                    break;
                }
                case 6:
                {
                    const std::uint8_t zeroOn[] { static_cast<std::uint8_t> (0x90 | channel), note, 0 };
                    midi.addEvent (zeroOn, 3, at);
                    break;
                }
                case 7:
                {
                    const std::uint8_t cc[] { static_cast<std::uint8_t> (0xB0 | channel), static_cast<std::uint8_t> (chance (0.5) ? 123 : 120), 0 };
                    midi.addEvent (cc, 3, at);
                    break;
                }
                case 8:
                {
                    const std::uint8_t bend[] { static_cast<std::uint8_t> (0xE0 | channel), note, 64 };
                    midi.addEvent (bend, 3, at);
                    break;
                }
                default:
                {
                    const std::uint8_t program[] { static_cast<std::uint8_t> (0xC0 | channel), note };
                    midi.addEvent (program, 2, at);
                    break;
                }
            }
        }
    }

    bool block (int n)
    {
        fastAudio.setSize (scenario.channels, n, false, false, true);
        referenceAudio.setSize (scenario.channels, n, false, false, true);
        fastMidi.clear();
        incoming (fastMidi, n);
        referenceMidi = fastMidi;

        // The reference takes the settings the processor reads from the same parameters.
        reference->block (processor.readSettings(), referenceAudio, referenceMidi);
        {
            corvane::testing::ScopedAllocationCount count;
            processor.processBlock (fastAudio, fastMidi);
            allocations += count.allocations();
        }

        const auto where = [&] { return scenario.name() + ", block at sample " + std::to_string (clock) + " of " + std::to_string (n); };

        for (int c = 0; c < scenario.channels; ++c)
            for (int i = 0; i < n; ++i)
                if (! sameBits (fastAudio.getSample (c, i), referenceAudio.getSample (c, i)))
                {
                    ADD_FAILURE() << where() << ": channel " << c << " sample " << i << " is " << fastAudio.getSample (c, i) << ", the per-sample engine gives "
                                  << referenceAudio.getSample (c, i);
                    return false;
                }

        if (! sameMidi())
        {
            ADD_FAILURE() << where() << ": MIDI output differs";
            return false;
        }

        if (! sameState())
        {
            ADD_FAILURE() << where() << ": engine state differs";
            return false;
        }

        for (const auto metadata : fastMidi)
            generatedNoteOns += (metadata.data[0] & 0xF0) == 0x90 ? 1 : 0;

        int sounding = 0;
        for (const auto& v : processor.voices)
            sounding += v.amplitude >= 1e-5f ? 1 : 0;
        soundingPeak = std::max (soundingPeak, sounding);

        clock += n;
        return true;
    }

    bool sameMidi() const
    {
        auto a = fastMidi.cbegin();
        auto b = referenceMidi.cbegin();

        for (; a != fastMidi.cend() && b != referenceMidi.cend(); ++a, ++b)
        {
            const auto x = *a;
            const auto y = *b;
            if (x.samplePosition != y.samplePosition || x.numBytes != y.numBytes || std::memcmp (x.data, y.data, static_cast<std::size_t> (x.numBytes)) != 0)
                return false;
        }

        return a == fastMidi.cend() && b == referenceMidi.cend();
    }

    bool sameState() const
    {
        const auto& p = processor;
        const auto& r = *reference;

        if (! (sameBits (p.sequencer.position(), r.position) && p.sequencer.step() == r.activeStep && p.sequencer.clickedBeat().value_or (-1) == r.lastBeat
               && p.sequencer.stepReleased() == r.stepReleased && p.notesOn == r.notesOn && p.noiseState == r.noiseState
               && sameBits (p.clickLevel, r.clickLevel) && sameBits (p.toneState, r.toneState) && sameBits (p.outputGain, r.outputGain)
               && p.playing.load() == r.playing.load() && p.currentStep.load() == r.currentStep))
            return false;

        for (std::size_t v = 0; v < p.voices.size(); ++v)
        {
            const auto& a = p.voices[v];
            const auto& b = r.voices[v];
            if (! (a.writeIndex == b.writeIndex && a.note == b.note && sameBits (a.previous, b.previous) && sameBits (a.amplitude, b.amplitude)
                   && sameBits (a.delay, b.delay) && a.released == b.released && a.palmMuted == b.palmMuted))
                return false;
        }

        return true;
    }

    bool sameLines() const
    {
        for (std::size_t v = 0; v < processor.voices.size(); ++v)
            if (std::memcmp (processor.voices[v].line.data(), reference->voices[v].line.data(), sizeof (corvane::Voice::line)) != 0)
            {
                ADD_FAILURE() << scenario.name() << ": delay line of voice " << v << " differs at the end";
                return false;
            }

        return true;
    }

    Scenario scenario;
    std::mt19937 random;
    std::unique_ptr<ReferenceEngine> reference;
    juce::AudioBuffer<float> fastAudio, referenceAudio;
    juce::MidiBuffer fastMidi, referenceMidi;
    std::int64_t clock = 0;
};

void expectSameRender (const Scenario& scenario)
{
    Session session (scenario);
    EXPECT_TRUE (session.run()) << scenario.name();
    EXPECT_GT (session.generatedNoteOns, 0) << scenario.name() << ": the lesson never played";

    if (corvane::testing::ScopedAllocationCount::available())
    {
        EXPECT_EQ (session.allocations, 0) << scenario.name();
    }
}
} // namespace

TEST (EngineEquivalence, EveryLessonAtEveryRateMatchesThePerSampleEngine)
{
    const auto lessonCount = static_cast<int> (corvane::lessons().size());
    unsigned seed = 100;

    for (int lesson = 0; lesson < lessonCount; ++lesson)
        for (const auto rate : { 44100.0, 48000.0, 96000.0 })
        {
            Scenario s;
            s.lesson = lesson;
            s.rate = rate;
            s.seed = ++seed;
            s.channels = lesson % 4 == 3 ? 1 : 2;
            s.wideVectors = lesson % 2 == 0;
            expectSameRender (s);
        }
}

TEST (EngineEquivalence, LessonEndsWithoutLoopAndSlowTemposMatch)
{
    // Loop off: playback stops at the end, and the script plays it again now and then.
    for (const auto lesson : { 0, 4, 10, 15 })
    {
        Scenario s;
        s.lesson = lesson;
        s.loop = false;
        s.bpm = 200.0f;
        s.seed = 300u + static_cast<unsigned> (lesson);
        s.eventRate = 3.0;
        expectSameRender (s);
    }

    // Long steps at the slowest tempo: runs between events span many blocks.
    Scenario slow;
    slow.lesson = 12;
    slow.bpm = 40.0f;
    slow.seconds = 8.0;
    slow.eventRate = 0.2;
    slow.seed = 77;
    expectSameRender (slow);
}

TEST (EngineEquivalence, MidiInAcrossTheWholeNoteRangeAndExtremeRatesMatches)
{
    // Stopped, so only incoming MIDI and auditions start voices: every note number
    // reaches the bank, and the rates take the delay to both of its clamps.
    for (const auto rate : { 8000.0, 22050.0, 44100.0, 192000.0, 384000.0 })
    {
        for (const auto wide : { true, false })
        {
            Scenario s;
            s.lesson = 6;
            s.rate = rate;
            s.playback = false;
            s.seconds = 96000.0 / rate * 2.0 + 1.0;
            s.eventRate = 4.0;
            s.seed = static_cast<unsigned> (rate);
            s.wideVectors = wide;
            Session session (s);
            EXPECT_TRUE (session.run()) << s.name();
            EXPECT_EQ (session.soundingPeak, CorvaneProcessor::numVoices) << s.name() << ": the session never filled the bank";
        }
    }
}

TEST (EngineEquivalence, SampleByItselfMatchesThePerSampleBank)
{
    // The bank's own single-sample call, with voices in every state: ringing, muted, released, idle.
    CorvaneProcessor p;
    ReferenceEngine r;
    p.prepareToPlay (44100.0, 512);
    r.prepare (44100.0, p.readSettings());

    const int notes[] { 40, 45, 50, 55, 59, 64, 127, 0, 86, 33 };
    for (std::size_t k = 0; k < std::size (notes); ++k)
    {
        p.trigger (notes[k], k % 3 == 1);
        r.trigger (notes[k], k % 3 == 1);
    }
    p.voices[2].released = r.voices[2].released = true;

    for (int i = 0; i < 20000; ++i)
    {
        const auto a = p.sample();
        const auto b = r.sample();
        ASSERT_TRUE (sameBits (a, b)) << "sample " << i << ": " << a << " against " << b;
    }
}

TEST (EngineEquivalence, AReadPositionThatRoundsUpToTheLineLengthReadsItsStart)
{
    // At this rate the A4 delay lies 1.4e-14 samples above 100, so 100 - delay + 4096
    // rounds to 4096 itself: the first tap is entry 4096 modulo the line, entry 0.
    const auto rate = std::nextafter (44220.0, 1.0e6);
    CorvaneProcessor p;
    ReferenceEngine r;
    p.prepareToPlay (rate, 512);
    r.prepare (rate, p.readSettings());
    p.trigger (69, false);
    r.trigger (69, false);
    ASSERT_GT (p.voices[0].delay, 100.0);
    ASSERT_EQ (100 - p.voices[0].delay + 4096.0, 4096.0);

    for (int i = 0; i < 400; ++i)
    {
        const auto a = p.sample();
        const auto b = r.sample();
        ASSERT_TRUE (sameBits (a, b)) << "sample " << i << ": " << a << " against " << b;
    }

    EXPECT_EQ (std::memcmp (p.voices[0].line.data(), r.voices[0].line.data(), sizeof (corvane::Voice::line)), 0);
}

TEST (EngineEquivalence, PluckNoiseIsTheSerialXorshiftSequenceFromAnyState)
{
    // The bank may produce the excitation any way it likes, but it must be these
    // values in this order, and leave the generator where 4096 serial steps do.
    std::mt19937 random (9);
    std::vector<std::uint32_t> states { 74565u, 1u, 0x80000000u, 0xFFFFFFFFu, 0u };
    for (int i = 0; i < 40; ++i)
        states.push_back (static_cast<std::uint32_t> (random()));

    const auto avx2 = corvane::dsp::processorHasAvx2();
    std::array<float, corvane::Voice::lineLength> expected {}, line {};

    for (const auto state : states)
    {
        const auto wide = avx2 && (state & 1u) == 0; // the baseline path too, from every other state

        auto serial = state;
        serialExcitation (expected, serial);

        auto noise = state;
        corvane::dsp::excite (line, noise, wide);
        EXPECT_EQ (noise, serial) << "from state " << state;
        EXPECT_EQ (std::memcmp (line.data(), expected.data(), sizeof (expected)), 0) << "from state " << state;
    }
}

// A flood of note-ons at a few sample positions: only the last of each voice's plucks
// is ever heard, so only those fill a line; the others still take their share of the
// noise, and the sound is the one plucking every one of them in turn makes.
TEST (EngineEquivalence, AFloodOfNoteOnsSoundsAsPluckingEachInTurn)
{
    CorvaneProcessor p;
    ReferenceEngine r;
    p.prepareToPlay (48000.0, 512);
    r.prepare (48000.0, p.readSettings());

    juce::MidiBuffer flood;
    std::mt19937 random (21);
    for (int k = 0; k < 3000; ++k)
    {
        const auto at = k < 2000 ? 0 : 300; // a full bank at each: the whole budget of the block
        const std::uint8_t on[] { 0x90, static_cast<std::uint8_t> (random() % 128), static_cast<std::uint8_t> (1 + random() % 127) };
        flood.addEvent (on, 3, at);
        if (k % 7 == 0)
        {
            const std::uint8_t off[] { 0x80, static_cast<std::uint8_t> (random() % 128), 0 };
            flood.addEvent (off, 3, at);
        }
    }

    juce::AudioBuffer<float> fast (2, 512), slow (2, 512);
    for (int b = 0; b < 6; ++b)
    {
        auto fastMidi = b == 0 ? flood : juce::MidiBuffer();
        auto slowMidi = fastMidi;
        r.block (p.readSettings(), slow, slowMidi);
        p.processBlock (fast, fastMidi);

        for (int i = 0; i < 512; ++i)
            ASSERT_TRUE (sameBits (fast.getSample (0, i), slow.getSample (0, i))) << "block " << b << ", sample " << i;
    }

    EXPECT_EQ (p.noiseState, r.noiseState) << "every note-on took its share of the noise";
    for (std::size_t v = 0; v < p.voices.size(); ++v)
        EXPECT_EQ (std::memcmp (p.voices[v].line.data(), r.voices[v].line.data(), sizeof (corvane::Voice::line)), 0) << "voice " << v;
}
