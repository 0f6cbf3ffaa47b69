// The logo's reduction: every source pixel weighs by the share of it that an
// output pixel covers, whatever the ratio.

#include "editor/LogoImage.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
juce::Image filled (int width, int height, const std::function<juce::Colour (int, int)>& colourAt)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelAt (x, y, colourAt (x, y));
    return image;
}

/** The mean of one byte of the stored pixels over the whole image. The bytes are
    premultiplied by alpha, as the reduction averages them. */
double mean (const juce::Image& image, int byte)
{
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    double sum = 0.0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            sum += pixels.getPixelPointer (x, y)[byte];
    return sum / (image.getWidth() * image.getHeight());
}
} // namespace

TEST (LogoImage, AFinePatternReducedByAWholeRatioBecomesItsAverage)
{
    // One-pixel black and white squares: a point-sampled reduction by an even ratio
    // shows all black or all white; every pixel of an area average is mid-grey.
    const auto checker = filled (48, 30, [] (int x, int y) { return (x + y) % 2 == 0 ? juce::Colours::white : juce::Colours::black; });

    for (const auto ratio : { 2, 3, 6 })
    {
        SCOPED_TRACE (ratio);
        const auto reduced = corvane::downsampled (checker, 48 / ratio, 30 / ratio);
        ASSERT_EQ (reduced.getWidth(), 48 / ratio);
        ASSERT_EQ (reduced.getHeight(), 30 / ratio);

        // An odd ratio covers one more white pixel than black, or the other way round.
        const auto tolerance = ratio % 2 == 0 ? 1 : 255 / (ratio * ratio) + 1;

        for (int y = 0; y < reduced.getHeight(); ++y)
        {
            for (int x = 0; x < reduced.getWidth(); ++x)
            {
                const auto c = reduced.getPixelAt (x, y);
                EXPECT_EQ (c.getAlpha(), 255) << x << "," << y;
                EXPECT_NEAR (c.getRed(), 127.5, tolerance) << x << "," << y;
                EXPECT_EQ (c.getRed(), c.getGreen());
                EXPECT_EQ (c.getRed(), c.getBlue());
            }
        }
    }
}

TEST (LogoImage, AnyReductionKeepsThePicturesMeanColourAndCoverage)
{
    // Colour ramps both ways and a transparent quarter, reduced by ratios that are no
    // whole numbers, so output pixels straddle source pixels: a weight that is off
    // shows as a shift of the mean.
    const auto picture =
        filled (173, 91,
                [] (int x, int y)
                {
                    if (x > 120 && y > 60)
                        return juce::Colours::transparentBlack;
                    return juce::Colour (static_cast<juce::uint8> (x), static_cast<juce::uint8> (y * 2), static_cast<juce::uint8> ((x * y) % 251));
                });

    for (const auto& [width, height] : { std::pair { 69, 40 }, { 37, 23 }, { 172, 90 }, { 1, 1 } })
    {
        SCOPED_TRACE (juce::String (width) + "x" + juce::String (height));
        const auto reduced = corvane::downsampled (picture, width, height);
        ASSERT_EQ (reduced.getWidth(), width);
        ASSERT_EQ (reduced.getHeight(), height);

        for (int byte = 0; byte < 4; ++byte)
            EXPECT_NEAR (mean (reduced, byte), mean (picture, byte), 0.75) << "byte " << byte;
    }
}

TEST (LogoImage, EmptySizesGiveNoPictureAndLargerOnesTheFrameworksResampling)
{
    const auto picture = filled (40, 20, [] (int x, int) { return x < 20 ? juce::Colours::red : juce::Colours::blue; });

    for (const auto& [width, height] : { std::pair { 0, 10 }, { 10, 0 }, { -3, 5 }, { 0, 0 } })
        EXPECT_FALSE (corvane::downsampled (picture, width, height).isValid()) << width << "x" << height;

    // Not smaller both ways: the one direction that grows needs interpolation.
    for (const auto& [width, height] : { std::pair { 40, 20 }, { 80, 10 }, { 20, 40 }, { 120, 60 } })
    {
        SCOPED_TRACE (juce::String (width) + "x" + juce::String (height));
        const auto resized = corvane::downsampled (picture, width, height);
        ASSERT_TRUE (resized.isValid());
        EXPECT_EQ (resized.getWidth(), width);
        EXPECT_EQ (resized.getHeight(), height);
        const auto left = resized.getPixelAt (0, height / 2), right = resized.getPixelAt (width - 1, height / 2);
        EXPECT_GT (left.getRed(), 240);
        EXPECT_LT (left.getBlue(), 15);
        EXPECT_GT (right.getBlue(), 240);
        EXPECT_LT (right.getRed(), 15);
    }
}
