/*
 * Draws a large picture small from a copy kept at device resolution. Drawing fits the picture into
 * the area, turns that size into device pixels and, when it differs from the size last made,
 * rebuilds the copy from the full-size original. The reduction works in two passes, across each
 * row into a float buffer and then down each column, with one averaging routine serving both.
 */
#include "editor/LogoImage.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace corvane
{
juce::Image downsampled (const juce::Image& original, int width, int height)
{
    // ARGB gives four bytes a pixel with colour premultiplied by alpha, so the channels can be
    // averaged independently without transparent pixels tinting the edges.
    const auto source = original.convertedToFormat (juce::Image::ARGB);
    const int sw = source.getWidth(), sh = source.getHeight();

    if (width <= 0 || height <= 0)
        return {};

    if (width >= sw || height >= sh)
        return source.rescaled (width, height, juce::Graphics::highResamplingQuality);

    // The span [d * ratio, (d + 1) * ratio) of source pixels that output pixel d covers.
    const auto average = [] (int outputSize, int inputSize, auto&& read, auto&& write)
    {
        const double ratio = static_cast<double> (inputSize) / outputSize;

        for (int d = 0; d < outputSize; ++d)
        {
            const double from = d * ratio, to = from + ratio;
            float sum[4] {};

            for (int i = static_cast<int> (from); i < std::min (inputSize, static_cast<int> (std::ceil (to))); ++i)
            {
                // The part of source pixel i inside the span. From 6 pixels to 4 the ratio is 1.5:
                // output 1 covers 1.5 to 3, so pixel 1 weighs 0.5 and pixel 2 weighs 1, and
                // dividing by 1.5 makes the weights sum to one.
                const auto weight = static_cast<float> (std::min (to, i + 1.0) - std::max (from, static_cast<double> (i)));
                read (i, weight, sum);
            }

            for (auto& channel : sum)
                channel /= static_cast<float> (ratio);

            write (d, sum);
        }
    };

    const juce::Image::BitmapData in (source, juce::Image::BitmapData::readOnly);
    // Kept as floats so that rounding happens once, after the second pass.
    std::vector<float> rows (static_cast<size_t> (sh * width * 4)); // reduced across, full height

    for (int y = 0; y < sh; ++y)
    {
        const auto* line = in.getLinePointer (y);
        auto* row = rows.data() + static_cast<size_t> (y * width * 4);

        average (
            width, sw,
            [&] (int i, float weight, float* sum)
            {
                const auto* p = line + i * in.pixelStride;
                for (int c = 0; c < 4; ++c)
                    sum[c] += weight * p[c];
            },
            [&] (int d, const float* sum) { std::copy (sum, sum + 4, row + d * 4); });
    }

    juce::Image result (juce::Image::ARGB, width, height, true);
    const juce::Image::BitmapData out (result, juce::Image::BitmapData::writeOnly);

    for (int x = 0; x < width; ++x)
    {
        average (
            height, sh,
            [&] (int i, float weight, float* sum)
            {
                const auto* p = rows.data() + static_cast<size_t> ((i * width + x) * 4);
                for (int c = 0; c < 4; ++c)
                    sum[c] += weight * p[c];
            },
            [&] (int d, const float* sum)
            {
                auto* p = out.getPixelPointer (x, d);
                for (int c = 0; c < 4; ++c)
                    p[c] = static_cast<juce::uint8> (juce::jlimit (0.0f, 255.0f, std::round (sum[c])));
            });
    }

    return result;
}

LogoImage::LogoImage (const juce::Image& picture)
    : original (picture)
{}

void LogoImage::draw (juce::Graphics& g, juce::Rectangle<float> area, juce::RectanglePlacement placement)
{
    if (! original.isValid())
        return;

    const auto target = placement.appliedTo (original.getBounds().toFloat(), area);
    const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    // Only a size, with no position: moving the picture keeps the copy, while a new display scale
    // remakes it. A target 460 wide at scale 1.5 needs 690 pixels.
    const auto pixels = juce::Rectangle<int> (juce::roundToInt (target.getWidth() * scale), juce::roundToInt (target.getHeight() * scale));

    if (pixels != scaledSize)
    {
        scaled = downsampled (original, pixels.getWidth(), pixels.getHeight());
        scaledSize = pixels;
    }

    g.drawImage (scaled, target);
}
} // namespace corvane
