#pragma once

// Where a lesson's steps begin, end and release, in beats from the lesson start:
// summed once in playing order, so that the sequencer and its scan for quiet runs
// test one and the same threshold for every boundary.
//
// Plain C++: no framework header, nothing of the project above the lessons.

#include "Lessons.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace corvane
{
/** A step sounds for this share of its length, a palm-muted one for less. */
inline constexpr double normalGate = 0.86;
inline constexpr double palmMuteGate = 0.55;

/** A boundary computed a hair early must not make the lookup skip a step. */
inline constexpr double stepLookupMargin = 1e-8;

struct LessonClock
{
    std::vector<double> ends;  // ends[i] = start of step i + its beats
    std::vector<double> gates; // where step i's notes are released
    double length = 0.0;

    static LessonClock of (const Lesson& lesson)
    {
        LessonClock clock;
        clock.ends.reserve (lesson.steps.size());
        clock.gates.reserve (lesson.steps.size());

        for (const auto& step : lesson.steps)
        {
            const auto start = clock.length;
            clock.length += step.beats;
            clock.ends.push_back (clock.length);
            clock.gates.push_back (start + step.beats * (step.palmMute ? palmMuteGate : normalGate));
        }

        return clock;
    }

    /** False for a lesson with no steps or no length: there is nothing to sequence. */
    bool playable() const noexcept { return ! ends.empty() && length > 0.0; }

    int stepCount() const noexcept { return static_cast<int> (ends.size()); }

    double start (int step) const noexcept { return step < 1 ? 0.0 : end (step - 1); }

    double end (int step) const noexcept { return ends[static_cast<std::size_t> (step)]; }

    /** The position from which on the lookup finds the step after this one. */
    double boundary (int step) const noexcept { return end (step) - stepLookupMargin; }

    /** The position at which the step's notes are released. */
    double gate (int step) const noexcept { return gates[static_cast<std::size_t> (step)]; }

    /** The step that holds a position; at or past the end, the last step. */
    int stepAt (double position) const noexcept
    {
        const auto count = stepCount();

        for (int i = 0; i < count; ++i)
            if (position < boundary (i))
                return i;

        return std::max (count - 1, 0);
    }
};
} // namespace corvane
