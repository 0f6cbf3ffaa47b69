#pragma once

// The noise burst that plucks a string: one xorshift generator whose state the
// whole voice bank shares, so that every pluck continues the sequence where the last
// left it. The output stage's click steps the same state word between plucks, with a
// generator of its own (OutputStage.h), so the next pluck starts from wherever it left it.
//
// Plain C++: no framework header, nothing of the project above it.

#include <array>
#include <cstdint>

// On x86 with GCC or Clang the voice bank's two hot loops (this one and the delay
// line's) also exist compiled for AVX2, chosen at run time.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
 #define CORVANE_AVX2_PATHS 1
#else
 #define CORVANE_AVX2_PATHS 0
#endif

namespace corvane::dsp
{
/** A pluck fills a whole delay line of this many samples. */
inline constexpr int pluckLength = 4096;

/** One step of the shared generator; also of several generators side by side, in a
    vector of 32-bit lanes (the compilers' vector extensions shift every lane alike). */
template <typename Word>
constexpr Word xorshift (Word state) noexcept
{
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

/** Fills a line with the next pluckLength values of the generator, in its serial order,
    and leaves `state` where the serial sequence would. `wide` takes the AVX2 loop (only
    where processorHasAvx2() says so); the values are the same either way. */
void excite (std::array<float, pluckLength>& line, std::uint32_t& state, bool wide) noexcept;

/** Moves `state` on as excite() would, without filling a line: a few table lookups in
    place of 4096 steps, for a pluck that is replaced before it sounds. */
void skipPluck (std::uint32_t& state) noexcept;

/** True where this processor runs the AVX2 loops. */
bool processorHasAvx2() noexcept;
} // namespace corvane::dsp
