// The window's layout at every size it can take: the controls never cover one another,
// nothing leaves the frame, and the sheet's parts stand one under the other with the
// tab's rows between its caption and its hint. A number changed in one place and not
// in what must keep clear of it shows here, at the size where it first goes wrong.

#include "editor/WindowLayout.h"
#include "JuceCompat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

using corvane::WindowLayout;

namespace
{
using Box = std::pair<std::string, juce::Rectangle<int>>;

// The limits, the default, the width below which the output label stops following the
// right edge (1025) and the widths either side of it, and sizes that are no round number.
const std::pair<int, int> sizes[] {
    { WindowLayout::minWidth, WindowLayout::minHeight },
    { 1001, 880 },
    { 1024, 900 },
    { 1025, 880 },
    { 1026, 1100 },
    { WindowLayout::defaultWidth, WindowLayout::defaultHeight },
    { 1277, 1001 },
    { WindowLayout::maxWidth - 1, WindowLayout::maxHeight - 1 },
    { WindowLayout::maxWidth, WindowLayout::maxHeight },
};

std::string describe (const WindowLayout& place) { return std::to_string (place.width) + " x " + std::to_string (place.height); }

/** What a user clicks or reads beside it, in the three rows under the header. */
std::vector<Box> controls (const WindowLayout& place)
{
    return {
        { "category", place.categoryBox() },     { "lesson", place.lessonBox() },
        { "play", place.playButton() },          { "reset", place.resetButton() },
        { "previous", place.previousButton() },  { "next", place.nextButton() },
        { "loop", place.loopButton() },          { "click", place.clickButton() },
        { "guitar", place.guitarButton() },      { "left-handed", place.leftHandedButton() },
        { "tempo label", place.tempoLabel() },   { "tempo", place.bpmSlider() },
        { "drive label", place.driveLabel() },   { "drive", place.driveSlider() },
        { "output label", place.outputLabel() }, { "output", place.volumeSlider() },
    };
}

// A horizontal slider's track begins this far into it (the thumb's radius in a 30-high
// slider), so a label's text may reach that far into its own slider's box and still read clear.
constexpr int sliderTrackIndent = 12;

/** Where the output label's text ends, drawn from the left of its box as the window draws it. */
int outputTextRight (const WindowLayout& place)
{
    const auto width = corvane::compat::stringWidth (corvane::compat::font (13.0f, juce::Font::bold), "OUTPUT");
    return place.outputLabel().getX() + static_cast<int> (std::ceil (width));
}
} // namespace

TEST (WindowLayout, NoControlCoversAnotherAndNothingLeavesTheFrame)
{
    for (const auto& [w, h] : sizes)
    {
        const WindowLayout place (w, h);
        SCOPED_TRACE (describe (place));
        const auto inside = place.frameInside().getSmallestIntegerContainer();

        auto boxes = controls (place);
        for (const auto& more : std::vector<Box> { { "brand", place.brand() },
                                                   { "motto", place.motto() },
                                                   { "version", place.version() },
                                                   { "lesson line", place.lessonLine() },
                                                   { "tuning", place.tuning() },
                                                   { "fretboard", place.fretboard().getSmallestIntegerContainer() },
                                                   { "legend", place.legend() },
                                                   { "tab panel", place.tabPanel().getSmallestIntegerContainer() },
                                                   { "instructions", place.instructions() },
                                                   { "footer", place.footer() } })
            boxes.push_back (more);

        for (const auto& [name, box] : boxes)
        {
            EXPECT_FALSE (box.isEmpty()) << name;
            EXPECT_TRUE (inside.contains (box)) << name << " " << box.toString() << " is not inside " << inside.toString();
        }

        const auto rowBoxes = controls (place);
        for (size_t i = 0; i < rowBoxes.size(); ++i)
        {
            for (size_t j = i + 1; j < rowBoxes.size(); ++j)
            {
                const auto& [a, boxA] = rowBoxes[i];
                const auto& [b, boxB] = rowBoxes[j];
                const auto overlap = boxA.getIntersection (boxB);

                // At the narrowest widths the output label's box reaches into the volume
                // slider's; its text must still end before the slider's track.
                if (a == "output label" && b == "output")
                    EXPECT_LE (outputTextRight (place), boxB.getX() + sliderTrackIndent) << "the output label reaches the volume slider's track";
                else
                    EXPECT_TRUE (overlap.isEmpty()) << a << " " << boxA.toString() << " covers " << b << " " << boxB.toString();
            }
        }
    }
}

TEST (WindowLayout, TheSheetStandsInOrderAndTheTabFitsItsPanel)
{
    for (const auto& [w, h] : sizes)
    {
        const WindowLayout place (w, h);
        SCOPED_TRACE (describe (place));

        // Top to bottom, each part ends before the next begins.
        const std::vector<Box> column {
            { "buttons", place.playButton().getUnion (place.leftHandedButton()) },
            { "sliders", place.bpmSlider().getUnion (place.volumeSlider()) },
            { "lesson line", place.lessonLine().getUnion (place.tuning()) },
            { "fretboard", place.fretboard().getSmallestIntegerContainer() },
            { "legend", place.legend() },
            { "tab panel", place.tabPanel().getSmallestIntegerContainer() },
            { "instructions", place.instructions() },
            { "footer", place.footer() },
        };
        for (size_t i = 1; i < column.size(); ++i)
            EXPECT_LE (column[i - 1].second.getBottom(), column[i].second.getY()) << column[i - 1].first << " runs into " << column[i].first;

        const auto panel = place.tabPanel().getSmallestIntegerContainer();
        const auto tab = place.tab();
        EXPECT_TRUE (panel.contains (tab)) << tab.toString();

        const auto caption = place.tabCaption(), hint = place.tabHint();
        EXPECT_TRUE (tab.contains (caption) && tab.contains (hint));

        const auto lastRow = corvane::SheetText::tabRows - 1, lastColumn = corvane::SheetText::tabColumnsMax - 1;
        const auto rows = place.tabCell (0, 0).getUnion (place.tabCell (lastRow, lastColumn)).getSmallestIntegerContainer();
        EXPECT_TRUE (tab.contains (rows)) << "the tab's cells " << rows.toString() << " leave " << tab.toString();
        EXPECT_LE (caption.getBottom(), rows.getY()) << "the caption covers the top row";
        EXPECT_LE (rows.getBottom(), hint.getY()) << "the bottom row covers the hint";

        for (int r = 0; r <= lastRow; ++r)
        {
            const auto label = WindowLayout::tabStringLabel (r);
            EXPECT_TRUE (tab.contains (label)) << "row " << r;
            EXPECT_LE (label.getRight(), place.tabCell (r, 0).getX()) << "row " << r << "'s letter runs into its first cell";
            EXPECT_FLOAT_EQ (place.tabCell (r, lastColumn).getY(), static_cast<float> (label.getY())) << "row " << r;
        }

        // The columns share the row without a gap or an overlap.
        for (int c = 1; c <= lastColumn; ++c)
            EXPECT_FLOAT_EQ (place.tabCell (0, c - 1).getRight(), place.tabCell (0, c).getX()) << "column " << c;
    }
}
