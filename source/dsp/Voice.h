#pragma once

// One plucked string of the reference guitar, a Karplus-Strong delay line, and the
// kernels that start it and render it over a run of samples.
//
// Plain C++: no framework header, nothing of the project above it.

#include "Decay.h"
#include "PluckNoise.h"

#include <array>
#include <cstdint>

namespace corvane
{
struct Voice
{
    static constexpr int lineLength = corvane::dsp::pluckLength;

    std::array<float, lineLength> line {};
    int writeIndex = 0;
    int note = -1;          // last note started; -1 = never started
    float previous = 0.0f;  // memory of the two-point averaging filter
    float amplitude = 0.0f; // envelope; below 1e-5 the voice is idle
    double delay = 100.0;   // loop length in samples (fractional)
    bool released = false;
    bool palmMuted = false;
};
} // namespace corvane

namespace corvane::dsp
{
/** Below this envelope a voice is idle and costs nothing. */
inline constexpr float silenceThreshold = 1e-5f;

/** How fast a voice's envelope falls, as factors per sample. */
struct VoiceDecays
{
    float release = 0.998f, ring = 0.9999f, mute = 0.999f;

    /** A released note falls by e in 11 ms, a ringing one in 0.83 s, a palm-muted one in 77 ms. */
    static VoiceDecays at (double sampleRate) noexcept
    {
        return { decayPerSample (90.0, sampleRate), decayPerSample (1.2, sampleRate), decayPerSample (13.0, sampleRate) };
    }
};

/** The loop length in samples that tunes a voice to the note, clamped to the line. */
double delayOf (int note, double sampleRate) noexcept;

/** Everything of a pluck but the line's noise: the note, its tuning, a full envelope. */
void startNote (Voice& voice, int note, bool palmMuted, double delay) noexcept;

/** Starts a note on a voice: the line filled with the next pluck of the shared noise. */
void pluck (Voice& voice, int note, bool palmMuted, double sampleRate, std::uint32_t& noiseState, bool wide) noexcept;

/** Adds the voice's next numSamples to mix and moves it on by as many; `envelope` is
    scratch of numSamples floats. `wide` takes the AVX2 loop, with the same bits. */
void renderVoice (Voice& voice, const VoiceDecays& decays, float* mix, float* envelope, int numSamples, bool wide) noexcept;
} // namespace corvane::dsp
