#pragma once

// Plain C++: no framework header, nothing of the project above it.

#include <cmath>

namespace corvane::dsp
{
/** The factor per sample of an exponential decay that falls by e every 1 / perSecond seconds. */
inline float decayPerSample (double perSecond, double sampleRate) noexcept { return std::exp (static_cast<float> (-perSecond / sampleRate)); }
} // namespace corvane::dsp
