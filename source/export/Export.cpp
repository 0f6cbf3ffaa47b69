#include "Export.h"

#include "JuceCompat.h"
#include "LessonClock.h"
#include "Lessons.h"
#include "Parameters.h"
#include "PluginProcessor.h"
#include "Sequencer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace corvane::exporter
{
namespace
{
constexpr const char* clickTrackName = "Click";

const corvane::Lesson& lessonAt (int index) { return corvane::lessons().at (static_cast<std::size_t> (index)); }

std::int64_t tailSamples (const Settings& settings) { return static_cast<std::int64_t> (std::llround (settings.tailSeconds * settings.rate)); }

} // namespace

double lessonBeats (int lesson) { return corvane::LessonClock::of (lessonAt (lesson)).length; }

std::int64_t expectedLength (const Settings& settings)
{
    const auto seconds = settings.loops * lessonBeats (settings.lesson) * 60.0 / static_cast<double> (settings.bpm);
    return static_cast<std::int64_t> (std::ceil (seconds * settings.rate)) + tailSamples (settings);
}

std::int64_t longestLength (const Settings& settings) { return expectedLength (settings) + settings.loops; }

namespace
{
/** Keeps nothing, and counts how far a writer wrote. */
class Extent final : public juce::OutputStream
{
public:
    explicit Extent (std::int64_t& furthestByte)
        : furthest (furthestByte)
    {}

    void flush() override {}
    juce::int64 getPosition() override { return position; }

    bool setPosition (juce::int64 newPosition) override
    {
        position = newPosition;
        return true;
    }

    bool write (const void*, size_t size) override
    {
        position += static_cast<juce::int64> (size);
        furthest = std::max (furthest, static_cast<std::int64_t> (position));
        return true;
    }

private:
    std::int64_t& furthest;
    juce::int64 position = 0;
};
} // namespace

std::uint64_t wavBytesAtMost (const Settings& settings, int channels, int bitsPerSample, bool floatingPoint)
{
    // The header of a file of no frames is the header of any: the writer pads it to the
    // size of the one a file past 4 GB needs, and rewrites it in place at the end.
    std::int64_t header = 0;
    compat::createWavWriter (std::make_unique<Extent> (header), settings.rate, channels, bitsPerSample, floatingPoint).reset();

    const auto frameBytes = static_cast<std::uint64_t> (channels) * static_cast<std::uint64_t> (bitsPerSample / 8);
    const auto padding = 1; // the data chunk padded to an even length
    return static_cast<std::uint64_t> (header) + frameBytes * static_cast<std::uint64_t> (longestLength (settings)) + padding;
}

std::uint64_t midiBytesAtMost (const Settings& settings, bool withClick)
{
    // The processor sends a note-on for each fretted string of a step and a note-off for
    // each note it holds: at most two messages a fret. The click track has a note-on and
    // a note-off on each beat the pass starts, a whole or a part of one.
    const auto& lesson = lessonAt (settings.lesson);
    std::uint64_t frets = 0;
    for (const auto& step : lesson.steps)
        frets += static_cast<std::uint64_t> (std::count_if (step.frets.begin(), step.frets.end(), [] (auto fret) { return fret >= 0; }));

    const auto passes = static_cast<std::uint64_t> (settings.loops);
    const auto clicks = withClick ? static_cast<std::uint64_t> (std::ceil (lessonBeats (settings.lesson))) : 0;
    const auto messages = 2 * passes * (frets + clicks);

    // A message is a delta time of at most four bytes (any tick below 2^28: 999 passes of
    // the longest lesson and a minute's tail are far below) and at most three bytes.
    constexpr std::uint64_t messageBytes = 4 + 3;
    constexpr std::uint64_t fileHeader = 14, trackHeader = 8;
    constexpr std::uint64_t tempo = 1 + 6, timeSignature = 1 + 7, endOfTrack = 4 + 3;
    const auto name = [] (std::size_t length) { return 1 + 2 + 4 + static_cast<std::uint64_t> (length); }; // delta, type, length, text

    auto bytes = fileHeader + trackHeader + name (lesson.title.size()) + tempo + timeSignature + endOfTrack;
    if (withClick)
        bytes += trackHeader + name (std::strlen (clickTrackName)) + endOfTrack;
    return bytes + messages * messageBytes;
}

Result render (const Settings& settings, const std::function<bool (const juce::AudioBuffer<float>& block)>& block)
{
    namespace ids = corvane::parameters;

    auto processor = std::make_unique<CorvaneProcessor>();
    auto& p = *processor;

    // Loop on carries every pass into the next; it goes off during the last, which then
    // ends playback as the lesson end does without Loop. The parameters go in before
    // preparing, which starts the output gain at its target, as after a session's load.
    p.set (ids::lesson, static_cast<float> (settings.lesson));
    p.set (ids::bpm, settings.bpm);
    p.set (ids::loop, settings.loops > 1 ? 1.0f : 0.0f);
    p.set (ids::click, settings.click ? 1.0f : 0.0f);
    p.set (ids::guitar, settings.guitar ? 1.0f : 0.0f);
    p.set (ids::drive, settings.drive);
    p.set (ids::volume, settings.volume);
    p.prepareToPlay (settings.rate, blockSize);

    const auto channels = p.getTotalNumOutputChannels();
    juce::AudioBuffer<float> buffer (channels, blockSize);
    // Reserved as a host's buffer is, so that the processor's copy into it never allocates.
    juce::MidiBuffer midi;
    midi.ensureSize (CorvaneProcessor::maxMidiOutputBytes);

    // The window's PLAY, after its choice of the lesson (which asks for the first step).
    p.jumpToStep (0);
    p.play();

    Result result;
    std::int64_t clock = 0, end = -1;
    int passes = 0;

    while (end < 0 || clock < end)
    {
        // Loop off for the last pass, which then ends playback as a lesson end without Loop does.
        if (passes == settings.loops - 1 && p.value (ids::loop) > 0.5f)
            p.set (ids::loop, 0.0f);

        const auto n = end < 0 ? blockSize : static_cast<int> (std::min<std::int64_t> (blockSize, end - clock));
        buffer.setSize (channels, n, false, false, true);
        midi.clear();
        p.processBlock (buffer, midi);

        // What the sequencer did in the block: the clicks, and where the passes ended.
        const auto& record = p.sequencer.record();
        if (record.overflowed)
            throw std::logic_error ("the sequencer's record of the block at sample " + std::to_string (clock) + " overflowed");

        for (const auto& e : record)
        {
            if (end >= 0)
                break; // past the last pass: the tail
            if (e.kind == SequencerEvent::Kind::click)
                result.beats.push_back (clock + e.sample);
            else if (e.kind == SequencerEvent::Kind::passEnd)
            {
                ++passes;
                if (e.index == 1)
                {
                    if (passes != settings.loops)
                        throw std::logic_error ("the processor stopped after " + std::to_string (passes) + " passes");
                    result.passesEnd = clock + e.sample;
                    end = result.passesEnd + tailSamples (settings);
                }
            }
        }

        for (const auto metadata : midi)
        {
            Event e { clock + metadata.samplePosition, {} };
            for (int i = 0; i < 3 && i < metadata.numBytes; ++i)
                e.bytes[static_cast<std::size_t> (i)] = metadata.data[i];
            result.midi.push_back (e);
        }

        // The block in which the last pass ends may reach past a short tail.
        const auto kept = end < 0 ? n : static_cast<int> (std::min<std::int64_t> (n, end - clock));
        if (kept < n)
            buffer.setSize (channels, kept, true, false, true);

        clock += kept;
        result.length = clock;

        if (! block (buffer))
            return result;
    }

    result.complete = true;
    return result;
}

std::int64_t tickAt (std::int64_t sample, double bpm, double rate)
{
    return static_cast<std::int64_t> (std::llround (static_cast<double> (sample) * bpm * ticksPerQuarter / (60.0 * rate)));
}

juce::MidiFile midiFile (const Result& result, const Settings& settings, bool withClick)
{
    const auto& lesson = lessonAt (settings.lesson);
    const auto bpm = static_cast<double> (settings.bpm);
    const auto tick = [&] (std::int64_t sample) { return static_cast<double> (tickAt (sample, bpm, settings.rate)); };
    const auto endTick = tick (result.length);

    juce::MidiMessageSequence notes;
    notes.addEvent (juce::MidiMessage::textMetaEvent (3, juce::String::fromUTF8 (lesson.title.c_str())), 0.0);
    notes.addEvent (juce::MidiMessage::tempoMetaEvent (juce::roundToInt (60.0e6 / bpm)), 0.0);
    // 4/4 with the usual 24 MIDI clocks a click and 8 thirty-seconds a quarter; the
    // framework's own time signature event writes 1 and 96, which some readers take at their word.
    const std::uint8_t fourFour[] { 0xff, 0x58, 0x04, 4, 2, 24, 8 };
    notes.addEvent (juce::MidiMessage (fourFour, static_cast<int> (sizeof fourFour)), 0.0);

    for (const auto& e : result.midi)
        notes.addEvent (juce::MidiMessage (e.bytes[0], e.bytes[1], e.bytes[2]), tick (e.sample));

    notes.addEvent (juce::MidiMessage::endOfTrack(), endTick);

    juce::MidiFile file;
    file.setTicksPerQuarterNote (ticksPerQuarter);
    file.addTrack (notes);

    if (withClick)
    {
        juce::MidiMessageSequence click;
        click.addEvent (juce::MidiMessage::textMetaEvent (3, clickTrackName), 0.0);

        for (const auto sample : result.beats)
        {
            const auto at = tick (sample);
            click.addEvent (juce::MidiMessage::noteOn (10, clickNote, static_cast<std::uint8_t> (100)), at);
            click.addEvent (juce::MidiMessage::noteOff (10, clickNote), at + clickTicks);
        }

        click.addEvent (juce::MidiMessage::endOfTrack(), std::max (endTick, click.getEndTime()));
        file.addTrack (click);
    }

    return file;
}
} // namespace corvane::exporter
