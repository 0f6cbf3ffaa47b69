// The fretboard's geometry on its own: what the painting places and what a press
// finds must be the same positions, for either hand and any width.

#include "editor/FretboardGeometry.h"

#include <gtest/gtest.h>

using corvane::FretboardGeometry;

namespace
{
// The areas the editor gives the board at its narrowest, default and widest, and an
// odd width whose fret spacing is no round number.
const juce::Rectangle<float> boardAreas[] {
    { 28.0f, 352.0f, 944.0f, 200.0f }, { 28.0f, 352.0f, 1064.0f, 200.0f }, { 28.0f, 352.0f, 1344.0f, 200.0f }, { 5.5f, 10.25f, 777.0f, 150.0f }
};
} // namespace

TEST (FretboardGeometry, APressOnADrawnNoteSoundsThatStringAndFret)
{
    for (const auto& area : boardAreas)
    {
        for (const auto leftHanded : { false, true })
        {
            SCOPED_TRACE (area.toString() + (leftHanded ? ", left-handed" : ""));
            const FretboardGeometry board (area, leftHanded);

            for (int s = 0; s < FretboardGeometry::stringCount; ++s)
            {
                for (int f = 0; f <= FretboardGeometry::fretCount; ++f)
                {
                    const auto press = board.hit ({ board.noteX (f), board.stringY (s) });
                    ASSERT_TRUE (press.has_value()) << "string " << s << " fret " << f;
                    EXPECT_EQ (press->string, s) << "fret " << f;
                    EXPECT_EQ (press->fret, f) << "string " << s;
                }
            }
        }
    }
}

TEST (FretboardGeometry, AnAreaTooSmallForANeckStillAnswersEveryPress)
{
    struct Case
    {
        const char* what;
        juce::Rectangle<float> area;
        juce::Point<float> point;
        int string, fret;
    };

    // No room across: every press is an open string. No room down: every press is the lowest string.
    for (const auto& c : { Case { "no room across, near the top", { 0.0f, 0.0f, 60.0f, 200.0f }, { 55.0f, 40.0f }, 5, 0 },
                           Case { "no room across, at the left", { 0.0f, 0.0f, 100.0f, 200.0f }, { 0.0f, 160.0f }, 0, 0 },
                           Case { "no room down", { 0.0f, 0.0f, 600.0f, 68.0f }, { 290.0f, 10.0f }, 0, 9 },
                           Case { "no room at all", { 0.0f, 0.0f, 10.0f, 10.0f }, { 5.0f, 5.0f }, 0, 0 } })
    {
        for (const auto leftHanded : { false, true })
        {
            SCOPED_TRACE (juce::String (c.what) + (leftHanded ? ", left-handed" : ""));
            const FretboardGeometry board (c.area, leftHanded);
            const auto point = leftHanded && board.neckWidth > 0.0f ? juce::Point<float> (board.neckLeft + board.neckRight - c.point.x, c.point.y) : c.point;
            const auto press = board.hit (point);
            ASSERT_TRUE (press.has_value());
            EXPECT_EQ (press->string, c.string);
            EXPECT_EQ (press->fret, c.fret);
        }
    }
}
