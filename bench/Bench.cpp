// The benchmark program: the engine against an STK peer and against the
// real-time limit, the editor's repaint and the start-up costs, in one run.
//
//   CorvaneBench                 several interleaved rounds, min and median of each figure
//   CorvaneBench --quick         one short round of every section (a smoke run for CI)
//   CorvaneBench --callgrind     engine and peer renders only, for scripts/bench-callgrind
//
// Wall times on shared machines are noisy; the rounds interleave the sections
// so that a noisy spell spreads over all of them, and the minimum is the figure
// nearest to the machine's real cost. Instruction counts under callgrind are the
// repeatable figures.

#include "JuceCompat.h"
#include "Peer.h"
#include "PluginProcessor.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#if __has_include(<valgrind/callgrind.h>)
 #include <valgrind/callgrind.h>
#else
 #define CALLGRIND_ZERO_STATS
 #define CALLGRIND_TOGGLE_COLLECT
 #define CALLGRIND_DUMP_STATS_AT(description) (void) (description)
#endif

namespace
{
using Clock = std::chrono::steady_clock;
using corvane::bench::OutputChain;
using corvane::bench::PeerBank;

double secondsSince (Clock::time_point start) { return std::chrono::duration<double> (Clock::now() - start).count(); }

constexpr double sampleRate = 48000.0;
constexpr int engineBlockSize = 256;
constexpr int worstBlockSize = 64;
constexpr int voiceCount = CorvaneProcessor::numVoices;

// Three six-string chords (18 voices), re-plucked every 2 s: 96000 samples is a whole number of 256-sample blocks.
constexpr std::int64_t repluckPeriod = 96000;
constexpr std::array<std::array<int, 6>, 3> chords { {
    { 40, 47, 52, 56, 59, 64 }, // E major, open
    { 45, 52, 57, 61, 64, 69 }, // A major, barre at the fifth fret
    { 43, 47, 50, 55, 59, 67 }, // G major, open
} };

// In the worst-block run a chord starts every 200 blocks of 64 samples (0.27 s).
constexpr int worstChordEvery = 200;

// --baseline: the engine's 128-bit loops even where the processor has AVX2.
bool baselineLoops = false;

struct Options
{
    bool quick = false;
    bool callgrind = false;
    int rounds = 5;
    double engineSeconds = 60.0; // audio rendered per round by the engine and the peer
    double worstSeconds = 20.0;  // audio rendered per pass in 64-sample blocks
    int worstPasses = 3;         // passes of that run per round
    int repaints = 20;           // editor repaints per size per round
    std::string only;            // one section by name, or all
};

/** Measurements of one figure over the rounds. */
struct Series
{
    std::vector<double> values;

    void add (double v) { values.push_back (v); }
    bool empty() const { return values.empty(); }
    double min() const { return *std::min_element (values.begin(), values.end()); }

    double median() const
    {
        auto sorted = values;
        std::sort (sorted.begin(), sorted.end());
        const auto n = sorted.size();
        return n % 2 == 1 ? sorted[n / 2] : 0.5 * (sorted[n / 2 - 1] + sorted[n / 2]);
    }
};

/** A section that went wrong; the run reports it and fails. */
struct Broken
{
    std::string what;
};

void check (bool ok, const std::string& what)
{
    if (! ok)
        throw Broken { what };
}

void addChord (juce::MidiBuffer& midi, const std::array<int, 6>& chord)
{
    for (const auto note : chord)
        midi.addEvent (juce::MidiMessage::noteOn (1, note, static_cast<juce::uint8> (110)), 0);
}

bool finiteAndSounding (const juce::AudioBuffer<float>& buffer)
{
    auto peak = 0.0f;

    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const auto v = buffer.getSample (c, i);

            if (! std::isfinite (v))
                return false;

            peak = std::max (peak, std::abs (v));
        }

    return peak > 0.0f;
}

// ===========================================================================
// Engine and peer: the same load, the same chain
// ===========================================================================

/** A processor with the host's buffers, fed note-ons through its MIDI input. */
struct EngineHost
{
    explicit EngineHost (int blockSize)
        : buffer (2, blockSize)
    {
        // Sequencer off: the load is the chords below, nothing else starts voices.
        processor.playing.store (false);
        processor.wideVectors = processor.wideVectors && ! baselineLoops;
        processor.prepareToPlay (sampleRate, blockSize);
        midi.ensureSize (4096);
        threeChords.ensureSize (4096);

        for (const auto& chord : chords)
            addChord (threeChords, chord);
    }

    /** 18 voices sounding: all three chords plucked at the start and every 2 s. */
    void renderLoad (std::int64_t totalSamples)
    {
        for (std::int64_t clock = 0; clock < totalSamples; clock += engineBlockSize)
        {
            midi.clear();

            if (clock % repluckPeriod == 0)
                midi.addEvents (threeChords, 0, -1, 0);

            processor.processBlock (buffer, midi);
        }
    }

    int soundingVoices() const
    {
        return static_cast<int> (
            std::count_if (processor.voices.begin(), processor.voices.end(), [] (const corvane::Voice& v) { return v.amplitude >= 1e-5f; }));
    }

    CorvaneProcessor processor;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi, threeChords;
};

struct PeerHost
{
    PeerHost()
        : bank (sampleRate),
          buffer (2, engineBlockSize)
    {}

    void renderLoad (std::int64_t totalSamples)
    {
        auto* left = buffer.getWritePointer (0);
        auto* right = buffer.getWritePointer (1);

        for (std::int64_t clock = 0; clock < totalSamples; clock += engineBlockSize)
        {
            if (clock % repluckPeriod == 0)
                for (const auto& chord : chords)
                    for (const auto note : chord)
                        bank.pluck (note);

            for (int j = 0; j < engineBlockSize; ++j)
            {
                const auto out = chain.process (bank.sample());
                left[j] = out;
                right[j] = out;
            }
        }
    }

    PeerBank bank;
    OutputChain chain;
    juce::AudioBuffer<float> buffer;
};

std::int64_t samplesFor (double seconds)
{
    // Whole blocks, so both renders do exactly the same number of samples.
    const auto blocks = std::max<std::int64_t> (1, static_cast<std::int64_t> (seconds * sampleRate) / engineBlockSize);
    return blocks * engineBlockSize;
}

struct Results
{
    Series engineSeconds, peerSeconds;
    std::int64_t engineSamples = 0;
    Series worstBlock;              // the longest block of each round, preemptions and all
    std::vector<double> blockFloor; // per block of the run: its shortest time over all passes
    std::vector<bool> chordBlocks;
    std::vector<std::pair<const char*, Series>> flood; // each case's block time, per round
    Series repaintSmall, repaintLarge;
    Series processorCreation, editorCreation;
    double coldProcessor = -1.0, coldEditor = -1.0, firstRepaint = -1.0;
};

void runEngine (const Options& options, Results& results)
{
    results.engineSamples = samplesFor (options.engineSeconds);
    EngineHost host (engineBlockSize);
    const auto total = samplesFor (options.engineSeconds);

    const auto start = Clock::now();
    host.renderLoad (total);
    results.engineSeconds.add (secondsSince (start));

    check (host.soundingVoices() == voiceCount, "engine: not all 18 voices sounding at the end of the load");
    check (finiteAndSounding (host.buffer), "engine: the last block is silent or not finite");
}

void runPeer (const Options& options, Results& results)
{
    if (! corvane::bench::havePeer)
        return;

    results.engineSamples = samplesFor (options.engineSeconds);
    PeerHost host;
    const auto total = samplesFor (options.engineSeconds);

    const auto start = Clock::now();
    host.renderLoad (total);
    results.peerSeconds.add (secondsSince (start));

    check (finiteAndSounding (host.buffer), "peer: the last block is silent or not finite");
}

// ===========================================================================
// Worst block: six-string chords starting at block boundaries
// ===========================================================================

void renderChordRun (const Options& options, Results& results)
{
    EngineHost host (worstBlockSize);
    const auto blocks = std::max (worstChordEvery, static_cast<int> (options.worstSeconds * sampleRate) / worstBlockSize);
    results.blockFloor.resize (static_cast<std::size_t> (blocks), 1.0e9);
    results.chordBlocks.resize (static_cast<std::size_t> (blocks));
    auto worst = 0.0;

    for (int b = 0; b < blocks; ++b)
    {
        host.midi.clear();
        const auto chordBlock = b % worstChordEvery == 0;

        if (chordBlock)
            addChord (host.midi, chords[static_cast<std::size_t> ((b / worstChordEvery) % 3)]);

        const auto start = Clock::now();
        host.processor.processBlock (host.buffer, host.midi);
        const auto t = secondsSince (start);

        worst = std::max (worst, t);
        auto& floor = results.blockFloor[static_cast<std::size_t> (b)];
        floor = std::min (floor, t);
        results.chordBlocks[static_cast<std::size_t> (b)] = chordBlock;
    }

    check (finiteAndSounding (host.buffer), "worst block: the last block is silent or not finite");
    results.worstBlock.add (worst);
}

// ===========================================================================
// MIDI floods: a block of 512 samples under thousands of incoming note-ons
// ===========================================================================

/** Appends a note-on at a position no earlier than the buffer's last: the framework's
    addEvent looks for its place from the start, which takes minutes for 100,000 events.
    Written in the buffer's own layout (position, size, bytes). */
void appendInOrder (juce::MidiBuffer& midi, int note, int position)
{
    const std::uint8_t bytes[] { 0x90, static_cast<std::uint8_t> (note), 100 };
    const auto size = static_cast<std::uint16_t> (sizeof (bytes));
    std::uint8_t event[sizeof (std::int32_t) + sizeof (std::uint16_t) + sizeof (bytes)];
    const auto at = static_cast<std::int32_t> (position);
    std::memcpy (event, &at, sizeof (at));
    std::memcpy (event + sizeof (at), &size, sizeof (size));
    std::memcpy (event + sizeof (at) + sizeof (size), bytes, sizeof (bytes));
    for (const auto byte : event)
        midi.data.add (byte);
}

void runFlood (const Options& options, Results& results)
{
    constexpr int blockSize = 512;
    struct Case
    {
        const char* name;
        int noteOns;
        bool spread; // over every sample of the block, or all at its first
    };
    static constexpr Case cases[] { { "10,000 note-ons over the block", 10000, true },
                                    { "10,000 note-ons at one sample", 10000, false },
                                    { "100,000 note-ons over the block", 100000, true },
                                    { "100,000 note-ons at one sample", 100000, false } };

    if (results.flood.empty())
        for (const auto& c : cases)
            results.flood.emplace_back (c.name, Series {});

    for (std::size_t k = 0; k < std::size (cases); ++k)
    {
        const auto& c = cases[k];
        juce::MidiBuffer flood;
        flood.ensureSize (static_cast<std::size_t> (c.noteOns) * 16);
        for (int i = 0; i < c.noteOns; ++i)
            appendInOrder (flood, 28 + i % 60, c.spread ? static_cast<int> (static_cast<std::int64_t> (i) * blockSize / c.noteOns) : 0);
        check (flood.getNumEvents() == c.noteOns, "flood: the MIDI buffer does not hold the events written");

        // The flood block among ordinary ones, its fastest of a few tries: the block's own cost.
        EngineHost host (blockSize);
        juce::MidiBuffer midi;
        midi.ensureSize (static_cast<std::size_t> (flood.data.size()) + 4096);
        auto fastest = 1.0e9;
        for (int attempt = 0; attempt < (options.quick ? 1 : 5); ++attempt)
        {
            midi = flood;
            const auto start = Clock::now();
            host.processor.processBlock (host.buffer, midi);
            fastest = std::min (fastest, secondsSince (start));
            midi.clear();
            host.processor.processBlock (host.buffer, midi);
        }

        check (finiteAndSounding (host.buffer), "flood: the block after the flood is silent or not finite");
        results.flood[k].second.add (fastest);
    }
}

void runWorstBlock (const Options& options, Results& results)
{
    // The run is short, so each round renders it a few times: more chances for
    // every block to be timed once without an interruption.
    for (int pass = 0; pass < options.worstPasses; ++pass)
        renderChordRun (options, results);
}

// ===========================================================================
// Editor and start-up
// ===========================================================================

struct EditorHost
{
    EditorHost()
        : processor (std::make_unique<CorvaneProcessor>()),
          editor (corvane::compat::createActiveEditor (*processor))
    {
        check (editor != nullptr, "editor: the processor made no editor");
    }

    ~EditorHost()
    {
        processor->editorBeingDeleted (editor.get());
        editor.reset();
    }

    /** One full repaint into an image: what the editor's timer costs when the whole window is dirty. */
    double repaint (juce::Image& image)
    {
        const auto start = Clock::now();
        {
            juce::Graphics g (image);
            editor->paintEntireComponent (g, false);
        }
        return secondsSince (start);
    }

    std::unique_ptr<CorvaneProcessor> processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

bool painted (const juce::Image& image)
{
    // Something opaque was drawn somewhere on a coarse grid.
    for (int y = 0; y < image.getHeight(); y += 16)
        for (int x = 0; x < image.getWidth(); x += 16)
            if (image.getPixelAt (x, y).getAlpha() != 0)
                return true;

    return false;
}

void runEditor (const Options& options, Results& results)
{
    EditorHost host;

    for (const auto large : { false, true })
    {
        const auto width = large ? 1400 : 1120;
        const auto height = large ? 1100 : 880;
        host.editor->setSize (width, height);

        juce::Image image (juce::Image::ARGB, width, height, true);
        const auto first = host.repaint (image); // fills the glyph and image caches

        if (results.firstRepaint < 0.0 && ! large)
            results.firstRepaint = first;

        check (painted (image), "editor: the repaint drew nothing");

        Series round;
        for (int i = 0; i < options.repaints; ++i)
            round.add (host.repaint (image));

        (large ? results.repaintLarge : results.repaintSmall).add (round.median());
    }
}

void runStartup (Results& results)
{
    auto start = Clock::now();
    auto processor = std::make_unique<CorvaneProcessor>();
    const auto processorTime = secondsSince (start);

    start = Clock::now();
    std::unique_ptr<juce::AudioProcessorEditor> editor (corvane::compat::createActiveEditor (*processor));
    const auto editorTime = secondsSince (start);
    check (editor != nullptr, "start-up: no editor");

    processor->editorBeingDeleted (editor.get());
    editor.reset();

    if (results.coldProcessor < 0.0)
    {
        // The first of the process also builds the catalogue and decodes the logo.
        results.coldProcessor = processorTime;
        results.coldEditor = editorTime;
        return;
    }

    results.processorCreation.add (processorTime);
    results.editorCreation.add (editorTime);
}

// ===========================================================================
// Callgrind: count the renders only
// ===========================================================================

void dumpCounts (const char* section, std::int64_t voiceSamples)
{
    char description[128];
    std::snprintf (description, sizeof (description), "%s voice-samples=%lld", section, static_cast<long long> (voiceSamples));
    CALLGRIND_DUMP_STATS_AT (description);
    std::printf ("%s: %lld voice-samples counted\n", section, static_cast<long long> (voiceSamples));
}

int runCallgrind (const Options& options)
{
    const auto total = samplesFor (options.engineSeconds);

    if (options.only.empty() || options.only == "engine")
    {
        EngineHost host (engineBlockSize);
        CALLGRIND_ZERO_STATS;
        CALLGRIND_TOGGLE_COLLECT;
        host.renderLoad (total);
        CALLGRIND_TOGGLE_COLLECT;
        dumpCounts ("engine", total * voiceCount);
    }

    if (corvane::bench::havePeer && (options.only.empty() || options.only == "peer"))
    {
        PeerHost host;
        CALLGRIND_ZERO_STATS;
        CALLGRIND_TOGGLE_COLLECT;
        host.renderLoad (total);
        CALLGRIND_TOGGLE_COLLECT;
        dumpCounts ("peer", total * PeerBank::numVoices);
    }

    return 0;
}

// ===========================================================================
// Report
// ===========================================================================

void row (const char* label, double minimum, double median, const char* unit) { std::printf ("  %-44s %12.3f %12.3f  %s\n", label, minimum, median, unit); }

void report (const Options& options, const Results& r)
{
    const auto now = juce::Time::getCurrentTime().formatted ("%Y-%m-%d %H:%M");
    std::printf ("\nCorvane bench, %s, %u cores (%s), JUCE %d.%d.%d, %d round%s%s\n", now.toRawUTF8(), std::thread::hardware_concurrency(),
                 juce::SystemStats::getCpuModel().toRawUTF8(), JUCE_MAJOR_VERSION, JUCE_MINOR_VERSION, JUCE_BUILDNUMBER, options.rounds,
                 options.rounds == 1 ? "" : "s", options.quick ? " (quick: figures are not meaningful)" : "");
    std::printf ("engine loops: %s\n", CorvaneProcessor().wideVectors && ! baselineLoops ? "AVX2" : "baseline (128-bit)");
    std::printf ("  %-44s %12s %12s\n", "", "min", "median");

    const auto samples = static_cast<double> (r.engineSamples);
    const auto voiceSamples = samples * voiceCount;
    const auto audio = samples / sampleRate;

    if (! r.engineSeconds.empty())
    {
        std::printf ("engine: 18 voices sounding, 3 chords re-plucked every 2 s, 48 kHz, %d-sample blocks, %.0f s\n", engineBlockSize, audio);
        row ("ns per output sample", r.engineSeconds.min() * 1e9 / samples, r.engineSeconds.median() * 1e9 / samples, "ns");
        row ("ns per voice-sample", r.engineSeconds.min() * 1e9 / voiceSamples, r.engineSeconds.median() * 1e9 / voiceSamples, "ns");
        row ("real-time factor", audio / r.engineSeconds.min(), audio / r.engineSeconds.median(), "x");
    }

    if (! r.peerSeconds.empty())
    {
        std::printf ("peer: 18 stk::Plucked voices, same load, same tanh/low-pass chain\n");
        row ("ns per voice-sample", r.peerSeconds.min() * 1e9 / voiceSamples, r.peerSeconds.median() * 1e9 / voiceSamples, "ns");
        row ("real-time factor", audio / r.peerSeconds.min(), audio / r.peerSeconds.median(), "x");

        if (! r.engineSeconds.empty())
            row ("engine / peer time (below 1: engine faster)", r.engineSeconds.min() / r.peerSeconds.min(), r.engineSeconds.median() / r.peerSeconds.median(),
                 "");
    }
    else if (! corvane::bench::havePeer)
    {
        std::printf ("peer: not built (libstk-dev was missing at configure time)\n");
    }

    if (! r.worstBlock.empty())
    {
        // Every pass renders the same blocks, so a block's shortest time over the
        // passes is its cost without the machine's interruptions; the longest of
        // those is the worst block the engine itself makes.
        Series chordFloor, otherFloor;
        auto steadyWorst = 0.0;

        for (std::size_t b = 0; b < r.blockFloor.size(); ++b)
        {
            steadyWorst = std::max (steadyWorst, r.blockFloor[b]);
            (r.chordBlocks[b] ? chordFloor : otherFloor).add (r.blockFloor[b]);
        }

        const auto blockSeconds = worstBlockSize / sampleRate;
        const auto percent = [blockSeconds] (double t) { return 100.0 * t / blockSeconds; };
        std::printf ("worst block: 64 samples at 48 kHz (1.333 ms), a six-string chord at a block start every %d blocks\n", worstChordEvery);
        std::printf ("  %-44s %12.3f  us = %.3f %% of the block\n", "worst block, each block at its fastest pass", steadyWorst * 1e6, percent (steadyWorst));
        std::printf ("  %-44s %12.3f  us = %.3f %%\n", "median chord block", chordFloor.median() * 1e6, percent (chordFloor.median()));
        std::printf ("  %-44s %12.3f  us = %.3f %%\n", "median other block", otherFloor.median() * 1e6, percent (otherFloor.median()));
        row ("longest block of a pass, interruptions too", percent (r.worstBlock.min()), percent (r.worstBlock.median()), "%");
    }

    if (! r.flood.empty())
    {
        const auto deadline = 512.0 / sampleRate;
        std::printf ("MIDI flood: one 512-sample block at 48 kHz (%.2f ms), each at its fastest try\n", deadline * 1e3);
        for (const auto& [name, series] : r.flood)
            row (name, series.min() * 1e3, series.median() * 1e3, "ms");
    }

    if (! r.repaintSmall.empty())
    {
        const auto share = [] (double t) { return 100.0 * t * 30.0; };
        std::printf ("editor: one full repaint into an image\n");
        row ("1120 x 880", r.repaintSmall.min() * 1e3, r.repaintSmall.median() * 1e3, "ms");
        row ("1120 x 880, share of one core at 30 Hz", share (r.repaintSmall.min()), share (r.repaintSmall.median()), "%");
        row ("1400 x 1100", r.repaintLarge.min() * 1e3, r.repaintLarge.median() * 1e3, "ms");
        row ("1400 x 1100, share of one core at 30 Hz", share (r.repaintLarge.min()), share (r.repaintLarge.median()), "%");

        if (r.firstRepaint >= 0.0)
            std::printf ("  %-44s %12.3f  ms\n", "first repaint after creation, 1120 x 880", r.firstRepaint * 1e3);
    }

    if (r.coldProcessor >= 0.0)
    {
        std::printf ("start-up\n");
        std::printf ("  %-44s %12.3f  ms\n", "first processor (catalogue, parameters)", r.coldProcessor * 1e3);
        std::printf ("  %-44s %12.3f  ms\n", "first editor (logo decode and scale)", r.coldEditor * 1e3);

        if (! r.processorCreation.empty())
        {
            row ("later processors", r.processorCreation.min() * 1e3, r.processorCreation.median() * 1e3, "ms");
            row ("later editors", r.editorCreation.min() * 1e3, r.editorCreation.median() * 1e3, "ms");
        }
    }
}

void usage()
{
    std::puts ("usage: CorvaneBench [--quick] [--rounds N] [--seconds S] [--section engine|peer|worst|flood|editor|startup] [--baseline]\n"
               "       CorvaneBench --callgrind [--seconds S] [--section engine|peer] [--baseline]\n"
               "  --quick      one short round of every section; fails only if a section breaks\n"
               "  --baseline   the engine's 128-bit loops even on a processor with AVX2\n"
               "  --callgrind  render the engine and peer loads once, counting only the renders\n"
               "               (run it under valgrind --tool=callgrind --collect-atstart=no; see scripts/bench-callgrind)");
}

bool parse (int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        const auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };

        if (arg == "--quick")
        {
            options.quick = true;
        }
        else if (arg == "--callgrind")
        {
            options.callgrind = true;
        }
        else if (arg == "--baseline")
        {
            baselineLoops = true;
        }
        else if (arg == "--rounds" || arg == "--seconds" || arg == "--section")
        {
            const auto* value = next();

            if (value == nullptr)
                return false;

            if (arg == "--rounds")
                options.rounds = std::max (1, std::atoi (value));
            else if (arg == "--seconds")
                options.engineSeconds = std::max (0.01, std::atof (value));
            else
                options.only = value;
        }
        else
        {
            return false;
        }
    }

    if (options.quick)
    {
        options.rounds = 1;
        options.engineSeconds = std::min (options.engineSeconds, 2.0);
        options.worstSeconds = 2.0;
        options.worstPasses = 1;
        options.repaints = 2;
    }

    return true;
}
} // namespace

int main (int argc, char** argv)
{
    Options options;

    if (! parse (argc, argv, options))
    {
        usage();
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;

    if (options.callgrind)
        return runCallgrind (options);

    const auto wanted = [&options] (const char* name) { return options.only.empty() || options.only == name; };
    Results results;

    try
    {
        // First, before anything else has built the catalogue or decoded the logo.
        if (wanted ("startup"))
            runStartup (results);

        for (int round = 0; round < options.rounds; ++round)
        {
            if (wanted ("engine"))
                runEngine (options, results);
            if (wanted ("peer"))
                runPeer (options, results);
            if (wanted ("worst"))
                runWorstBlock (options, results);
            if (wanted ("flood"))
                runFlood (options, results);
            if (wanted ("editor"))
                runEditor (options, results);
            if (wanted ("startup"))
                runStartup (results);
        }
    }
    catch (const Broken& broken)
    {
        std::fprintf (stderr, "\nCorvaneBench: %s\n", broken.what.c_str());
        return 1;
    }

    report (options, results);
    return 0;
}
