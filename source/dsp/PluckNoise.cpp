#include "PluckNoise.h"

#include <cstddef>
#include <cstring>

namespace corvane::dsp
{
namespace
{
constexpr float excitationScale = 0.55f; // the noise's peak level

// The xorshift step is linear over GF(2): the images of the 32 unit vectors form
// its matrix, and a power of that matrix steps the generator as many times at once.
struct BitMatrix
{
    std::array<std::uint32_t, 32> columns {};

    constexpr std::uint32_t operator() (std::uint32_t v) const noexcept
    {
        std::uint32_t result = 0;

        for (std::size_t bit = 0; bit < 32; ++bit)
            result ^= columns[bit] & (0u - ((v >> bit) & 1u));

        return result;
    }

    constexpr BitMatrix operator* (const BitMatrix& other) const noexcept
    {
        BitMatrix product;

        for (std::size_t bit = 0; bit < 32; ++bit)
            product.columns[bit] = (*this) (other.columns[bit]);

        return product;
    }
};

constexpr BitMatrix xorshiftSteps (int count) noexcept
{
    BitMatrix step, result;

    for (std::size_t bit = 0; bit < 32; ++bit)
    {
        step.columns[bit] = xorshift (1u << bit);
        result.columns[bit] = 1u << bit;
    }

    for (; count > 0; count >>= 1)
    {
        if ((count & 1) != 0)
            result = result * step;

        step = step * step;
    }

    return result;
}

// A pluck takes 4096 steps of one generator, each waiting for the last. Sixteen
// streams, each started where the serial sequence enters its sixteenth of the
// line, give the same values in independent chains, a few vector registers wide.
constexpr int noiseStreams = 16;
constexpr int streamLength = pluckLength / noiseStreams;

/** A linear map of 32 bits as four tables, one per byte of the input: four lookups instead of 32 steps. */
struct ByteTables
{
    std::array<std::array<std::uint32_t, 256>, 4> tables {};

    static constexpr ByteTables of (const BitMatrix& m) noexcept
    {
        ByteTables result;

        for (std::size_t byte = 0; byte < 4; ++byte)
            for (std::uint32_t value = 0; value < 256; ++value)
                result.tables[byte][value] = m (value << (8 * byte));

        return result;
    }

    std::uint32_t operator() (std::uint32_t v) const noexcept
    {
        return tables[0][v & 0xFFu] ^ tables[1][(v >> 8) & 0xFFu] ^ tables[2][(v >> 16) & 0xFFu] ^ tables[3][v >> 24];
    }
};

constexpr ByteTables streamJump = ByteTables::of (xorshiftSteps (streamLength));
constexpr ByteTables pluckJump = ByteTables::of (xorshiftSteps (pluckLength));

#if defined(__GNUC__)
// Streams side by side in vector registers (GCC and Clang vector extensions).
using Lanes4 = std::uint32_t __attribute__ ((vector_size (16)));
using SignedLanes4 = std::int32_t __attribute__ ((vector_size (16)));
using FloatLanes4 = float __attribute__ ((vector_size (16)));

FloatLanes4 noiseValues (Lanes4 s) noexcept
{
    // u / 32768 is exact, so multiplying by the exact reciprocal gives the same value.
    const auto u = __builtin_convertvector(__builtin_convertvector(s & 0xFFFFu, SignedLanes4), FloatLanes4);
    return (u * (1.0f / 32768.0f) - 1.0f) * excitationScale;
}

/** Four successive values of four streams (a to d), stored as four values of each stream. */
void storeTransposed (float* streamStart, FloatLanes4 a, FloatLanes4 b, FloatLanes4 c, FloatLanes4 d) noexcept
{
    const auto ab01 = __builtin_shufflevector (a, b, 0, 4, 1, 5);
    const auto ab23 = __builtin_shufflevector (a, b, 2, 6, 3, 7);
    const auto cd01 = __builtin_shufflevector (c, d, 0, 4, 1, 5);
    const auto cd23 = __builtin_shufflevector (c, d, 2, 6, 3, 7);
    const FloatLanes4 rows[] { __builtin_shufflevector (ab01, cd01, 0, 1, 4, 5), __builtin_shufflevector (ab01, cd01, 2, 3, 6, 7),
                               __builtin_shufflevector (ab23, cd23, 0, 1, 4, 5), __builtin_shufflevector (ab23, cd23, 2, 3, 6, 7) };

    for (std::size_t stream = 0; stream < 4; ++stream)
        std::memcpy (streamStart + stream * streamLength, &rows[stream], sizeof (FloatLanes4));
}

void exciteStreams (float* line, std::array<std::uint32_t, noiseStreams>& streams) noexcept
{
    std::array<Lanes4, noiseStreams / 4> groups;
    std::memcpy (groups.data(), streams.data(), sizeof (groups));

    for (std::size_t n = 0; n < streamLength; n += 4)
    {
        for (std::size_t g = 0; g < groups.size(); ++g)
        {
            const auto a = xorshift (groups[g]), b = xorshift (a), c = xorshift (b), d = xorshift (c);
            storeTransposed (line + 4 * g * streamLength + n, noiseValues (a), noiseValues (b), noiseValues (c), noiseValues (d));
            groups[g] = d;
        }
    }

    std::memcpy (streams.data(), groups.data(), sizeof (groups));
}
#else
void exciteStreams (float* line, std::array<std::uint32_t, noiseStreams>& streams) noexcept
{
    for (std::size_t n = 0; n < streamLength; ++n)
    {
        for (std::size_t s = 0; s < streams.size(); ++s)
        {
            streams[s] = xorshift (streams[s]);
            const auto u = static_cast<float> (streams[s] & 0xFFFFu);
            line[s * streamLength + n] = (u / 32768.0f - 1.0f) * excitationScale;
        }
    }
}
#endif

#if CORVANE_AVX2_PATHS
// Eight streams to a 256-bit register: eight steps, then an 8 x 8 transpose.
using Lanes8 = std::uint32_t __attribute__ ((vector_size (32)));
using SignedLanes8 = std::int32_t __attribute__ ((vector_size (32)));
using FloatLanes8 = float __attribute__ ((vector_size (32)));

/** Eight successive values of eight streams (v[0] to v[7]), stored as eight values of each stream. */
__attribute__ ((target ("avx2"), always_inline)) inline void storeTransposed (float* streamStart, const FloatLanes8 (&v)[8]) noexcept
{
    const auto t0 = __builtin_shufflevector (v[0], v[1], 0, 8, 1, 9, 4, 12, 5, 13);
    const auto t1 = __builtin_shufflevector (v[0], v[1], 2, 10, 3, 11, 6, 14, 7, 15);
    const auto t2 = __builtin_shufflevector (v[2], v[3], 0, 8, 1, 9, 4, 12, 5, 13);
    const auto t3 = __builtin_shufflevector (v[2], v[3], 2, 10, 3, 11, 6, 14, 7, 15);
    const auto t4 = __builtin_shufflevector (v[4], v[5], 0, 8, 1, 9, 4, 12, 5, 13);
    const auto t5 = __builtin_shufflevector (v[4], v[5], 2, 10, 3, 11, 6, 14, 7, 15);
    const auto t6 = __builtin_shufflevector (v[6], v[7], 0, 8, 1, 9, 4, 12, 5, 13);
    const auto t7 = __builtin_shufflevector (v[6], v[7], 2, 10, 3, 11, 6, 14, 7, 15);
    const auto u0 = __builtin_shufflevector (t0, t2, 0, 1, 8, 9, 4, 5, 12, 13);
    const auto u1 = __builtin_shufflevector (t0, t2, 2, 3, 10, 11, 6, 7, 14, 15);
    const auto u2 = __builtin_shufflevector (t1, t3, 0, 1, 8, 9, 4, 5, 12, 13);
    const auto u3 = __builtin_shufflevector (t1, t3, 2, 3, 10, 11, 6, 7, 14, 15);
    const auto u4 = __builtin_shufflevector (t4, t6, 0, 1, 8, 9, 4, 5, 12, 13);
    const auto u5 = __builtin_shufflevector (t4, t6, 2, 3, 10, 11, 6, 7, 14, 15);
    const auto u6 = __builtin_shufflevector (t5, t7, 0, 1, 8, 9, 4, 5, 12, 13);
    const auto u7 = __builtin_shufflevector (t5, t7, 2, 3, 10, 11, 6, 7, 14, 15);
    const FloatLanes8 rows[] { __builtin_shufflevector (u0, u4, 0, 1, 2, 3, 8, 9, 10, 11),   __builtin_shufflevector (u1, u5, 0, 1, 2, 3, 8, 9, 10, 11),
                               __builtin_shufflevector (u2, u6, 0, 1, 2, 3, 8, 9, 10, 11),   __builtin_shufflevector (u3, u7, 0, 1, 2, 3, 8, 9, 10, 11),
                               __builtin_shufflevector (u0, u4, 4, 5, 6, 7, 12, 13, 14, 15), __builtin_shufflevector (u1, u5, 4, 5, 6, 7, 12, 13, 14, 15),
                               __builtin_shufflevector (u2, u6, 4, 5, 6, 7, 12, 13, 14, 15), __builtin_shufflevector (u3, u7, 4, 5, 6, 7, 12, 13, 14, 15) };

    for (std::size_t stream = 0; stream < 8; ++stream)
        std::memcpy (streamStart + stream * streamLength, &rows[stream], sizeof (FloatLanes8));
}

__attribute__ ((target ("avx2"))) void exciteStreamsAvx2 (float* line, std::array<std::uint32_t, noiseStreams>& streams) noexcept
{
    std::array<Lanes8, noiseStreams / 8> groups;
    std::memcpy (groups.data(), streams.data(), sizeof (groups));

    for (std::size_t n = 0; n < streamLength; n += 8)
    {
        for (std::size_t g = 0; g < groups.size(); ++g)
        {
            auto s = groups[g];
            FloatLanes8 values[8];

            for (auto& v : values)
            {
                // The step written out: a helper returning a 256-bit vector would change
                // the calling convention outside AVX2 code.
                s ^= s << 13;
                s ^= s >> 17;
                s ^= s << 5;
                const auto u = __builtin_convertvector(__builtin_convertvector(s & 0xFFFFu, SignedLanes8), FloatLanes8);
                v = (u * (1.0f / 32768.0f) - 1.0f) * excitationScale;
            }

            storeTransposed (line + 8 * g * streamLength + n, values);
            groups[g] = s;
        }
    }

    std::memcpy (streams.data(), groups.data(), sizeof (groups));
}
#endif

} // namespace

void excite (std::array<float, pluckLength>& line, std::uint32_t& state, bool wide) noexcept
{
    std::array<std::uint32_t, noiseStreams> streams {};
    streams[0] = state;

    for (std::size_t s = 1; s < streams.size(); ++s)
        streams[s] = streamJump (streams[s - 1]);

#if CORVANE_AVX2_PATHS
    if (wide)
        exciteStreamsAvx2 (line.data(), streams);
    else
        exciteStreams (line.data(), streams);
#else
    static_cast<void> (wide);
    exciteStreams (line.data(), streams);
#endif

    state = streams.back();
}

void skipPluck (std::uint32_t& state) noexcept { state = pluckJump (state); }

bool processorHasAvx2() noexcept
{
#if CORVANE_AVX2_PATHS
    return __builtin_cpu_supports ("avx2") != 0;
#else
    return false;
#endif
}
} // namespace corvane::dsp
