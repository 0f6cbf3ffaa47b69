#include "Voice.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#if CORVANE_AVX2_PATHS
 #define CORVANE_STRETCH_BODY __attribute__ ((always_inline)) inline
#else
 #define CORVANE_STRETCH_BODY inline
#endif

namespace corvane::dsp
{
namespace
{
constexpr float ringDamping = 0.9975f;
constexpr float muteDamping = 0.965f;
constexpr float voiceMixWeight = 0.32f;
constexpr double minDelay = 2.0;
constexpr double maxDelay = 4094.0;
// The averaging filter delays the loop by half a sample; take it off the line length.
constexpr double averagingFilterDelay = 0.5;

/** How many samples from here the read keeps its distance to the write and its fraction. */
int steadyReadLength (double r, int writeIndex, double delay) noexcept
{
    // r is writeIndex - delay, rounded (and wrapped by adding the line length).
    // Within one binade every r is rounded on the same grid, so from sample to
    // sample r grows by exactly one: the integer part steps, the fraction stays.
    // The stretch ends before r reaches the next power of two, and where the
    // wrapped read meets the unwrapped one.
    if (! (r >= 1.0 && r < static_cast<double> (Voice::lineLength)))
        return 1;

    std::uint64_t bits = 0;
    std::memcpy (&bits, &r, sizeof (bits));
    bits &= 0xFFF0000000000000ull; // sign and exponent only: the power of two at or below r
    double binade = 0.0;
    std::memcpy (&binade, &bits, sizeof (binade));

    auto length = static_cast<int> (2.0 * binade - r);

    if (writeIndex < delay)
        length = std::min (length, static_cast<int> (std::ceil (delay)) - writeIndex);

    return std::max (length, 1);
}

/** One stretch of a voice's delay line; returns the last output read. `from` and `to` never overlap. */
CORVANE_STRETCH_BODY float ringStretchBody (const float* __restrict from, float* __restrict to, const float* __restrict envelope, float* __restrict mix,
                                            int length, float frac, float damping, float previous) noexcept
{
    auto x = from[0] + frac * (from[1] - from[0]);
    to[0] = (previous + x) * 0.5f * damping;
    mix[0] += x * envelope[0] * voiceMixWeight;

    // From the second sample on, the previous output is read again from the same
    // two taps, which the stretch does not write: the loop carries nothing from
    // one sample to the next, so it vectorises.
    for (int k = 1; k < length; ++k)
    {
        const auto before = from[k - 1] + frac * (from[k] - from[k - 1]);
        x = from[k] + frac * (from[k + 1] - from[k]);
        to[k] = (before + x) * 0.5f * damping;
        mix[k] += x * envelope[k] * voiceMixWeight;
    }

    return from[length - 1] + frac * (from[length] - from[length - 1]);
}

float ringStretch (const float* from, float* to, const float* envelope, float* mix, int length, float frac, float damping, float previous) noexcept
{
    return ringStretchBody (from, to, envelope, mix, length, frac, damping, previous);
}

#if CORVANE_AVX2_PATHS
// The same loop in 256-bit registers. AVX2 brings no fused multiply-add (that is
// a feature of its own), so every operation stays the single IEEE operation of
// the baseline loop and the bits are the same.
__attribute__ ((target ("avx2"))) float ringStretchAvx2 (const float* from, float* to, const float* envelope, float* mix, int length, float frac, float damping,
                                                         float previous) noexcept
{
    return ringStretchBody (from, to, envelope, mix, length, frac, damping, previous);
}
#endif
} // namespace

double delayOf (int note, double sampleRate) noexcept
{
    const auto frequency = 440.0 * std::pow (2.0, (note - 69) / 12.0);
    return std::max (std::min (sampleRate / frequency - averagingFilterDelay, maxDelay), minDelay);
}

void startNote (Voice& voice, int note, bool palmMuted, double delay) noexcept
{
    voice.writeIndex = 0;
    voice.note = note;
    voice.previous = 0.0f;
    voice.delay = delay;
    voice.amplitude = 1.0f;
    voice.released = false;
    voice.palmMuted = palmMuted;
}

void pluck (Voice& voice, int note, bool palmMuted, double sampleRate, std::uint32_t& noiseState, bool wide) noexcept
{
    startNote (voice, note, palmMuted, delayOf (note, sampleRate));
    excite (voice.line, noiseState, wide);
}

void renderVoice (Voice& voice, const VoiceDecays& decays, float* mix, float* envelope, int numSamples, bool wide) noexcept
{
    constexpr int mask = Voice::lineLength - 1;
    auto* line = voice.line.data();

    // The envelope first. Its factor is fixed for the run and the amplitude only
    // falls, so the voice sounds for a prefix of the run: up to the first sample
    // that finds the amplitude below the threshold.
    const auto decay = voice.released ? decays.release : (voice.palmMuted ? decays.mute : decays.ring);
    auto amplitude = voice.amplitude;

    // One long chain of multiplies; unrolled, the loop costs little beside them.
#pragma GCC unroll 8
    for (int k = 0; k < numSamples; ++k)
    {
        amplitude *= decay;
        envelope[k] = amplitude;
    }

    auto sounding = numSamples;

    if (numSamples > 1 && envelope[numSamples - 2] < silenceThreshold)
        for (sounding = 1; ! (envelope[sounding - 1] < silenceThreshold);)
            ++sounding;

    // Then the delay line, in stretches over which the read keeps its distance to
    // the write and its fraction, no index wraps, and the entries read lie apart
    // from those written, behind them by more than the stretch: nothing read was
    // written in the same stretch.
    const auto damping = voice.palmMuted ? muteDamping : ringDamping;
    auto w = voice.writeIndex;
    auto previous = voice.previous;

    for (int done = 0; done < sounding;)
    {
        auto r = w - voice.delay;
        while (r < 0.0)
            r += Voice::lineLength;

        const auto i = static_cast<int> (r);
        const auto frac = static_cast<float> (r - i);
        auto stretch = std::min ({ sounding - done, steadyReadLength (r, w, voice.delay), Voice::lineLength - w, mask - i, ((w - i) & mask) - 1 });

        if (i > w)
            stretch = std::min (stretch, i - w);

        if (stretch < 1)
        {
            // The two taps straddle the end of the line: one sample by itself.
            const auto a = line[i & mask];
            const auto x = a + frac * (line[(i + 1) & mask] - a);
            line[w] = (previous + x) * 0.5f * damping;
            mix[done] += x * envelope[done] * voiceMixWeight;
            previous = x;
            w = (w + 1) & mask;
            ++done;
            continue;
        }

#if CORVANE_AVX2_PATHS
        if (wide)
            previous = ringStretchAvx2 (line + i, line + w, envelope + done, mix + done, stretch, frac, damping, previous);
        else
#endif
            previous = ringStretch (line + i, line + w, envelope + done, mix + done, stretch, frac, damping, previous);
        w = (w + stretch) & mask;
        done += stretch;
    }

    voice.writeIndex = w;
    voice.previous = previous;
    voice.amplitude = envelope[sounding - 1];
}
} // namespace corvane::dsp
