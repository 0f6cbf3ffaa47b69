/*
 * Drives a CorvaneProcessor through the calls a host makes and checks its parameters, bus layouts,
 * fixed answers and saved state. The state tests wrap XML text in the binary blob form, hand it to
 * setStateInformation and judge the outcome by value(), playing and pendingStep: an accepted blob
 * leaves playing false and pendingStep 0, while a refused one leaves both as they were. Tests of
 * acceptance or refusal therefore set playing to true first, or neither outcome would show. Small
 * listeners stand in for the host and record what it is told.
 */
#include "PluginProcessor.h"
#include "StateBlob.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>

namespace
{
// Position here is the parameter's index in the processor. The tables of defaults and saved values
// below, and the listener indices, pair up with it by position, so a reordering must be carried
// through all of them.
const char* const ids[] { "lesson", "bpm", "loop", "click", "guitar", "drive", "volume" };

// MemoryBlock copies the bytes it is given, so the result outlives the local buffer they come
// from.
juce::MemoryBlock blobFromText (const juce::String& xml)
{
    const auto bytes = corvane::testing::stateBlob (xml.toStdString());
    return { bytes.data(), bytes.size() };
}

// The children go in as raw XML, unescaped, which lets a test pass stray text, repeated attributes
// or even an unclosed element. Another tag gives a root the processor may have to refuse.
juce::String stateXml (const juce::String& children, const juce::String& tag = "CORVANE_CORVANE")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <" + tag + ">" + children + "</" + tag + ">";
}

void restore (CorvaneProcessor& p, const juce::MemoryBlock& blob) { p.setStateInformation (blob.getData(), static_cast<int> (blob.getSize())); }

// Counts host notifications and gestures, as a host would see them.
struct HostSpy final : juce::AudioProcessorListener
{
    // One counter per parameter index, 0 to 6; the increment has no bounds check, so an eighth
    // parameter needs a larger array.
    int changes[7] {};
    int gestures = 0;

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { ++changes[index]; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++gestures; }
};

// GoogleTest builds a new fixture, and so a new processor, for each test. Within one test the
// processor is shared: values set by one table row still stand when the next begins.
struct ProcessorShell : ::testing::Test
{
    CorvaneProcessor p;
};
} // namespace

TEST_F (ProcessorShell, ParametersHaveTheirIdsOrderAndDefaults)
{
    // Plain values are in the parameter's own units, normalised ones are the host's 0 to 1. Tempo
    // spans 40 to 240, so 100 gives (100 - 40) / 200 = 0.3; volume spans -48 to 0, so -9 gives 39
    // / 48 = 0.8125.
    const float plain[] { 0.0f, 100.0f, 1.0f, 1.0f, 1.0f, 0.65f, -9.0f };
    const float normalised[] { 0.0f, 0.3f, 1.0f, 1.0f, 1.0f, 0.65f, 0.8125f };
    const char* const names[] { "Lesson", "Tempo", "Loop", "Metronome", "Guitar reference", "Drive", "Output dB" };

    const auto& all = p.getParameters();
    ASSERT_EQ (all.size(), 7);

    for (int i = 0; i < 7; ++i)
    {
        // The list holds base-class pointers; the id and the range belong to the derived class,
        // hence the cast.
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (all[i]);
        ASSERT_NE (parameter, nullptr);
        EXPECT_EQ (parameter->paramID, ids[i]);
        EXPECT_EQ (parameter->getName (64), names[i]);
        EXPECT_EQ (parameter->getVersionHint(), 1);
        EXPECT_FLOAT_EQ (p.value (ids[i]), plain[i]) << ids[i];
        EXPECT_NEAR (parameter->getValue(), normalised[i], 1e-6f) << ids[i];
        EXPECT_TRUE (parameter->isAutomatable());
    }

    auto* lesson = dynamic_cast<juce::AudioParameterChoice*> (all[0]);
    ASSERT_NE (lesson, nullptr);
    // An assertion that ends the test, because choices[15] below relies on there being sixteen
    // entries.
    ASSERT_EQ (lesson->choices.size(), 16);
    EXPECT_EQ (lesson->choices[0], "01 / Iron pulse");
    EXPECT_EQ (lesson->choices[15], "16 / E blues vocabulary");
    EXPECT_EQ (all[5]->getCurrentValueAsText(), "0.65");
}

TEST_F (ProcessorShell, SetClampsSnapsAndIgnoresUnknownIds)
{
    struct Case
    {
        const char* id;
        float requested, expected;
    };

    // Out-of-range requests go to the nearest end and the rest snap to the step: 99.6 BPM becomes
    // 100, a drive of 0.333 becomes 0.33. The order matters for bpm: its last row leaves 40, which
    // the check after the unknown ids expects to find.
    const Case cases[] {
        { "bpm", 300.0f, 240.0f },  { "bpm", 99.6f, 100.0f }, { "bpm", 12.0f, 40.0f },    { "volume", -60.0f, -48.0f }, { "volume", 3.0f, 0.0f },
        { "drive", 0.333f, 0.33f }, { "lesson", 7.0f, 7.0f }, { "lesson", 40.0f, 15.0f }, { "loop", 0.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        p.set (c.id, c.requested);
        EXPECT_NEAR (p.value (c.id), c.expected, 1e-6f) << c.id << " <- " << c.requested;
    }

    // The parameter's display name, in lower case, is not its id. Setting it must open no gesture
    // and leave bpm alone, and reading it gives 0 rather than failing.
    HostSpy spy;
    p.addListener (&spy);
    p.set ("tempo", 120.0f);
    p.set ("", 1.0f);
    p.removeListener (&spy);

    EXPECT_EQ (spy.gestures, 0);
    EXPECT_EQ (p.value ("tempo"), 0.0f);
    EXPECT_EQ (p.value ("bpm"), 40.0f);
}

TEST_F (ProcessorShell, AcceptsOnlyOutputOnlyMonoOrStereo)
{
    using Set = juce::AudioChannelSet;

    struct Case
    {
        Set input, output;
        bool accepted;
    };

    const Case cases[] {
        { Set::disabled(), Set::stereo(), true },    { Set::disabled(), Set::mono(), true },           { Set::stereo(), Set::stereo(), false },
        { Set::mono(), Set::mono(), false },         { Set::disabled(), Set::create5point1(), false }, { Set::disabled(), Set::quadraphonic(), false },
        { Set::disabled(), Set::disabled(), false },
    };

    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        // A disabled set stands for a bus with no channels, so the accepted rows have no audio
        // input and one or two output channels. An output that is itself disabled is refused too.
        layout.inputBuses.add (c.input);
        layout.outputBuses.add (c.output);
        EXPECT_EQ (p.isBusesLayoutSupported (layout), c.accepted) << c.input.getDescription() << " -> " << c.output.getDescription();
    }

    EXPECT_EQ (p.getTotalNumInputChannels(), 0);
    EXPECT_EQ (p.getTotalNumOutputChannels(), 2);
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Reference audio");
}

TEST_F (ProcessorShell, FixedAnswers)
{
    EXPECT_EQ (p.getName(), "Corvane! Corvane!");
    EXPECT_TRUE (p.acceptsMidi());
    EXPECT_TRUE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_DOUBLE_EQ (p.getTailLengthSeconds(), 0.3);
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    // There is a single program, so choosing number 3 leaves the current one at 0 and renaming has
    // no effect; names read as empty even for index 5.
    p.setCurrentProgram (3);
    p.changeProgramName (0, "mine");
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "");
    EXPECT_EQ (p.getProgramName (5), "");

    // The factory returns a raw pointer that the caller owns, so the unique_ptr deletes it.
    std::unique_ptr<juce::AudioProcessor> made (createPluginFilter());
    EXPECT_NE (dynamic_cast<CorvaneProcessor*> (made.get()), nullptr);
}

TEST_F (ProcessorShell, StateBlobHasTheFrameworkLayout)
{
    juce::MemoryBlock blob;
    p.getStateInformation (blob);

    // Nine bytes are the frame alone: four of marker, four of length and the closing zero. With no
    // more than that, the size - 9 below would give no text or wrap around, so the test ends here.
    ASSERT_GT (blob.getSize(), 9u);
    const auto* bytes = static_cast<const std::uint8_t*> (blob.getData());
    std::uint32_t magic, length;
    // Copied out rather than read through a cast pointer, which would break the aliasing rules and
    // could be misaligned.
    std::memcpy (&magic, bytes, 4);
    std::memcpy (&length, bytes + 4, 4);
    EXPECT_EQ (magic, 0x21324356u);
    // The stored length counts the XML text without its closing zero: a blob of 500 bytes states
    // 491.
    EXPECT_EQ (length, blob.getSize() - 9);
    EXPECT_EQ (bytes[blob.getSize() - 1], 0);

    const auto xml = juce::parseXML (juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes + 8), static_cast<int> (length)));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "CORVANE_CORVANE");
    EXPECT_EQ (xml->getNumChildElements(), 7);
    for (auto* child : xml->getChildIterator())
    {
        EXPECT_EQ (child->getTagName(), "PARAM");
        EXPECT_TRUE (child->hasAttribute ("id"));
        EXPECT_TRUE (child->hasAttribute ("value"));
    }
}

TEST_F (ProcessorShell, RoundTripRestoresEveryParameterAndStopsPlayback)
{
    const float saved[] { 9.0f, 133.0f, 0.0f, 0.0f, 1.0f, 0.2f, -20.0f };
    for (int i = 0; i < 7; ++i)
        p.set (ids[i], saved[i]);

    juce::MemoryBlock blob;
    p.getStateInformation (blob);

    // Differs from the saved set in all seven places, so a parameter that the restore skipped
    // would keep its value from here and show up.
    const float other[] { 2.0f, 60.0f, 1.0f, 1.0f, 0.0f, 0.9f, -3.0f };
    for (int i = 0; i < 7; ++i)
        p.set (ids[i], other[i]);

    p.playing = true;
    // Set away from 0, so that the 0 expected afterwards can only come from the restore.
    p.pendingStep = -1;
    restore (p, blob);

    for (int i = 0; i < 7; ++i)
        EXPECT_NEAR (p.value (ids[i]), saved[i], 1e-6f) << ids[i];

    EXPECT_FALSE (p.playing.load());
    EXPECT_EQ (p.pendingStep.load(), 0);

    // Saving again must give identical bytes, which also holds the order of the children and the
    // way numbers are written steady.
    juce::MemoryBlock again;
    p.getStateInformation (again);
    EXPECT_EQ (again, blob);
}

// A blob as an earlier build wrote it: later builds must keep loading it.
TEST_F (ProcessorShell, LoadsABlobFromAnEarlierBuild)
{
    // The children stand in alphabetical order, not in parameter order, so they have to be matched
    // by id. The long drive value is the float nearest 0.31 written out as a double.
    const auto blob =
        blobFromText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<CORVANE_CORVANE><PARAM id=\"bpm\" value=\"87.0\"/><PARAM id=\"click\" value=\"0.0\"/>"
                      "<PARAM id=\"drive\" value=\"0.3100000023841858\"/><PARAM id=\"guitar\" value=\"1.0\"/><PARAM id=\"lesson\" value=\"12.0\"/>"
                      "<PARAM id=\"loop\" value=\"0.0\"/><PARAM id=\"volume\" value=\"-15.0\"/></CORVANE_CORVANE>");
    restore (p, blob);

    EXPECT_EQ (p.value ("lesson"), 12.0f);
    EXPECT_EQ (p.value ("bpm"), 87.0f);
    EXPECT_EQ (p.value ("loop"), 0.0f);
    EXPECT_EQ (p.value ("click"), 0.0f);
    EXPECT_NEAR (p.value ("drive"), 0.31f, 1e-6f);
    EXPECT_EQ (p.value ("volume"), -15.0f);
}

// The bytes this build saves, kept in a file: later builds must read them to the same
// values, and write those values back as the same bytes.
TEST_F (ProcessorShell, ReadsAndWritesTheStateFixtureByteForByte)
{
    juce::MemoryBlock fixture;
    // The directory macro must expand to a string literal, since it is joined to the file name at
    // compile time. A missing file ends the test here instead of comparing against an empty block.
    ASSERT_TRUE (juce::File (CORVANE_TEST_FIXTURES "/state-0.1.0.bin").loadFileAsData (fixture));

    p.playing = true;
    restore (p, fixture);
    EXPECT_FALSE (p.playing.load());

    const std::pair<const char*, float> expected[] { { "lesson", 12.0f }, { "bpm", 87.0f },   { "loop", 0.0f },    { "click", 0.0f },
                                                     { "guitar", 1.0f },  { "drive", 0.31f }, { "volume", -15.0f } };
    for (const auto& [id, v] : expected)
        EXPECT_NEAR (p.value (id), v, 1e-6f) << id;

    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    EXPECT_EQ (saved, fixture);
}

TEST_F (ProcessorShell, RejectedBlobsChangeNothing)
{
    // Every damaged copy asks for 200 BPM while the loop sets 123 beforehand, so a blob taken by
    // mistake shows in the tempo.
    const auto good = stateXml ("<PARAM id=\"bpm\" value=\"200\"/>");

    auto noMagic = blobFromText (good);
    static_cast<char*> (noMagic.getData())[0] = 'X';

    auto zeroLength = blobFromText (good);
    // Bytes 4 to 7 hold the length; the marker before them and the text after them stay intact.
    std::memset (static_cast<char*> (zeroLength.getData()) + 4, 0, 4);

    // The padding of 65600 characters alone exceeds the limit of 65536, and the XML around it is
    // well formed, so size is the one reason to refuse it.
    juce::MemoryBlock oversized =
        blobFromText (stateXml ("<PARAM id=\"bpm\" value=\"200\"/><PAD text=\"" + juce::String::repeatedString ("x", 65600) + "\"/>"));

    const std::pair<const char*, juce::MemoryBlock> cases[] {
        { "empty", juce::MemoryBlock() },
        { "eight bytes", juce::MemoryBlock (8, true) },
        { "no marker", noMagic },
        { "stored length 0", zeroLength },
        { "not XML", blobFromText ("this is not xml at all") },
        { "other root tag", blobFromText (stateXml ("<PARAM id=\"bpm\" value=\"200\"/>", "OTHER_PLUGIN")) },
        { "over 65536 bytes", oversized },
    };

    for (const auto& [name, blob] : cases)
    {
        p.set ("bpm", 123.0f);
        p.playing = true;
        p.pendingStep = -1;
        restore (p, blob);
        EXPECT_EQ (p.value ("bpm"), 123.0f) << name;
        EXPECT_TRUE (p.playing.load()) << name;
        EXPECT_EQ (p.pendingStep.load(), -1) << name;
    }

    // Uses the playing flag left true by the last pass of the loop; a null pointer must be ignored
    // even with a positive size.
    p.setStateInformation (nullptr, 100);
    EXPECT_TRUE (p.playing.load());
}

TEST_F (ProcessorShell, BlobOfExactly65536BytesIsRead)
{
    // Padded with a long attribute of a child that no parameter claims.
    const auto head = stateXml ("<PARAM id=\"bpm\" value=\"200\"/><PAD text=\"");
    const auto tail = juce::String ("\"/></CORVANE_CORVANE>");
    // stateXml has already closed the root, but the padding belongs inside the still open
    // attribute. The closing tag is cut off here and comes back with the tail.
    const auto open = head.upToLastOccurrenceOf ("</CORVANE_CORVANE>", false, false);
    // The 9 is the blob's frame. The opening takes 96 bytes and the tail 21, which leaves 65536 -
    // 9 - 96 - 21 = 65410 one-byte characters.
    const auto padding = 65536 - 9 - open.getNumBytesAsUTF8() - tail.getNumBytesAsUTF8();
    const auto blob = blobFromText (open + juce::String::repeatedString ("x", static_cast<int> (padding)) + tail);
    ASSERT_EQ (blob.getSize(), 65536u);

    p.playing = true;
    restore (p, blob);
    EXPECT_EQ (p.value ("bpm"), 200.0f);
    EXPECT_FALSE (p.playing.load());
}

TEST_F (ProcessorShell, RestoreReadsChildrenByIdWithItsOwnRules)
{
    struct Case
    {
        const char* name;
        juce::String xml;
        const char* id;
        float before, expected;
    };

    // Where a child should take effect, the value before differs from the one expected; where it
    // should be skipped, the two are equal. Unreadable text counts as 0, while infinite,
    // overflowing and NaN values are skipped: 1e39 lies beyond the largest float, about 3.4e38.
    const Case cases[] {
        { "lower-case root", stateXml ("<PARAM id=\"bpm\" value=\"150\"/>", "corvane_corvane"), "bpm", 100, 150 },
        { "missing value reads as 0", stateXml ("<PARAM id=\"volume\"/>"), "volume", -20, 0 },
        { "text value reads as 0", stateXml ("<PARAM id=\"drive\" value=\"loud\"/>"), "drive", 0.5f, 0 },
        { "infinity skipped", stateXml ("<PARAM id=\"bpm\" value=\"inf\"/>"), "bpm", 120, 120 },
        { "too big for a float skipped", stateXml ("<PARAM id=\"bpm\" value=\"1e39\"/>"), "bpm", 120, 120 },
        { "nan skipped", stateXml ("<PARAM id=\"bpm\" value=\"nan\"/>"), "bpm", 120, 120 },
        { "clamped into range", stateXml ("<PARAM id=\"bpm\" value=\"500\"/>"), "bpm", 120, 240 },
        { "snapped to the step", stateXml ("<PARAM id=\"bpm\" value=\"99.6\"/>"), "bpm", 120, 100 },
        { "last one wins", stateXml ("<PARAM id=\"bpm\" value=\"80\"/><PARAM id=\"bpm\" value=\"120\"/>"), "bpm", 60, 120 },
        { "an attribute written twice counts by its last", stateXml ("<PARAM id=\"bpm\" value=\"80\" value=\"130\"/>"), "bpm", 60, 130 },
        { "text between children", stateXml ("\n  <PARAM id=\"bpm\" value=\"90\"/>\n  some text\n"), "bpm", 60, 90 },
        { "any tag", stateXml ("<WHATEVER id=\"bpm\" value=\"70\"/>"), "bpm", 120, 70 },
        { "nested ignored", stateXml ("<GROUP><PARAM id=\"bpm\" value=\"70\"/></GROUP>"), "bpm", 120, 120 },
        { "id is case-sensitive", stateXml ("<PARAM id=\"BPM\" value=\"70\"/>"), "bpm", 120, 120 },
        { "switch", stateXml ("<PARAM id=\"loop\" value=\"0\"/>"), "loop", 1, 0 },
        { "lesson index", stateXml ("<PARAM id=\"lesson\" value=\"99\"/>"), "lesson", 0, 15 },
    };

    for (const auto& c : cases)
    {
        p.set (c.id, c.before);
        p.playing = true;
        restore (p, blobFromText (c.xml));
        EXPECT_NEAR (p.value (c.id), c.expected, 1e-6f) << c.name;
        // Playback stops even in the rows whose child is skipped: accepting the blob is what
        // resets it, not a changed value.
        EXPECT_FALSE (p.playing.load()) << c.name;
        EXPECT_EQ (p.pendingStep.load(), 0) << c.name;
    }
}

TEST_F (ProcessorShell, RestoreNotifiesTheHostForEveryMatchingChild)
{
    HostSpy spy;
    p.addListener (&spy);
    restore (p, blobFromText (stateXml ("<PARAM id=\"bpm\" value=\"80\"/><PARAM id=\"bpm\" value=\"120\"/><PARAM id=\"unknown\" value=\"1\"/>")));
    // The spy dies at the end of this test body, before the fixture's processor does, so it must
    // be unregistered here.
    p.removeListener (&spy);

    // Index 1 is bpm. Both children are applied in turn, 80 and then 120, and each is reported;
    // the unknown id adds nothing. A restore is no user edit, so it opens no gesture.
    EXPECT_EQ (spy.changes[1], 2);
    EXPECT_EQ (spy.gestures, 0);
    EXPECT_EQ (p.value ("bpm"), 120.0f);
}

// An LV2 host learns a value only when the plug-in reports it: after the host prepares the
// plug-in and after every restore, all seven go out, with the values in effect. Other
// formats' hosts read values themselves; a report there would look like an edit.
TEST (ProcessorShellHosts, AnLv2HostHearsEveryValueAfterPrepareAndRestore)
{
    struct Announced final : juce::AudioProcessorListener
    {
        // Keyed by parameter index, so the size counts distinct parameters reported, not calls,
        // and each entry holds the latest normalised value.
        std::map<int, float> values;

        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float v) override { values[index] = v; }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    };

    const auto made = [] (juce::AudioProcessor::WrapperType type)
    {
        // JUCE's constructor picks up the wrapper type from this setting, so it must come before
        // make_unique. Resetting it afterwards keeps later processors from being built as this
        // type.
        juce::AudioProcessor::setTypeOfNextNewPlugin (type);
        auto p = std::make_unique<CorvaneProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        return p;
    };

    for (const auto type : { juce::AudioProcessor::wrapperType_LV2, juce::AudioProcessor::wrapperType_VST3, juce::AudioProcessor::wrapperType_Standalone })
    {
        const auto lv2 = type == juce::AudioProcessor::wrapperType_LV2;
        SCOPED_TRACE (juce::AudioProcessor::getWrapperTypeDescription (type));
        auto p = made (type);
        Announced host;
        p->addListener (&host);

        p->prepareToPlay (48000.0, 512);
        EXPECT_EQ (host.values.size(), lv2 ? 7u : 0u);
        if (lv2)
        {
            EXPECT_FLOAT_EQ (host.values[1], 0.3f);    // bpm 100
            EXPECT_FLOAT_EQ (host.values[6], 0.8125f); // -9 dB
        }

        // A blob that names one parameter: the other six are reported as they stand.
        p->set ("volume", -21.0f);
        // The set call above has itself told the listener about volume; without clearing, that
        // entry would be counted with the restore's.
        host.values.clear();
        restore (*p, blobFromText (stateXml ("<PARAM id=\"bpm\" value=\"140\"/>")));
        // Outside LV2, the sole report is for the bpm child, the one value the blob names. Its 140
        // BPM arrives as (140 - 40) / 200 = 0.5.
        EXPECT_EQ (host.values.size(), lv2 ? 7u : 1u);
        EXPECT_FLOAT_EQ (host.values[1], 0.5f);
        if (lv2)
        {
            EXPECT_FLOAT_EQ (host.values[6], 27.0f / 48.0f); // -21 dB
        }

        p->removeListener (&host);
    }
}
