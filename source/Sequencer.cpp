#include "Sequencer.h"

#include <algorithm>
#include <cmath>

namespace corvane
{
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
}

void Sequencer::setLeadIn (int beats, bool everyPass) noexcept
{
    leadInBeats = std::max (beats, 0);
    leadInEveryPass = everyPass;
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
}

void Sequencer::restart() noexcept { restartFrom (where); }

// `playing` stays as it is: a lesson changed during playback plays on from its start.
void Sequencer::changeLesson (int lesson) noexcept
{
    activeLesson = lesson;
    restartFrom (0.0);
}

void Sequencer::jumpTo (int step) noexcept
{
    const auto& c = clock();
    restartFrom (c.start (std::min (step, c.stepCount() - 1)));
}

// A pause keeps the position: playback resumes in the step that holds it. From the
// lesson's start it begins with the lead-in, if there is one.
void Sequencer::startPlayback() noexcept { restartFrom (where == 0.0 && leadInBeats > 0 ? -static_cast<double> (leadInBeats) : where); }

void Sequencer::stopPlayback() noexcept
{
    performer.endNotes (0);
    activeStep = -1;
    released = false;
    performer.click (false);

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
    const auto& c = clock();
    performer.endNotes (sampleIndex);
    events.add (SequencerEvent::Kind::passEnd, sampleIndex, loop ? 0 : 1);

    if (loop)
    {
        where = std::fmod (where, c.length); // the overshoot carries over
        if (leadInEveryPass && leadInBeats > 0)
            where -= static_cast<double> (leadInBeats);
        activeStep = -1;
        lastBeat = noBeat;
    }
    else
    {
        playing.store (false);
        where = 0.0;
        activeStep = -1;
        performer.click (false);

        if (afterLessonEnd != nullptr)
            afterLessonEnd (afterLessonEndContext);
    }
}

bool Sequencer::sequence (bool loop, int sampleIndex) noexcept
{
    const auto& c = clock();

    if (! c.playable())
        return false;

    if (where >= c.length)
        endLesson (loop, sampleIndex);

    if (! playing.load())
        return false;

    if (where >= 0.0)
    {
        const auto step = c.stepAt (where);

        if (step != activeStep)
            startStep (step, sampleIndex);

        if (! released && where >= c.gate (step))
        {
            performer.endNotes (sampleIndex);
            released = true;
        }
    }

    // Whole beats click exactly on the beat: no margin here, unlike the step lookup.
    const auto beat = static_cast<int> (std::floor (where));

    if (beat != lastBeat)
    {
        lastBeat = beat;
        performer.click (true);
        events.add (SequencerEvent::Kind::click, sampleIndex, beat);
    }

    return true;
}

int Sequencer::advanceThroughQuietSamples (int limit, double beatsPerSample) noexcept
{
    // The first position at which sequence() has something to do: the lesson end, the
    // next step, the gate, the next whole beat; the clock's own thresholds, which
    // sequence() tests too. Before it, a sample only moves the position on. In a lead-in
    // the next thing is a beat or step 0.
    const auto& c = clock();
    auto next = lastBeat + 1.0;

    if (where < 0.0)
        next = std::min (next, 0.0);
    else
    {
        next = std::min ({ next, c.length, c.boundary (activeStep) });

        if (! released)
            next = std::min (next, c.gate (activeStep));
    }

    where += beatsPerSample; // the sample just sequenced
    int n = 1;

    // `playing` is read again for every sample, as sequencing does: a pause from the
    // window ends the run where it lands.
    for (; n < limit && where < next && playing.load(); ++n)
        where += beatsPerSample;

    return n;
}

int Sequencer::shownStep() const noexcept { return playing.load() ? std::max (activeStep, 0) : clock().stepAt (std::max (where, 0.0)); }
} // namespace corvane
