#pragma once

// Where everything in the window lies, for a window of a given size: the header, the
// two rows of controls, the lesson line, the fretboard, the tab panel and the texts
// below it. The editor lays out its controls, paints its layers and works out what a
// step repaints all from here, so a number is never written in two places that must
// agree.
//
// The window is 1000 to 1400 wide and 880 to 1100 high. Everything stands 28 from the
// left edge (inside a frame drawn 12 to 14 in); what is anchored on the right follows
// the width, and nothing below the header moves with the height but the footer's box.

#include "SheetText.h"

#include <juce_graphics/juce_graphics.h>

#include <algorithm>

namespace corvane
{
struct WindowLayout
{
    static constexpr int defaultWidth = 1120, defaultHeight = 880;
    static constexpr int minWidth = 1000, minHeight = 880, maxWidth = 1400, maxHeight = 1100;

    /** The left edge of the content, and its gap to the right edge. */
    static constexpr int margin = 28;

    /** The tab: its rows are 12 apart, each one's text 14 high, from the high e string down. */
    static constexpr int tabTop = 626, tabRowPitch = 12, tabRowHeight = 14;

    /** The left of the tab's first column, and what the columns leave of the width. */
    static constexpr float tabColumnsLeft = 78.0f, tabColumnsWidthLoss = 130.0f;

    constexpr WindowLayout (int windowWidth, int windowHeight) noexcept
        : width (windowWidth),
          height (windowHeight)
    {}

    juce::Rectangle<int> bounds() const noexcept { return { width, height }; }
    juce::Rectangle<float> frameRing() const noexcept { return bounds().reduced (12).toFloat(); }
    juce::Rectangle<float> frameInside() const noexcept { return bounds().reduced (14).toFloat(); }

    /** The full width between the margins, as every row that spans the window has it. */
    int contentWidth() const noexcept { return width - 2 * margin; }

    // The header: the logo on the left, three lines of text set against the right.
    juce::Rectangle<float> logo() const noexcept { return { 28.0f, 16.0f, 460.0f, 138.0f }; }
    juce::Rectangle<int> brand() const noexcept { return { width - 515, 37, 485, 26 }; }
    juce::Rectangle<int> motto() const noexcept { return { width - 480, 72, 450, 24 }; }
    juce::Rectangle<int> version() const noexcept { return { width - 480, 106, 450, 20 }; }

    // The first row: the category and the lesson.
    juce::Rectangle<int> categoryBox() const noexcept { return { margin, 166, 160, 34 }; }
    juce::Rectangle<int> lessonBox() const noexcept { return { 200, 166, width - 200 - margin, 34 }; }

    // The second row: the transport, then the toggles, Left-handed on its own at the right.
    juce::Rectangle<int> playButton() const noexcept { return { margin, 216, 100, 38 }; }
    juce::Rectangle<int> resetButton() const noexcept { return { 136, 216, 82, 38 }; }
    juce::Rectangle<int> previousButton() const noexcept { return { 228, 216, 90, 38 }; }
    juce::Rectangle<int> nextButton() const noexcept { return { 326, 216, 90, 38 }; }
    juce::Rectangle<int> loopButton() const noexcept { return { 430, 219, 72, 32 }; }
    juce::Rectangle<int> clickButton() const noexcept { return { 510, 219, 75, 32 }; }
    juce::Rectangle<int> guitarButton() const noexcept { return { 590, 219, 80, 32 }; }
    juce::Rectangle<int> leftHandedButton() const noexcept { return { width - 170, 219, 150, 32 }; }

    // The third row: each slider after its label.
    juce::Rectangle<int> tempoLabel() const noexcept { return { margin, 276, 60, 24 }; }
    juce::Rectangle<int> bpmSlider() const noexcept { return { 90, 273, 310, 30 }; }
    juce::Rectangle<int> driveLabel() const noexcept { return { 420, 276, 55, 24 }; }
    juce::Rectangle<int> driveSlider() const noexcept { return { 478, 273, 180, 30 }; }

    /** Below a width of 1025, W - 365 would put the label over the drive slider's value
        box, which ends at 658; there it keeps clear of it, and its 51 pixels of text still
        end before the volume slider's track (12 pixels into the slider). */
    juce::Rectangle<int> outputLabel() const noexcept { return { std::max (width - 365, 660), 276, 66, 24 }; }
    juce::Rectangle<int> volumeSlider() const noexcept { return { width - 295, 273, 267, 30 }; }

    // The lesson's name and its tuning, above the neck.
    juce::Rectangle<int> lessonLine() const noexcept { return { margin, 320, 300, 24 }; }
    juce::Rectangle<int> tuning() const noexcept { return { width - 410, 320, 382, 24 }; }

    /** The fretboard's area: its neck starts at x 78, its lowest string on the line y 518,
        the strings 26.4 apart (the geometry lays them out inside it). */
    juce::Rectangle<float> fretboard() const noexcept { return { static_cast<float> (margin), 352.0f, static_cast<float> (contentWidth()), 200.0f }; }

    juce::Rectangle<int> legend() const noexcept { return { margin, 557, contentWidth(), 24 }; }

    // The tab panel, and inside it the step's caption at the top, the rows, the hint at the bottom.
    juce::Rectangle<float> tabPanel() const noexcept { return { static_cast<float> (margin), 590.0f, static_cast<float> (contentWidth()), 138.0f }; }
    juce::Rectangle<int> tab() const noexcept { return { 42, 598, width - 84, 128 }; }
    juce::Rectangle<int> tabCaption() const noexcept { return tab().withHeight (20); }
    juce::Rectangle<int> tabHint() const noexcept { return tab().removeFromBottom (18); }

    /** The top of a row of the tab, row 0 the high e string's. */
    static constexpr int tabRowY (int row) noexcept { return tabTop + tabRowPitch * row; }

    /** A row's string letter, left of the columns. */
    static juce::Rectangle<int> tabStringLabel (int row) noexcept { return { 43, tabRowY (row), 22, tabRowHeight }; }

    /** One cell of the tab, row 0 the high e string's, column 0 the first in view: the
        columns share the width as if all were filled, however many a lesson fills. */
    juce::Rectangle<float> tabCell (int row, int column) const noexcept
    {
        const auto columnWidth = (static_cast<float> (width) - tabColumnsWidthLoss) / static_cast<float> (SheetText::tabColumnsMax);
        return { tabColumnsLeft + static_cast<float> (column) * columnWidth, static_cast<float> (tabRowY (row)), columnWidth,
                 static_cast<float> (tabRowHeight) };
    }

    // Below the panel: the lesson's instructions, then the footer, which takes what the height leaves.
    juce::Rectangle<int> instructions() const noexcept { return { margin, 744, contentWidth(), 65 }; }
    juce::Rectangle<int> footer() const noexcept { return { margin, 815, contentWidth(), height - 830 }; }

    int width, height;
};
} // namespace corvane
