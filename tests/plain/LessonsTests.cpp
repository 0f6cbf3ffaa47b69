/*
 * Pins the content of the lesson catalogue and the MIDI notes worked out from it, so an edit to a
 * lesson shows up here as a failed number. One group of tests walks the whole catalogue and checks
 * shape, text and step rules; the others look at chosen lessons, rests, tuning and chords. The
 * small helpers at the top turn a lesson into a total, a yes or no, or a lookup by its one-based
 * number. The tests share no state of their own, and the last one checks that the catalogue is
 * built once even when two threads ask for it together.
 */
#include "Lessons.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <set>
#include <thread>

using corvane::Lesson;
using corvane::lessons;

namespace
{
// The start value must be 0.0 and not 0: an int start would cut every partial sum to a whole
// number, and a loop of 5.5 beats would come out wrong.
double totalBeats (const Lesson& lesson)
{
    return std::accumulate (lesson.steps.begin(), lesson.steps.end(), 0.0, [] (double sum, const corvane::Step& s) { return sum + s.beats; });
}

// Fret 0 is an open string and sounds, so a step is a rest only when all its frets are negative.
bool isRest (const corvane::Step& s)
{
    for (auto f : s.frets)
        if (f >= 0)
            return false;
    return true;
}

// Takes the one-based number that the titles show. There is no range check, so 0 or a number past
// the catalogue's end would read outside the vector.
const Lesson& lessonNumbered (int number) { return lessons()[static_cast<std::size_t> (number - 1)]; }
} // namespace

TEST (Lessons, CatalogueShapeMatchesTheLibrary)
{
    struct Expected
    {
        int steps;
        double beats;
        int bpm;
    };

    // Step counts, loop lengths and tempi of lessons 1..16, in catalogue order, a line a category.
    // clang-format off
    const Expected expected[] {
        { 9, 6, 100 }, { 9, 4, 90 }, { 8, 4, 95 }, { 8, 4, 110 }, { 10, 8, 100 }, { 11, 8, 105 },
        { 13, 8, 90 }, { 11, 5, 85 }, { 9, 5.5, 105 }, { 14, 8, 80 },
        { 4, 16, 75 }, { 4, 16, 65 }, { 4, 16, 70 },
        { 15, 7.5, 80 }, { 8, 8, 75 }, { 7, 7, 80 },
    };
    // clang-format on

    const auto& all = lessons();
    // Fatal on purpose: the loop below indexes the expected table with the catalogue's size.
    ASSERT_EQ (all.size(), std::size (expected));

    std::size_t stepTotal = 0;

    for (std::size_t i = 0; i < all.size(); ++i)
    {
        SCOPED_TRACE (all[i].title);
        EXPECT_EQ (static_cast<int> (all[i].steps.size()), expected[i].steps);
        EXPECT_DOUBLE_EQ (totalBeats (all[i]), expected[i].beats);
        EXPECT_EQ (all[i].bpm, expected[i].bpm);
        stepTotal += all[i].steps.size();
    }

    // Cross-checks the table itself, category by category: 55 + 47 + 12 + 30 = 144. Adding or
    // removing a step means changing both its row and this total.
    EXPECT_EQ (stepTotal, 144u);
}

TEST (Lessons, EveryStepKeepsTheRulesTheViewsRelyOn)
{
    const std::set<std::string> categories { "Riffs", "Solos", "Chords", "Scales" };
    const std::set<std::string> levels { "Beginner", "Intermediate", "Advanced" };

    for (std::size_t i = 0; i < lessons().size(); ++i)
    {
        const auto& lesson = lessons()[i];
        SCOPED_TRACE (lesson.title);

        // Room for "01" to "16" and the terminator, with one byte to spare.
        char number[4];
        std::snprintf (number, sizeof (number), "%02d", static_cast<int> (i + 1));
        // Titles open with their own catalogue position, as in "01 / ", so moving a lesson means
        // renumbering the titles. The size check below then asks for some text after those five
        // characters.
        EXPECT_EQ (lesson.title.substr (0, 5), std::string (number) + " / ");
        EXPECT_GT (lesson.title.size(), 5u);
        EXPECT_EQ (categories.count (lesson.category), 1u);
        EXPECT_EQ (levels.count (lesson.level), 1u);
        // The size is in bytes, so a character outside ASCII counts more than once towards these
        // limits.
        EXPECT_GE (lesson.description.size(), 129u);
        EXPECT_LE (lesson.description.size(), 171u);
        ASSERT_FALSE (lesson.steps.empty());

        for (std::size_t k = 0; k < lesson.steps.size(); ++k)
        {
            const auto& s = lesson.steps[k];
            SCOPED_TRACE ("step " + std::to_string (k + 1));
            EXPECT_GT (s.beats, 0.0);

            // A rest has no string to mute, so a silent step must not carry the palm mute flag.
            if (isRest (s))
            {
                EXPECT_FALSE (s.palmMute);
            }

            for (std::size_t string = 0; string < 6; ++string)
            {
                const auto fret = s.frets[string], finger = s.fingers[string];
                EXPECT_GE (fret, -1);
                EXPECT_LE (fret, 17);

                // A fretted string needs a finger from 1 to 4; an open string (0) and an unplayed
                // one (-1) must both say 0.
                if (fret > 0)
                {
                    EXPECT_GE (finger, 1);
                    EXPECT_LE (finger, 4);
                }
                else
                {
                    EXPECT_EQ (finger, 0);
                }
            }
        }
    }
}

TEST (Lessons, CategoriesFilterToTheirLessonsInOrder)
{
    // Comparing whole number lists checks membership and order at once: a lesson moved to another
    // place or category changes at least one list.
    const std::pair<std::string, std::vector<int>> cases[] {
        { "Riffs", { 1, 2, 3, 4, 5, 6 } },
        { "Solos", { 7, 8, 9, 10 } },
        { "Chords", { 11, 12, 13 } },
        { "Scales", { 14, 15, 16 } },
    };

    for (const auto& [category, numbers] : cases)
    {
        std::vector<int> found;
        for (std::size_t i = 0; i < lessons().size(); ++i)
            if (lessons()[i].category == category)
                found.push_back (static_cast<int> (i + 1));

        EXPECT_EQ (found, numbers) << category;
    }
}

TEST (Lessons, OnlyThreeLessonsAreInDropD)
{
    std::vector<int> dropD;
    for (std::size_t i = 0; i < lessons().size(); ++i)
        if (lessons()[i].dropD)
            dropD.push_back (static_cast<int> (i + 1));

    EXPECT_EQ (dropD, (std::vector<int> { 5, 6, 13 }));
}

TEST (Lessons, RestsAreExactlyTheSilentSteps)
{
    // Pairs of lesson and step, both counted from 1, so { 2, 9 } is the step at index 8 of lesson
    // 2.
    std::vector<std::pair<int, int>> rests;
    for (int n = 1; n <= 16; ++n)
        for (std::size_t k = 0; k < lessonNumbered (n).steps.size(); ++k)
            if (isRest (lessonNumbered (n).steps[k]))
                rests.emplace_back (n, static_cast<int> (k + 1));

    const std::vector<std::pair<int, int>> expected { { 2, 9 }, { 3, 8 }, { 6, 2 }, { 6, 5 }, { 6, 9 }, { 9, 9 } };
    EXPECT_EQ (rests, expected);
}

TEST (Lessons, PitchFollowsTuningAndDropD)
{
    const auto& standard = lessonNumbered (1);
    const auto& dropD = lessonNumbered (5);

    // Each note is the open string plus the fret: string 3 opens at 55, so fret 12 gives 67. Drop
    // D lowers string 0 alone, from 40 to 38, which is why string 1 is expected at 45 in both
    // tunings.
    struct Case
    {
        const Lesson& lesson;
        int string, fret, note;
    };

    // clang-format off
    const Case cases[] {
        { standard, 0, 0, 40 }, { standard, 5, 17, 81 }, { standard, 3, 12, 67 },
        { standard, 1, 0, 45 }, { standard, 2, 0, 50 }, { standard, 4, 0, 59 }, { standard, 5, 0, 64 },
        { dropD, 0, 0, 38 }, { dropD, 0, 3, 41 }, { dropD, 1, 0, 45 }, { dropD, 5, 12, 76 },
    };
    // clang-format on

    for (const auto& c : cases)
        EXPECT_EQ (corvane::pitch (c.lesson, c.string, c.fret), c.note) << c.lesson.title << " string " << c.string << " fret " << c.fret;
}

TEST (Lessons, StepsSoundTheirNotesTogether)
{
    // Collects the notes from string 0 upwards, so the expected lists are in string order and
    // leave out the unplayed strings.
    const auto notesOf = [] (const Lesson& lesson, std::size_t step)
    {
        std::vector<int> notes;
        for (int s = 0; s < 6; ++s)
            if (const auto fret = lesson.steps[step].frets[static_cast<std::size_t> (s)]; fret >= 0)
                notes.push_back (corvane::pitch (lesson, s, fret));
        return notes;
    };

    EXPECT_EQ (notesOf (lessonNumbered (11), 0), (std::vector<int> { 40, 47, 52 })); // 0 2 2 x x x
    EXPECT_EQ (notesOf (lessonNumbered (5), 0), (std::vector<int> { 38, 45, 50 }));  // drop D
    EXPECT_EQ (notesOf (lessonNumbered (10), 7), (std::vector<int> { 81 }));         // the highest fret
    EXPECT_TRUE (notesOf (lessonNumbered (2), 8).empty());                           // a rest

    const auto& chord = lessonNumbered (12).steps[0]; // six strings: two fretted, four open
    EXPECT_EQ (notesOf (lessonNumbered (12), 0).size(), 6u);
    EXPECT_EQ (chord.fingers, (std::array<std::int32_t, 6> { 0, 2, 3, 0, 0, 0 }));
}

TEST (Lessons, ScaleLessonsAreSingleNotesOfOneLength)
{
    // Lesson number and the length of each of its steps. Both lengths are exact in binary, so the
    // plain equality below is sound.
    const std::pair<int, double> scales[] { { 14, 0.5 }, { 15, 1.0 }, { 16, 1.0 } };

    for (const auto& [number, beats] : scales)
        for (const auto& s : lessonNumbered (number).steps)
        {
            EXPECT_EQ (s.beats, beats);
            EXPECT_FALSE (s.palmMute);
            // Exactly one sounding string rules out chords and rests alike.
            EXPECT_EQ (std::count_if (s.frets.begin(), s.frets.end(), [] (int f) { return f >= 0; }), 1);
        }

    // Spot checks against the written-out scale: lesson 14 step 9 is string 2 fret 4 finger 3.
    const auto& step9 = lessonNumbered (14).steps[8];
    EXPECT_EQ (step9.frets, (std::array<std::int32_t, 6> { -1, -1, 4, -1, -1, -1 }));
    EXPECT_EQ (step9.fingers, (std::array<std::int32_t, 6> { 0, 0, 3, 0, 0, 0 }));
}

// Runs in a fresh process, so the catalogue is not built yet when the two threads race for it.
TEST (LessonsDeathTest, TwoThreadsBuildOneCatalogue)
{
    // The child process runs the test program again from its start. A plain fork would inherit a
    // catalogue that earlier tests had already built, and there would be no race to test.
    GTEST_FLAG_SET (death_test_style, "threadsafe");

    // The body runs in the child, where a failed expectation would not reach this process, so the
    // verdict travels as the exit code. Each thread writes its own slot, and the slots are read
    // after both joins.
    EXPECT_EXIT (
        {
            const std::vector<Lesson>* seen[2] {};
            std::thread a ([&] { seen[0] = &lessons(); });
            std::thread b ([&] { seen[1] = &lessons(); });
            a.join();
            b.join();
            const bool ok = seen[0] == seen[1] && seen[0]->size() == 16 && seen[0] == &lessons();
            std::exit (ok ? 0 : 1);
        },
        ::testing::ExitedWithCode (0), "");
}
