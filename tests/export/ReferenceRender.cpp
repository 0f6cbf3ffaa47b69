// The reference the export check compares corvane-export's files with: the processor
// rendered one sample a block through the engine rig, with none of the export's code.
// One-sample blocks let it read straight off the processor where each click starts
// (the click level jumps instead of decaying) and where the last pass ends (playing
// falls); the engine's output does not depend on the block size (EngineEquivalence).
// A pass's tempo is the Tempo parameter's, set for the block of the sample on which the
// pass before it ends (the one whose position has reached the pass's length).
//
//   CorvaneExportReference LESSON-INDEX BPM LOOPS CLICK GUITAR DRIVE VOLUME RATE TAIL OUT
//                          [LEAD-IN-BEATS EVERY-PASS FIRST-STEP LAST-STEP ACCENT SUBDIVISION TEMPOS]
//
// TEMPOS is each pass's tempo, comma-separated (BPM and LOOPS then count for nothing);
// FIRST-STEP -1 plays the whole lesson. It writes OUT.f32 (the stereo output, interleaved
// 32-bit floats) and OUT.txt:
//   midi <sample> <status> <data1> <data2>   every message of the MIDI output
//   beat <sample> <level>                    every click start, at its level (1 the plain click)
//   pass <sample>                            where each pass after the first begins
//   first <sample>                           where each pass's first step starts
//   end <sample>                             the first sample after the last pass
//   length <samples>

#include "EngineRig.h"
#include "LessonClock.h"
#include "Parameters.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

int main (int argc, char** argv)
{
    if (argc != 11 && argc != 18)
    {
        std::fprintf (stderr, "usage: CorvaneExportReference LESSON BPM LOOPS CLICK GUITAR DRIVE VOLUME RATE TAIL OUT"
                              " [LEAD-IN EVERY FIRST LAST ACCENT SUBDIVISION TEMPOS]\n");
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    namespace ids = corvane::parameters;

    const auto arg = [&] (int i) { return std::strtod (argv[i], nullptr); };
    const auto lesson = static_cast<int> (arg (1));
    const auto rate = arg (8);
    const auto tail = static_cast<std::int64_t> (std::llround (arg (9) * rate));
    const std::string out = argv[10];
    const auto practice = argc == 18;
    const auto option = [&] (int i) { return practice ? static_cast<int> (arg (i)) : 0; };
    const auto leadIn = option (11), everyPass = option (12), first = practice ? option (13) : -1, last = option (14);

    std::vector<double> tempos;
    if (practice)
    {
        std::istringstream list (argv[17]);
        for (std::string t; std::getline (list, t, ',');)
            tempos.push_back (std::strtod (t.c_str(), nullptr));
    }
    else
        tempos.assign (static_cast<std::size_t> (arg (3)), arg (2));
    const auto loops = static_cast<int> (tempos.size());

    CorvaneProcessor processor;
    processor.set (ids::lesson, static_cast<float> (lesson));
    processor.set (ids::bpm, static_cast<float> (tempos.front()));
    processor.set (ids::loop, loops > 1 ? 1.0f : 0.0f);
    processor.set (ids::click, static_cast<float> (arg (4)));
    processor.set (ids::guitar, static_cast<float> (arg (5)));
    processor.set (ids::drive, static_cast<float> (arg (6)));
    processor.set (ids::volume, static_cast<float> (arg (7)));
    processor.prepareToPlay (rate, 1);
    processor.sequencer.setLeadIn (leadIn, everyPass != 0);
    processor.sequencer.setClicks (option (15) != 0, practice ? option (16) : 1);
    if (first >= 0)
        processor.sequencer.setSection (first, last);

    corvane::testing::EngineRig rig (processor, 1, 2);
    processor.pendingStep.store (0);
    rig.play();

    // The pass's length in beats from the lesson's clock, as the sequencer reckons it.
    const auto clock = corvane::LessonClock::of (corvane::lessons()[static_cast<std::size_t> (lesson)]);
    const auto passLength = first < 0 ? clock.length : clock.end (last) - clock.start (first);

    auto* audio = std::fopen ((out + ".f32").c_str(), "wb");
    auto* text = std::fopen ((out + ".txt").c_str(), "w");
    if (audio == nullptr || text == nullptr)
        return 1;

    std::int64_t end = -1, length = 0;
    int passes = 0;
    bool firstStepToCome = true;

    while (end < 0 || rig.clock < end)
    {
        const auto sample = rig.clock;
        const auto wasPlaying = processor.playing.load();

        // This sample ends a pass: the next one's tempo from it on, and the loop off for the last.
        if (wasPlaying && processor.sequencer.position() >= passLength && passes + 1 < loops)
        {
            ++passes;
            rig.setParameter (ids::bpm, static_cast<float> (tempos[static_cast<std::size_t> (passes)]));
            std::fprintf (text, "pass %lld\n", static_cast<long long> (sample));
            firstStepToCome = true;
        }
        else if (passes == loops - 1 && processor.value (ids::loop) > 0.5f)
            rig.setParameter (ids::loop, 0.0f);

        const auto clickBefore = processor.clickLevel;

        if (const auto bad = rig.block (1); ! bad.empty())
        {
            std::fprintf (stderr, "bad output: %s\n", bad.c_str());
            return 1;
        }

        for (const auto metadata : rig.midi)
            std::fprintf (text, "midi %lld %d %d %d\n", static_cast<long long> (sample), metadata.data[0], metadata.data[1], metadata.data[2]);

        if (processor.clickLevel != 0.0f && processor.clickLevel != clickBefore * processor.clickDecay)
            std::fprintf (text, "beat %lld %.4f\n", static_cast<long long> (sample), static_cast<double> (processor.clickLevel / processor.clickDecay));

        if (firstStepToCome && processor.sequencer.step() >= 0)
        {
            std::fprintf (text, "first %lld\n", static_cast<long long> (sample));
            firstStepToCome = false;
        }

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
