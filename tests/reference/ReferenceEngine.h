/*
 * Renders lesson playback, incoming MIDI, auditioned notes and a metronome click into an audio
 * buffer, and writes the sequenced notes out as MIDI. prepare() sets the rates and clears the
 * playback state and must run first; block() then applies lesson, step and play changes before it
 * goes through the samples. For each sample it handles the MIDI events due, lets sequence() start
 * or end notes, mixes the voices in sample() and shapes the result. The voices are shared by all
 * note sources, and noiseState by the string excitation and the click, so changing the order of
 * these steps changes the sound.
 */
#pragma once

// The per-sample engine that the equivalence tests hold the real one against:
// the engine in its plainest form, one sample at a time, every event re-tested
// every sample, one xorshift step per noise value. It is kept apart from the
// engine on purpose: a change to one must be made to the other by hand.

#include "PluginProcessor.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace corvane::testing::reference
{
// The shifts work on 32 bits and drop what overflows: 1 becomes 8193 and then 270369. Zero maps to
// itself, so a zero state would stay zero through a whole excitation.
inline std::uint32_t xorshift (std::uint32_t s)
{
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

/** The excitation in its serial form: one xorshift step per entry. */
inline void serialExcitation (std::array<float, corvane::Voice::lineLength>& line, std::uint32_t& state)
{
    for (auto& entry : line)
    {
        // The low 16 bits become a level from -0.55 to just under 0.55, with 32768 giving 0. The
        // state is the caller's and stays advanced by one step per entry.
        state = xorshift (state);
        entry = (static_cast<float> (state & 0xFFFFu) / 32768.0f - 1.0f) * 0.55f;
    }
}

struct ReferenceEngine
{
    using Settings = CorvaneProcessor::Settings;
    static constexpr int numVoices = CorvaneProcessor::numVoices;

    double sampleRate = 48000.0;
    double position = 0.0;
    // -1 means none yet. Setting activeStep to -1 makes sequence() start the step at the current
    // position again, and lastBeat at -1 makes it click at once.
    int activeLesson = -1, activeStep = -1, lastBeat = -1;
    bool wasPlaying = false, stepReleased = false;
    int lastAudition = -1;
    // Notes that sequence() has sent as note-ons and not yet ended. Notes from incoming MIDI or an
    // audition are not entered here.
    std::array<bool, 128> notesOn {};
    juce::MidiBuffer midiOut;
    std::array<corvane::Voice, numVoices> voices {};
    float releaseDecay = 0.998f, ringDecay = 0.9999f, muteDecay = 0.999f;
    float clickLevel = 0.0f, toneState = 0.0f, outputGain = 0.0f, clickDecay = 0.99f, toneCoefficient = 0.3f;
    std::uint32_t noiseState = 74565u;

    std::atomic<bool> playing { false };
    // Requests that block() takes and resets to -1. An audition of -1 asks for nothing; any other
    // negative value releases the last auditioned note without starting a new one.
    int pendingStep = -1, auditionNote = -1, currentStep = 0;

    static const corvane::Lesson& lessonAt (int index) { return corvane::lessons()[static_cast<std::size_t> (index)]; }
    // Needs activeLesson to be set: it is -1 after prepare() until block() picks a lesson.
    const corvane::Lesson& lesson() const { return lessonAt (activeLesson); }

    double length() const
    {
        auto total = 0.0;
        for (const auto& s : lesson().steps)
            total += s.beats;
        return total;
    }

    double start (int step) const
    {
        auto t = 0.0;
        for (int i = 0; i < step; ++i)
            t += lesson().steps[static_cast<std::size_t> (i)].beats;
        return t;
    }

    // A position within 1e-8 of a step's end already belongs to the next step, so rounding in the
    // summed position can't start a step one sample late. With steps of half a beat, 0.499999999
    // is in the second. A position past the end gives the last step.
    int stepAt (double beat) const
    {
        const auto& steps = lesson().steps;
        auto end = 0.0;

        for (std::size_t i = 0; i < steps.size(); ++i)
        {
            end += steps[i].beats;
            if (beat < end - 1e-8)
                return static_cast<int> (i);
        }

        return static_cast<int> (steps.size()) - 1;
    }

    void prepare (double rate, const Settings& settings)
    {
        sampleRate = rate > 0.0 ? rate : 48000.0;
        // Turns a decay rate per second into a factor per sample: 90 at 48000 Hz gives about
        // 0.99813. The quotient is narrowed to float before the exponential, and that rounding is
        // part of the result.
        const auto constant = [this] (double perSecond) { return std::exp (static_cast<float> (-perSecond / sampleRate)); };
        releaseDecay = constant (90.0);
        ringDecay = constant (1.2);
        muteDecay = constant (13.0);
        clickDecay = constant (150.0);
        toneCoefficient = 1.0f - constant (23876.10416728243);
        midiOut.ensureSize (8192);

        // Zero amplitude is enough to silence a voice: sample() skips it, and trigger() refills
        // its whole line before it sounds again.
        for (auto& v : voices)
            v.amplitude = 0.0f;

        notesOn.fill (false);
        activeLesson = -1;
        activeStep = -1;
        wasPlaying = false;
        position = 0.0;
        clickLevel = 0.0f;
        toneState = 0.0f;
        // Starts at the target, so the first block does not fade in.
        outputGain = settings.targetGain();
    }

    // Sends a note-off at sample j for each note marked in notesOn, then releases every voice,
    // including those started by incoming MIDI. A second call finds no marks and sends nothing
    // more.
    void silence (int j)
    {
        for (int note = 0; note < 128; ++note)
        {
            if (notesOn[static_cast<std::size_t> (note)])
            {
                const std::uint8_t off[] { 0x80, static_cast<std::uint8_t> (note), 0 };
                midiOut.addEvent (off, 3, j);
                notesOn[static_cast<std::size_t> (note)] = false;
            }
        }

        for (auto& v : voices)
            v.released = true;
    }

    void releaseNote (int note)
    {
        for (auto& v : voices)
            if (v.note == note)
                v.released = true;
    }

    void trigger (int note, bool palmMuted)
    {
        // Takes the quietest voice, the first one on a tie. When all are sounding, the quietest is
        // cut off.
        auto* chosen = &voices[0];
        for (auto& v : voices)
            if (v.amplitude < chosen->amplitude)
                chosen = &v;

        auto& v = *chosen;
        v.writeIndex = 0;
        v.note = note;
        v.previous = 0.0f;
        const auto frequency = 440.0 * std::pow (2.0, (note - 69) / 12.0);
        // The half sample makes up for the delay of the two-point average in sample(). Note 69 at
        // 48000 Hz gives 109.09 - 0.5 = 108.59. The limits below keep the read point inside the
        // line of 4096: note 0 would need about 5870 samples and gets 4094.
        v.delay = sampleRate / frequency - 0.5;
        if (v.delay > 4094.0)
            v.delay = 4094.0;
        if (v.delay < 2.0)
            v.delay = 2.0;
        v.amplitude = 1.0f;
        v.released = false;
        v.palmMuted = palmMuted;
        serialExcitation (v.line, noiseState);
    }

    float sample()
    {
        auto sum = 0.0f;

        for (auto& v : voices)
        {
            // A voice this quiet is free and its line stands still. After a release it gets here
            // from full level in about 0.13 seconds.
            if (v.amplitude < 1e-5f)
                continue;

            // Reads delay samples behind the write point, between two entries. With writeIndex 0
            // and a delay of 108.59, r wraps to 3987.41, so entries 3987 and 3988 are mixed at
            // 0.41.
            auto r = v.writeIndex - v.delay;
            while (r < 0.0)
                r += 4096;

            const auto i = static_cast<int> (r);
            const auto frac = static_cast<float> (r - i);
            const auto a = v.line[static_cast<std::size_t> (i % 4096)]; // r can round up to 4096 itself
            const auto x = a + frac * (v.line[static_cast<std::size_t> ((i + 1) % 4096)] - a);
            // Feeds back the average of this output and the one before, slightly reduced, which
            // dulls the string as it rings; a palm mute loses more on each trip.
            v.line[static_cast<std::size_t> (v.writeIndex)] = (v.previous + x) * 0.5f * (v.palmMuted ? 0.965f : 0.9975f);
            v.previous = x;
            v.writeIndex = (v.writeIndex + 1) % 4096;
            v.amplitude = v.amplitude * (v.released ? releaseDecay : (v.palmMuted ? muteDecay : ringDecay));
            sum = sum + x * v.amplitude * 0.32f;
        }

        return sum;
    }

    void sequence (const Settings& settings, int j, double beatsPerSample)
    {
        // Also keeps the fmod below from dividing by zero.
        if (lesson().steps.empty() || length() <= 0.0)
            return;

        if (position >= length())
        {
            silence (j);

            if (settings.loop)
            {
                // Keeps the overshoot, so loops don't drift: 8.0003 in a lesson of 8 beats goes on
                // at 0.0003. Clearing activeStep and lastBeat restarts the step and the click even
                // when their numbers are unchanged.
                position = std::fmod (position, length());
                activeStep = -1;
                lastBeat = -1;
            }
            else
            {
                playing.store (false);
                position = 0.0;
                activeStep = -1;
                clickLevel = 0.0f;
            }
        }

        // Playback may have just ended above; without this the first step would start again at
        // position 0.
        if (! playing.load())
            return;

        const auto i = stepAt (position);
        const auto& step = lesson().steps[static_cast<std::size_t> (i)];

        if (i != activeStep)
        {
            // Must come before the triggers, since it releases every voice. It also puts the old
            // note-offs ahead of the new note-ons on the same sample. For a rest it is all that
            // happens.
            silence (j);
            activeStep = i;
            stepReleased = false;

            for (int string = 0; string < 6; ++string)
            {
                const auto fret = step.frets[static_cast<std::size_t> (string)];
                if (fret < 0)
                    continue;

                const auto note = corvane::pitch (lesson(), string, fret);
                trigger (note, step.palmMute);
                const std::uint8_t on[] { 0x90, static_cast<std::uint8_t> (note), static_cast<std::uint8_t> (step.palmMute ? 95 : 110) };
                midiOut.addEvent (on, 3, j);
                notesOn[static_cast<std::size_t> (note)] = true;
            }
        }

        // A step of one beat starting at 2 is released at 2.86, or at 2.55 when palm muted. The
        // flag lets this happen once per step; otherwise each later sample would also release
        // notes played in over MIDI.
        if (! stepReleased && position >= start (i) + step.beats * (step.palmMute ? 0.55 : 0.86))
        {
            silence (j);
            stepReleased = true;
        }

        const auto beat = static_cast<int> (std::floor (position));
        if (beat != lastBeat)
        {
            lastBeat = beat;
            clickLevel = 1.0f;
        }

        // Advances last, so everything above saw the position at which this sample starts.
        position += beatsPerSample;
    }

    void handle (const juce::MidiMessageMetadata& e)
    {
        // Shorter messages have no third byte to read.
        if (e.numBytes < 3)
            return;

        const auto status = e.data[0] & 0xF0;
        const auto d1 = e.data[1] & 0x7F;
        const auto d2 = e.data[2] & 0x7F;

        // A note-on with velocity 0 counts as a note-off. Controllers 120 and 123 both release the
        // voices and let them fade, rather than cutting them.
        if (status == 0x90 && d2 > 0)
            trigger (d1, false);
        else if (status == 0x80 || status == 0x90)
            releaseNote (d1);
        else if (status == 0xB0 && (d1 == 123 || d1 == 120))
            for (auto& v : voices)
                v.released = true;
    }

    void block (const Settings& settings, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
    {
        juce::ScopedNoDenormals noDenormals;
        const auto n = buffer.getNumSamples();
        buffer.clear();
        midiOut.clear();

        const auto lessonIndex = juce::jlimit (0, static_cast<int> (corvane::lessons().size()) - 1, settings.lesson);
        const auto playingAtStart = playing.load();
        const auto clickOn = playingAtStart && settings.click;
        const auto preGain = 1.0f + 15.0f * settings.drive;
        const auto targetGain = settings.targetGain();
        const auto beatsPerSample = static_cast<double> (settings.bpm) / (sampleRate * 60.0);
        const auto requested = std::exchange (pendingStep, -1);

        // Comes before the step request, because start() measures in the active lesson. After
        // prepare() this branch runs on the first block, as a clamped index never equals -1.
        if (lessonIndex != activeLesson)
        {
            silence (0);
            activeLesson = lessonIndex;
            position = 0.0;
            stepReleased = false;
            activeStep = -1;
            lastBeat = -1;
        }

        if (requested >= 0)
        {
            silence (0);
            position = start (std::min (requested, static_cast<int> (lesson().steps.size()) - 1));
            stepReleased = false;
            activeStep = -1;
            lastBeat = -1;
        }

        // The position is kept, so playback resumes where it stopped and strikes the current step
        // again from there.
        if (playingAtStart && ! wasPlaying)
        {
            silence (0);
            stepReleased = false;
            activeStep = -1;
            lastBeat = -1;
        }
        else if (! playingAtStart && wasPlaying)
        {
            silence (0);
            activeStep = -1;
            stepReleased = false;
            clickLevel = 0.0f;
        }

        const auto audition = std::exchange (auditionNote, -1);
        // Releases the last auditioned note before the new one starts; the other way round,
        // repeating a note would release it at once.
        if (audition != -1)
        {
            releaseNote (lastAudition);
            lastAudition = audition;
            if (audition >= 0)
                trigger (audition, false);
        }

        auto event = midi.cbegin();
        for (int j = 0; j < n; ++j)
        {
            // Events due by this sample are handled before the sequencer acts on it.
            for (; event != midi.cend() && (*event).samplePosition <= j; ++event)
                handle (*event);

            // Tested again each sample, because sequence() can end playback in the middle of a
            // block.
            if (playingAtStart && playing.load())
                sequence (settings, j, beatsPerSample);

            const auto mix = sample();
            toneState = toneState + toneCoefficient * (std::tanh (preGain * mix) * 0.45f - toneState);
            auto click = 0.0f;
            // Bit 16 of the noise picks the click's sign. The noise advances on every sample,
            // heard or not, so the next excitation depends on how many samples have passed.
            if (clickOn)
                click = (noiseState & 0x10000u) != 0 ? clickLevel * 0.11f : -(clickLevel * 0.11f);
            noiseState = noiseState * 1664525u + 1013904223u;
            clickLevel = clickLevel * clickDecay;
            // Moves 0.002 of the remaining way to the target each sample, so a gain change is
            // spread out: from 0 to 1 it takes about 500 samples to cover 63 percent.
            outputGain = outputGain + (targetGain - outputGain) * 0.002f;
            auto out = ((settings.guitar ? toneState : 0.0f) + click) * outputGain;
            out = out > 0.98f ? 0.98f : (out < -0.98f ? -0.98f : out);

            for (int c = 0; c < buffer.getNumChannels(); ++c)
                buffer.setSample (c, j, out);
        }

        // The output replaces the input: incoming events have been played and are not passed on.
        midi.clear();
        midi.addEvents (midiOut, 0, -1, 0);
        // Stores the state from the block's start, so a lesson that ended inside this block is
        // still seen as a stop by the next one.
        wasPlaying = playingAtStart;
        currentStep = playing.load() ? std::max (activeStep, 0) : stepAt (position);
    }
};

} // namespace corvane::testing::reference
