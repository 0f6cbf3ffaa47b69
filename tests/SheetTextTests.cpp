// The sheet's words for a lesson and step of the catalogue: the tab's caption, its
// cells and its scrolling view, the lesson line and the description screen readers
// are given. The pixel tests can only tell that text was drawn, not what it says.

#include "editor/SheetText.h"

#include <gtest/gtest.h>

#include <array>

using corvane::SheetText;

namespace
{
SheetText shown (int lesson, int step)
{
    SheetText text;
    EXPECT_TRUE (text.update (lesson, step));
    return text;
}
} // namespace

TEST (SheetTextTab, TheCaptionCountsFromOneAndTellsTheLengthAndHowTheStepSounds)
{
    struct Case
    {
        int lesson, step;
        const char* header;
    };

    for (const auto& c : { Case { 0, 0, "TAB / STEP 1 OF 9 / 0.50 beats / PALM MUTE" }, Case { 0, 2, "TAB / STEP 3 OF 9 / 1.00 beats / RING / REST" },
                           Case { 1, 1, "TAB / STEP 2 OF 9 / 0.25 beats / PALM MUTE" }, Case { 1, 8, "TAB / STEP 9 OF 9 / 1.00 beats / RING / REST" }, // a rest
                           Case { 4, 9, "TAB / STEP 10 OF 10 / 2.00 beats / RING / REST" },
                           // a published step past the end shows the last one, a negative one the first
                           Case { 4, 40, "TAB / STEP 10 OF 10 / 2.00 beats / RING / REST" }, Case { 0, -3, "TAB / STEP 1 OF 9 / 0.50 beats / PALM MUTE" } })
    {
        SCOPED_TRACE ("lesson " + juce::String (c.lesson) + " step index " + juce::String (c.step));
        EXPECT_EQ (shown (c.lesson, c.step).tabHeader(), juce::String (c.header));
    }
}

TEST (SheetTextTab, CellsGiveTheFretsFromTheHighStringDownInTheStepsInView)
{
    struct Case
    {
        const char* what;
        int lesson, step, columns, current, column;
        std::array<const char*, 6> rows; // top (high e) to bottom (low E)
    };

    // Lesson 0: 9 steps, its third a power chord on the three lowest strings.
    // Lesson 6: 13 steps of single notes, the eighth on the G string, the last on the high e.
    for (const auto& c : { Case { "the open low string", 0, 2, 9, 2, 0, { "--", "--", "--", "--", "--", "0" } },
                           Case { "a chord", 0, 2, 9, 2, 2, { "--", "--", "--", "5", "5", "3" } },
                           Case { "the first step in a scrolled view", 6, 12, 6, 5, 0, { "--", "--", "14", "--", "--", "--" } },
                           Case { "the last step", 6, 12, 6, 5, 5, { "12", "--", "--", "--", "--", "--" } } })
    {
        SCOPED_TRACE (c.what);
        const auto text = shown (c.lesson, c.step);
        ASSERT_EQ (text.tabColumns(), c.columns);
        EXPECT_EQ (text.currentColumn(), c.current);

        for (int r = 0; r < SheetText::tabRows; ++r)
        {
            EXPECT_EQ (text.tabCell (r, c.column), juce::String (c.rows[static_cast<size_t> (r)])) << "row " << r;

            for (int empty = c.columns; empty < SheetText::tabColumnsMax; ++empty)
                EXPECT_TRUE (text.tabCell (r, empty).isEmpty()) << "row " << r << " column " << empty;
        }
    }
}

TEST (SheetTextWords, TheLessonLineAndTheDescriptionOfAStep)
{
    struct Case
    {
        int lesson, step;
        const char* line;
        const char* description;
    };

    for (const auto& c :
         { Case { 2, 7, "Riffs / Beginner", "03 / Chromatic teeth, Riffs / Beginner, standard tuning. Step 8 of 8: rest." },
           Case { 4, 0, "Riffs / Beginner",
                  "05 / Drop-D crusher, Riffs / Beginner, drop D tuning. Step 1 of 10, palm muted: "
                  "D string open; A string open; low D string open." },
           Case { 6, 12, "Solos / Beginner", "07 / Pentatonic climb, Solos / Beginner, standard tuning. Step 13 of 13: high e string fret 12, finger 1." },
           Case { 11, 0, "Chords / Beginner",
                  "12 / Open minor colors, Chords / Beginner, standard tuning. Step 1 of 4: high e string open; "
                  "B string open; G string open; D string fret 2, finger 3; A string fret 2, finger 2; low E string open." } })
    {
        SCOPED_TRACE ("lesson " + juce::String (c.lesson) + " step index " + juce::String (c.step));
        const auto text = shown (c.lesson, c.step);
        EXPECT_EQ (text.lessonLine(), juce::String (c.line));
        EXPECT_EQ (text.description(), juce::String (c.description));
        EXPECT_EQ (text.instructions(), corvane::fromUtf8 (corvane::lessons()[static_cast<size_t> (c.lesson)].description));
    }
}

TEST (SheetTextWords, OnlyANewLessonOrStepIsWorkAndTheTextsFollowIt)
{
    SheetText text;
    EXPECT_TRUE (text.update (10, 1));
    const auto first = text.description();

    EXPECT_FALSE (text.update (10, 1)) << "the same step again";
    EXPECT_TRUE (text.update (10, 3));
    EXPECT_FALSE (text.update (10, 40)) << "past the end is the last step, already shown";
    EXPECT_EQ (text.stepIndex(), 3);
    EXPECT_NE (text.description(), first);

    EXPECT_TRUE (text.update (12, 3)) << "another lesson at the same step";
    EXPECT_EQ (text.lessonIndex(), 12);
    EXPECT_TRUE (text.description().contains ("drop D")) << text.description();
    EXPECT_TRUE (text.lessonLine().startsWith (corvane::fromUtf8 (corvane::lessons()[12].category))) << text.lessonLine();
}
