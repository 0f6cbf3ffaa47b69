#pragma once

// Where the neck, its frets and its strings lie in the area the fretboard is given.
// The painting and a press on the board both take them from here, so a dot is
// always drawn where a press sounds its note.

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace corvane
{
struct FretboardGeometry
{
    static constexpr int stringCount = 6;
    static constexpr int fretCount = 17;
    static constexpr float fretSpaces = 18.0f; // the neck runs one spacing past the last wire

    // The room around the neck inside the area: for the fret numbers above it, the
    // string labels on its left and the "x" marks on its right.
    static constexpr float insetLeft = 50.0f, insetTop = 34.0f, widthLoss = 100.0f, heightLoss = 68.0f;

    // A press this close to the nut, in fret spacings, is an open string.
    static constexpr float openStringZone = 0.2f;

    FretboardGeometry (juce::Rectangle<float> boardArea, bool isLeftHanded) noexcept
        : area (boardArea),
          leftHanded (isLeftHanded),
          neckWidth (std::max (boardArea.getWidth() - widthLoss, 0.0f)),
          neckHeight (std::max (boardArea.getHeight() - heightLoss, 0.0f)),
          neckLeft (boardArea.getX() + insetLeft),
          neckRight (neckLeft + neckWidth),
          neckTop (boardArea.getY() + insetTop),
          neckBottom (neckTop + neckHeight),
          fretSpacing (neckWidth / fretSpaces),
          stringSpacing (neckHeight / static_cast<float> (stringCount - 1))
    {}

    /** The x of a point this many fret spacings from the nut; a left-handed neck has its nut on the right. */
    float at (float fromNut) const noexcept { return leftHanded ? neckRight - fromNut * fretSpacing : neckLeft + fromNut * fretSpacing; }

    /** The x of a note on this fret: mid-way along its fret space, or on the nut when open. */
    float noteX (int fret) const noexcept { return at (fret == 0 ? 0.0f : static_cast<float> (fret) - 0.5f); }

    /** The line of a string, 0 the lowest, at the neck's bottom edge. */
    float stringY (int string) const noexcept { return neckBottom - static_cast<float> (string) * stringSpacing; }

    /** Where a string's marker is drawn when it plays this fret: the dot with its finger
        number (or O, open) on the note, or for an unplayed string (a negative fret) the x
        beyond the neck's right end. Each lies inside its box. */
    juce::Rectangle<float> marker (int string, int fret) const noexcept
    {
        const auto y = stringY (string);

        if (fret < 0)
            return { area.getRight() - 25.0f, y - 10.0f, 20.0f, 20.0f };

        return { noteX (fret) - 12.0f, y - 12.0f, 24.0f, 24.0f };
    }

    struct Press
    {
        int string, fret;
    };

    /** The string and fret a press at this point sounds, or nothing outside the area.
        Each string takes the band within half a spacing of its line, the outer ones
        everything beyond; past the last wire, to the end of the area, is still fret 17,
        and behind the nut, over the string labels, the open string. */
    std::optional<Press> hit (juce::Point<float> point) const noexcept
    {
        if (! area.contains (point))
            return std::nullopt;

        const auto band = stringSpacing > 0.0f ? std::round ((neckBottom - point.y) / stringSpacing) : 0.0f;
        const auto string = juce::jlimit (0, stringCount - 1, static_cast<int> (band));
        const auto fromNut = leftHanded ? neckRight - point.x : point.x - neckLeft;
        const auto position = fretSpacing > 0.0f ? fromNut / fretSpacing : 0.0f;
        const auto fret = position < openStringZone ? 0 : std::min (static_cast<int> (std::floor (position)), fretCount - 1) + 1;

        return Press { string, fret };
    }

    const juce::Rectangle<float> area;
    const bool leftHanded;
    const float neckWidth, neckHeight, neckLeft, neckRight, neckTop, neckBottom, fretSpacing, stringSpacing;
};
} // namespace corvane
