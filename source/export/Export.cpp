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
#include <utility>

namespace corvane::exporter
{
namespace
{
constexpr const char* clickTrackName = "Click";

const corvane::Lesson& lessonAt (int index) { return corvane::lessons().at (static_cast<std::size_t> (index)); }

std::int64_t tailSamples (const Settings& settings) { return static_cast<std::int64_t> (std::llround (settings.tailSeconds * settings.rate)); }

} // namespace

double lessonBeats (int lesson) { return corvane::LessonClock::of (lessonAt (lesson)).length; }

namespace
{
/** The section's steps as the sequencer takes them: clamped to the lesson. */
std::pair<int, int> sectionOf (const Settings& settings)
{
    const auto last = static_cast<int> (lessonAt (settings.lesson).steps.size()) - 1;
    if (settings.firstStep < 0)
        return { 0, last };
    const auto first = std::min (settings.firstStep, last);
    return { first, std::clamp (settings.lastStep, first, last) };
}

int leadInBeats (const Settings& settings) { return 4 * settings.countInBars; }

bool hasCountIn (const Settings& settings, std::size_t pass) { return leadInBeats (settings) > 0 && (pass == 0 || settings.countInEveryPass); }
} // namespace

double passBeats (const Settings& settings)
{
    const auto clock = corvane::LessonClock::of (lessonAt (settings.lesson));
    const auto [first, last] = sectionOf (settings);
    return clock.end (last) - clock.start (first);
}

std::int64_t passCount (const Settings& settings)
{
    if (settings.rampStep <= 0.0f)
        return settings.loops;

    const auto distance = std::abs (static_cast<double> (settings.rampEnd) - static_cast<double> (settings.bpm));
    const auto changes = static_cast<std::int64_t> (std::ceil (distance / static_cast<double> (settings.rampStep)));
    return changes * settings.rampEvery + settings.loops;
}

std::vector<float> passTempos (const Settings& settings)
{
    std::vector<float> tempos;

    if (settings.rampStep > 0.0f)
    {
        // Every tempo short of the end, the last step cut short by it, then the end.
        const auto up = settings.rampEnd >= settings.bpm;
        for (auto tempo = settings.bpm; up ? tempo < settings.rampEnd : tempo > settings.rampEnd; tempo += up ? settings.rampStep : -settings.rampStep)
            tempos.insert (tempos.end(), static_cast<std::size_t> (settings.rampEvery), tempo);
    }

    const auto end = settings.rampStep > 0.0f ? settings.rampEnd : settings.bpm;
    tempos.insert (tempos.end(), static_cast<std::size_t> (settings.loops), end);
    return tempos;
}

std::int64_t expectedLength (const Settings& settings)
{
    const auto tempos = passTempos (settings);
    const auto beats = passBeats (settings);
    auto seconds = 0.0;

    for (std::size_t i = 0; i < tempos.size(); ++i)
        seconds += (beats + (hasCountIn (settings, i) ? leadInBeats (settings) : 0)) * 60.0 / static_cast<double> (tempos[i]);

    return static_cast<std::int64_t> (std::ceil (seconds * settings.rate)) + tailSamples (settings);
}

std::int64_t longestLength (const Settings& settings) { return expectedLength (settings) + passCount (settings); }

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
    // a note-off on each click the pass starts (a whole beat or a part of one, a whole
    // subdivision or a part of one) and on each of its count-in.
    const auto& lesson = lessonAt (settings.lesson);
    const auto [first, last] = sectionOf (settings);
    std::uint64_t frets = 0;
    for (auto i = first; i <= last; ++i)
    {
        const auto& step = lesson.steps[static_cast<std::size_t> (i)];
        frets += static_cast<std::uint64_t> (std::count_if (step.frets.begin(), step.frets.end(), [] (auto fret) { return fret >= 0; }));
    }

    const auto passes = static_cast<std::uint64_t> (passCount (settings));
    const auto countIns = leadInBeats (settings) == 0 ? 0 : settings.countInEveryPass ? passes : 1;
    const auto perBeat = static_cast<std::uint64_t> (std::max (settings.subdivision, 1));
    const auto clicks = withClick ? passes * static_cast<std::uint64_t> (std::ceil (passBeats (settings) * static_cast<double> (perBeat)))
                                        + countIns * static_cast<std::uint64_t> (leadInBeats (settings)) * perBeat
                                  : 0;
    const auto messages = 2 * (passes * frets + clicks);

    // A message is a delta time of at most four bytes (any tick below 2^28: 999 passes of
    // the longest lesson and a minute's tail are far below) and at most three bytes.
    constexpr std::uint64_t messageBytes = 4 + 3;
    constexpr std::uint64_t fileHeader = 14, trackHeader = 8;
    constexpr std::uint64_t tempo = 1 + 6, timeSignature = 1 + 7, endOfTrack = 4 + 3;
    const auto name = [] (std::size_t length) { return 1 + 2 + 4 + static_cast<std::uint64_t> (length); }; // delta, type, length, text

    // A tempo event at most at each pass start, a marker at each count-in and each pass.
    const auto markers = (passes + countIns) * (4 + name (std::strlen ("Pass 999 - 240 BPM")));
    const auto tempos = passes * (4 + tempo);

    auto bytes = fileHeader + trackHeader + name (lesson.title.size()) + tempos + markers + timeSignature + endOfTrack;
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
    const auto tempos = passTempos (settings);
    const auto total = static_cast<int> (tempos.size());

    // Chosen as the window chooses it (which asks for its first step), then at the
    // export's tempo in place of the lesson's own.
    p.chooseLesson (settings.lesson);
    p.set (ids::bpm, tempos.front());
    p.set (ids::loop, total > 1 ? 1.0f : 0.0f);
    p.set (ids::click, settings.click ? 1.0f : 0.0f);
    p.set (ids::guitar, settings.guitar ? 1.0f : 0.0f);
    p.set (ids::drive, settings.drive);
    p.set (ids::volume, settings.volume);
    p.prepareToPlay (settings.rate, blockSize);

    // What no host can ask for: the sequencer's own options, set once the processor is
    // prepared (a prepare forgets a pass's tempo).
    p.sequencer.setLeadIn (leadInBeats (settings), settings.countInEveryPass);
    p.sequencer.setClicks (settings.accent, settings.subdivision);
    if (settings.firstStep >= 0)
        p.sequencer.setSection (settings.firstStep, settings.lastStep);

    const auto channels = p.getTotalNumOutputChannels();
    juce::AudioBuffer<float> buffer (channels, blockSize);
    // Reserved as a host's buffer is, so that the processor's copy into it never allocates.
    juce::MidiBuffer midi;
    midi.ensureSize (CorvaneProcessor::maxMidiOutputBytes);

    // The window's PLAY, after its choice of the lesson.
    p.play();

    Result result;
    result.passes.push_back ({ 0, -1, tempos.front(), hasCountIn (settings, 0) });
    std::int64_t clock = 0, end = -1;
    int passes = 0;

    while (end < 0 || clock < end)
    {
        // Loop off for the last pass, which then ends playback as a lesson end without Loop does.
        if (passes == total - 1 && p.value (ids::loop) > 0.5f)
            p.set (ids::loop, 0.0f);

        // The next pass's tempo, which the sequencer takes up on the sample the pass ends.
        if (passes + 1 < total)
            p.sequencer.setTempoForNextPass (static_cast<double> (tempos[static_cast<std::size_t> (passes + 1)]));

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
                result.clicks.push_back ({ clock + e.sample, e.weight });
            else if (e.kind == SequencerEvent::Kind::stepStart && result.passes.back().firstStep < 0)
                result.passes.back().firstStep = clock + e.sample;
            else if (e.kind == SequencerEvent::Kind::passEnd)
            {
                ++passes;
                if (e.index == 1)
                {
                    if (passes != total)
                        throw std::logic_error ("the processor stopped after " + std::to_string (passes) + " passes");
                    result.passesEnd = clock + e.sample;
                    end = result.passesEnd + tailSamples (settings);
                }
                else if (passes < total)
                {
                    const auto next = static_cast<std::size_t> (passes);
                    result.passes.push_back ({ clock + e.sample, -1, tempos[next], hasCountIn (settings, next) });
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

TempoMap::TempoMap (const Result& result, double sampleRate)
    : rate (sampleRate)
{
    segments.push_back ({ 0, 0, result.passes.empty() ? 120.0f : result.passes.front().bpm });

    for (const auto& pass : result.passes)
        if (const auto& last = segments.back(); pass.bpm != last.bpm)
            segments.push_back ({ pass.start, tick (pass.start), pass.bpm });
}

std::int64_t TempoMap::tick (std::int64_t sample) const
{
    auto s = segments.rbegin();
    while (s + 1 != segments.rend() && s->sample > sample)
        ++s;
    return s->tick + tickAt (sample - s->sample, static_cast<double> (s->bpm), rate);
}

int clickVelocity (ClickWeight weight) { return weight == ClickWeight::accent ? 127 : weight == ClickWeight::subdivision ? 60 : 100; }

juce::MidiFile midiFile (const Result& result, const Settings& settings, bool withClick)
{
    const auto& lesson = lessonAt (settings.lesson);
    const TempoMap map (result, settings.rate);
    const auto tick = [&] (std::int64_t sample) { return static_cast<double> (map.tick (sample)); };
    const auto endTick = tick (result.length);

    juce::MidiMessageSequence notes;
    notes.addEvent (juce::MidiMessage::textMetaEvent (3, juce::String::fromUTF8 (lesson.title.c_str())), 0.0);

    // A whole number of microseconds a quarter, as the format has it: a DAW's grid keeps to
    // the audio within two parts in a million.
    for (const auto& change : map.changes())
        notes.addEvent (juce::MidiMessage::tempoMetaEvent (juce::roundToInt (60.0e6 / static_cast<double> (change.bpm))), static_cast<double> (change.tick));

    // 4/4 with the usual 24 MIDI clocks a click and 8 thirty-seconds a quarter; the
    // framework's own time signature event writes 1 and 96, which some readers take at their word.
    const std::uint8_t fourFour[] { 0xff, 0x58, 0x04, 4, 2, 24, 8 };
    notes.addEvent (juce::MidiMessage (fourFour, static_cast<int> (sizeof fourFour)), 0.0);

    for (std::size_t k = 0; k < result.passes.size(); ++k)
    {
        const auto& pass = result.passes[k];
        if (pass.countIn)
            notes.addEvent (juce::MidiMessage::textMetaEvent (6, "Count-in"), tick (pass.start));
        const auto text = "Pass " + juce::String (static_cast<int> (k + 1)) + " - " + juce::String (static_cast<int> (pass.bpm)) + " BPM";
        notes.addEvent (juce::MidiMessage::textMetaEvent (6, text), tick (pass.firstStep >= 0 ? pass.firstStep : pass.start));
    }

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

        for (const auto& c : result.clicks)
        {
            const auto at = tick (c.sample);
            click.addEvent (juce::MidiMessage::noteOn (10, clickNote, static_cast<std::uint8_t> (clickVelocity (c.weight))), at);
            // An eighth of a beat: over before the next click of the finest subdivision.
            click.addEvent (juce::MidiMessage::noteOff (10, clickNote), at + clickTicks);
        }

        click.addEvent (juce::MidiMessage::endOfTrack(), std::max (endTick, click.getEndTime()));
        file.addTrack (click);
    }

    return file;
}
} // namespace corvane::exporter
