#pragma once

// The few places where JUCE 7 and JUCE 8 differ for this product.

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_graphics/juce_graphics.h>

#include <memory>

namespace corvane::compat
{
/** The default sans-serif face at a height and style (juce::Font::bold, ...).
    JUCE 8 measures heights by "portable" metrics unless told otherwise; the legacy
    ones keep text the same size on both versions. */
inline juce::Font font (float height, int style = juce::Font::plain)
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::Font (juce::FontOptions (height, style).withMetricsKind (juce::TypefaceMetricsKind::legacy));
#else
    return juce::Font (height, style);
#endif
}

/** Width of a single line of text in a font, in pixels. */
inline float stringWidth (const juce::Font& f, const juce::String& text)
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::GlyphArrangement::getStringWidth (f, text);
#else
    return f.getStringWidthFloat (text);
#endif
}
/** Hands a plug-in format to a host's format manager, which owns it from then on
    (JUCE 8 takes a unique_ptr and deprecates the raw pointer). */
template <typename Manager, typename Format>
void addPluginFormat (Manager& manager, std::unique_ptr<Format> format)
{
#if JUCE_MAJOR_VERSION >= 8
    manager.addFormat (std::move (format));
#else
    manager.addFormat (format.release());
#endif
}

/** A WAV writer on a stream, which it owns from then on; nullptr (and the stream gone)
    if the format refuses the settings. 32 bits are IEEE float, fewer PCM. JUCE 8 takes
    the settings as options and deprecates the list of arguments. */
inline std::unique_ptr<juce::AudioFormatWriter> createWavWriter (std::unique_ptr<juce::OutputStream> stream, double sampleRate, int channels, int bitsPerSample,
                                                                 bool floatingPoint)
{
    juce::WavAudioFormat wav;
#if JUCE_MAJOR_VERSION >= 8
    using Format = juce::AudioFormatWriterOptions::SampleFormat;
    const auto options = juce::AudioFormatWriterOptions {}
                             .withSampleRate (sampleRate)
                             .withNumChannels (channels)
                             .withBitsPerSample (bitsPerSample)
                             .withSampleFormat (floatingPoint ? Format::floatingPoint : Format::integral);
    return wav.createWriterFor (stream, options);
#else
    // JUCE 7 writes every 32-bit file as float, and no other.
    if (floatingPoint != (bitsPerSample == 32))
        return nullptr;

    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), sampleRate, static_cast<unsigned int> (channels), bitsPerSample, {}, 0));
    if (writer != nullptr)
        stream.release();
    return writer;
#endif
}
} // namespace corvane::compat
