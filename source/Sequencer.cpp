#include "Sequencer.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvane
{
namespace
{
int floorDivision (int a, int b) noexcept { return a / b - (a % b != 0 && (a < 0) != (b < 0) ? 1 : 0); }
} // namespace

Sequencer::Sequencer (std::atomic<bool>& playingRequest, Performer& performerToUse)
    : playing (playingRequest),
      performer (performerToUse)
{
    const auto& catalogue = lessons();
    clocks.reserve (catalogue.size());

    for (const auto& lesson : catalogue)
        clocks.push_back (LessonClock::of (lesson));
}

void Sequencer::reset() noexcept
{
    // The notes the MIDI output holds are kept: the lesson change the next block makes
    // (activeLesson = -1) sends their note-offs.
    activeLesson = -1;
    activeStep = -1;
    wasPlaying = false;
    where = 0.0;
    firstStep = 0;
    lastStep = INT_MAX;
    passStart = 0.0;
    passTempo = 0.0;
    nextPassTempo = 0.0;
}

void Sequencer::setLeadIn (int beats, bool everyPass) noexcept
{
    leadInBeats = std::max (beats, 0);
    leadInEveryPass = everyPass;
}

void Sequencer::setSection (int first, int last) noexcept
{
    sectionFirst = first;
    sectionLast = last;
    activeLesson = -1; // the next block starts the lesson in its section, as after a prepare
}

void Sequencer::setClicks (bool accent, int clicksInABeat) noexcept
{
    accentBars = accent;
    subdivision = std::clamp (clicksInABeat, 1, 4);
    clicksPerBeat = static_cast<double> (subdivision);
}

void Sequencer::setTempoForNextPass (double bpm) noexcept { nextPassTempo = bpm > 0.0 ? bpm : 0.0; }

void Sequencer::resolveSection() noexcept
{
    const auto& c = clock();
    const auto last = std::max (c.stepCount() - 1, 0);

    if (sectionFirst < 0 || ! c.playable())
    {
        firstStep = 0;
        lastStep = last;
        passStart = 0.0;
        passLength = c.length;
        return;
    }

    firstStep = std::min (sectionFirst, last);
    lastStep = std::clamp (sectionLast, firstStep, last);
    passStart = c.start (firstStep);
    passLength = c.end (lastStep) - passStart;
}

const Step& Sequencer::lessonStep (int step) const noexcept
{
    return lessons()[static_cast<std::size_t> (activeLesson)].steps[static_cast<std::size_t> (step)];
}

void Sequencer::beginBlock (int lesson, bool playingAtStart, int requestedStep) noexcept
{
    events.clear();
    lesson = std::clamp (lesson, 0, static_cast<int> (clocks.size()) - 1);

    if (lesson != activeLesson)
        changeLesson (lesson);

    if (requestedStep >= 0)
        jumpTo (requestedStep);

    if (playingAtStart && ! wasPlaying)
        startPlayback();
    else if (! playingAtStart && wasPlaying)
        stopPlayback();

    // A block in which playback was stopped from outside still owes the stop transition
    // (note-offs, click off), so it counts as playing until the next block.
    wasPlaying = playingAtStart;
}

void Sequencer::restartFrom (double newPosition) noexcept
{
    performer.endNotes (0);
    where = newPosition;
    released = false;
    activeStep = -1;
    lastBeat = noBeat;
    lastTick = noBeat;
}

void Sequencer::restart() noexcept { restartFrom (where); }

// `playing` stays as it is: a lesson changed during playback plays on from its start.
void Sequencer::changeLesson (int lesson) noexcept
{
    activeLesson = lesson;
    resolveSection();
    restartFrom (0.0);
}

void Sequencer::jumpTo (int step) noexcept
{
    const auto& c = clock();
    restartFrom (c.start (std::clamp (step, firstStep, lastStep)) - passStart);
}

// A pause keeps the position: playback resumes in the step that holds it. From the
// lesson's start it begins with the lead-in, if there is one.
void Sequencer::startPlayback() noexcept { restartFrom (where == 0.0 && leadInBeats > 0 ? -static_cast<double> (leadInBeats) : where); }

void Sequencer::stopPlayback() noexcept
{
    performer.endNotes (0);
    activeStep = -1;
    released = false;
    performer.click (0.0f);

    // A pause in the lead-in resumes from the lesson's start, lead-in and all.
    if (where < 0.0)
        where = 0.0;
}

void Sequencer::startStep (int step, int sampleIndex) noexcept
{
    performer.endNotes (sampleIndex);
    activeStep = step;
    released = false;
    events.add (SequencerEvent::Kind::stepStart, sampleIndex, step);

    const auto& lesson = lessons()[static_cast<std::size_t> (activeLesson)];
    const auto& s = lessonStep (step);

    for (int string = 0; string < 6; ++string)
        if (const auto fret = s.frets[static_cast<std::size_t> (string)]; fret >= 0)
            performer.playNote (pitch (lesson, string, fret), s.palmMute, sampleIndex);
}

void Sequencer::endLesson (bool loop, int sampleIndex) noexcept
{
    performer.endNotes (sampleIndex);
    events.add (SequencerEvent::Kind::passEnd, sampleIndex, loop ? 0 : 1);

    if (loop)
    {
        where = std::fmod (where, passLength); // the overshoot carries over
        if (leadInEveryPass && leadInBeats > 0)
            where -= static_cast<double> (leadInBeats);
        activeStep = -1;
        lastBeat = noBeat;
        lastTick = noBeat;

        // The next pass's tempo from this sample on: the processor reads it before it
        // moves the position over the sample.
        if (nextPassTempo > 0.0)
            passTempo = nextPassTempo;
        nextPassTempo = 0.0;
    }
    else
    {
        nextPassTempo = 0.0;
        playing.store (false);
        where = 0.0;
        activeStep = -1;
        performer.click (0.0f);

        if (afterLessonEnd != nullptr)
            afterLessonEnd (afterLessonEndContext);
    }
}

bool Sequencer::sequence (bool loop, int sampleIndex) noexcept
{
    const auto& c = clock();

    if (! c.playable())
        return false;

    if (where >= passLength)
        endLesson (loop, sampleIndex);

    if (! playing.load())
        return false;

    if (where >= 0.0)
    {
        // In a section the lookup would find the step after it in the last hair of a pass.
        const auto inLesson = where + passStart;
        const auto step = std::min (c.stepAt (inLesson), lastStep);

        if (step != activeStep)
            startStep (step, sampleIndex);

        if (! released && inLesson >= c.gate (step))
        {
            performer.endNotes (sampleIndex);
            released = true;
        }
    }

    // Whole beats (and their parts) click exactly on time: no margin here, unlike the step
    // lookup. Without subdivision a click is a beat, where * 1 is where.
    const auto tick = static_cast<int> (std::floor (where * clicksPerBeat));

    if (tick != lastTick)
    {
        lastTick = tick;
        lastBeat = subdivision == 1 ? tick : floorDivision (tick, subdivision);

        auto weight = ClickWeight::beat;
        if (tick != lastBeat * subdivision)
            weight = ClickWeight::subdivision;
        else if (accentBars && lastBeat - floorDivision (lastBeat, 4) * 4 == 0)
            weight = ClickWeight::accent;

        performer.click (clickLevelOf (weight));
        events.add (SequencerEvent::Kind::click, sampleIndex, lastBeat, weight);
    }

    return true;
}

int Sequencer::advanceThroughQuietSamples (int limit, double beatsPerSample) noexcept
{
    // The first position at which sequence() has something to do: the lesson end, the
    // next step, the gate, the next whole beat; the clock's own thresholds, which
    // sequence() tests too. Before it, a sample only moves the position on. In a lead-in
    // the next thing is a beat or step 0. Each threshold is compared with the very value
    // sequence() compares it with (the position in the lesson for the steps, in clicks for
    // the clicks), so that a run ends on the sample on which sequence() acts, whatever the
    // rounding: a render must not depend on its block size.
    const auto& c = clock();
    const auto nextClick = lastTick + 1.0;
    auto next = 0.0; // in the pass
    auto nextInLesson = std::numeric_limits<double>::infinity();

    if (where >= 0.0)
    {
        next = passLength;
        nextInLesson = c.boundary (activeStep);

        if (! released)
            nextInLesson = std::min (nextInLesson, c.gate (activeStep));
    }

    where += beatsPerSample; // the sample just sequenced
    int n = 1;

    // `playing` is read again for every sample, as sequencing does: a pause from the
    // window ends the run where it lands.
    for (; n < limit && where < next && where + passStart < nextInLesson && where * clicksPerBeat < nextClick && playing.load(); ++n)
        where += beatsPerSample;

    return n;
}

int Sequencer::shownStep() const noexcept
{
    return playing.load() ? std::max (activeStep, firstStep) : std::min (clock().stepAt (std::max (where, 0.0) + passStart), lastStep);
}
} // namespace corvane
