// The embedded resource table, the logo it carries and the identity the build
// gives the product.

#include "editor/Palette.h"
#include "PluginProcessor.h"

#include <BinaryData.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

namespace
{
constexpr const char* logoName = "corvaneCorvaneLogo_png";
constexpr const char* logoFile = "corvaneCorvaneLogo.png";

std::uint32_t bigEndian32 (const unsigned char* p)
{
    return (std::uint32_t (p[0]) << 24) | (std::uint32_t (p[1]) << 16) | (std::uint32_t (p[2]) << 8) | std::uint32_t (p[3]);
}

// PNG's chunk checksum (ISO 3309 CRC-32 over the type and the data).
std::uint32_t crc32 (const unsigned char* data, std::size_t size)
{
    std::uint32_t crc = 0xFFFFFFFFu;

    for (std::size_t i = 0; i < size; ++i)
    {
        crc ^= data[i];

        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }

    return crc ^ 0xFFFFFFFFu;
}

const unsigned char* logoBytes() { return reinterpret_cast<const unsigned char*> (BinaryData::corvaneCorvaneLogo_png); }
} // namespace

//==============================================================================
TEST (ResourceTable, NamedLookupFindsOnlyTheExactResourceName)
{
    struct Case
    {
        const char* name;
        bool found;
    };

    const Case cases[] = {
        { logoName, true },
        { nullptr, false },
        { "", false },
        { logoFile, false },                  // the file name is not the resource name
        { "CorvaneCorvaneLogo_png", false },  // names are case-sensitive
        { "corvaneCorvaneLogo_pn", false },   // a prefix
        { "corvaneCorvaneLogo_png ", false }, // a trailing space
        { "corvaneCorvaneLogo_pngSize", false },
        { "namedResourceList", false },
        { "BinaryData::corvaneCorvaneLogo_png", false },
        // Not asked: JUCE's generated lookup (7 and 8 alike) picks a resource by a
        // 31-based hash of the name alone, so a name with the same hash, such as
        // "dPrvaneCorvaneLogo_png" ('c','o' -> 'd','P'), finds the logo too.
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name == nullptr ? "(null)" : std::string ("\"") + c.name + "\"");
        int size = -12345;
        const auto* data = BinaryData::getNamedResource (c.name, size);

        if (c.found)
        {
            EXPECT_EQ (data, BinaryData::corvaneCorvaneLogo_png);
            EXPECT_EQ (size, BinaryData::corvaneCorvaneLogo_pngSize);
        }
        else
        {
            EXPECT_EQ (data, nullptr);
            EXPECT_EQ (size, 0);
        }
    }
}

TEST (ResourceTable, OriginalFilenameOnlyForTheExactResourceName)
{
    // (A null name is not asked: both JUCE versions hand it straight to strcmp.)
    const char* const others[] = { "", logoFile, "CorvaneCorvaneLogo_png", "corvaneCorvaneLogo_pn", "corvaneCorvaneLogo_png_", "dPrvaneCorvaneLogo_png" };

    ASSERT_NE (BinaryData::getNamedResourceOriginalFilename (logoName), nullptr);
    EXPECT_STREQ (BinaryData::getNamedResourceOriginalFilename (logoName), logoFile);

    for (const auto* name : others)
    {
        SCOPED_TRACE (name);
        EXPECT_EQ (BinaryData::getNamedResourceOriginalFilename (name), nullptr);
    }
}

TEST (ResourceTable, HoldsTheLogoAlone)
{
    ASSERT_EQ (BinaryData::namedResourceListSize, 1);
    EXPECT_STREQ (BinaryData::namedResourceList[0], logoName);
    EXPECT_STREQ (BinaryData::originalFilenames[0], logoFile);

    // every listed name leads back to its data and file name
    int size = 0;
    EXPECT_EQ (BinaryData::getNamedResource (BinaryData::namedResourceList[0], size), BinaryData::corvaneCorvaneLogo_png);
    EXPECT_EQ (size, BinaryData::corvaneCorvaneLogo_pngSize);
    EXPECT_STREQ (BinaryData::getNamedResourceOriginalFilename (BinaryData::namedResourceList[0]), BinaryData::originalFilenames[0]);
}

//==============================================================================
TEST (Logo, HeaderIsAnRgbaPngOfTheLogoSize)
{
    ASSERT_GT (BinaryData::corvaneCorvaneLogo_pngSize, 8 + 25);
    const auto* png = logoBytes();

    const unsigned char signature[] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
    ASSERT_EQ (std::memcmp (png, signature, sizeof (signature)), 0);

    // The first chunk must be IHDR with its 13 bytes of data and a valid checksum.
    const auto* chunk = png + 8;
    ASSERT_EQ (bigEndian32 (chunk), 13u);
    ASSERT_EQ (std::memcmp (chunk + 4, "IHDR", 4), 0);
    EXPECT_EQ (bigEndian32 (chunk + 8 + 13), crc32 (chunk + 4, 4 + 13));

    const auto* ihdr = chunk + 8;
    EXPECT_EQ (bigEndian32 (ihdr), 1774u);    // width
    EXPECT_EQ (bigEndian32 (ihdr + 4), 887u); // height
    EXPECT_EQ (ihdr[8], 8);                   // bits per channel
    EXPECT_EQ (ihdr[9], 6);                   // colour type: truecolour with alpha
    EXPECT_EQ (ihdr[10], 0);                  // deflate
    EXPECT_EQ (ihdr[11], 0);                  // adaptive filtering
    EXPECT_EQ (ihdr[12], 0);                  // not interlaced

    // and the stream ends with IEND, so the whole file was embedded
    const auto size = static_cast<std::size_t> (BinaryData::corvaneCorvaneLogo_pngSize);
    EXPECT_EQ (std::memcmp (png + size - 8, "IEND", 4), 0);
}

TEST (Logo, IsArtworkInThePaletteOnATransparentGround)
{
    const auto image = juce::ImageCache::getFromMemory (BinaryData::corvaneCorvaneLogo_png, BinaryData::corvaneCorvaneLogo_pngSize);
    ASSERT_TRUE (image.isValid());
    ASSERT_EQ (image.getWidth(), 1774);
    ASSERT_EQ (image.getHeight(), 887);
    EXPECT_TRUE (image.hasAlphaChannel());

    for (const auto& corner : { juce::Point<int> (0, 0), { 1773, 0 }, { 0, 886 }, { 1773, 886 } })
        EXPECT_EQ (image.getPixelAt (corner.x, corner.y).getAlpha(), 0) << corner.toString();

    // Count opaque pixels close to the cream and the accent of the palette: a blank
    // or a foreign picture has next to none of either.
    const auto near = [] (juce::Colour a, juce::Colour b)
    { return std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen()) + std::abs (a.getBlue() - b.getBlue()) < 60; };
    int opaque = 0, creamish = 0, accentish = 0;

    for (int y = 0; y < image.getHeight(); y += 3)
    {
        for (int x = 0; x < image.getWidth(); x += 3)
        {
            const auto c = image.getPixelAt (x, y);

            if (c.getAlpha() < 255)
                continue;

            ++opaque;
            creamish += near (c, corvane::palette::cream) ? 1 : 0;
            accentish += near (c, corvane::palette::accent) ? 1 : 0;
        }
    }

    const int sampled = (1774 / 3 + 1) * (887 / 3 + 1);
    EXPECT_GT (opaque, sampled / 5);
    EXPECT_LT (opaque, sampled * 4 / 5); // a ground, not a filled rectangle
    EXPECT_GT (creamish, sampled / 100);
    EXPECT_GT (accentish, sampled / 50);
}

//==============================================================================
TEST (Identity, NameVersionAndIdentifiersAsTheWrappersReportThem)
{
    // The wrappers (standalone title and settings file, LV2, VST3) take the name
    // and version from these macros; the processor must tell hosts the same name.
    CorvaneProcessor processor;
    EXPECT_EQ (processor.getName(), juce::String (juce::CharPointer_UTF8 (JucePlugin_Name)));
    EXPECT_STREQ (JucePlugin_Name, "Corvane! Corvane!");
    EXPECT_STREQ (JucePlugin_VersionString, "0.1.0");
    EXPECT_EQ (JucePlugin_VersionCode, 0x000100);
    EXPECT_STREQ (JUCE_STRINGIFY (JucePlugin_CFBundleIdentifier), "audio.dravenholt.corvanecorvane");

    // Debian's JUCE 7 replaces the LV2 URI by the product name unless the build says it again.
    EXPECT_STREQ (JucePlugin_LV2URI, "https://dravenholt.audio/plugins/corvane-corvane");

    // An instrument with MIDI in and out whose channel counts come from its buses.
    EXPECT_EQ (JucePlugin_IsSynth, 1);
    EXPECT_EQ (JucePlugin_WantsMidiInput, 1);
    EXPECT_EQ (JucePlugin_ProducesMidiOutput, 1);
    EXPECT_EQ (JucePlugin_IsMidiEffect, 0);
#ifdef JucePlugin_PreferredChannelConfigurations
    ADD_FAILURE() << "preferred channel configurations override the buses in the standalone app";
#endif
}
