#pragma once

// The logo: a large picture drawn small, on every frame of the window's life.

#include <juce_graphics/juce_graphics.h>

namespace corvane
{
/** Area-averaging reduction: every source pixel counts, so the small logo keeps its
    fine lines instead of the aliasing a point-sampled 6:1 reduction gives. A size that
    is not smaller both ways is left to the framework's resampling; an empty one gives
    an invalid image. */
juce::Image downsampled (const juce::Image& original, int width, int height);

/** A picture with a copy of itself resampled to the device pixels it covers. */
class LogoImage
{
public:
    explicit LogoImage (const juce::Image& picture);

    /** Draws the picture fitted into the area, keeping its proportions. Resampling the
        full-size picture costs more than anything else the window paints, so it is
        done again only when the drawn size in device pixels changes. */
    void draw (juce::Graphics& g, juce::Rectangle<float> area, juce::RectanglePlacement placement);

private:
    juce::Image original, scaled;
    juce::Rectangle<int> scaledSize;
};
} // namespace corvane
