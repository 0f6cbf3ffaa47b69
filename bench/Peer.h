#pragma once

// The peer the engine is measured against: 18 Karplus-Strong voices from the
// Synthesis ToolKit, mixed and shaped by the same drive, tone and level chain
// as the plug-in's output stage (without the click, which the engine's load
// leaves off as well). Nothing of it is skipped when quiet: STK voices always tick.

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#if CORVANE_HAVE_STK
 #include <stk/Plucked.h>
#endif

namespace corvane::bench
{
/** The plug-in's output chain for one mix sample: tanh drive, one-pole tone, glided gain, limit. */
struct OutputChain
{
    float preGain = 1.0f + 15.0f * 0.65f;
    float toneCoefficient = 1.0f - std::exp (static_cast<float> (-23876.10416728243 / 48000.0));
    float toneState = 0.0f;
    float targetGain = std::pow (10.0f, -9.0f * 0.05f);
    float gain = targetGain;

    float process (float mix) noexcept
    {
        const auto driven = std::tanh (preGain * mix) * 0.45f;
        toneState = toneState + toneCoefficient * (driven - toneState);
        gain = gain + (targetGain - gain) * 0.002f;
        return std::clamp (toneState * gain, -0.98f, 0.98f);
    }
};

#if CORVANE_HAVE_STK
constexpr bool havePeer = true;

class PeerBank
{
public:
    static constexpr int numVoices = 18;

    explicit PeerBank (double sampleRate)
    {
        stk::Stk::setSampleRate (sampleRate);

        for (auto& voice : voices)
            voice = std::make_unique<stk::Plucked> (30.0); // low enough for the drop-D string
    }

    /** Plucks the next voice in turn, as a bank with no voice choice would. */
    void pluck (int note)
    {
        const auto frequency = 440.0 * std::pow (2.0, (note - 69) / 12.0);
        voices[static_cast<std::size_t> (next)]->noteOn (frequency, 0.8);
        next = (next + 1) % numVoices;
    }

    float sample() noexcept
    {
        stk::StkFloat sum = 0.0;

        for (auto& voice : voices)
            sum += voice->tick();

        return static_cast<float> (sum) * 0.32f;
    }

private:
    std::array<std::unique_ptr<stk::Plucked>, numVoices> voices;
    int next = 0;
};
#else
constexpr bool havePeer = false;

class PeerBank
{
public:
    static constexpr int numVoices = 18;
    explicit PeerBank (double) {}
    void pluck (int) {}
    float sample() noexcept { return 0.0f; }
};
#endif
} // namespace corvane::bench
