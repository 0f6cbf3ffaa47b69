// Loads the built plug-in the way a DAW does, through JUCE's plug-in hosting
// (LV2, and VST3 where it was built), and puts it through what hosts do to a
// plug-in: opening and closing, every common rate and block size, automation
// from another thread, state round trips, editors coming and going while audio
// runs, and hostile MIDI. Nothing of the plug-in is linked in: everything goes
// through the format's own interfaces.
//
//   CorvaneHostValidator --plugin <bundle.lv2 | bundle.vst3> [gtest flags]

#include "../support/AddressSpace.h"
#include "JuceCompat.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <X11/Xlib.h>

// The VST3 SDK's factory interface, which the framework's hosting holds but does not show.
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wnon-virtual-dtor", "-Wshadow", "-Wconversion", "-Wsign-conversion", "-Wpedantic", "-Wcast-align", "-Wunused")
#include <pluginterfaces/base/ipluginbase.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <dlfcn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
juce::String pluginPath;

constexpr float outputLimit = 0.98f;
constexpr int lessonCount = 16;

// ===========================================================================
// Loading
// ===========================================================================

juce::AudioPluginFormatManager& formats()
{
    static juce::AudioPluginFormatManager manager;

    if (manager.getNumFormats() == 0)
    {
        corvane::compat::addPluginFormat (manager, std::make_unique<juce::LV2PluginFormat>());
#if JUCE_PLUGINHOST_VST3
        corvane::compat::addPluginFormat (manager, std::make_unique<juce::VST3PluginFormat>());
#endif
    }

    return manager;
}

bool isLv2() { return pluginPath.endsWithIgnoreCase (".lv2") || pluginPath.endsWithIgnoreCase (".lv2/"); }

juce::AudioPluginFormat* formatFor (const juce::String& name)
{
    for (auto* format : formats().getFormats())
        if (format->getName() == name)
            return format;
    return nullptr;
}

/** The description of the plug-in at pluginPath, found the way a host scans. */
const juce::PluginDescription& description()
{
    static const juce::PluginDescription found = []
    {
        juce::OwnedArray<juce::PluginDescription> results;

        if (isLv2())
        {
            auto* lv2 = formatFor ("LV2");
            const juce::File bundle (pluginPath);
            // LV2 is scanned by folder; the bundle's parent holds only our bundle.
            for (const auto& uri : lv2->searchPathsForPlugins (juce::FileSearchPath (bundle.getParentDirectory().getFullPathName()), true, false))
                lv2->findAllTypesForFile (results, uri);
        }
        else if (auto* vst3 = formatFor ("VST3"))
        {
            vst3->findAllTypesForFile (results, pluginPath);
        }

        for (auto* d : results)
            if (d->name.contains ("Corvane"))
                return *d;

        return juce::PluginDescription {};
    }();
    return found;
}

std::unique_ptr<juce::AudioPluginInstance> open (double sampleRate = 48000.0, int blockSize = 512)
{
    juce::String error;
    auto instance = formats().createPluginInstance (description(), sampleRate, blockSize, error);
    EXPECT_NE (instance, nullptr) << error;
    return instance;
}

/** A host that scans folders may pick up an installed copy instead of the build's. */
bool loadedFromPluginPath()
{
    const auto maps = juce::File ("/proc/self/maps").loadFileAsString();
    const auto root = juce::File (pluginPath).getFullPathName();
    return maps.contains (root);
}

// ===========================================================================
// Parameters by ID, through the host's view of them
// ===========================================================================

juce::AudioProcessorParameter* parameter (juce::AudioPluginInstance& p, const juce::String& id)
{
    for (auto* param : p.getParameters())
    {
        if (auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*> (param))
            if (withId->getParameterID() == id)
                return param;

        // Some formats expose only names; the names are fixed too.
        static const std::map<juce::String, juce::String> names {
            { "lesson", "Lesson" },           { "bpm", "Tempo" },   { "loop", "Loop" },       { "click", "Metronome" },
            { "guitar", "Guitar reference" }, { "drive", "Drive" }, { "volume", "Output dB" }
        };
        const auto name = names.find (id);
        if (name != names.end() && param->getName (64) == name->second)
            return param;
    }

    ADD_FAILURE() << "no parameter " << id;
    return nullptr;
}

void setNormalised (juce::AudioPluginInstance& p, const juce::String& id, float normalised)
{
    if (auto* param = parameter (p, id))
    {
        param->beginChangeGesture();
        param->setValueNotifyingHost (normalised);
        param->endChangeGesture();
    }
}

float lessonNormalised (int lesson) { return static_cast<float> (lesson) / static_cast<float> (lessonCount - 1); }

// ===========================================================================
// Checking what comes out
// ===========================================================================

/** Every sample finite, not subnormal, within the limiter's bound; empty when all is well. */
juce::String audioProblem (const juce::AudioBuffer<float>& buffer, int numSamples)
{
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
    {
        const auto* data = buffer.getReadPointer (channel);

        for (int i = 0; i < numSamples; ++i)
        {
            const auto x = data[i];
            const auto where = " at channel " + juce::String (channel) + " sample " + juce::String (i);

            if (! std::isfinite (x))
                return "non-finite sample" + where;
            if (std::fpclassify (x) == FP_SUBNORMAL)
                return "subnormal sample " + juce::String (x) + where;
            if (std::abs (x) > outputLimit)
                return "sample " + juce::String (x) + " beyond the limiter" + where;
        }
    }

    return {};
}

float peak (const juce::AudioBuffer<float>& buffer, int numSamples)
{
    auto result = 0.0f;
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        result = std::max (result, buffer.getMagnitude (channel, 0, numSamples));
    return result;
}

/** Follows the MIDI output: only well-formed channel-1 notes, every note-on ended. */
class MidiOutChecker
{
public:
    void check (const juce::MidiBuffer& out, int numSamples)
    {
        for (const auto event : out)
        {
            ++events;
            const auto* d = event.data;
            const auto at = " (block " + juce::String (blocks) + ", sample " + juce::String (event.samplePosition) + ")";

            if (event.samplePosition < 0 || event.samplePosition >= std::max (numSamples, 1))
                fail ("event outside its block" + at);

            if (event.numBytes != 3 || (d[0] != 0x90 && d[0] != 0x80) || d[1] > 127 || d[2] > 127)
            {
                fail ("not a channel-1 note: " + juce::String::toHexString (d, event.numBytes) + at);
                continue;
            }

            const auto note = static_cast<std::size_t> (d[1]);
            const auto now = samplesSoFar + event.samplePosition;

            if (d[0] == 0x90)
            {
                if (d[2] != 110 && d[2] != 95)
                    fail ("note-on velocity " + juce::String (d[2]) + at);

                ++noteOns;
                if (heldSince[note] < 0)
                    heldSince[note] = now;
            }
            else
            {
                if (d[2] != 0)
                    fail ("note-off velocity " + juce::String (d[2]) + at);
                if (heldSince[note] < 0)
                    fail ("note-off for a note that is not on: " + juce::String (d[1]) + at);

                longestHold = std::max (longestHold, now - heldSince[note]);
                heldSince[note] = -1;
                ++noteOffs;
            }
        }

        samplesSoFar += numSamples;
        ++blocks;
    }

    int held() const
    {
        return static_cast<int> (std::count_if (heldSince.begin(), heldSince.end(), [] (auto t) { return t >= 0; }));
    }

    juce::String firstProblem;
    long events = 0, noteOns = 0, noteOffs = 0, blocks = 0;
    std::int64_t samplesSoFar = 0, longestHold = 0;

private:
    void fail (const juce::String& what)
    {
        if (firstProblem.isEmpty())
            firstProblem = what;
    }

    std::array<std::int64_t, 128> heldSince = []
    {
        std::array<std::int64_t, 128> a {};
        a.fill (-1);
        return a;
    }();
};

/** Renders blocks and checks each one. */
struct Renderer
{
    explicit Renderer (juce::AudioPluginInstance& p, int maxBlock)
        : plugin (p),
          buffer (std::max (1, p.getTotalNumOutputChannels()), maxBlock)
    {
        midi.ensureSize (16384);
    }

    /** One block; false (and a recorded problem) when its audio is out of bounds. */
    bool block (int numSamples, const juce::MidiBuffer* in = nullptr)
    {
        midi.clear();
        if (in != nullptr)
            midi.addEvents (*in, 0, numSamples, 0);

        buffer.setSize (buffer.getNumChannels(), numSamples, false, false, true);
        plugin.processBlock (buffer, midi);
        midiOut.check (midi, numSamples);
        loudest = std::max (loudest, peak (buffer, numSamples));

        const auto problem = audioProblem (buffer, numSamples);
        if (problem.isNotEmpty() && firstProblem.isEmpty())
            firstProblem = problem + " in block " + juce::String (blocks);

        ++blocks;
        return problem.isEmpty();
    }

    juce::AudioPluginInstance& plugin;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    MidiOutChecker midiOut;
    juce::String firstProblem;
    float loudest = 0.0f;
    long blocks = 0;
};

juce::MidiBuffer chord (int channel = 1)
{
    juce::MidiBuffer m;
    for (const auto note : { 40, 47, 52, 55, 59, 64 })
        m.addEvent (juce::MidiMessage::noteOn (channel, note, static_cast<std::uint8_t> (100)), 0);
    return m;
}

int samplesFor (double seconds, double sampleRate) { return static_cast<int> (seconds * sampleRate); }

// ===========================================================================
// The checks
// ===========================================================================

TEST (HostValidation, FindsThePluginInTheBuildTree)
{
    const auto& d = description();
    ASSERT_TRUE (d.fileOrIdentifier.isNotEmpty()) << "no plug-in found at " << pluginPath;
    EXPECT_EQ (d.name, "Corvane! Corvane!");
    EXPECT_TRUE (d.isInstrument);

    auto p = open();
    ASSERT_NE (p, nullptr);
    EXPECT_TRUE (loadedFromPluginPath()) << "the host loaded another copy than " << pluginPath;
    EXPECT_EQ (p->getName(), "Corvane! Corvane!");
    EXPECT_TRUE (p->acceptsMidi());
    EXPECT_TRUE (p->producesMidi());
    EXPECT_EQ (p->getTotalNumInputChannels(), 0);
    EXPECT_EQ (p->getTotalNumOutputChannels(), 2);
    EXPECT_GE (p->getParameters().size(), 7);
}

// What a host's generic controls offer for the lesson: every title, at its own place in
// the list (through LV2 the host reads them from the description's scale points).
TEST (HostValidation, TheLessonListShowsEveryTitleInOrder)
{
    auto p = open();
    ASSERT_NE (p, nullptr);
    auto* lesson = parameter (*p, "lesson");
    ASSERT_NE (lesson, nullptr);

    for (int i = 0; i < lessonCount; ++i)
    {
        const auto text = lesson->getText (lessonNormalised (i), 64);
        EXPECT_TRUE (text.startsWith (juce::String (i + 1).paddedLeft ('0', 2) + " / ")) << "lesson " << i << " reads \"" << text << "\"";
    }
}

TEST (HostValidation, OpensAndClosesColdWarmAndSeveralAtOnce)
{
    using clock = std::chrono::steady_clock;
    const auto timeOpen = []
    {
        const auto start = clock::now();
        auto p = open();
        return std::make_pair (std::move (p), std::chrono::duration<double> (clock::now() - start).count());
    };

    // The first instance in this process is the cold one (first test that opens after the scan).
    auto [cold, coldSeconds] = timeOpen();
    ASSERT_NE (cold, nullptr);
    cold.reset();

    for (int i = 0; i < 5; ++i)
    {
        auto [warm, warmSeconds] = timeOpen();
        ASSERT_NE (warm, nullptr);
        EXPECT_LT (warmSeconds, 5.0);
        // Open and close again without ever preparing or rendering.
        if (i % 2 == 0)
        {
            warm->prepareToPlay (44100.0, 256);
            Renderer r (*warm, 256);
            EXPECT_TRUE (r.block (256)) << r.firstProblem;
            warm->releaseResources();
        }
    }

    // Several instances alive at once, each rendering its own notes, closed out of order.
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> several;
    const std::array<double, 4> rates { 44100.0, 48000.0, 96000.0, 22050.0 };

    for (auto rate : rates)
    {
        several.push_back (open (rate, 128));
        ASSERT_NE (several.back(), nullptr);
        several.back()->prepareToPlay (rate, 128);
    }

    std::vector<std::unique_ptr<Renderer>> renderers;
    for (auto& p : several)
        renderers.push_back (std::make_unique<Renderer> (*p, 128));

    const auto notes = chord();
    for (int b = 0; b < 200; ++b)
        for (auto& r : renderers)
            r->block (128, b == 0 ? &notes : nullptr);

    for (auto& r : renderers)
    {
        EXPECT_TRUE (r->firstProblem.isEmpty()) << r->firstProblem;
        EXPECT_GT (r->loudest, 0.01f) << "an instance stayed silent after a chord";
        EXPECT_EQ (r->midiOut.events, 0) << "incoming notes must not reach the MIDI output";
    }

    renderers.clear();
    several.erase (several.begin() + 1);
    several.erase (several.begin() + 2);
    several.clear();
}

TEST (HostValidation, EveryRateAndBlockSizeIncludingPrepareAgainMidStream)
{
    const std::array<double, 7> rates { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0, 384000.0 };
    const std::array<int, 7> blockSizes { 1, 17, 64, 250, 512, 4096, 8192 };

    auto p = open();
    ASSERT_NE (p, nullptr);
    int combinations = 0;
    std::int64_t samples = 0;

    for (auto rate : rates)
    {
        for (auto blockSize : blockSizes)
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, blocks of " + juce::String (blockSize));
            p->prepareToPlay (rate, blockSize);
            Renderer r (*p, blockSize);

            // A chord, a quarter of a second, then prepareToPlay again while notes ring and
            // another chord: the second preparation must leave the instance usable.
            const auto notes = chord (1 + combinations % 16);
            const auto half = std::max (2, samplesFor (0.25, rate) / blockSize);

            for (int b = 0; b < half; ++b)
            {
                // Block-size hosts vary the block length below the prepared maximum.
                const auto n = (b % 3 == 2) ? std::max (1, blockSize / 2 - 1) : blockSize;
                r.block (n, b == 0 ? &notes : nullptr);
                samples += n;
            }

            const auto loudBeforeRestart = r.loudest;
            p->prepareToPlay (rate, blockSize);

            for (int b = 0; b < half; ++b)
            {
                r.block (blockSize, b == 0 ? &notes : nullptr);
                samples += blockSize;
            }

            EXPECT_TRUE (r.firstProblem.isEmpty()) << r.firstProblem;
            EXPECT_GT (loudBeforeRestart, 0.01f) << "a chord made no sound";
            EXPECT_EQ (r.midiOut.events, 0);
            ++combinations;
        }

        p->releaseResources();
    }

    EXPECT_EQ (combinations, 49);
    std::printf ("rates x block sizes: %d combinations, %lld samples rendered\n", combinations, static_cast<long long> (samples));
}

TEST (HostValidation, EveryLessonWithLoopOnAndOff)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 480;
    auto p = open (rate, blockSize);
    ASSERT_NE (p, nullptr);
    p->prepareToPlay (rate, blockSize);

    for (int lesson = 0; lesson < lessonCount; ++lesson)
    {
        for (const auto loop : { 1.0f, 0.0f })
        {
            SCOPED_TRACE ("lesson " + juce::String (lesson) + (loop > 0.5f ? " loop on" : " loop off"));
            setNormalised (*p, "lesson", lessonNormalised (lesson));
            setNormalised (*p, "loop", loop);

            Renderer r (*p, blockSize);
            std::mt19937 random (static_cast<unsigned> (lesson * 2 + (loop > 0.5f ? 1 : 0)));

            // Two seconds of playing: notes in from the host on every channel as it comes.
            for (int b = 0; b < 200; ++b)
            {
                juce::MidiBuffer in;
                if (b % 10 == 0)
                    in.addEvent (juce::MidiMessage::noteOn (1 + static_cast<int> (random() % 16), 38 + static_cast<int> (random() % 40),
                                                            static_cast<std::uint8_t> (1 + random() % 127)),
                                 static_cast<int> (random() % blockSize));
                if (b % 10 == 7)
                    in.addEvent (juce::MidiMessage::allNotesOff (1), 0);
                r.block (blockSize, &in);
            }

            EXPECT_TRUE (r.firstProblem.isEmpty()) << r.firstProblem;
            EXPECT_TRUE (r.midiOut.firstProblem.isEmpty()) << r.midiOut.firstProblem;
            EXPECT_GT (r.loudest, 0.01f);

            // The lesson parameter must have landed where the host put it.
            EXPECT_NEAR (parameter (*p, "lesson")->getValue(), lessonNormalised (lesson), 1e-4f);
        }
    }
}

TEST (HostValidation, AutomationFromAnotherThreadWhileRendering)
{
    constexpr double rate = 44100.0;
    constexpr int blockSize = 64;
    auto p = open (rate, blockSize);
    ASSERT_NE (p, nullptr);
    p->prepareToPlay (rate, blockSize);

    std::atomic<bool> done { false };
    std::atomic<long> changes { 0 };
    auto params = p->getParameters();

    std::thread automation (
        [&]
        {
            std::mt19937 random (7);
            // Extremes first and often; hosts also send what no range allows.
            const std::array<float, 9> specials { 0.0f,
                                                  1.0f,
                                                  0.5f,
                                                  -1.0f,
                                                  2.0f,
                                                  1.0e30f,
                                                  std::numeric_limits<float>::quiet_NaN(),
                                                  std::numeric_limits<float>::infinity(),
                                                  -std::numeric_limits<float>::infinity() };

            while (! done.load())
            {
                auto* param = params[static_cast<int> (random() % static_cast<unsigned> (params.size()))];
                const auto pick = random() % 4;
                const auto v = pick == 0 ? specials[random() % specials.size()] : std::uniform_real_distribution<float> (0.0f, 1.0f) (random);
                param->setValue (v);
                changes.fetch_add (1);
                std::this_thread::sleep_for (std::chrono::microseconds (50));
            }
        });

    Renderer r (*p, blockSize);
    const auto notes = chord();
    for (int b = 0; b < samplesFor (6.0, rate) / blockSize || changes.load() < 5000; ++b)
        r.block (blockSize, b % 200 == 0 ? &notes : nullptr);

    done = true;
    automation.join();

    // Back to sane values: the plug-in must recover and sound again.
    for (auto* param : params)
        param->setValue (param->getDefaultValue());
    setNormalised (*p, "volume", 1.0f);
    Renderer after (*p, blockSize);
    for (int b = 0; b < 400; ++b)
        after.block (blockSize, b == 0 ? &notes : nullptr);

    EXPECT_GE (changes.load(), 5000);
    EXPECT_TRUE (r.firstProblem.isEmpty()) << r.firstProblem;
    EXPECT_TRUE (after.firstProblem.isEmpty()) << after.firstProblem;
    EXPECT_GT (after.loudest, 0.01f) << "the plug-in stayed silent after hostile automation";

    for (auto* param : params)
    {
        const auto v = param->getValue();
        EXPECT_TRUE (std::isfinite (v) && v >= 0.0f && v <= 1.0f) << param->getName (32) << " reads " << v;
    }
}

TEST (HostValidation, StateRoundTripsByteForByteAndMovesBetweenInstances)
{
    auto a = open();
    auto b = open();
    ASSERT_NE (a, nullptr);
    ASSERT_NE (b, nullptr);
    a->prepareToPlay (48000.0, 512);
    b->prepareToPlay (48000.0, 512);

    const std::vector<std::pair<juce::String, float>> changes {
        { "lesson", lessonNormalised (11) }, { "bpm", 0.75f }, { "loop", 0.0f }, { "click", 0.0f }, { "guitar", 1.0f }, { "drive", 0.2f }, { "volume", 0.5f }
    };
    for (const auto& [id, v] : changes)
        setNormalised (*a, id, v);

    Renderer ra (*a, 512);
    ra.block (512); // some hosts save only after the first block has seen the values

    juce::MemoryBlock first, second, third;
    a->getStateInformation (first);
    ASSERT_GT (first.getSize(), 0u);
    a->setStateInformation (first.getData(), static_cast<int> (first.getSize()));
    ra.block (512);
    a->getStateInformation (second);
    EXPECT_EQ (first, second) << "save, restore, save changed the bytes";

    // Another instance, at its defaults, takes the state and reports the same values.
    b->setStateInformation (first.getData(), static_cast<int> (first.getSize()));
    Renderer rb (*b, 512);
    rb.block (512);
    for (const auto& [id, v] : changes)
        EXPECT_NEAR (parameter (*b, id)->getValue(), v, 0.006f) << id;

    b->getStateInformation (third);
    EXPECT_EQ (first, third) << "a state moved to another instance saves differently";

    // Foreign bytes leave the parameters as they were.
    const char junk[] = "not a state at all";
    b->setStateInformation (junk, static_cast<int> (sizeof (junk)));
    rb.block (512);
    for (const auto& [id, v] : changes)
        EXPECT_NEAR (parameter (*b, id)->getValue(), v, 0.006f) << id << " after a foreign blob";

    EXPECT_TRUE (ra.firstProblem.isEmpty() && rb.firstProblem.isEmpty()) << ra.firstProblem << rb.firstProblem;
}

/** Renders on its own thread, like a host's audio callback, until stopped. */
class AudioThread
{
public:
    AudioThread (juce::AudioPluginInstance& p, int blockSize)
        : renderer (p, blockSize),
          size (blockSize)
    {
        thread = std::thread (
            [this]
            {
                const auto notes = chord();
                for (long b = 0; ! stop.load(); ++b)
                {
                    renderer.block (size, b % 100 == 0 ? &notes : nullptr);
                    blocks.store (b + 1);
                    std::this_thread::sleep_for (std::chrono::microseconds (200));
                }
            });
    }

    ~AudioThread() { finish(); }

    void finish()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
    }

    Renderer renderer;
    std::atomic<long> blocks { 0 };

private:
    int size;
    std::atomic<bool> stop { false };
    std::thread thread;
};

TEST (HostValidation, EditorOpensShownOffScreenAndClosesWhileAudioRuns)
{
    ASSERT_TRUE (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty()) << "the editor checks need an X display (run under xvfb-run)";

    auto p = open();
    ASSERT_NE (p, nullptr);
    ASSERT_TRUE (p->hasEditor());
    p->prepareToPlay (48000.0, 256);

    AudioThread audio (*p, 256);

    for (int round = 0; round < 4; ++round)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (corvane::compat::createActiveEditor (*p));
        ASSERT_NE (editor, nullptr);
        EXPECT_GT (editor->getWidth(), 0);
        EXPECT_GT (editor->getHeight(), 0);

        if (round != 1) // one round closes an editor that was never shown
        {
            editor->setTopLeftPosition (-4000, -4000);
            editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
            editor->setVisible (true);
            juce::MessageManager::getInstance()->runDispatchLoopUntil (400);
            editor->setVisible (false);
        }

        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        editor.reset();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    }

    const auto before = audio.blocks.load();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    audio.finish();

    EXPECT_GT (audio.blocks.load(), before) << "audio stopped while editors came and went";
    EXPECT_TRUE (audio.renderer.firstProblem.isEmpty()) << audio.renderer.firstProblem;
    EXPECT_GT (audio.renderer.loudest, 0.01f);
}

/** Presses the mouse where a point of a component is on the screen, through the X server
    (XTest, by xdotool), as a user would: the plug-in's editor lives in its own copy of
    the framework, reachable only through its window. */
bool clickOnScreen (juce::Point<int> where)
{
    // Away first, so that the pointer enters the button as it would under a hand (and
    // no --sync: it waits for a movement that never comes when the pointer is already there).
    juce::ChildProcess xdotool;
    const juce::StringArray command { "xdotool", "mousemove", "1",     "1", "sleep", "0.1", "mousemove", juce::String (where.x), juce::String (where.y),
                                      "sleep",   "0.2",       "click", "1" };
    return xdotool.start (command) && xdotool.waitForProcessToFinish (5000) && xdotool.getExitCode() == 0;
}

/** Opens the editor on screen and presses its PLAY button, rendering until notes come
    out. A host reaches the reference playback only this way: no parameter, state or MIDI
    message starts it (a state restore even stops it). */
std::unique_ptr<juce::AudioProcessorEditor> pressPlay (juce::AudioPluginInstance& p, Renderer& r)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor (corvane::compat::createActiveEditor (p));
    if (editor == nullptr)
    {
        ADD_FAILURE() << "no editor";
        return editor;
    }

    editor->setTopLeftPosition (0, 0);
    editor->addToDesktop (0);
    editor->setVisible (true);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (800);

    // The PLAY button's place in the editor's layout. The press reaches the plug-in's own
    // message thread and audio picks it up at a block start; a window that was not ready
    // for the first press gets another, but only when the first one surely did nothing.
    const juce::Point<int> playButton { 28 + 50, 216 + 19 };
    const auto before = r.midiOut.noteOns;
    const auto blockSize = r.buffer.getNumSamples();

    for (int attempt = 0; attempt < 3 && r.midiOut.noteOns == before; ++attempt)
    {
        EXPECT_TRUE (clickOnScreen (editor->getScreenPosition() + playButton)) << "xdotool could not click";

        for (int b = 0; b < 400 && r.midiOut.noteOns == before; ++b)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (4);
            r.block (blockSize);
        }
    }
    EXPECT_GT (r.midiOut.noteOns, before) << "pressing PLAY in the editor started no playback";
    return editor;
}

TEST (HostValidation, ReferencePlaybackStartedFromTheEditorPlaysEveryLessonWithinTheNoteRules)
{
    ASSERT_TRUE (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty()) << "the editor checks need an X display (run under xvfb-run)";

    constexpr double rate = 48000.0;
    constexpr int blockSize = 256;
    auto p = open (rate, blockSize);
    ASSERT_NE (p, nullptr);
    p->prepareToPlay (rate, blockSize);
    setNormalised (*p, "bpm", 1.0f); // 240 BPM: every lesson gets through in a few seconds
    setNormalised (*p, "loop", 1.0f);

    Renderer r (*p, blockSize);
    for (int b = 0; b < 20; ++b)
        r.block (blockSize);
    ASSERT_EQ (r.midiOut.noteOns, 0) << "playback ran before anyone pressed PLAY";

    auto editor = pressPlay (*p, r);
    ASSERT_GT (r.midiOut.noteOns, 0);

    // Every lesson in turn while playing, chosen by the host through the parameter.
    for (int lesson = 0; lesson < lessonCount; ++lesson)
    {
        setNormalised (*p, "lesson", lessonNormalised (lesson));
        const auto onsBefore = r.midiOut.noteOns;
        for (int b = 0; b < samplesFor (2.5, rate) / blockSize; ++b)
            r.block (blockSize);
        EXPECT_GT (r.midiOut.noteOns, onsBefore) << "lesson " << lesson << " played no note";
    }

    // Loop off: the lesson runs to its end and stops by itself, every note ended.
    setNormalised (*p, "loop", 0.0f);
    setNormalised (*p, "lesson", lessonNormalised (0));
    for (int b = 0; b < samplesFor (20.0, rate) / blockSize; ++b)
        r.block (blockSize);
    const auto onsAtEnd = r.midiOut.noteOns;
    for (int b = 0; b < samplesFor (2.0, rate) / blockSize; ++b)
        r.block (blockSize);
    EXPECT_EQ (r.midiOut.noteOns, onsAtEnd) << "without loop the lesson did not stop";
    EXPECT_EQ (r.midiOut.held(), 0) << "notes left on after the lesson stopped";

    // The longest any note may sound: the longest step at 240 BPM, 8 beats x 0.86, plus a block.
    EXPECT_LE (r.midiOut.longestHold, static_cast<std::int64_t> (8 * 0.86 * 60.0 / 240.0 * rate) + blockSize);
    EXPECT_TRUE (r.midiOut.firstProblem.isEmpty()) << r.midiOut.firstProblem;
    EXPECT_TRUE (r.firstProblem.isEmpty()) << r.firstProblem;
    std::printf ("reference playback through the editor: %ld note-ons, %ld note-offs, longest note %lld samples\n", r.midiOut.noteOns, r.midiOut.noteOffs,
                 static_cast<long long> (r.midiOut.longestHold));

    editor.reset();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
}

TEST (HostValidation, HostileMidiInOnlyWellFormedNotesOut)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 256;
    auto p = open (rate, blockSize);
    ASSERT_NE (p, nullptr);
    p->prepareToPlay (rate, blockSize);

    Renderer r (*p, blockSize);
    std::mt19937 random (2024);
    long sent = 0;

    // With the reference playing, so that the MIDI output has notes to get right.
    setNormalised (*p, "bpm", 1.0f);
    auto editor = pressPlay (*p, r);

    const auto byte = [&] { return static_cast<std::uint8_t> (random() & 0xFF); };

    for (int b = 0; b < 2000; ++b)
    {
        juce::MidiBuffer in;
        const auto count = static_cast<int> (random() % 6);

        for (int e = 0; e < count; ++e)
        {
            const auto at = static_cast<int> (random() % (blockSize + 8)); // some beyond the block
            const auto channel = 1 + static_cast<int> (random() % 16);

            switch (random() % 7)
            {
                case 0:
                    in.addEvent (juce::MidiMessage::noteOn (channel, static_cast<int> (random() % 128), byte()), at);
                    break;
                case 1:
                    in.addEvent (juce::MidiMessage::noteOff (channel, static_cast<int> (random() % 128), byte()), at);
                    break;
                case 2:
                    in.addEvent (juce::MidiMessage::allNotesOff (channel), at);
                    break;
                case 3:
                    in.addEvent (juce::MidiMessage::allSoundOff (channel), at);
                    break;
                case 4:
                    in.addEvent (juce::MidiMessage::controllerEvent (channel, static_cast<int> (random() % 128), static_cast<int> (random() % 128)), at);
                    break;
                case 5:
                {
                    std::array<std::uint8_t, 64> sysex {};
                    const auto length = 1 + static_cast<int> (random() % 60);
                    for (int i = 0; i < length; ++i)
                        sysex[static_cast<std::size_t> (i)] = static_cast<std::uint8_t> (random() & 0x7F);
                    in.addEvent (juce::MidiMessage::createSysExMessage (sysex.data(), length), at);
                    break;
                }
                default:
                {
                    std::array<std::uint8_t, 3> garbage { byte(), byte(), byte() };
                    auto length = 1 + static_cast<int> (random() % 3);
                    // An LV2 host hands the plug-in its bytes as they are. A VST3 host
                    // converts them into VST3's events first, which carry what a MIDI wire
                    // can: seven-bit data bytes, and a message as long as its status byte
                    // says (the buffer cuts three bytes to that). JUCE's VST3 host reads past
                    // the end of its table of controllers for a controller number above 129,
                    // and past the end of a controller message one byte long.
                    if (! isLv2())
                    {
                        for (auto i : { 1, 2 })
                            garbage[static_cast<std::size_t> (i)] &= 0x7F;
                        length = 3;
                    }
                    in.addEvent (garbage.data(), length, at);
                    break;
                }
            }
            ++sent;
        }

        r.block (blockSize, &in);
    }

    // Stop the way a host can: restoring a state stops playback; the next block ends every note.
    juce::MemoryBlock state;
    p->getStateInformation (state);
    p->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    for (int b = 0; b < 4; ++b)
        r.block (blockSize);

    EXPECT_GT (sent, 4000);
    EXPECT_TRUE (r.firstProblem.isEmpty()) << r.firstProblem;
    EXPECT_TRUE (r.midiOut.firstProblem.isEmpty()) << r.midiOut.firstProblem;
    // Incoming notes play the guitar but are never passed through: what comes out is the reference.
    EXPECT_GT (r.midiOut.noteOns, 50);
    EXPECT_EQ (r.midiOut.noteOns, r.midiOut.noteOffs);
    EXPECT_EQ (r.midiOut.held(), 0) << "a state restore stopped playback but left notes on";
    EXPECT_GT (r.loudest, 0.01f);

    editor.reset();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
}

// ===========================================================================
// Ending the notes, however the host says so
// ===========================================================================
//
// The plug-in ends every note on All Notes Off or All Sound Off, whatever the channel. An
// LV2 host hands it the controller as it is. VST3 has no controller events: a host asks
// the plug-in's MIDI mapping which parameter stands for a controller, sends a change of
// that parameter instead, and drops a controller that has none (JUCE's hosting does, as
// Ardour does); the wrapper turns the change back into the controller. A host can also
// bypass the plug-in, or deactivate it and activate it again.

enum class Ending
{
    controller,
    bypass,
    reactivation
};

struct EndingCase
{
    const char* name;
    Ending how;
    int controller, channel;
    bool endsTheNotes;
};

TEST (HostValidation, AllNotesOffAllSoundOffBypassAndReactivationEndRingingNotes)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 256;

    const EndingCase cases[] {
        { "All Notes Off, channel 1", Ending::controller, 123, 1, true },
        { "All Notes Off, channel 16", Ending::controller, 123, 16, true },
        { "All Sound Off, channel 1", Ending::controller, 120, 1, true },
        { "All Sound Off, channel 9", Ending::controller, 120, 9, true },
        // Other controllers are not for the plug-in: the notes ring on.
        { "Reset All Controllers", Ending::controller, 121, 1, false },
        { "sustain pedal up", Ending::controller, 64, 1, false },
        { "modulation wheel", Ending::controller, 1, 5, false },
        { "the host's bypass for one block", Ending::bypass, 0, 0, true },
        { "deactivated and activated again", Ending::reactivation, 0, 0, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto p = open (rate, blockSize);
        ASSERT_NE (p, nullptr);
        p->prepareToPlay (rate, blockSize);

        // A chord held (no note-offs), rung for 50 ms, then the host's word.
        Renderer r (*p, blockSize);
        const auto notes = chord();
        for (int b = 0; b < 10; ++b)
            r.block (blockSize, b == 0 ? &notes : nullptr);

        if (c.how == Ending::controller)
        {
            juce::MidiBuffer message;
            message.addEvent (juce::MidiMessage::controllerEvent (c.channel, c.controller, 0), 17);
            r.block (blockSize, &message);
        }
        else if (c.how == Ending::bypass)
        {
            auto* bypass = p->getBypassParameter();
            ASSERT_NE (bypass, nullptr) << "the host sees no bypass parameter";
            bypass->setValueNotifyingHost (1.0f);
            r.midi.clear();
            p->processBlockBypassed (r.buffer, r.midi);
            bypass->setValueNotifyingHost (0.0f);
        }
        else
        {
            p->releaseResources();
            p->prepareToPlay (rate, blockSize);
        }

        // A released string falls by e in 11 ms, a ringing one in 0.83 s: 100 ms on, one is
        // 80 dB down and the other less than 1 dB.
        for (int b = 0; b < samplesFor (0.1, rate) / blockSize; ++b)
            r.block (blockSize);
        Renderer after (*p, blockSize);
        for (int b = 0; b < samplesFor (0.05, rate) / blockSize; ++b)
            after.block (blockSize);

        EXPECT_TRUE (r.firstProblem.isEmpty() && after.firstProblem.isEmpty()) << r.firstProblem << after.firstProblem;
        if (c.endsTheNotes)
            EXPECT_LT (after.loudest, 1.0e-3f) << "the notes still sound";
        else
            EXPECT_GT (after.loudest, 0.01f) << "the notes ended";
    }
}

// What a VST3 host keeps for every instance: the product's parameters, the bypass, and the
// parameters that stand for All Sound Off and All Notes Off on each channel; none for the
// controllers the plug-in does not act on (the framework's default names 2,080).
TEST (HostValidation, TheVst3HasParametersOnlyForTheControllersThePluginActsOn)
{
    if (isLv2())
        GTEST_SKIP() << "the VST3's MIDI mapping: run with the VST3 bundle";

    auto p = open();
    ASSERT_NE (p, nullptr);

    std::set<juce::String> own, controllers, wanted;
    for (const auto* id : { "lesson", "bpm", "loop", "click", "guitar", "drive", "volume" })
        if (auto* param = parameter (*p, id))
            own.insert (param->getName (64));
    for (int channel = 0; channel < 16; ++channel)
        for (const auto controller : { 120, 123 })
            wanted.insert ("MIDI CC " + juce::String (channel) + "|" + juce::String (controller));

    juce::StringArray others;
    for (auto* param : p->getParameters())
    {
        const auto name = param->getName (64);
        if (name.startsWith ("MIDI CC "))
            controllers.insert (name);
        else if (own.count (name) == 0 && param != p->getBypassParameter())
            others.add (name);
    }

    EXPECT_EQ (own.size(), 7u);
    EXPECT_NE (p->getBypassParameter(), nullptr);
    EXPECT_EQ (controllers, wanted) << controllers.size() << " controller parameters";
    EXPECT_TRUE (others.isEmpty()) << others.joinIntoString (", ");
}

// The maker as a VST3 host's plug-in browser shows them: the factory's vendor, web site
// and e-mail, read from the module as a host reads them (the module the host loaded).
TEST (HostValidation, TheVst3FactoryNamesTheMakerAndAContact)
{
    if (isLv2())
        GTEST_SKIP() << "the VST3 factory: run with the VST3 bundle";

    auto p = open();
    ASSERT_NE (p, nullptr);

    juce::Array<juce::File> modules;
    juce::File (pluginPath).getChildFile ("Contents").findChildFiles (modules, juce::File::findFiles, true, "*.so");
    ASSERT_EQ (modules.size(), 1) << "the bundle's module";
    auto* module = dlopen (modules[0].getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE (module, nullptr) << "the host has not loaded " << modules[0].getFullPathName();

    const auto getFactory = reinterpret_cast<Steinberg::IPluginFactory*(PLUGIN_API*) ()> (dlsym (module, "GetPluginFactory"));
    auto* factory = getFactory != nullptr ? getFactory() : nullptr;
    Steinberg::PFactoryInfo info;
    EXPECT_TRUE (factory != nullptr && factory->getFactoryInfo (&info) == Steinberg::kResultOk) << "no factory information";
    EXPECT_STREQ (info.vendor, "Dravenholt Audio");
    EXPECT_STREQ (info.url, "https://dravenholt.audio");
    EXPECT_STREQ (info.email, "support@dravenholt.audio");

    if (factory != nullptr)
        factory->release();
    dlclose (module);
}

// ===========================================================================
// Saved states that lie to the format's own wrapper
// ===========================================================================
//
// The framework's LV2 or VST3 wrapper reads a state before the plug-in's own
// setStateInformation sees it: the LV2 wrapper decodes its "<size>.<base64>" string, the
// VST3 wrapper cuts its private block off the end by the size the block states and reads
// the block with the framework's tree reader. A session or preset file can say anything
// there. Each case restores into a fresh instance in a death test's child, from a worker
// thread with a small stack, under an address-space cap: a crash, an abort, an allocation
// of gigabytes or a restore that never ends fails the case.

using Values = std::vector<std::pair<juce::String, float>>;

/** Values a host sets before it saves, all of them away from the defaults; the output level
    is left alone so that the chord after a restore is loud enough to hear either way. */
const Values changedValues { { "lesson", lessonNormalised (9) }, { "bpm", 0.75f }, { "loop", 0.0f }, { "click", 0.0f }, { "drive", 0.8f } };

/** A host state saved by an instance with changedValues set (and one block rendered). */
juce::MemoryBlock stateWithChangedValues()
{
    auto p = open();
    if (p == nullptr)
        return {};
    p->prepareToPlay (48000.0, 512);
    for (const auto& [id, v] : changedValues)
        setNormalised (*p, id, v);
    Renderer r (*p, 512);
    r.block (512);

    juce::MemoryBlock state;
    p->getStateInformation (state);
    return state;
}

/** What a restore must leave: these parameters at these values and every other one at its
    default; a chord that sounds, or silence when the host's bypass parameter is to be on. */
struct Outcome
{
    Values values;
    bool bypassed = false;
};

/** For a death test's child: a fresh instance takes `state` from a worker thread while this
    thread serves the message loop (the VST3 host locks the message thread for a restore),
    and must then be as `outcome` says. Exits 0 when it is, 1 with the reasons on standard
    error when not; the alarm ends a restore that does not return. */
[[noreturn]] void restoreInAFreshInstanceAndExit (const juce::MemoryBlock& state, const Outcome& outcome)
{
    alarm (20);
    auto p = open();
    if (p == nullptr)
        std::_Exit (3);
    p->prepareToPlay (48000.0, 512);
    if (! corvane::testing::limitAddressSpace())
        std::_Exit (4);

    auto restore = [&] { p->setStateInformation (state.getData(), static_cast<int> (state.getSize())); };
    if (! corvane::testing::runOnHostStack (restore, [] { juce::MessageManager::getInstance()->runDispatchLoopUntil (5); }))
        std::_Exit (5);

    // A few blocks first: an LV2 host learns the values only from what the plug-in reports.
    Renderer r (*p, 512);
    const auto notes = chord();
    for (int b = 0; b < 40; ++b)
        r.block (512, b == 4 ? &notes : nullptr);

    juce::String problems;
    for (auto* param : p->getParameters())
    {
        auto wanted = param == p->getBypassParameter() && outcome.bypassed ? 1.0f : param->getDefaultValue();
        for (const auto& [id, v] : outcome.values)
            if (parameter (*p, id) == param)
                wanted = v;
        if (std::abs (param->getValue() - wanted) > 0.006f)
            problems << param->getName (32) << " reads " << param->getValue() << " instead of " << wanted << "\n";
    }
    if (r.firstProblem.isNotEmpty())
        problems << r.firstProblem << "\n";
    if (outcome.bypassed ? r.loudest > 0.0f : r.loudest < 0.01f)
        problems << "a chord peaked at " << r.loudest << (outcome.bypassed ? " through the bypass\n" : "\n");

    std::fputs (problems.toRawUTF8(), stderr);
    std::fflush (stderr);
    std::_Exit (problems.isEmpty() ? 0 : 1);
}

// --- LV2: the wrapper's state string ---------------------------------------

/** The LV2 host's state is the Turtle text of an LV2 preset (lilv's); the wrapper's string
    is the value of its one state property, whose key ends in "StateString". The parameters
    travel in that string alone: the preset's port values are the host's own two ports. */
struct Lv2State
{
    juce::String before, value, after;

    juce::MemoryBlock with (const juce::String& newValue) const
    {
        const auto text = before + newValue + after;
        return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
    }
};

Lv2State lv2State (const juce::MemoryBlock& hostState)
{
    const auto text = hostState.toString();
    const auto key = text.indexOf ("StateString>");
    const auto quote = key < 0 ? -1 : text.indexOfChar (key, '"');
    const auto endQuote = quote < 0 ? -1 : text.indexOfChar (quote + 1, '"');
    if (endQuote < 0)
        return {};
    return { text.substring (0, quote + 1), text.substring (quote + 1, endQuote), text.substring (endQuote) };
}

TEST (HostValidationDeathTest, Lv2StateStringsWithImpossibleSizesLeaveTheDefaults)
{
    if (! isLv2())
        GTEST_SKIP() << "the LV2 wrapper's string: run with the LV2 bundle";
    GTEST_FLAG_SET (death_test_style, "threadsafe");

    const auto saved = lv2State (stateWithChangedValues());
    ASSERT_TRUE (saved.value.containsChar ('.')) << "no wrapper string in the saved state";
    const auto body = saved.value.fromFirstOccurrenceOf (".", false, false);

    // The harness itself: the saved string carries the values into a fresh instance.
    EXPECT_EXIT (restoreInAFreshInstanceAndExit (saved.with (saved.value), { changedValues }), ::testing::ExitedWithCode (0), "");

    // The decoder allocates the size before the '.' (read as a 32-bit int) before the rest.
    const std::pair<const char*, juce::String> cases[] {
        { "size -1: the allocation throws out of the LV2 callback", "-1." },
        { "size -1 before the saved text", "-1." + body },
        { "2147483647: 2 GB", "2147483647." },
        { "4294967295: -1 once read into an int", "4294967295." },
        { "twenty nines: 1.6 GB once read into an int", "99999999999999999999." },
        { "a size with nothing after the dot", "100." },
        { "no size", body },
    };

    for (const auto& [name, value] : cases)
        EXPECT_EXIT (restoreInAFreshInstanceAndExit (saved.with (value), {}), ::testing::ExitedWithCode (0), "") << name;
}

// --- VST3: the wrapper's private block --------------------------------------

/** A component state as the VST3 wrapper writes it: the plug-in's own bytes, a zero size
    field, the wrapper's private block, the block's size (64 bits, little-endian) and
    "JUCEPrivateData"; inside a host state, where JUCE's hosting keeps it as base64 in XML. */
struct Vst3State
{
    static constexpr std::size_t identifier = 15, sizeField = 8;

    explicit Vst3State (juce::MemoryBlock hostState)
        : saved (std::move (hostState))
    {
        if (auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), static_cast<int> (saved.getSize())))
            if (auto* child = xml->getChildByName ("IComponent"))
                component.fromBase64Encoding (child->getAllSubText());

        if (component.getSize() > identifier + 2 * sizeField)
            std::memcpy (&blockSize, bytes() + blockSizeAt(), sizeField);
        blockSize = juce::ByteOrder::swapIfBigEndian (blockSize);
    }

    const char* bytes() const { return static_cast<const char*> (component.getData()); }
    std::size_t blockSizeAt() const { return component.getSize() - identifier - sizeField; }
    bool wellFormed() const
    {
        return component.getSize() > identifier + 2 * sizeField && std::string (bytes() + blockSizeAt() + sizeField, identifier) == "JUCEPrivateData"
               && blockSize <= blockSizeAt() - sizeField;
    }

    /** The most the block can hold: everything in front of its two size fields. */
    std::uint64_t room() const { return blockSizeAt() - sizeField; }

    /** The host state with this component state in place of the saved one. */
    juce::MemoryBlock withComponent (const juce::MemoryBlock& replacement) const
    {
        auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), static_cast<int> (saved.getSize()));
        auto* child = xml != nullptr ? xml->getChildByName ("IComponent") : nullptr;
        if (child == nullptr)
            return {};
        child->deleteAllTextElements();
        child->addTextElement (replacement.toBase64Encoding());

        juce::MemoryBlock result;
        juce::AudioProcessor::copyXmlToBinary (*xml, result);
        return result;
    }

    /** The saved state, its block's size field saying `stated`. */
    juce::MemoryBlock withStatedBlockSize (std::uint64_t stated) const
    {
        auto lying = component;
        const auto littleEndian = juce::ByteOrder::swapIfBigEndian (stated);
        lying.copyFrom (&littleEndian, static_cast<int> (blockSizeAt()), sizeof (littleEndian));
        return withComponent (lying);
    }

    /** The plug-in's bytes of the saved state behind another block, its size stated truly. */
    juce::MemoryBlock withBlock (const std::string& block) const
    {
        juce::MemoryOutputStream out;
        out.write (bytes(), blockSizeAt() - blockSize - sizeField);
        out.writeInt64 (0);
        out.write (block.data(), block.size());
        out.writeInt64 (static_cast<juce::int64> (block.size()));
        out << "JUCEPrivateData";
        return withComponent (out.getMemoryBlock());
    }

    juce::MemoryBlock saved, component;
    std::uint64_t blockSize = 0;
};

TEST (HostValidationDeathTest, Vst3PrivateBlocksLargerThanTheStateLeaveTheDefaults)
{
    if (isLv2())
        GTEST_SKIP() << "the VST3 wrapper's private block: run with the VST3 bundle";
    GTEST_FLAG_SET (death_test_style, "threadsafe");

    const Vst3State state (stateWithChangedValues());
    ASSERT_TRUE (state.wellFormed()) << "the saved component state is not laid out as the wrapper writes it";

    // The harness itself: the state as saved carries the values into a fresh instance.
    EXPECT_EXIT (restoreInAFreshInstanceAndExit (state.withComponent (state.component), { changedValues }), ::testing::ExitedWithCode (0), "");

    // The wrapper subtracts the stated size from the state's, unsigned.
    const std::pair<const char*, std::uint64_t> cases[] {
        { "one byte more than there is room for", state.room() + 1 },
        { "200 bytes more: the block starts in front of the buffer", state.room() + 200 },
        { "0x10000000: far outside the buffer", 0x10000000u },
        { "2^64 - 1: the block ends at the state's end and is read on past it", ~std::uint64_t {} },
    };

    for (const auto& [name, stated] : cases)
        EXPECT_EXIT (restoreInAFreshInstanceAndExit (state.withStatedBlockSize (stated), {}), ::testing::ExitedWithCode (0), "") << name;

    // Nothing but the wrapper's last two fields: no room even for the block's zero size field.
    const juce::MemoryBlock fieldsAlone (state.bytes() + state.blockSizeAt(), Vst3State::identifier + Vst3State::sizeField);
    EXPECT_EXIT (restoreInAFreshInstanceAndExit (state.withComponent (fieldsAlone), {}), ::testing::ExitedWithCode (0), "")
        << "the size field and the identifier alone";
}

// The block's size is true, its contents are not what the wrapper writes; the framework's
// tree reader believes the counts and sizes written in it.
TEST (HostValidationDeathTest, Vst3PrivateBlocksTheWrapperNeverWritesLeaveThePluginsOwnState)
{
    if (isLv2())
        GTEST_SKIP() << "the VST3 wrapper's private block: run with the VST3 bundle";
    GTEST_FLAG_SET (death_test_style, "threadsafe");

    const Vst3State state (stateWithChangedValues());
    ASSERT_TRUE (state.wellFormed()) << "the saved component state is not laid out as the wrapper writes it";

    // The tree's layout: its type as a C string, a count of properties, each a name and a
    // value (its size, a type byte, the bytes), a count of children. A count is one byte of
    // length and that many bytes, little-endian: "\x04\xff\xff\xff\x7f" is 2^31 - 1.
    const std::string type ("JUCEPrivateData\0", 16), manyCount ("\x04\xff\xff\xff\x7f", 5);
    juce::MemoryOutputStream written;
    juce::ValueTree bypassTree ("JUCEPrivateData");
    bypassTree.setProperty ("Bypass", true, nullptr);
    bypassTree.writeToStream (written);
    const std::string bypassBlock (static_cast<const char*> (written.getData()), written.getDataSize());

    // A block the wrapper writes is still read: the bypass comes back on.
    EXPECT_EXIT (restoreInAFreshInstanceAndExit (state.withBlock (bypassBlock), { changedValues, true }), ::testing::ExitedWithCode (0), "");

    const std::pair<const char*, std::string> cases[] {
        { "2^31 - 1 properties: a minute of reading", type + manyCount },
        { "a binary bypass value of 2 GB", type + std::string ("\001\001Bypass\0", 9) + manyCount + "\x08" },
        { "2^31 - 1 children", type + std::string (1, '\0') + manyCount },
    };

    for (const auto& [name, block] : cases)
        EXPECT_EXIT (restoreInAFreshInstanceAndExit (state.withBlock (block), { changedValues }), ::testing::ExitedWithCode (0), "") << name;
}
} // namespace

namespace
{
/** On a bare X server nobody has made the window manager's atoms, and JUCE asks
    for some of them only if they exist: with two JUCE copies in one process (host
    and plug-in) the X error handler that would forgive the resulting BadAtom can
    be swapped out from under the host. A desktop always has them; make them here,
    on a connection kept open so that the server does not reset and forget them. */
::Display* standInForAWindowManager()
{
    auto* display = XOpenDisplay (nullptr);

    if (display != nullptr)
        for (const auto* name : { "WM_PROTOCOLS",
                                  "WM_TAKE_FOCUS",
                                  "WM_DELETE_WINDOW",
                                  "_NET_WM_PING",
                                  "WM_CHANGE_STATE",
                                  "WM_STATE",
                                  "_NET_WM_WINDOW_TYPE",
                                  "_NET_WM_STATE",
                                  "_NET_WM_STATE_HIDDEN",
                                  "_NET_WM_STATE_FULLSCREEN",
                                  "_NET_FRAME_EXTENTS",
                                  "_NET_WORKAREA",
                                  "_MOTIF_WM_HINTS",
                                  "_NET_WM_WINDOW_TYPE_NORMAL",
                                  "_NET_WM_WINDOW_TYPE_DIALOG",
                                  "_NET_WM_WINDOW_TYPE_COMBO",
                                  "_NET_WM_STATE_SKIP_TASKBAR",
                                  "_NET_WM_STATE_ABOVE",
                                  "_NET_WM_STATE_MODAL",
                                  "_KDE_NET_WM_WINDOW_TYPE_OVERRIDE" })
            XInternAtom (display, name, False);

    return display;
}
} // namespace

int main (int argc, char** argv)
{
    auto* display = standInForAWindowManager();
    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest (&argc, argv);

    for (int i = 1; i + 1 < argc; ++i)
        if (juce::String (argv[i]) == "--plugin")
            pluginPath = juce::File::getCurrentWorkingDirectory().getChildFile (argv[i + 1]).getFullPathName();

    if (pluginPath.isEmpty())
    {
        std::fprintf (stderr, "usage: %s --plugin <bundle.lv2 | bundle.vst3> [gtest flags]\n", argv[0]);
        return 2;
    }

    const auto result = RUN_ALL_TESTS();

    if (display != nullptr)
        XCloseDisplay (display);

    return result;
}
