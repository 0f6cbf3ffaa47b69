// The output stage's and the voices' constants, tested against what they stand
// for: time constants, a filter's gain, the shape of the drive. No processor.

#include "dsp/OutputStage.h"
#include "dsp/Voice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
constexpr double rates[] { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 };

/** One sample through the stage from rest: the click off, the gain held at 1. */
float stageOnce (float in, float preGain, float toneCoefficient)
{
    float tone = 0.0f, click = 0.0f, gain = 1.0f;
    std::uint32_t noise = 1;
    const corvane::dsp::OutputRun run { false, true, preGain, 1.0f, toneCoefficient, 0.5f };
    float out = 0.0f;
    corvane::dsp::renderOutput (run, { tone, click, gain, noise }, &in, &out, 1);
    return out;
}

/** The stage's steady gain for a sine small enough that the drive is linear, against the drive's own gain. */
double toneGain (double frequency, double rate)
{
    const auto n = static_cast<int> (rate); // a second: the filter settles in well under a millisecond
    std::vector<float> in (static_cast<std::size_t> (n)), out (in.size());
    constexpr double amplitude = 1e-4;

    for (int i = 0; i < n; ++i)
        in[static_cast<std::size_t> (i)] = static_cast<float> (amplitude * std::cos (2.0 * M_PI * frequency * i / rate));

    float tone = 0.0f, click = 0.0f, gain = 1.0f;
    std::uint32_t noise = 1;
    const corvane::dsp::OutputRun run { false, true, 1.0f, 1.0f, corvane::dsp::toneCoefficientAt (rate), 0.5f };
    corvane::dsp::renderOutput (run, { tone, click, gain, noise }, in.data(), out.data(), n);

    double peak = 0.0;
    for (auto i = in.size() / 2; i < in.size(); ++i)
        peak = std::max (peak, std::abs (static_cast<double> (out[i])));

    return peak / (amplitude * static_cast<double> (corvane::dsp::driveOutputScale));
}
} // namespace

TEST (Decays, EachFallsByEInItsTimeConstantAtEveryRate)
{
    struct Case
    {
        const char* what;
        double seconds; // to fall by e
        float (*factor) (double rate);
    };
    const Case cases[] {
        { "released note", 1.0 / 90.0, [] (double r) { return corvane::dsp::VoiceDecays::at (r).release; } },
        { "ringing note", 1.0 / 1.2, [] (double r) { return corvane::dsp::VoiceDecays::at (r).ring; } },
        { "palm-muted note", 1.0 / 13.0, [] (double r) { return corvane::dsp::VoiceDecays::at (r).mute; } },
        { "click", 1.0 / 150.0, [] (double r) { return corvane::dsp::clickDecayAt (r); } },
    };

    for (const auto& c : cases)
        for (const auto rate : rates)
        {
            const auto level = std::pow (static_cast<double> (c.factor (rate)), c.seconds * rate);
            EXPECT_NEAR (level, std::exp (-1.0), 1e-3) << c.what << " at " << rate << " Hz";
        }
}

TEST (ToneFilter, PassesDcAndIsThreeDecibelsDownAtItsCutoff)
{
    for (const auto rate : rates)
    {
        SCOPED_TRACE (std::to_string (rate) + " Hz");
        EXPECT_NEAR (toneGain (0.0, rate), 1.0, 1e-3);

        // A one-pole filter sampled, not analogue: the higher the rate, the closer to -3 dB.
        EXPECT_NEAR (20.0 * std::log10 (toneGain (3800.0, rate)), -3.0, rate > 30000.0 ? 0.15 : 0.5);

        if (rate >= 44100.0)
        {
            EXPECT_LT (20.0 * std::log10 (toneGain (3800.0 * 4.0, rate)), -9.0) << "two octaves up";
        }
    }
}

TEST (Drive, IsOddMonotonicAndBoundedWithItsPreGainAtZero)
{
    for (const float drive : { 0.0f, 0.65f, 1.0f })
    {
        const auto preGain = corvane::dsp::preGainOf (drive);
        SCOPED_TRACE ("pre-gain " + std::to_string (preGain));
        auto last = -1.0f;

        for (int i = -4000; i <= 4000; ++i)
        {
            const auto x = static_cast<float> (i) / 1000.0f;
            const auto y = stageOnce (x, preGain, 1.0f);
            ASSERT_EQ (stageOnce (-x, preGain, 1.0f), -y) << x;
            ASSERT_GE (y, last) << x;
            ASSERT_LE (std::abs (y), corvane::dsp::driveOutputScale) << x;
            last = y;
        }

        // Small signals pass at the pre-gain times the stage's scale.
        EXPECT_NEAR (stageOnce (1e-5f, preGain, 1.0f) / 1e-5f, preGain * corvane::dsp::driveOutputScale, 1e-3f);
        EXPECT_LE (std::abs (stageOnce (1e30f, preGain, 1.0f)), corvane::dsp::driveOutputScale);
    }
}
