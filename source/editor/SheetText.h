#pragma once

// The lesson sheet's words: the lesson line, the instructions, the tab's caption and
// cells, and the whole sheet told in words for screen readers. The window paints 30
// times a second and a juce::String made while painting allocates, so these are made
// when the lesson or the step changes, and the small ones once.

#include "Lessons.h"

#include <juce_core/juce_core.h>

#include <array>
#include <string>

namespace corvane
{
/** A catalogue text (UTF-8) as the framework's string. */
juce::String fromUtf8 (const std::string& text);

/** A number as text; those the sheet shows (frets, fingers, fret numbers) are made once. */
juce::String numberText (int n);

/** The letter a string goes by, from the lowest up E A D G B e; the lowest one reads D in drop D. */
const juce::String& stringName (const Lesson& lesson, int string);

class SheetText
{
public:
    static constexpr int tabRows = 6;        // one a string, the high e on top
    static constexpr int tabColumnsMax = 12; // steps in view at once

    /** Brings the texts up to a lesson of the catalogue and a step, which is kept inside
        the lesson (the audio thread may not have caught up with a change of lesson yet).
        Returns false, having done nothing, when they already show that lesson and step. */
    bool update (int lessonIndex, int stepIndex);

    /** The lesson and step shown; only once update has run. */
    int lessonIndex() const noexcept { return shownLesson; }
    int stepIndex() const noexcept { return shownStep; }
    const Lesson& lesson() const;
    const Step& step() const;

    /** Category and level, as "Riffs / Beginner". */
    const juce::String& lessonLine() const noexcept { return line; }
    const juce::String& instructions() const noexcept { return instructionText; }

    /** "TAB / STEP 3 OF 9 / 1.00 beats / RING / REST". */
    const juce::String& tabHeader() const noexcept { return header; }

    /** The fret a row's string plays in a column's step, "--" when it is not played, and
        nothing in a column past the lesson's end. Row 0 is the high e string, column 0 the
        first step in view. */
    const juce::String& tabCell (int row, int column) const noexcept { return cells[static_cast<size_t> (row * tabColumnsMax + column)]; }

    /** How many columns show a step, and which of them is the current one. Until the sixth
        step the view starts at the first; from then on the current step stays in the
        sixth column and the view scrolls. */
    int tabColumns() const noexcept { return columns; }
    int currentColumn() const noexcept { return shownStep - firstInView; }

    /** The steps the tab shows while a step of a lesson of this many steps is current:
        from `first`, `columns` of them. */
    struct TabView
    {
        int first, columns;
    };

    static TabView tabView (int stepCount, int step) noexcept;

    /** The painted sheet told in words: lesson, tuning, step and fingering. */
    const juce::String& description() const noexcept { return spoken; }

private:
    int shownLesson = -1, shownStep = -1;
    juce::String line, instructionText, header, spoken;
    std::array<juce::String, tabRows * tabColumnsMax> cells; // row-major
    int firstInView = 0, columns = 0;
};
} // namespace corvane
