/*
 * Checks the sound a processor makes, from the noise that fills a plucked voice to the finished
 * samples of each channel. The voice tests mostly drive a bare CorvaneProcessor with
 * prepareToPlay, trigger and sample and read its voices; the output tests work through EngineRig,
 * which takes parameters and timed MIDI bytes and gathers the rendered audio. Plucks and clicks
 * draw on one noise generator, so a test that expects exact values seeds noiseState after
 * preparing and just before the sound. Tuning is measured last, by autocorrelation of rendered
 * notes.
 */
#include "EngineRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using corvane::testing::EngineRig;

namespace
{
// Hands back the processor it was given, so a test can prepare and pluck in one expression.
CorvaneProcessor& prepared (CorvaneProcessor& p, double rate = 48000.0)
{
    p.prepareToPlay (rate, 512);
    return p;
}

// Searches from index 0, so the lowest voice wins when several hold the note. A caller that
// indexes voices with the result must know the note is there, as -1 is no index.
int voiceWithNote (const CorvaneProcessor& p, int note)
{
    for (int i = 0; i < CorvaneProcessor::numVoices; ++i)
        if (p.voices[static_cast<std::size_t> (i)].note == note)
            return i;
    return -1;
}

void quietSettings (EngineRig& rig, bool guitar, bool click)
{
    rig.setParameter ("guitar", guitar ? 1.0f : 0.0f);
    rig.setParameter ("click", click ? 1.0f : 0.0f);
}

// Compares exactly, without a tolerance: a single faint sample makes it false. An empty vector
// counts as all zero.
bool allZero (const std::vector<float>& v)
{
    return std::all_of (v.begin(), v.end(), [] (float x) { return x == 0.0f; });
}
} // namespace

TEST (VoiceBank, PluckNoiseIsTheXorshiftSequence)
{
    CorvaneProcessor p;
    prepared (p);
    // Seeded after preparing and right before the pluck, so the four values below depend on this
    // number alone.
    p.noiseState = 74565u;
    p.trigger (40, false);

    const auto& line = p.voices[0].line;
    EXPECT_FLOAT_EQ (line[0], 0.27206269f);
    EXPECT_FLOAT_EQ (line[1], 0.48623505f);
    EXPECT_FLOAT_EQ (line[2], 0.43821412f);
    EXPECT_FLOAT_EQ (line[3], -0.26701051f);

    // The state moved on, so the next pluck gets other noise; every entry stays inside the scale.
    EXPECT_NE (p.noiseState, 74565u);
    // Voice 0 is still sounding, so the same note goes to voice 1 and line keeps the first pluck's
    // noise for the comparison.
    p.trigger (40, false);
    EXPECT_NE (p.voices[1].line[0], line[0]);
    for (const auto& voice : { p.voices[0], p.voices[1] })
        for (const auto x : voice.line)
            ASSERT_TRUE (x >= -0.55f && x < 0.55f) << x;
}

// The expected delay is the period in samples less one half, held between 2 and 4094. Note 69 is
// 440 Hz, so at 48 kHz it is 109.09 - 0.5 = 108.59 samples. Note 127 at 8 kHz would give 0.14 and
// is raised to 2.
TEST (VoiceBank, DelayFollowsTheNoteAndIsClamped)
{
    struct Case
    {
        double rate;
        int note;
        double delay;
    };

    const Case cases[] {
        { 48000.0, 40, 581.9756 }, { 48000.0, 64, 145.1189 }, { 48000.0, 38, 653.3067 }, { 48000.0, 69, 48000.0 / 440.0 - 0.5 },
        { 48000.0, 0, 4094.0 },   // 8.2 Hz would need a longer line
        { 48000.0, 127, 3.4 },    // 12.5 kHz: short, but above the floor
        { 8000.0, 127, 2.0 },     // below two samples: clamped up
        { 384000.0, 38, 4094.0 }, // drop-D low D at very high rates
    };

    for (const auto& c : cases)
    {
        CorvaneProcessor p;
        prepared (p, c.rate).trigger (c.note, false);
        // The 3.4 in the table is rounded from about 3.33, hence the wider tolerance for that one
        // case; the others are given to four decimals or computed.
        EXPECT_NEAR (p.voices[0].delay, c.delay, c.note == 127 && c.rate == 48000.0 ? 0.1 : 5e-5) << c.rate << " Hz, note " << c.note;
    }
}

// What the constants stand for is tested with the kernels (DspTests); here, that
// the processor takes them for the rate it is prepared at, and for 48 kHz when the
// rate is unusable.
TEST (VoiceBank, PrepareToPlayTakesTheConstantsOfItsRate)
{
    const std::pair<double, double> cases[] {
        { 44100.0, 44100.0 }, { 96000.0, 96000.0 }, { 0.0, 48000.0 }, { -1.0, 48000.0 }, { std::numeric_limits<double>::infinity(), 48000.0 }
    };

    for (const auto& [given, used] : cases)
    {
        CorvaneProcessor p;
        p.prepareToPlay (given, 512);
        // The expected constants are computed by the kernels' own functions at the rate that
        // should be in use, so exact equality holds only if the processor passed on that same
        // rate.
        const auto decays = corvane::dsp::VoiceDecays::at (used);
        EXPECT_EQ (p.sampleRate, used) << given;
        EXPECT_EQ (p.decays.release, decays.release) << given;
        EXPECT_EQ (p.decays.ring, decays.ring) << given;
        EXPECT_EQ (p.decays.mute, decays.mute) << given;
        EXPECT_EQ (p.clickDecay, corvane::dsp::clickDecayAt (used)) << given;
        EXPECT_EQ (p.toneCoefficient, corvane::dsp::toneCoefficientAt (used)) << given;
    }

    // Before any prepareToPlay, the engine's defaults.
    CorvaneProcessor unprepared;
    EXPECT_FLOAT_EQ (unprepared.decays.release, 0.998f);
    EXPECT_FLOAT_EQ (unprepared.toneCoefficient, 0.3f);
}

TEST (VoiceBank, TriggerTakesIdleVoicesInOrderThenTheQuietest)
{
    CorvaneProcessor p;
    prepared (p);

    // No sample is rendered between the plucks, so no voice fades to idle and each note has to
    // take the next free index.
    for (int i = 0; i < CorvaneProcessor::numVoices; ++i)
    {
        p.trigger (40 + i, i % 2 == 0);
        EXPECT_EQ (voiceWithNote (p, 40 + i), i);
        EXPECT_EQ (p.voices[static_cast<std::size_t> (i)].palmMuted, i % 2 == 0);
    }

    for (auto& v : p.voices)
        v.amplitude = 0.5f;
    // Two equal minima, with the higher index set first, show that a tie goes to the lower index.
    // Voice 3 stays at 0.5, so choosing it would mean that its release had counted.
    p.voices[12].amplitude = 0.2f;
    p.voices[7].amplitude = 0.2f;
    p.voices[3].released = true; // being released plays no part in the choice

    p.trigger (90, false);
    EXPECT_EQ (voiceWithNote (p, 90), 7); // the quietest, lowest index among equals
    // A voice that is taken over must start afresh: full amplitude, no release left from its old
    // note, and the line read from its beginning.
    const auto& v = p.voices[7];
    EXPECT_EQ (v.amplitude, 1.0f);
    EXPECT_FALSE (v.released);
    EXPECT_EQ (v.writeIndex, 0);
    EXPECT_EQ (v.previous, 0.0f);
}

TEST (VoiceBank, ASecondPluckOfANoteUsesAnotherVoiceAndReleaseByNoteTakesBoth)
{
    EngineRig rig;
    // Each entry is a sample position and its MIDI bytes, 0x90 for note on and 0x80 for note off.
    // With blocks of 64 the four events fall into four different blocks, so the release has to
    // reach voices started in earlier ones.
    rig.incoming = { { 0, { 0x90, 50, 100 } }, { 100, { 0x90, 50, 100 } }, { 200, { 0x90, 55, 100 } }, { 300, { 0x80, 50, 0 } } };
    rig.render (400, 64);

    int fifties = 0;
    for (const auto& v : rig.processor.voices)
        if (v.note == 50)
        {
            ++fifties;
            EXPECT_TRUE (v.released);
        }
    EXPECT_EQ (fifties, 2);
    EXPECT_FALSE (rig.processor.voices[static_cast<std::size_t> (voiceWithNote (rig.processor, 55))].released);
}

TEST (VoiceBank, AReleasedVoiceFallsSilentAfterAbout128Milliseconds)
{
    CorvaneProcessor p;
    prepared (p);
    p.trigger (45, false);
    p.voices[0].released = true;

    int samples = 0;
    // The limit of one second ends the loop if the voice never fades; the time check below then
    // fails instead of the test hanging.
    while (p.voices[0].amplitude >= 1e-5f && samples < 48000)
    {
        p.sample();
        ++samples;
    }

    // The release falls as exp(-90 t), so going from 1 to 1e-5 takes ln(1e5) / 90 = 0.1279 s,
    // about 6140 samples. The tolerance of 2 ms is 96 samples.
    EXPECT_NEAR (samples / 48000.0, std::log (1e5) / 90.0, 0.002);

    // Idle now: skipped, so nothing of it moves.
    const auto index = p.voices[0].writeIndex;
    EXPECT_EQ (p.sample(), 0.0f);
    EXPECT_EQ (p.voices[0].writeIndex, index);
}

TEST (VoiceBank, NoVoiceContributesMoreThanItsShare)
{
    CorvaneProcessor p;
    prepared (p);

    for (const int note : { 38, 52, 64, 81 })
    {
        p.trigger (note, note == 52);
        auto peak = 0.0f;
        for (int i = 0; i < 20000; ++i)
            peak = std::max (peak, std::abs (p.sample()));
        // The limit is the noise scale 0.55 times a voice's share of 0.32, or 0.176. The lower
        // bound beneath it keeps a silent voice from passing.
        EXPECT_LE (peak, 0.55f * 0.32f) << note;
        EXPECT_GT (peak, 0.01f) << note;
        // The limit holds for one voice, so each note has to start on a freshly prepared
        // processor.
        p.prepareToPlay (48000.0, 512);
    }
}

TEST (OutputStage, GainsFromTheirParameters)
{
    // The level in decibels: 0 dB is unity, -6 dB about half, every 20 dB a factor of ten.
    CorvaneProcessor::Settings s;
    const auto gainAt = [&s] (float db)
    {
        s.volume = db;
        return s.targetGain();
    };
    EXPECT_FLOAT_EQ (gainAt (0.0f), 1.0f);
    EXPECT_NEAR (gainAt (-6.0206f), 0.5f, 1e-5f);
    for (float db = -28.0f; db <= 0.0f; db += 1.0f)
        EXPECT_NEAR (gainAt (db) / gainAt (db - 20.0f), 10.0f, 1e-4f) << db;

    // The drive: no gain into the shaper at 0, rising with the setting to sixteen at the top.
    const auto preGainAt = [&s] (float drive)
    {
        s.drive = drive;
        return s.preGain();
    };
    EXPECT_FLOAT_EQ (preGainAt (0.0f), 1.0f);
    EXPECT_FLOAT_EQ (preGainAt (1.0f), 16.0f);
    for (float drive = 0.01f; drive <= 1.0f; drive += 0.01f)
        EXPECT_GT (preGainAt (drive), preGainAt (drive - 0.01f)) << drive;

    // The output gain starts at the set level, then glides to a new one.
    EngineRig rig;
    // 0.35481337 is 10^(-9/20), the gain of a volume of -9 dB.
    EXPECT_FLOAT_EQ (rig.processor.outputGain, 0.35481337f);
    rig.setParameter ("volume", 0.0f);
    rig.block (1);
    // One sample moves the gain by 0.002 of the remaining distance: 0.3548 + 0.6452 * 0.002 =
    // 0.3561. A jump straight to the new level would be heard as a click.
    EXPECT_FLOAT_EQ (rig.processor.outputGain, 0.35481337f + (1.0f - 0.35481337f) * 0.002f);
    rig.render (48000, 512);
    EXPECT_NEAR (rig.processor.outputGain, 1.0f, 1e-4f);
}

TEST (OutputStage, ClickIsNoiseSignedByTheSharedGenerator)
{
    EngineRig rig;
    rig.setParameter ("lesson", 1.0f); // its ninth step is a rest, so no pluck touches the generator
    rig.setParameter ("volume", 0.0f);
    quietSettings (rig, false, true);
    // Preparing after the volume is set starts the output gain at 1. Without it the gain would
    // still be gliding up from -9 dB, and the exact levels below would not match.
    rig.processor.prepareToPlay (48000.0, 512);
    rig.processor.pendingStep = 8;
    rig.processor.noiseState = 74565u;
    rig.play();

    // The generator's state before each of the four samples, since the loop compares it before
    // rendering.
    const std::uint32_t states[] { 74565u, 575159264u, 2597666239u, 394539026u };
    const float signs[] { 1.0f, -1.0f, 1.0f, -1.0f };
    auto level = 1.0f;

    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (rig.processor.noiseState, states[i]);
        rig.block (1);
        // With unity gain and no guitar the output is the bare click: 0.11 on the first sample,
        // then 0.11 times clickDecay, its square and its cube.
        EXPECT_FLOAT_EQ (rig.audio[0].back(), signs[i] * level * 0.11f) << "sample " << i;
        level *= rig.processor.clickDecay;
    }
}

TEST (OutputStage, GuitarSwitchAndClickGateWhatIsHeard)
{
    const auto render = [] (bool playing, bool guitar, bool click)
    {
        auto rig = std::make_unique<EngineRig>();
        rig->setParameter ("lesson", 11.0f); // chords on every string
        rig->setParameter ("bpm", 120.0f);
        quietSettings (*rig, guitar, click);
        rig->play (playing);
        // The note arrives in every run, so the silent runs also prove that the guitar switch
        // mutes incoming notes, and in the stopped run it is the only thing that can sound.
        rig->incoming = { { 1000, { 0x90, 60, 100 } } };
        rig->render (48000, 256);
        return rig;
    };

    EXPECT_TRUE (allZero (render (true, false, false)->audio[0])); // guitar muted, no click: silence
    EXPECT_TRUE (allZero (render (false, false, true)->audio[0])); // stopped: no click
    EXPECT_FALSE (allZero (render (false, true, true)->audio[0])); // stopped, but the incoming note sounds

    // Click alone: only at the two beat starts, never louder than the click itself.
    const auto clickOnly = render (true, false, true);
    // At 120 bpm a beat lasts half a second, 24000 samples, so one second holds beat starts at 0
    // and 24000.
    const auto& out = clickOnly->audio[0];
    const auto gain = std::pow (10.0f, -9.0f * 0.05f);
    EXPECT_NE (out[0], 0.0f);
    EXPECT_NE (out[24000], 0.0f);
    for (const auto x : out)
        ASSERT_LE (std::abs (x), 0.11f * gain + 1e-6f);

    // Switching the guitar off leaves the voices running: they are heard the moment it comes back.
    EngineRig rig;
    rig.setParameter ("lesson", 11.0f);
    quietSettings (rig, false, false);
    rig.play();
    rig.render (4800, 256);
    EXPECT_TRUE (allZero (rig.audio[0]));
    rig.setParameter ("guitar", 1.0f);
    rig.block (256);
    EXPECT_GT (std::abs (rig.audio[0].back()), 1e-3f);
}

TEST (OutputStage, EveryChannelCarriesTheSameBoundedSignal)
{
    // The fixed seed repeats the same trials on every run with one standard library; the
    // distributions may give other values with another.
    std::mt19937 random (20261220);

    for (int trial = 0; trial < 24; ++trial)
    {
        // The first four trials are pinned to full drive and 0 dB, and the first two of them to 40
        // notes as well. Trial 0 is mono and trial 1 stereo, so the loudest case is checked in
        // both layouts.
        const auto drive = trial < 4 ? 1.0f : std::uniform_real_distribution<float> (0.0f, 1.0f) (random);
        const auto volume = trial < 4 ? 0.0f : std::uniform_real_distribution<float> (-48.0f, 0.0f) (random);
        const auto notes = trial < 2 ? 40 : std::uniform_int_distribution<int> (0, 30) (random);
        const auto lesson = std::uniform_int_distribution<int> (0, 15) (random);
        const auto channels = trial % 3 == 0 ? 1 : 2;
        SCOPED_TRACE ("drive " + std::to_string (drive) + " volume " + std::to_string (volume) + " notes " + std::to_string (notes));

        EngineRig rig (48000.0, channels);
        rig.setParameter ("drive", drive);
        rig.setParameter ("volume", volume);
        rig.setParameter ("lesson", static_cast<float> (lesson));
        rig.setParameter ("bpm", 240.0f);
        rig.processor.prepareToPlay (48000.0, 8192);
        rig.play();

        // The notes start within the first three samples so that they pile up. The formula gives
        // ten pitches, 30, 37 and so on to 93, then repeats, so 40 notes strike each pitch four
        // times.
        for (int n = 0; n < notes; ++n)
            rig.incoming.push_back ({ n % 3, { 0x90, static_cast<std::uint8_t> (30 + (n * 7) % 70), 127 } });

        rig.render (24000, 333);

        auto peak = 0.0f;
        for (std::size_t i = 0; i < rig.audio[0].size(); ++i)
        {
            const auto x = rig.audio[0][i];
            ASSERT_TRUE (std::isfinite (x));
            ASSERT_LE (std::abs (x), 0.98f);
            peak = std::max (peak, std::abs (x));
            if (channels == 2)
            {
                ASSERT_EQ (rig.audio[1][i], x);
            }
        }

        if (trial < 2)
        {
            // Without this the bound of 0.98 could be met by an output that is merely quiet.
            EXPECT_GT (peak, 0.4f); // 40 notes at full drive and level are loud
        }
        EXPECT_GT (peak, 0.0f);
    }
}

// Exact equality rules out any scaling by channel count, and the events must match as well as the
// audio.
TEST (OutputStage, MonoCarriesWhatStereoCarriesOnEachSide)
{
    EngineRig mono (48000.0, 1), stereo (48000.0, 2);
    for (auto* rig : { &mono, &stereo })
    {
        rig->setParameter ("lesson", 4.0f);
        rig->play();
        rig->render (20000, 128);
    }
    EXPECT_EQ (mono.audio[0], stereo.audio[0]);
    EXPECT_EQ (mono.events, stereo.events);
}

namespace
{
// Period in samples, by autocorrelation around the expected period with parabolic
// interpolation; measured at a multiple of the period to gain resolution.
struct PeriodEstimate
{
    double period = 0.0;
    // False if either search ended at the edge of its window, where the true peak may lie outside
    // and the period means nothing.
    bool peakInside = false;
    double halfLagRatio = 0.0; // correlation at half the period over that at the period
};

// Finds the period near the expected one first, then again at a whole multiple of it and divides.
// At 109.09 samples the multiple is 18, so an error of 0.1 sample at the long lag shrinks to under
// 0.006. The signal must reach past start + length by the longest lag tried, a little over 2000
// samples for the periods used here.
PeriodEstimate measurePeriod (const std::vector<float>& x, std::size_t start, std::size_t length, double expected)
{
    const auto correlation = [&] (std::size_t lag)
    {
        double sum = 0.0;
        for (std::size_t i = start; i < start + length; ++i)
            sum += static_cast<double> (x[i]) * static_cast<double> (x[i + lag]);
        return sum;
    };

    // Takes the best whole lag, then the top of the parabola through it and its two neighbours.
    // Correlations of 8, 10 and 9 give 0.5 * (8 - 9) / (8 - 20 + 9) = 0.17, a shift towards the
    // larger neighbour.
    const auto peakNear = [&] (double centre, double span, bool& inside)
    {
        const auto lo = static_cast<std::size_t> (std::floor (centre - span));
        const auto hi = static_cast<std::size_t> (std::ceil (centre + span));
        auto best = lo;
        auto bestValue = correlation (lo);
        for (auto lag = lo + 1; lag <= hi; ++lag)
            if (const auto r = correlation (lag); r > bestValue)
            {
                best = lag;
                bestValue = r;
            }

        inside = best > lo && best < hi;
        const auto a = correlation (best - 1), b = bestValue, c = correlation (best + 1);
        return static_cast<double> (best) + 0.5 * (a - c) / (a - 2.0 * b + c);
    };

    PeriodEstimate estimate;
    bool inside = false;
    const auto first = peakNear (expected, std::max (2.0, expected * 0.03), inside);
    const auto multiple = std::max (1.0, std::floor (2000.0 / first));
    bool multipleInside = false;
    // The error of the first estimate grows with the multiple and must stay within these 3
    // samples. With a multiple of 18 the first estimate may be off by about 0.17 sample.
    estimate.period = peakNear (first * multiple, 3.0, multipleInside) / multiple;
    estimate.peakInside = inside && multipleInside;
    // A string sounding an octave up also repeats at the expected period, so the peak alone would
    // look in tune. It then correlates almost as well at half the period, which brings this ratio
    // near 1.
    estimate.halfLagRatio = correlation (static_cast<std::size_t> (std::lround (first / 2))) / correlation (static_cast<std::size_t> (std::lround (first)));
    return estimate;
}
} // namespace

TEST (VoiceBank, EveryNoteOfTheCatalogueIsInTuneWithinOneCent)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        for (int note = 38; note <= 81; ++note)
        {
            EngineRig rig (rate, 1);
            // No drive and no click, and the transport is never started, so the one incoming note
            // is all that is measured.
            rig.setParameter ("drive", 0.0f);
            rig.setParameter ("click", 0.0f);
            rig.incoming = { { 0, { 0x90, static_cast<std::uint8_t> (note), 100 } } };

            const auto expectedHz = 440.0 * std::pow (2.0, (note - 69) / 12.0);
            // Skips the first 50 ms, where the pluck's noise is strongest, and correlates over the
            // next 80 ms.
            const auto start = static_cast<std::size_t> (rate * 0.05), length = static_cast<std::size_t> (rate * 0.08);
            // The extra 2200 samples and two periods cover the lags that measurePeriod reads
            // beyond its window.
            rig.render (static_cast<std::int64_t> (start + length + 2200 + static_cast<std::size_t> (rate / expectedHz) * 2), 512);

            const auto estimate = measurePeriod (rig.audio[0], start, length, rate / expectedHz);
            // Positive is sharp. For A at 48 kHz a measured period of 109.15 instead of 109.09
            // samples is about 0.9 cent flat, so the test needs a period exact to a few hundredths
            // of a sample.
            const auto cents = 1200.0 * std::log2 ((rate / estimate.period) / expectedHz);
            EXPECT_TRUE (estimate.peakInside) << rate << " Hz, note " << note;
            EXPECT_LT (estimate.halfLagRatio, 0.8) << rate << " Hz, note " << note << ": sounds an octave up";
            EXPECT_NEAR (cents, 0.0, 1.0) << rate << " Hz, note " << note;
        }
    }
}
