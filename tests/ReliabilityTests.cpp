// What a hostile or merely careless host can do to the engine: non-finite and
// out-of-range raw parameter values, every lesson at every rate and block size,
// three threads at once, and an hour of playing (a minute here; see LongRun).

#include "AddressSpace.h"
#include "AllocationCounter.h"
#include "EngineRig.h"
#include "PluginProcessor.h"
#include "StateBlob.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <thread>
#include <vector>

using corvane::testing::EngineRig;
using corvane::testing::ScopedAllocationCount;

namespace
{
constexpr float qnan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

const std::array<const char*, 7> parameterIds { "lesson", "bpm", "loop", "click", "guitar", "drive", "volume" };

/** Nothing of the engine's own state may ever hold NaN or Inf. */
std::string nonFiniteEngineState (const CorvaneProcessor& p)
{
    const auto bad = [] (auto v) { return ! std::isfinite (v); };

    if (bad (p.sequencer.position()))
        return "position";
    if (bad (p.toneState))
        return "toneState";
    if (bad (p.outputGain))
        return "outputGain";
    if (bad (p.clickLevel))
        return "clickLevel";

    for (const auto& v : p.voices)
    {
        if (bad (v.amplitude) || bad (v.previous) || bad (v.delay))
            return "voice of note " + std::to_string (v.note);
        if (std::any_of (v.line.begin(), v.line.end(), [&] (float x) { return bad (x); }))
            return "delay line of note " + std::to_string (v.note);
    }

    return {};
}

/** Follows generated MIDI: channel-1 notes only, paired, each held no longer than its lesson allows. */
class NoteRules
{
public:
    NoteRules (const corvane::Lesson& lesson, double sampleRate, double slowestBpm)
    {
        double longest = 0.0;
        for (const auto& step : lesson.steps)
        {
            longest = std::max (longest, step.beats * (step.palmMute ? 0.55 : 0.86));
            for (int s = 0; s < 6; ++s)
                if (step.frets[static_cast<std::size_t> (s)] >= 0)
                {
                    notes.insert (corvane::pitch (lesson, s, step.frets[static_cast<std::size_t> (s)]));
                    velocities.insert (step.palmMute ? 95 : 110);
                }
        }

        // One sample of slack for a boundary the running position reaches a sample late.
        maxHold = static_cast<std::int64_t> (std::ceil (longest * 60.0 / slowestBpm * sampleRate)) + 2;
    }

    void check (const juce::MidiBuffer& out, std::int64_t blockStart)
    {
        for (const auto e : out)
        {
            const auto* d = e.data;
            const auto t = blockStart + e.samplePosition;

            if (e.numBytes != 3 || (d[0] != 0x90 && d[0] != 0x80))
            {
                fail ("not a channel-1 note at " + std::to_string (t));
                continue;
            }

            const auto note = static_cast<std::size_t> (d[1]);
            if (notes.count (d[1]) == 0)
                fail ("note " + std::to_string (d[1]) + " is not in the lesson");

            if (d[0] == 0x90)
            {
                if (velocities.count (d[2]) == 0)
                    fail ("velocity " + std::to_string (d[2]) + " at " + std::to_string (t));
                if (since[note] < 0)
                    since[note] = t;
                ++noteOns;
            }
            else
            {
                if (d[2] != 0 || since[note] < 0)
                    fail ("stray note-off of " + std::to_string (d[1]) + " at " + std::to_string (t));
                else if (t - since[note] > maxHold)
                    fail ("note " + std::to_string (d[1]) + " held " + std::to_string (t - since[note]) + " samples");
                since[note] = -1;
            }
        }
    }

    int held() const
    {
        return static_cast<int> (std::count_if (since.begin(), since.end(), [] (auto t) { return t >= 0; }));
    }

    std::string problem;
    long noteOns = 0;
    std::int64_t maxHold = 0; // samples

private:
    void fail (const std::string& what)
    {
        if (problem.empty())
            problem = what;
    }

    std::set<int> notes, velocities;
    std::array<std::int64_t, 128> since = []
    {
        std::array<std::int64_t, 128> a {};
        a.fill (-1);
        return a;
    }();
};

void setRaw (CorvaneProcessor& p, const char* id, float v) { p.params.getRawParameterValue (id)->store (v); }

/** Prepared at a rate and block size, playing a lesson at a tempo, as the editor would start it. */
void startPlaying (CorvaneProcessor& p, double rate, int blockSize, int lesson, float bpm, bool loop = true)
{
    p.prepareToPlay (rate, blockSize);
    p.set ("lesson", static_cast<float> (lesson));
    p.set ("bpm", bpm);
    p.set ("loop", loop ? 1.0f : 0.0f);
    p.playing = true;
}

double lessonLength (int lesson) { return corvane::LessonClock::of (corvane::lessons()[static_cast<std::size_t> (lesson)]).length; }
} // namespace

// ===========================================================================
// Raw parameter values a host may write
// ===========================================================================

TEST (HostileParameters, NonFiniteRawValuesKeepTheLastFiniteOne)
{
    struct Case
    {
        const char* id;
        float finite;                                  // written first, then a non-finite value
        float CorvaneProcessor::Settings::*floatField; // where the float settings keep it
    };
    const Case cases[] { { "bpm", 137.0f, &CorvaneProcessor::Settings::bpm },
                         { "drive", 0.3f, &CorvaneProcessor::Settings::drive },
                         { "volume", -20.0f, &CorvaneProcessor::Settings::volume },
                         { "lesson", 7.0f, nullptr },
                         { "loop", 0.0f, nullptr },
                         { "click", 0.0f, nullptr },
                         { "guitar", 0.0f, nullptr } };

    for (const auto& c : cases)
    {
        for (const auto bad : { qnan, inf, -inf })
        {
            SCOPED_TRACE (std::string (c.id) + " = " + std::to_string (bad));
            CorvaneProcessor p;
            p.prepareToPlay (48000.0, 512);
            const auto defaults = p.readSettings();

            // Non-finite before any finite value was seen: the default stands.
            setRaw (p, c.id, bad);
            auto s = p.readSettings();
            if (c.floatField != nullptr)
            {
                EXPECT_EQ (s.*(c.floatField), defaults.*(c.floatField));
            }

            setRaw (p, c.id, c.finite);
            p.readSettings();
            setRaw (p, c.id, bad);
            s = p.readSettings();

            if (c.floatField != nullptr)
            {
                EXPECT_EQ (s.*(c.floatField), c.finite);
            }
            else if (std::string (c.id) == "lesson")
            {
                EXPECT_EQ (s.lesson, 7);
            }
            else
            {
                EXPECT_FALSE (std::string (c.id) == "loop" ? s.loop : std::string (c.id) == "click" ? s.click : s.guitar);
            }

            EXPECT_TRUE (std::isfinite (s.bpm) && std::isfinite (s.drive) && std::isfinite (s.volume));
            EXPECT_TRUE (std::isfinite (s.targetGain()) && std::isfinite (s.preGain()));
        }
    }
}

TEST (HostileParameters, OutOfRangeRawValuesAreClampedIntoRange)
{
    struct Case
    {
        const char* id;
        float written;
        float lowest, highest;
    };
    const float huge = std::numeric_limits<float>::max();
    const Case cases[] { { "bpm", huge, 240.0f, 240.0f }, { "bpm", -huge, 40.0f, 40.0f },  { "bpm", 0.0f, 40.0f, 40.0f },      { "drive", 1e30f, 1.0f, 1.0f },
                         { "drive", -3.0f, 0.0f, 0.0f },  { "volume", 40.0f, 0.0f, 0.0f }, { "volume", -1e9f, -48.0f, -48.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.id) + " = " + std::to_string (c.written));
        CorvaneProcessor p;
        setRaw (p, c.id, c.written);
        const auto s = p.readSettings();
        const auto got = std::string (c.id) == "bpm" ? s.bpm : std::string (c.id) == "drive" ? s.drive : s.volume;
        EXPECT_GE (got, c.lowest);
        EXPECT_LE (got, c.highest);
    }

    for (const auto lesson : { -1e30f, -1.0f, -0.5f, 15.99f, 16.0f, 1e30f })
    {
        CorvaneProcessor p;
        setRaw (p, "lesson", lesson);
        const auto s = p.readSettings();
        EXPECT_GE (s.lesson, 0) << lesson;
        EXPECT_LE (s.lesson, 15) << lesson;
    }
}

// The limiter alone cannot save a NaN (std::min/std::max against NaN give the
// constant -0.98 or pass it on), and the tone filter would hold a NaN for good:
// nothing non-finite may reach the engine, block after block.
TEST (HostileParameters, NonFiniteValuesNeverReachTheSoundWhilePlaying)
{
    CorvaneProcessor p;
    p.prepareToPlay (48000.0, 256);
    p.set ("lesson", 11.0f); // opens on a six-string chord
    p.playing = true;
    EngineRig host (p, 256);
    std::mt19937 random (99);
    const std::array<float, 3> bad { qnan, inf, -inf };

    for (int b = 0; b < 2000; ++b)
    {
        // Every block: one parameter gets a non-finite value, now and then all of them at once.
        if (b % 50 == 0)
            for (const auto* id : parameterIds)
                setRaw (p, id, bad[random() % 3]);
        else
            setRaw (p, parameterIds[random() % parameterIds.size()], bad[random() % 3]);

        const auto problem = host.block (256);
        ASSERT_EQ (problem, "") << "block " << b;
        ASSERT_EQ (nonFiniteEngineState (p), "") << "block " << b;
    }

    EXPECT_GT (host.loudest, 0.01f) << "the guitar fell silent: a NaN reached the tone filter or the gain";

    // A value is held, not zeroed: the output never sticks at the limit as a NaN against the limiter would.
    for (const auto* id : parameterIds)
        setRaw (p, id, qnan);
    p.auditionNote = 52;
    EngineRig after (p, 256);
    for (int b = 0; b < 40; ++b)
        ASSERT_EQ (after.block (256), "");
    EXPECT_GT (after.loudest, 0.01f);
    EXPECT_LT (after.loudest, EngineRig::outputLimit);
}

TEST (HostileParameters, PrepareToPlayWithAStrangeSampleRateStaysFinite)
{
    for (const auto rate : { 0.0, -44100.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::denorm_min(), 1e-300, 1.0, 7.0, 1e12 })
    {
        SCOPED_TRACE (rate);
        CorvaneProcessor p;
        p.prepareToPlay (rate, 64);
        EXPECT_TRUE (std::isfinite (p.sampleRate) && p.sampleRate >= 1000.0);
        if (! (rate >= 1000.0 && std::isfinite (rate)))
        {
            EXPECT_EQ (p.sampleRate, 48000.0);
        }
        p.set ("lesson", 11.0f);
        p.playing = true;
        EngineRig host (p, 64);
        for (int b = 0; b < 200; ++b)
            ASSERT_EQ (host.block (64), "") << "block " << b;
        EXPECT_EQ (nonFiniteEngineState (p), "");
        EXPECT_GE (p.currentStep.load(), 0);
    }
}

TEST (HostileParameters, ASaveAfterNonFiniteValuesIsStillAValidStateOfInRangeValues)
{
    // The framework's number writer has undefined behaviour on NaN; the saved state must not carry one.
    for (const auto bad : { qnan, inf, -inf, 1e30f, -1e30f })
    {
        SCOPED_TRACE (bad);
        CorvaneProcessor p;
        for (const auto* id : parameterIds)
            setRaw (p, id, bad);

        juce::MemoryBlock saved;
        p.getStateInformation (saved);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), static_cast<int> (saved.getSize()));
        ASSERT_NE (xml, nullptr);

        int values = 0;
        for (const auto* child : xml->getChildIterator())
        {
            const auto v = child->getStringAttribute ("value").getFloatValue();
            auto* parameter = p.params.getParameter (child->getStringAttribute ("id"));
            ASSERT_NE (parameter, nullptr);
            const auto& range = parameter->getNormalisableRange();
            EXPECT_TRUE (std::isfinite (v) && v >= range.start && v <= range.end) << child->getStringAttribute ("id") << " saved as " << v;
            ++values;
        }
        EXPECT_EQ (values, 7);

        // And it restores into another instance.
        CorvaneProcessor other;
        other.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
        for (const auto* id : parameterIds)
            EXPECT_TRUE (std::isfinite (other.value (id))) << id;
    }
}

TEST (HostileParameters, SetIgnoresNaNAndClampsInfinities)
{
    struct Case
    {
        const char* id;
        float value, expected;
    };
    // 123 BPM, -20 dB and 0.3 drive stand before each case.
    const Case cases[] { { "bpm", qnan, 123.0f },    { "bpm", inf, 240.0f },     { "bpm", -inf, 40.0f },  { "bpm", 1e30f, 240.0f },
                         { "volume", qnan, -20.0f }, { "volume", -inf, -48.0f }, { "drive", qnan, 0.3f }, { "drive", inf, 1.0f },
                         { "lesson", qnan, 0.0f },   { "lesson", inf, 15.0f },   { "loop", qnan, 1.0f },  { "loop", -inf, 0.0f } };

    for (const auto& c : cases)
    {
        CorvaneProcessor p;
        p.set ("bpm", 123.0f);
        p.set ("volume", -20.0f);
        p.set ("drive", 0.3f);
        p.set (c.id, c.value); // the framework's conversion would pass NaN on to the host
        EXPECT_NEAR (p.value (c.id), c.expected, 1e-6f) << c.id << " set to " << c.value;
    }
}

TEST (HostileState, ValuesWithEndlessExponentsReadAsInfinityOrZero)
{
    // The framework's reader overflowed an int on long exponents (undefined behaviour).
    struct Case
    {
        std::string value;
        float expectedBpm; // 120 when the value is skipped as infinite
    };
    const Case cases[] { { "8.5E3333333333333313333", 120.0f }, { "-1e+000000000000000000000000000000000000000099", 120.0f },
                         { "5e-99999999999999999999", 40.0f },  { "1e00000000000000000002", 100.0f },
                         { "77e1e99999999999999", 240.0f },     { "1.5e0002", 150.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value);
        const auto text = "<CORVANE_CORVANE><PARAM id=\"bpm\" value=\"" + c.value + "\"/></CORVANE_CORVANE>";
        const auto blob = corvane::testing::stateBlob (text);

        CorvaneProcessor p;
        p.set ("bpm", 120.0f);
        p.setStateInformation (blob.data(), static_cast<int> (blob.size()));
        EXPECT_EQ (p.value ("bpm"), c.expectedBpm);
    }
}

TEST (HostileState, AProcessingInstructionInsideTheTreeIsIgnoredNotParsedForEver)
{
    // The framework's reader loops for ever on an instruction followed by text in an element.
    const std::vector<std::string> texts { "<CORVANE_CORVANE><?x?>b<PARAM id=\"bpm\" value=\"90\"/></CORVANE_CORVANE>",
                                           "<CORVANE_CORVANE><PARAM id=\"bpm\" value=\"90\"/><?xml version=\"1.0\"?>z</CORVANE_CORVANE>" };

    for (const auto& text : texts)
    {
        const auto blob = corvane::testing::stateBlob (text);

        CorvaneProcessor p;
        p.set ("bpm", 120.0f);
        p.setStateInformation (blob.data(), static_cast<int> (blob.size()));
        EXPECT_EQ (p.value ("bpm"), 120.0f) << text;
    }

    // The declaration the framework's writer puts first is no such instruction: a saved state still loads.
    CorvaneProcessor a, b;
    a.set ("bpm", 77.0f);
    juce::MemoryBlock saved;
    a.getStateInformation (saved);
    b.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    EXPECT_EQ (b.value ("bpm"), 77.0f);
}

TEST (HostileState, BrokenUtf8InTheXmlTextIsIgnored)
{
    // Lead bytes whose sequences run past the text carried the framework's XML reader past its end.
    const std::string head = "<CORVANE_CORVANE><PARAM id=\"volume\" value=\"-3\"/>";
    const std::vector<std::string> tails { std::string (40, '\xff'), "\xe2",     "\xe2\x82", "\xf0\x9f\x98", "\xc3\x00",
                                           "\xe2\x00\x00",           "\xc0\xaf", "\xed\xa0", "\x80" };

    for (const auto& tail : tails)
    {
        const auto text = head + tail + "</CORVANE_CORVANE>";
        const auto blob = corvane::testing::stateBlob (text);

        CorvaneProcessor p;
        p.set ("volume", -20.0f);
        p.playing = true;
        p.setStateInformation (blob.data(), static_cast<int> (blob.size()));
        EXPECT_EQ (p.value ("volume"), -20.0f) << "a blob with broken UTF-8 was taken";
        EXPECT_TRUE (p.playing.load());
    }

    // Well-formed multi-byte text is still read.
    const std::string text = "<CORVANE_CORVANE><PARAM id=\"volume\" value=\"-3\" note=\"gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x8e\xb8\"/></CORVANE_CORVANE>";
    const auto blob = corvane::testing::stateBlob (text);
    CorvaneProcessor p;
    p.setStateInformation (blob.data(), static_cast<int> (blob.size()));
    EXPECT_EQ (p.value ("volume"), -3.0f);
}

namespace
{
/** Restores a blob the way a host's worker thread would, and exits 0 when the outcome is
    the expected one: taken (playback stopped, bpm read from the blob) or refused (nothing
    changed). Meant for a death test's child, so a crash or an endless parse (ended by the
    alarm) fails the case instead of the whole run. */
[[noreturn]] void restoreOnAWorkerThreadAndExit (const std::vector<std::uint8_t>& blob, bool expectTaken)
{
    alarm (20);
    if (! corvane::testing::limitAddressSpace())
        std::_Exit (4);

    CorvaneProcessor p;
    p.set ("bpm", 123.0f);
    p.playing = true;

    // Hosts restore from worker threads with small stacks.
    auto restore = [&] { p.setStateInformation (blob.data(), static_cast<int> (blob.size())); };
    if (! corvane::testing::runOnHostStack (restore, [] { usleep (1000); }))
        std::_Exit (3);

    const auto taken = ! p.playing.load() && p.pendingStep.load() == 0 && p.value ("bpm") == 60.0f;
    const auto untouched = p.playing.load() && p.pendingStep.load() == -1 && p.value ("bpm") == 123.0f;
    std::_Exit ((expectTaken ? taken : untouched) ? 0 : 1);
}

std::string repeated (const std::string& s, int times)
{
    std::string result;
    for (int i = 0; i < times; ++i)
        result += s;
    return result;
}
} // namespace

// Each of these crashes the host, hangs it for good or reads past the text when it reaches
// the framework's XML reader; none is anything the product writes.
TEST (HostileStateDeathTest, BlobsThatBreakTheXmlReaderAreRefusedBeforeIt)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");

    const std::string param = "<PARAM id=\"bpm\" value=\"60\"/>";
    const std::pair<const char*, std::string> cases[] {
        // Expanding the entity expands it again: endless recursion, a stack overflow.
        { "self-referring entity", "<!DOCTYPE a [<!ENTITY e \"&&e;\">]><CORVANE_CORVANE>&e;" + param + "</CORVANE_CORVANE>" },
        // The expansion loop finds the same '&' again and again, for ever.
        { "entity ending badly", "<!DOCTYPE a [<!ENTITY e \"ab;&c;\">]><CORVANE_CORVANE>&e;" + param + "</CORVANE_CORVANE>" },
        // 25 kB that take the reader about a minute: each reference copies the whole value so far.
        { "amplified entity", "<!DOCTYPE a [<!ENTITY e \"" + std::string (1000, 'x') + "\">]><CORVANE_CORVANE v=\"" + repeated ("&e;", 8000) + "\">" + param
                                  + "</CORVANE_CORVANE>" },
        // The hex reader steps over the terminator and reads on past the text (AddressSanitizer
        // sees it in element text; in a value the slack of the string's allocation hides it).
        { "text ending in &#x", "<CORVANE_CORVANE>" + param + "&#x" },
        { "value ending in &#x", "<CORVANE_CORVANE>" + param + "<P v=\"&#x" },
        // About 320 bytes of the worker's stack for every level.
        { "deep nesting", "<CORVANE_CORVANE>" + param + repeated ("<a>", 6000) + repeated ("</a>", 6000) + "</CORVANE_CORVANE>" },
        // The tree reader allocates the size a binary attribute states before its value:
        // a negative one throws, a large one takes gigabytes, one named "value" sets the tempo.
        { "binary attribute of size -1", "<CORVANE_CORVANE><PARAM id=\"bpm\" value=\"60\" base64:x=\"-1.\"/></CORVANE_CORVANE>" },
        { "binary attribute of 2 GB", "<CORVANE_CORVANE><PARAM id=\"bpm\" value=\"60\" base64:x=\"2147483647.\"/></CORVANE_CORVANE>" },
        { "binary value", "<CORVANE_CORVANE><PARAM id=\"bpm\" value=\"60\" base64:value=\"200000000.\"/></CORVANE_CORVANE>" },
        { "binary attribute of the root", "<CORVANE_CORVANE base64:a=\"-1.\">" + param + "</CORVANE_CORVANE>" },
    };

    for (const auto& [name, text] : cases)
    {
        const auto blob = corvane::testing::stateBlob (text);
        ASSERT_LE (blob.size(), 65536u) << name;
        EXPECT_EXIT (restoreOnAWorkerThreadAndExit (blob, false), ::testing::ExitedWithCode (0), "") << name;
    }

    // The same worker thread takes a state the product saved: the harness can tell the two apart.
    CorvaneProcessor saver;
    saver.set ("bpm", 60.0f);
    juce::MemoryBlock saved;
    saver.getStateInformation (saved);
    const auto* bytes = static_cast<const std::uint8_t*> (saved.getData());
    const std::vector<std::uint8_t> own (bytes, bytes + saved.getSize());
    EXPECT_EXIT (restoreOnAWorkerThreadAndExit (own, true), ::testing::ExitedWithCode (0), "");
}

// ===========================================================================
// Every lesson, both loop modes, at every rate and block size hosts use
// ===========================================================================

TEST (EveryLesson, PlaysAtEveryRateAndBlockSizeWithinTheNoteRules)
{
    const std::array<double, 7> rates { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0, 384000.0 };
    const std::array<int, 7> sizes { 1, 17, 64, 250, 512, 4096, 8192 };
    std::set<std::pair<int, int>> covered;
    int run = 0;
    long blocks = 0, allocations = 0;

    for (int lesson = 0; lesson < 16; ++lesson)
    {
        for (const bool loop : { true, false })
        {
            // Walk the rate x size grid diagonally so that the 32 runs cover all 49 pairs over two passes.
            for (int pass = 0; pass < 2; ++pass, ++run)
            {
                const auto ri = static_cast<std::size_t> (run % 7);
                const auto si = static_cast<std::size_t> ((run / 7 + run) % 7);
                const auto rate = rates[ri];
                const auto size = sizes[si];
                covered.insert ({ static_cast<int> (ri), static_cast<int> (si) });
                SCOPED_TRACE ("lesson " + std::to_string (lesson) + (loop ? " loop" : " once") + " at " + std::to_string (rate) + " Hz, blocks of "
                              + std::to_string (size));

                const auto& record = corvane::lessons()[static_cast<std::size_t> (lesson)];
                const auto bpm = 240.0; // fastest tempo keeps high rates affordable
                CorvaneProcessor p;
                startPlaying (p, rate, size, lesson, static_cast<float> (bpm), loop);

                EngineRig host (p, size);
                NoteRules rules (record, rate, bpm);
                const auto lessonSamples = lessonLength (lesson) * 60.0 / bpm * rate;
                const auto total = static_cast<std::int64_t> (lessonSamples * 1.3);
                const auto restartAt = pass == 1 ? total / 3 : -1;

                while (host.clock < total)
                {
                    if (restartAt >= 0 && host.clock >= restartAt && host.clock - size < restartAt)
                    {
                        // prepareToPlay again mid-stream: instant silence, the held notes ended, lesson from the top.
                        p.prepareToPlay (rate, size);
                    }

                    const auto start = host.clock;
                    const auto problem = host.block (static_cast<int> (std::min<std::int64_t> (size, total - host.clock)));
                    ASSERT_EQ (problem, "");
                    rules.check (host.midi, start);
                    ASSERT_EQ (rules.problem, "");
                }

                EXPECT_GT (rules.noteOns, 0);
                if (! loop && restartAt < 0)
                {
                    EXPECT_FALSE (p.playing.load()) << "a lesson without loop must stop at its end";
                    EXPECT_EQ (p.currentStep.load(), 0);
                    EXPECT_EQ (rules.held(), 0) << "notes left hanging at the lesson end";
                }
                if (loop)
                {
                    EXPECT_TRUE (p.playing.load());
                }

                // Stop like the editor does: the next block must end every note.
                p.playing = false;
                host.block (std::min (size, 64));
                rules.check (host.midi, host.clock);
                EXPECT_EQ (rules.held(), 0);
                EXPECT_EQ (rules.problem, "");
                EXPECT_EQ (nonFiniteEngineState (p), "");
                blocks += host.blocks;
                allocations += host.allocations;
            }
        }
    }

    EXPECT_EQ (covered.size(), 49u);
    if (ScopedAllocationCount::available())
    {
        EXPECT_EQ (allocations, 0) << "processBlock allocated";
        std::printf ("every lesson: %zu rate x block pairs, %ld blocks, %ld allocations inside processBlock\n", covered.size(), blocks, allocations);
    }
}

// A host changing its rate or block size re-prepares in the middle of playback; whatever
// the MIDI output drives must not be left holding a note.
TEST (EveryLesson, ReprepareAtAnotherRateLeavesNoNoteHanging)
{
    for (int lesson = 0; lesson < 16; ++lesson)
    {
        SCOPED_TRACE ("lesson " + std::to_string (lesson));
        const auto& record = corvane::lessons()[static_cast<std::size_t> (lesson)];
        CorvaneProcessor p;
        startPlaying (p, 48000.0, 512, lesson, 200.0f);
        EngineRig host (p, 1024);
        NoteRules rules (record, 48000.0, 200.0); // the higher rate: the longer holds in samples

        const auto play = [&] (int size)
        {
            const auto start = host.clock;
            ASSERT_EQ (host.block (size), "");
            rules.check (host.midi, start);
        };

        // Into the lesson, stopping where notes are held.
        const auto quarter = static_cast<std::int64_t> (lessonLength (lesson) * 60.0 / 200.0 * 48000.0 / 4.0);
        while ((host.clock < quarter || rules.held() == 0) && host.clock < 8 * quarter)
            play (512);
        ASSERT_GT (rules.held(), 0);

        p.prepareToPlay (44100.0, 1024);
        for (int b = 0; b < 40; ++b)
            play (1024);
        p.playing = false;
        play (1024);

        EXPECT_EQ (rules.problem, "");
        EXPECT_EQ (rules.held(), 0) << "notes left hanging";
    }
}

// ===========================================================================
// The blocks real-time safety is most at risk in
// ===========================================================================

TEST (RealTime, ChordPluckAndLessonChangeBlocksStayWithinTheRules)
{
    const auto& catalogue = corvane::lessons();
    int chordLesson = -1;
    for (std::size_t i = 0; i < catalogue.size() && chordLesson < 0; ++i)
        for (const auto& step : catalogue[i].steps)
            if (std::all_of (step.frets.begin(), step.frets.end(), [] (int f) { return f >= 0; }))
                chordLesson = static_cast<int> (i);
    ASSERT_GE (chordLesson, 0) << "the catalogue has no six-string chord";

    CorvaneProcessor p;
    p.prepareToPlay (48000.0, 512);
    EngineRig host (p, 512);
    juce::MidiBuffer none;

    // The block in which a six-string chord is plucked: 6 x 4096 noise samples, 6 note-ons.
    p.set ("lesson", static_cast<float> (chordLesson));
    for (int step = 0; step < static_cast<int> (catalogue[static_cast<std::size_t> (chordLesson)].steps.size()); ++step)
    {
        const auto& s = catalogue[static_cast<std::size_t> (chordLesson)].steps[static_cast<std::size_t> (step)];
        if (std::all_of (s.frets.begin(), s.frets.end(), [] (int f) { return f >= 0; }))
        {
            p.pendingStep = step;
            break;
        }
    }
    p.playing = true;
    EXPECT_EQ (host.block (512), "");
    int noteOns = 0;
    for (const auto e : host.midi)
        noteOns += e.getMessage().isNoteOn() ? 1 : 0;
    EXPECT_EQ (noteOns, 6);

    // The block in which the lesson changes while notes sound: silence, reset, new first step.
    host.block (512);
    p.set ("lesson", static_cast<float> ((chordLesson + 3) % 16));
    EXPECT_EQ (host.block (512), "");
    int noteOffs = 0;
    for (const auto e : host.midi)
        noteOffs += e.getMessage().isNoteOff() ? 1 : 0;
    EXPECT_GE (noteOffs, 1);

    // Incoming chords and a long sysex in one block, and an audition on top.
    juce::MidiBuffer in;
    for (int n = 0; n < 24; ++n)
        in.addEvent (juce::MidiMessage::noteOn (1 + n % 16, 40 + n, static_cast<std::uint8_t> (100)), n);
    std::array<std::uint8_t, 512> sysex {};
    in.addEvent (juce::MidiMessage::createSysExMessage (sysex.data(), static_cast<int> (sysex.size())), 30);
    p.auditionNote = 64;
    EXPECT_EQ (host.block (512, &in), "");

    if (ScopedAllocationCount::available())
    {
        EXPECT_EQ (host.allocations, 0);
    }
}

// Some hosts process before they prepare; the engine's MIDI reserve must already be there.
TEST (RealTime, ABlockBeforePrepareToPlayAllocatesNothing)
{
    if (! ScopedAllocationCount::available())
        GTEST_SKIP() << "the allocation counter is unavailable in this build";

    CorvaneProcessor p;
    p.set ("lesson", 10.0f); // power chords: three notes at once
    p.playing = true;
    EngineRig host (p, 512);
    int events = 0;
    for (int b = 0; b < 8; ++b)
    {
        EXPECT_EQ (host.block (512), "");
        events += host.midi.getNumEvents();
    }

    EXPECT_GE (events, 3) << "the chord's notes went out";
    EXPECT_EQ (host.allocations, 0);
}

// A block far longer than any host's: its MIDI stops growing where the reserve ends, and
// every note it did send is ended, by the block's own note-offs or the next block's.
TEST (RealTime, AnAbsurdlyLongBlockKeepsItsMidiWithinTheReserve)
{
    constexpr double rate = 1000.0; // the lowest the engine accepts
    constexpr int size = 500'000;   // over eight minutes: some 8000 events, far past the reserve
    constexpr int lesson = 7;       // "Three-note sprint": the most notes per beat

    CorvaneProcessor p;
    startPlaying (p, rate, size, lesson, 240.0f);
    EngineRig host (p, size);
    NoteRules rules (corvane::lessons()[lesson], rate, 240.0);
    rules.maxHold = std::numeric_limits<std::int64_t>::max(); // the cut makes notes wait for the next block

    ASSERT_EQ (host.block (size), "");
    rules.check (host.midi, 0);
    const auto sent = host.midi.getNumEvents();
    EXPECT_LE (host.midi.data.size(), 8192) << "more MIDI than the engine reserves";
    EXPECT_GT (host.midi.data.size(), 8192 - 9 * 16) << "the cut came early: " << sent << " events";

    p.playing = false;
    ASSERT_EQ (host.block (64), "");
    rules.check (host.midi, size);
    EXPECT_EQ (rules.problem, "");
    EXPECT_EQ (rules.held(), 0);

    if (ScopedAllocationCount::available())
    {
        EXPECT_EQ (host.allocations, 0);
    }
}

// The plug-in wrappers keep a MIDI buffer of their own for the block's output, reserved
// once (VST3 2048 bytes, LV2 8192); the engine's own buffer holds 8192. Past that, adding
// an event allocates on the audio thread. The densest block a host can ask for: the
// fastest tempo, the lowest common rate, the largest block.
TEST (RealTime, TheBusiestBlockFitsTheBuffersHostsReserve)
{
    struct Case
    {
        double rate;
        std::size_t room; // bytes
        const char* whose;
    };
    // The lowest common rate against the smallest wrapper buffer; the lowest rate the
    // engine accepts (below it, 48000 Hz is assumed) against its own reserve.
    const Case cases[] { { 22050.0, 2048, "the VST3 wrapper's" }, { 1000.0, 8192, "the engine's own" } };

    for (const auto& c : cases)
    {
        const auto rate = c.rate;
        constexpr int size = 8192;
        std::size_t busiest = 0;
        int busiestLesson = -1;

        for (int lesson = 0; lesson < 16; ++lesson)
        {
            CorvaneProcessor p;
            startPlaying (p, rate, size, lesson, 240.0f);
            EngineRig host (p, size);

            const auto total = static_cast<std::int64_t> (lessonLength (lesson) * 60.0 / 240.0 * rate * 2.5);
            while (host.clock < total)
            {
                ASSERT_EQ (host.block (size), "");
                const auto bytes = static_cast<std::size_t> (host.midi.data.size());
                if (bytes > busiest)
                {
                    busiest = bytes;
                    busiestLesson = lesson;
                }
            }
        }

        std::printf ("busiest block: %zu bytes of MIDI (lesson %d, %g Hz, %d samples, 240 BPM)\n", busiest, busiestLesson, rate, size);
        EXPECT_LT (busiest, c.room) << "a block's MIDI output outgrows " << c.whose << " buffer at " << rate << " Hz";
    }
}

// A misbehaving controller or a broken MIDI file can send thousands of note-ons in a
// block. Each pluck fills a 4096-sample line, so a block plucks a bounded number of
// incoming notes; those past it are not played (what sounds keeps sounding), and the
// next block has its own.
TEST (RealTime, AFloodOfIncomingNoteOnsPlucksAtMostTheBlocksBudget)
{
    constexpr int n = 512;
    const auto budget = CorvaneProcessor::incomingPluckBudget (n);
    ASSERT_EQ (budget, 2 * CorvaneProcessor::numVoices);
    EXPECT_EQ (CorvaneProcessor::incomingPluckBudget (8192), 128) << "a long block gets a budget in proportion";

    CorvaneProcessor p;
    p.prepareToPlay (48000.0, n);
    juce::AudioBuffer<float> audio (2, n);

    const auto noteOn = [] (juce::MidiBuffer& midi, int note, int at)
    {
        const std::uint8_t on[] { 0x90, static_cast<std::uint8_t> (note), 100 };
        midi.addEvent (on, 3, at);
    };
    const auto voiceOf = [&p] (int note)
    {
        for (const auto& v : p.voices)
            if (v.note == note)
                return &v;
        return static_cast<const corvane::Voice*> (nullptr);
    };

    // The budget's worth at distinct samples all sound; one more in the same block does not.
    juce::MidiBuffer midi;
    for (int k = 0; k < budget; ++k)
        noteOn (midi, 30 + k, k);
    noteOn (midi, 100, 200);
    p.processBlock (audio, midi);

    for (int k = budget - CorvaneProcessor::numVoices + 1; k < budget; ++k)
        ASSERT_NE (voiceOf (30 + k), nullptr) << "note " << 30 + k;
    EXPECT_EQ (voiceOf (100), nullptr) << "the note past the budget was played";

    midi.clear();
    noteOn (midi, 101, 0);
    p.processBlock (audio, midi);
    ASSERT_NE (voiceOf (101), nullptr);
    EXPECT_GT (voiceOf (101)->amplitude, 0.5f) << "the next block's budget was not renewed";

    // 10,000 note-ons in a block: nothing allocated, the sound within the limits (the
    // benchmark times such blocks).
    juce::MidiBuffer flood;
    flood.ensureSize (10000 * 16);
    std::mt19937 random (5);
    for (int k = 0; k < 10000; ++k)
        noteOn (flood, static_cast<int> (random() % 128), k * n / 10000);
    {
        ScopedAllocationCount count;
        if (ScopedAllocationCount::available())
        {
            EXPECT_EQ (count.allocations(), 0);
        }
    }
    for (int i = 0; i < n; ++i)
        ASSERT_TRUE (std::isfinite (audio.getSample (0, i)) && std::abs (audio.getSample (0, i)) <= 0.98f) << i;
}

#if defined(__has_feature)
 #if __has_feature(realtime_sanitizer)
// Proof that the sanitizer watches processBlock in this build: a host MIDI buffer with
// no room makes the block grow it, an allocation on the audio thread, which must stop
// the program. Without this, a run that reports nothing could also be a run that checks nothing.
TEST (RealTimeDeathTest, TheSanitizerStopsAnAllocationInsideProcessBlock)
{
    EXPECT_DEATH (
        {
            CorvaneProcessor p;
            p.prepareToPlay (48000.0, 512);
            p.set ("lesson", 11.0f);
            p.playing = true;
            juce::AudioBuffer<float> buffer (2, 512);
            juce::MidiBuffer unreserved;
            p.processBlock (buffer, unreserved);
        },
        "RealtimeSanitizer");
}
 #endif
#endif

// ===========================================================================
// Three threads at once: audio, the editor's message thread, the host's automation
// ===========================================================================

// PLAY pressed just as a lesson without loop ends: the audio thread stores false there and
// the editor true, in either order, even between two of the audio thread's reads. Every
// block jumps to the last step so that the lesson ends in every block, and the editor
// keeps pressing PLAY. The window between two reads is a few nanoseconds, so no single
// lesson end is sure to hit it; tens of thousands of them do, and the sanitizer builds
// check each for a read outside the lesson's steps.
// PLAY pressed in the editor at the very moment a lesson without loop ends: between the
// end's store of `playing` and the audio thread's next read of it. A thread racing the
// audio thread hits that instant only now and then, so the end calls the test's stand-in
// for the editor right there, in every block.
TEST (Concurrency, PlayPressedAsALessonWithoutLoopEnds)
{
    constexpr int lesson = 0; // "Iron pulse": a last step of one beat
    constexpr double rate = 1000.0;
    constexpr int size = 512; // a beat is 250 samples at 240 BPM: the end, then room to start again
    const auto& record = corvane::lessons()[lesson];
    const auto last = static_cast<int> (record.steps.size()) - 1;
    ASSERT_LE (record.steps.back().beats * 250.0, size / 2.0);

    CorvaneProcessor p;
    startPlaying (p, rate, size, lesson, 240.0f, false);
    static std::atomic<int> ends { 0 };
    ends = 0;
    p.sequencer.afterLessonEndContext = &p;
    p.sequencer.afterLessonEnd = [] (void* processor) noexcept
    {
        ++ends;
        static_cast<CorvaneProcessor*> (processor)->play();
    };

    EngineRig host (p, size);
    NoteRules rules (record, rate, 240.0);
    constexpr int blocks = 200;

    for (int b = 0; b < blocks; ++b)
    {
        p.pendingStep.store (last);
        const auto start = host.clock;
        const auto problem = host.block (size);
        rules.check (host.midi, start);

        // The lesson ended inside the block and, PLAY pressed right then, began again in it.
        const auto restarted =
            std::any_of (host.midi.begin(), host.midi.end(), [] (const juce::MidiMessageMetadata& e) { return e.samplePosition > 0 && e.data[0] == 0x90; });
        const auto step = p.currentStep.load();
        if (! problem.empty() || ! rules.problem.empty() || step < 0 || step > last || ! restarted)
        {
            ADD_FAILURE() << "block " << b << ": " << problem << rules.problem << " step " << step << (restarted ? "" : ", no restart after the end");
            break;
        }
    }

    EXPECT_EQ (ends.load(), blocks);
    p.sequencer.afterLessonEnd = nullptr;
    p.playing = false;
    host.block (64);
    rules.check (host.midi, host.clock - 64);
    EXPECT_EQ (rules.problem, "");
    EXPECT_EQ (rules.held(), 0);
    EXPECT_EQ (nonFiniteEngineState (p), "");
}

TEST (Concurrency, AudioEditorAndAutomationThreadsTogether)
{
    CorvaneProcessor p;
    p.prepareToPlay (48000.0, 128);
    std::atomic<bool> stop { false };
    std::atomic<long> blocks { 0 }, automated { 0 };
    std::string audioProblem;

    std::thread audio (
        [&]
        {
            EngineRig host (p, 128);
            juce::MidiBuffer in;
            in.addEvent (juce::MidiMessage::noteOn (1, 45, static_cast<std::uint8_t> (90)), 3);
            while (! stop.load())
            {
                const auto problem = host.block (128, blocks.load() % 64 == 0 ? &in : nullptr);
                if (! problem.empty() && audioProblem.empty())
                    audioProblem = problem;
                blocks.fetch_add (1);
            }
        });

    std::thread automation (
        [&]
        {
            std::mt19937 random (5);
            auto params = p.getParameters();
            while (! stop.load())
            {
                auto* param = params[static_cast<int> (random() % static_cast<unsigned> (params.size()))];
                param->setValueNotifyingHost (random() % 5 == 0 ? static_cast<float> (random() % 2)
                                                                : std::uniform_real_distribution<float> (0.0f, 1.0f) (random));
                automated.fetch_add (1);
                std::this_thread::yield();
            }
        });

    // This thread plays the editor: PLAY/PAUSE, step buttons, auditions, the lesson chooser, and the host saving and restoring.
    std::mt19937 random (11);
    juce::MemoryBlock saved;
    int restored = 0;
    // Two seconds at least, and on a loaded machine until every thread has done its share.
    const auto start = std::chrono::steady_clock::now();
    const auto enough = [&]
    {
        const auto elapsed = std::chrono::steady_clock::now() - start;
        return elapsed > std::chrono::seconds (60) || (elapsed > std::chrono::seconds (2) && blocks.load() >= 200 && automated.load() >= 1000 && restored > 0);
    };

    while (! enough())
    {
        switch (random() % 7)
        {
            case 0:
                p.playing.store (! p.playing.load());
                break;
            case 1:
                p.playing.store (false);
                p.pendingStep.store (std::max (p.currentStep.load(), 1) - 1);
                break;
            case 2:
                p.playing.store (false);
                p.pendingStep.store (p.currentStep.load() + 1);
                break;
            case 3:
                p.auditionNote.store (random() % 2 == 0 ? 40 + static_cast<int> (random() % 30) : -2);
                break;
            case 4:
                p.set ("lesson", static_cast<float> (random() % 16));
                break;
            case 5:
                p.getStateInformation (saved);
                break;
            default:
                if (saved.getSize() > 0)
                {
                    p.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
                    ++restored;
                }
                break;
        }
        std::this_thread::sleep_for (std::chrono::microseconds (200));
    }

    stop = true;
    audio.join();
    automation.join();

    EXPECT_EQ (audioProblem, "");
    EXPECT_GE (blocks.load(), 200);
    EXPECT_GE (automated.load(), 1000);
    EXPECT_GT (restored, 0);
    EXPECT_EQ (nonFiniteEngineState (p), "");
    const auto step = p.currentStep.load();
    EXPECT_GE (step, 0);
    EXPECT_LT (step, static_cast<int> (corvane::lessons()[static_cast<std::size_t> (p.sequencer.lesson())].steps.size()));
}

// ===========================================================================
// Long run: all lessons in turn, loop on, tempo and parameters changing
// ===========================================================================

namespace
{
struct LongRunResult
{
    std::uint64_t hash = 1469598103934665603ull;
    double worstDrift = 0.0; // beats between the engine's position and the exact sum of its steps
    std::int64_t samples = 0, noteOns = 0;
    long blocks = 0, allocations = 0;
    std::string problem;

    void mix (std::uint64_t v)
    {
        hash ^= v;
        hash *= 1099511628211ull;
    }
};

/** Renders `seconds` of audio at 48 kHz; the same seed gives the same scenario. */
LongRunResult longRun (double seconds, unsigned seed)
{
    constexpr double rate = 48000.0;
    constexpr int maxBlock = 1024;
    LongRunResult result;
    CorvaneProcessor p;
    p.prepareToPlay (rate, maxBlock);
    p.set ("loop", 1.0f);
    EngineRig host (p, maxBlock);
    std::mt19937 random (seed);

    const auto total = static_cast<std::int64_t> (seconds * rate);
    const auto perLesson = total / 16;
    int lesson = -1;
    long double exactBeats = 0.0L; // since the lesson started, in extended precision
    double bpm = 100.0;
    std::int64_t nextChange = 0;
    std::array<std::int64_t, 128> since {};
    since.fill (-1);

    while (host.clock < total)
    {
        if (host.clock / perLesson != lesson && host.clock / perLesson < 16)
        {
            lesson = static_cast<int> (host.clock / perLesson);
            p.set ("lesson", static_cast<float> (lesson));
            exactBeats = 0.0L;
            p.playing = true;
        }

        if (host.clock >= nextChange)
        {
            bpm = 40.0 + static_cast<double> (random() % 201);
            p.set ("bpm", static_cast<float> (bpm));
            p.set ("drive", static_cast<float> (random() % 101) / 100.0f);
            p.set ("volume", -static_cast<float> (random() % 49));
            p.set ("click", static_cast<float> (random() % 2));
            p.set ("guitar", random() % 4 == 0 ? 0.0f : 1.0f);
            nextChange = host.clock + static_cast<std::int64_t> ((2.0 + static_cast<double> (random() % 4)) * rate);
        }

        const auto n = static_cast<int> (std::min<std::int64_t> (1 + random() % maxBlock, total - host.clock));
        const auto start = host.clock;
        const auto problem = host.block (n);
        if (! problem.empty() && result.problem.empty())
            result.problem = problem;

        // The engine adds bpm / (rate * 60) once per sample; the exact sum must stay with it.
        exactBeats += static_cast<long double> (n) * static_cast<long double> (bpm / (rate * 60.0));
        const auto length = static_cast<long double> (lessonLength (lesson));
        const auto expected = static_cast<double> (std::fmod (exactBeats, length));
        auto drift = std::abs (p.sequencer.position() - expected);
        drift = std::min (drift, static_cast<double> (length) - drift); // the two sides of a wrap
        result.worstDrift = std::max (result.worstDrift, drift);

        for (int c = 0; c < host.buffer.getNumChannels(); ++c)
            for (int i = 0; i < n; i += 7)
            {
                std::uint32_t bits;
                const auto x = host.buffer.getSample (c, i);
                std::memcpy (&bits, &x, sizeof bits);
                result.mix (bits);
            }

        for (const auto e : host.midi)
        {
            const auto* d = e.data;
            const auto t = start + e.samplePosition;
            result.mix (static_cast<std::uint64_t> (t) << 24 | static_cast<std::uint64_t> (d[0]) << 16 | static_cast<std::uint64_t> (d[1]) << 8 | d[2]);
            auto& s = since[d[1] & 0x7F];
            if (d[0] == 0x90)
            {
                ++result.noteOns;
                if (s < 0)
                    s = t;
            }
            else if (d[0] == 0x80 && s >= 0)
            {
                // A note never outlasts the longest step at the slowest tempo (8 beats at 40 BPM).
                if (t - s > static_cast<std::int64_t> (8.0 * 60.0 / 40.0 * rate) && result.problem.empty())
                    result.problem = "a note held " + std::to_string (t - s) + " samples";
                s = -1;
            }
            else if (result.problem.empty())
            {
                result.problem = "stray MIDI at " + std::to_string (t);
            }
        }
    }

    result.samples = host.clock;
    result.blocks = host.blocks;
    result.allocations = host.allocations;
    if (result.problem.empty())
        result.problem = nonFiniteEngineState (p);
    return result;
}

double longRunSeconds()
{
    if (const auto* env = std::getenv ("CORVANE_LONG_RUN_SECONDS"))
        return std::max (16.0, std::atof (env));
    return 60.0;
}
} // namespace

TEST (LongRun, AllLessonsInTurnWithoutDriftAndTheSameTwice)
{
    const auto seconds = longRunSeconds();
    const auto first = longRun (seconds, 1234);
    const auto second = longRun (seconds, 1234);

    EXPECT_EQ (first.problem, "");
    EXPECT_EQ (first.samples, static_cast<std::int64_t> (seconds * 48000.0));
    EXPECT_GT (first.noteOns, static_cast<std::int64_t> (seconds)); // well over one note a second
    EXPECT_LT (first.worstDrift, 1e-6) << "position drifted from the exact sum of its steps";
    EXPECT_EQ (first.hash, second.hash) << "the same scenario rendered differently";
    EXPECT_EQ (first.noteOns, second.noteOns);

    if (ScopedAllocationCount::available())
    {
        EXPECT_EQ (first.allocations, 0) << "processBlock allocated";
    }

    std::printf ("long run: %.0f s of audio, %ld blocks, %lld note-ons, worst drift %.3g beats, %ld allocations, hash %016llx\n", seconds, first.blocks,
                 static_cast<long long> (first.noteOns), first.worstDrift, first.allocations, static_cast<unsigned long long> (first.hash));
}
