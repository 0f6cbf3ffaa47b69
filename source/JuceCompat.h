#pragma once

// The places where the JUCE versions this product builds against differ for it: Debian 12's
// 7.0.5, Debian 13's 8.0.6, upstream 8.0.12, Debian unstable's 9.0.4. Each switch names the
// release that brought the API it turns to, so a version in between takes the right side.

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_graphics/juce_graphics.h>

#include <memory>

/** True when the JUCE being compiled against is major.minor.build or later. */
#define CORVANE_JUCE_AT_LEAST(major, minor, build)                                                                                                             \
 (JUCE_MAJOR_VERSION > (major)                                                                                                                                 \
  || (JUCE_MAJOR_VERSION == (major) && (JUCE_MINOR_VERSION > (minor) || (JUCE_MINOR_VERSION == (minor) && JUCE_BUILDNUMBER >= (build)))))

/** The Linux message loop's internal header, for a file that hands the loop work of its
    own (`#include CORVANE_JUCE_LINUX_EVENT_LOOP_HEADER`): 7.0.6 renamed the framework's
    native files. */
#if CORVANE_JUCE_AT_LEAST(7, 0, 6)
 #define CORVANE_JUCE_LINUX_EVENT_LOOP_HEADER <juce_events/native/juce_EventLoopInternal_linux.h>
#else
 #define CORVANE_JUCE_LINUX_EVENT_LOOP_HEADER <juce_events/native/juce_linux_EventLoopInternal.h>
#endif

namespace corvane::compat
{
/** The default sans-serif face at a height and style (juce::Font::bold, ...).
    FontOptions (8.0.0) measures heights by "portable" metrics unless told otherwise, and
    the old constructors are deprecated from then on; the legacy metrics keep text the
    same size on every version. */
inline juce::Font font (float height, int style = juce::Font::plain)
{
#if CORVANE_JUCE_AT_LEAST(8, 0, 0)
    return juce::Font (juce::FontOptions (height, style).withMetricsKind (juce::TypefaceMetricsKind::legacy));
#else
    return juce::Font (height, style);
#endif
}

/** Width of a single line of text in a font, in pixels. 8.0.2 moved the measuring to
    GlyphArrangement and deprecated Font's own. */
inline float stringWidth (const juce::Font& f, const juce::String& text)
{
#if CORVANE_JUCE_AT_LEAST(8, 0, 2)
    return juce::GlyphArrangement::getStringWidth (f, text);
#else
    return f.getStringWidthFloat (text);
#endif
}

/** Hands a plug-in format to a host's format manager, which owns it from then on
    (8.0.11 takes a unique_ptr and deprecates the raw pointer). */
template <typename Manager, typename Format>
void addPluginFormat (Manager& manager, std::unique_ptr<Format> format)
{
#if CORVANE_JUCE_AT_LEAST(8, 0, 11)
    manager.addFormat (std::move (format));
#else
    manager.addFormat (format.release());
#endif
}

/** The processor's editor, made and registered as its active one, as a host opens it;
    nullptr when one is open already. The caller owns it and calls editorBeingDeleted()
    before deleting it. 8.0.13 renamed createEditorIfNeeded(), which 9 deprecates. */
inline juce::AudioProcessorEditor* createActiveEditor (juce::AudioProcessor& processor)
{
#if CORVANE_JUCE_AT_LEAST(8, 0, 13)
    return processor.createEditorAndMakeActive();
#else
    return processor.createEditorIfNeeded();
#endif
}

/** A WAV writer on a stream, which it owns from then on; nullptr (and the stream gone)
    if the format refuses the settings. 32 bits are IEEE float, fewer PCM. 8.0.9 takes
    the settings as AudioFormatWriterOptions and deprecates the list of arguments. */
inline std::unique_ptr<juce::AudioFormatWriter> createWavWriter (std::unique_ptr<juce::OutputStream> stream, double sampleRate, int channels, int bitsPerSample,
                                                                 bool floatingPoint)
{
    juce::WavAudioFormat wav;
#if CORVANE_JUCE_AT_LEAST(8, 0, 9)
    using Format = juce::AudioFormatWriterOptions::SampleFormat;
    const auto options = juce::AudioFormatWriterOptions {}
                             .withSampleRate (sampleRate)
                             .withNumChannels (channels)
                             .withBitsPerSample (bitsPerSample)
                             .withSampleFormat (floatingPoint ? Format::floatingPoint : Format::integral);
    return wav.createWriterFor (stream, options);
#else
    // Before the options, every 32-bit file is float, and no other.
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
