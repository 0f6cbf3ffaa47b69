#pragma once

// The audio file of an export: WAV (16- or 24-bit PCM, 32-bit float), FLAC (16 or 24 bits)
// or Ogg Vorbis, written block by block from the processor's float output. PCM is rounded
// to the nearest step, with TPDF dither on request; float is the processor's bits.
//
// FLAC and Vorbis are the system's libFLAC and libvorbisenc, used here directly: the
// framework's own writers for them compile into the shared code that every plug-in format
// links, which would then carry two codecs that only the export uses.

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <string>

namespace corvane::exporter
{
struct AudioFormat
{
    enum class Container
    {
        wav,
        flac,
        ogg
    };

    Container container = Container::wav;
    int bits = 24; // 16, 24, or 32 for float WAV; 0 for Ogg Vorbis, which has none

    bool floating() const { return container == Container::wav && bits == 32; }
    bool pcm() const { return container != Container::ogg && ! floating(); }

    /** "24-bit WAV", "32-bit float WAV", "16-bit FLAC", "Ogg Vorbis". */
    std::string name() const;
};

class AudioWriter
{
public:
    virtual ~AudioWriter() = default;

    /** Appends a block of every channel; false when the stream refused it. */
    virtual bool write (const juce::AudioBuffer<float>& block) = 0;

    /** Ends the file (its header, its last pages) on the stream; false on a failed write. */
    virtual bool finish() = 0;
};

/** A writer of the format on `stream`, or null with the reason in `error` (a rate the
    encoder refuses, say). `dither` adds TPDF dither of one step to PCM before the rounding,
    from a fixed seed: the same render makes the same file. */
std::unique_ptr<AudioWriter> createAudioWriter (const AudioFormat& format, std::unique_ptr<juce::OutputStream> stream, double rate, int channels, bool dither,
                                                std::string& error);

/** The most bytes the file can take for `frames` frames: its header and the frames as PCM
    of its depth, and what the codec may add to incompressible audio. */
std::uint64_t audioBytesAtMost (const AudioFormat& format, double rate, int channels, std::int64_t frames);

/** PCM of a depth from a float sample: the nearest step (after the dither), in full scale
    2^(bits-1), clipped to the steps there are. */
std::int32_t quantise (float sample, int bits, double dither) noexcept;
} // namespace corvane::exporter
