// The reference the export check compares corvane-export's files with: the processor
// rendered one sample a block through the engine rig, with none of the export's code.
// One-sample blocks let it read straight off the processor where each click starts
// (the click level just set and decayed once) and where the last pass ends (playing
// falls); the engine's output does not depend on the block size (EngineEquivalence).
//
//   CorvaneExportReference LESSON-INDEX BPM LOOPS CLICK GUITAR DRIVE VOLUME RATE TAIL OUT
//
// writes OUT.f32 (the stereo output, interleaved 32-bit floats) and OUT.txt:
//   midi <sample> <status> <data1> <data2>   every message of the MIDI output
//   beat <sample>                            every click start
//   end <sample>                             the first sample after the last pass
//   length <samples>

#include "EngineRig.h"
#include "LessonClock.h"
#include "Parameters.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

int main (int argc, char** argv)
{
    if (argc != 11)
    {
        std::fprintf (stderr, "usage: CorvaneExportReference LESSON BPM LOOPS CLICK GUITAR DRIVE VOLUME RATE TAIL OUT\n");
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    namespace ids = corvane::parameters;

    const auto arg = [&] (int i) { return std::strtod (argv[i], nullptr); };
    const auto lesson = static_cast<int> (arg (1));
    const auto bpm = arg (2);
    const auto loops = static_cast<int> (arg (3));
    const auto rate = arg (8);
    const auto tail = static_cast<std::int64_t> (std::llround (arg (9) * rate));
    const std::string out = argv[10];

    CorvaneProcessor processor;
    processor.set (ids::lesson, static_cast<float> (lesson));
    processor.set (ids::bpm, static_cast<float> (bpm));
    processor.set (ids::loop, loops > 1 ? 1.0f : 0.0f);
    processor.set (ids::click, static_cast<float> (arg (4)));
    processor.set (ids::guitar, static_cast<float> (arg (5)));
    processor.set (ids::drive, static_cast<float> (arg (6)));
    processor.set (ids::volume, static_cast<float> (arg (7)));
    processor.prepareToPlay (rate, 1);

    corvane::testing::EngineRig rig (processor, 1, 2);
    processor.pendingStep.store (0);
    rig.play();

    // Halfway through the last pass the loop goes off, so that pass ends playback.
    const auto passSamples = corvane::LessonClock::of (corvane::lessons()[static_cast<std::size_t> (lesson)]).length * 60.0 / bpm * rate;
    const auto loopOffAt = static_cast<std::int64_t> ((loops - 0.5) * passSamples);

    auto* audio = std::fopen ((out + ".f32").c_str(), "wb");
    auto* text = std::fopen ((out + ".txt").c_str(), "w");
    if (audio == nullptr || text == nullptr)
        return 1;

    std::int64_t end = -1, length = 0;

    while (end < 0 || rig.clock < end)
    {
        if (rig.clock == loopOffAt)
            rig.setParameter (ids::loop, 0.0f);

        const auto sample = rig.clock;
        const auto wasPlaying = processor.playing.load();

        if (const auto bad = rig.block (1); ! bad.empty())
        {
            std::fprintf (stderr, "bad output: %s\n", bad.c_str());
            return 1;
        }

        for (const auto metadata : rig.midi)
            std::fprintf (text, "midi %lld %d %d %d\n", static_cast<long long> (sample), metadata.data[0], metadata.data[1], metadata.data[2]);

        if (processor.clickLevel == processor.clickDecay)
            std::fprintf (text, "beat %lld\n", static_cast<long long> (sample));

        if (wasPlaying && ! processor.playing.load())
        {
            end = sample + tail;
            std::fprintf (text, "end %lld\n", static_cast<long long> (sample));
        }

        if (end < 0 || sample < end)
        {
            const float frame[] { rig.buffer.getSample (0, 0), rig.buffer.getSample (1, 0) };
            std::fwrite (frame, sizeof frame, 1, audio);
            ++length;
        }
    }

    std::fprintf (text, "length %lld\n", static_cast<long long> (length));
    return std::fclose (audio) == 0 && std::fclose (text) == 0 ? 0 : 1;
}
