#pragma once

// What the targets on the processor itself check after every step. A broken rule
// aborts, so libFuzzer keeps the input that broke it.

#include "FuzzRules.h"
#include "PluginProcessor.h"

#include <juce_events/juce_events.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace corvane::fuzz
{
/** The framework's timers and async updates want a message manager, once per process.
    It is never shut down: a function-local initialiser would be destroyed at exit after
    the framework's own statics, and the process ends right after the last input anyway. */
inline void initialiseOnce()
{
    static const bool initialised = []
    {
        juce::initialiseJuce_GUI();
        return true;
    }();
    juce::ignoreUnused (initialised);
}

struct Range
{
    const char* id;
    float lowest, highest;
};

inline constexpr std::array<Range, 7> ranges { { { "lesson", 0.0f, 15.0f },
                                                 { "bpm", 40.0f, 240.0f },
                                                 { "loop", 0.0f, 1.0f },
                                                 { "click", 0.0f, 1.0f },
                                                 { "guitar", 0.0f, 1.0f },
                                                 { "drive", 0.0f, 1.0f },
                                                 { "volume", -48.0f, 0.0f } } };

/** Every parameter as the host and the editor see it: finite and inside its range. */
inline void requireParametersInRange (const CorvaneProcessor& p)
{
    for (const auto& r : ranges)
    {
        const auto v = p.value (r.id);
        require (std::isfinite (v) && v >= r.lowest && v <= r.highest, r.id, static_cast<double> (v));
    }
}

/** Nothing of the engine's own state may hold NaN or Inf. */
inline void requireFiniteEngine (const CorvaneProcessor& p)
{
    require (std::isfinite (p.sequencer.position()), "position finite", p.sequencer.position());
    require (std::isfinite (p.toneState) && std::isfinite (p.outputGain) && std::isfinite (p.clickLevel), "output stage finite");
    require (std::isfinite (p.sampleRate) && p.sampleRate > 0.0, "sample rate", p.sampleRate);

    for (const auto& v : p.voices)
    {
        require (std::isfinite (v.amplitude) && std::isfinite (v.previous) && std::isfinite (v.delay), "voice finite");
        require (v.delay >= 2.0 && v.delay <= 4094.0, "voice delay clamped", v.delay);
        require (v.writeIndex >= 0 && v.writeIndex < corvane::Voice::lineLength, "write index", v.writeIndex);
    }
}

/** Bounded, finite, normal samples, the same on every channel. */
inline void requireGoodAudio (const juce::AudioBuffer<float>& buffer)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const auto x = buffer.getSample (c, i);
            require (std::isfinite (x), "finite sample");
            require (std::abs (x) <= 0.98f, "sample within the limiter", static_cast<double> (x));
            require (std::fpclassify (x) != FP_SUBNORMAL, "no subnormal sample", static_cast<double> (x));
            require (x == buffer.getSample (0, i), "channels identical");
        }
    }
}

/** A saved state must be the framework's XML-in-binary blob around our tree, readable again.
    valuesInRange: every saved value lies in its range (a host that wrote a raw value
    outside it gets that value saved, and the restore clamps or skips it). */
inline void requireValidStateBlob (const juce::MemoryBlock& blob, bool valuesInRange)
{
    const auto size = blob.getSize();
    require (size > 9, "state blob has a body", static_cast<double> (size));
    const auto* bytes = static_cast<const std::uint8_t*> (blob.getData());

    const auto le = [&] (std::size_t at)
    {
        return static_cast<std::uint32_t> (bytes[at]) | static_cast<std::uint32_t> (bytes[at + 1]) << 8 | static_cast<std::uint32_t> (bytes[at + 2]) << 16
               | static_cast<std::uint32_t> (bytes[at + 3]) << 24;
    };
    require (le (0) == 0x21324356u, "state magic");
    require (le (4) == size - 9, "state length field", static_cast<double> (le (4)));
    require (bytes[size - 1] == 0, "state terminator");

    const auto xml = juce::parseXML (juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes + 8), static_cast<int> (size - 9)));
    require (xml != nullptr && xml->hasTagName ("CORVANE_CORVANE"), "state XML root");

    int params = 0;
    for (const auto* child : xml->getChildIterator())
    {
        require (child->hasTagName ("PARAM"), "state child tag");
        const auto id = child->getStringAttribute ("id");
        const auto value = child->getStringAttribute ("value").getFloatValue();
        bool known = false;
        for (const auto& r : ranges)
            if (id == r.id)
            {
                known = true;
                require (! valuesInRange || (std::isfinite (value) && value >= r.lowest && value <= r.highest), "saved value in range",
                         static_cast<double> (value));
            }
        require (known, "saved parameter known");
        ++params;
    }
    require (params == 7, "seven saved parameters", params);
}

/** Reads the fuzz input as a stream of small numbers; past its end everything reads as zero. */
class Input
{
public:
    Input (const std::uint8_t* d, std::size_t n)
        : data (d),
          size (n)
    {}

    bool empty() const noexcept { return at >= size; }

    std::uint8_t byte() noexcept { return at < size ? data[at++] : 0; }

    std::uint16_t u16() noexcept { return static_cast<std::uint16_t> (byte() | byte() << 8); }

    std::uint32_t u32() noexcept { return static_cast<std::uint32_t> (u16()) | static_cast<std::uint32_t> (u16()) << 16; }

    float f32() noexcept
    {
        const auto bits = u32();
        float f;
        std::memcpy (&f, &bits, sizeof f);
        return f;
    }

    double f64() noexcept
    {
        const auto bits = static_cast<std::uint64_t> (u32()) | static_cast<std::uint64_t> (u32()) << 32;
        double d;
        std::memcpy (&d, &bits, sizeof d);
        return d;
    }

private:
    const std::uint8_t* data;
    std::size_t size, at = 0;
};
} // namespace corvane::fuzz
