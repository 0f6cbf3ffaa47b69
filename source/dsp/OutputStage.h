#pragma once

// The output stage of the reference guitar: drive, a one-pole tone filter, the
// metronome click mixed in, a gliding output gain and a limit; one channel's
// worth, which the processor copies to every output channel.
//
// Plain C++: no framework header, nothing of the project above it.

#include "Decay.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace corvane::dsp
{
inline constexpr float driveOutputScale = 0.45f;
inline constexpr float clickScale = 0.11f;
inline constexpr float gainGlide = 0.002f;  // per sample, towards the target gain
inline constexpr float outputLimit = 0.98f; // just short of full scale

/** The tone filter's cutoff, as an angular frequency. */
inline constexpr double toneCutoffRadians = 23876.10416728243; // 2 pi 3800 Hz

/** The one-pole low-pass coefficient for the tone filter at a sample rate. */
inline float toneCoefficientAt (double sampleRate) noexcept { return 1.0f - decayPerSample (toneCutoffRadians, sampleRate); }

/** The click falls by e in about 7 ms. */
inline float clickDecayAt (double sampleRate) noexcept { return decayPerSample (150.0, sampleRate); }

/** The gain into the drive's tanh for a drive setting of 0 to 1. */
inline float preGainOf (float drive) noexcept { return 1.0f + 15.0f * drive; }

/** The output gain, as a factor, for a level in dB. */
inline float gainOfDecibels (float decibels) noexcept { return std::pow (10.0f, decibels * 0.05f); }

/** What stays fixed over a run of samples. */
struct OutputRun
{
    bool clickOn = false, guitar = true;
    float preGain = 1.0f, targetGain = 1.0f;
    float toneCoefficient = 0.3f, clickDecay = 0.99f;
};

/** The stage's memory from sample to sample. */
struct OutputState
{
    float& tone;
    float& click;
    float& gain;
    std::uint32_t& noise; // the click's sign; the same state as the plucks' noise
};

/** Renders numSamples of output from the voices' mix, moving the state on. */
inline void renderOutput (const OutputRun& run, OutputState state, const float* mix, float* out, int numSamples) noexcept
{
    auto tone = state.tone, click = state.click, gain = state.gain;
    auto noise = state.noise;

    for (int k = 0; k < numSamples; ++k)
    {
        const auto driven = std::tanh (run.preGain * mix[k]) * driveOutputScale;
        tone = tone + run.toneCoefficient * (driven - tone);

        auto c = 0.0f;
        if (run.clickOn)
            c = (noise & 0x10000u) != 0 ? click * clickScale : -(click * clickScale);

        noise = noise * 1664525u + 1013904223u;
        click *= run.clickDecay;
        gain = gain + (run.targetGain - gain) * gainGlide;

        out[k] = std::clamp (((run.guitar ? tone : 0.0f) + c) * gain, -outputLimit, outputLimit);
    }

    state.tone = tone;
    state.click = click;
    state.gain = gain;
    state.noise = noise;
}
} // namespace corvane::dsp
