#pragma once

// The few places where JUCE 7 and JUCE 8 differ for this product.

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
} // namespace corvane::compat
