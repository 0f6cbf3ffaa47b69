// Where a lesson's steps start, end and release: the one source of the boundaries the
// sequencer and its quiet-run advance both test.

#include "LessonClock.h"

#include <gtest/gtest.h>

namespace
{
// Checks beat-to-step lookup, step starts and playability on one lesson from the table and on
// hand-built ones; the index ties the first test to the table's order.
constexpr int ironPulse = 0;
} // namespace

TEST (LessonClockTest, LooksUpStepsWithAnEarlyMargin)
{
    const auto clock = corvane::LessonClock::of (corvane::lessons()[ironPulse]); // 0.5 0.5 1 | 0.5 0.5 1 | 0.5 0.5 1

    // A beat just short of a boundary counts as the next step: 5e-9 before 0.5 gives step 1, 2e-8
    // before still gives 0. Beats outside the lesson clamp to step 0 or 8.
    const std::pair<double, int> cases[] {
        { 0.0, 0 }, { 0.4999, 0 }, { 0.5 - 2e-8, 0 }, { 0.5 - 5e-9, 1 }, { 0.5, 1 },  { 1.0 - 1e-9, 2 },
        { 1.5, 2 }, { 5.99, 8 },   { 6.0, 8 },        { 100.0, 8 },      { -1.0, 0 },
    };

    for (const auto& [beat, step] : cases)
        EXPECT_EQ (clock.stepAt (beat), step) << beat;

    EXPECT_DOUBLE_EQ (clock.length, 6.0);
    EXPECT_DOUBLE_EQ (clock.start (0), 0.0);
    EXPECT_DOUBLE_EQ (clock.start (3), 2.0);
    EXPECT_TRUE (clock.playable());
}

TEST (LessonClockTest, LessonsWithoutStepsOrLengthAreNotPlayable)
{
    corvane::Lesson empty { "00 / Empty", "Riffs", "Beginner", "", false, 100, {} };
    const auto none = corvane::LessonClock::of (empty);
    // Lookups still return 0 with no steps, so that 0 is no proof that a step exists.
    EXPECT_FALSE (none.playable());
    EXPECT_EQ (none.stepAt (1.0), 0);
    EXPECT_EQ (none.start (0), 0.0);

    // One step of zero beats: having a step is not enough, the total length must be above zero
    // too.
    empty.steps.push_back ({ { 0, -1, -1, -1, -1, -1 }, { 0, 0, 0, 0, 0, 0 }, 0.0, false });
    EXPECT_FALSE (corvane::LessonClock::of (empty).playable());
}
