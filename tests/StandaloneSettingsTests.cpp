// The standalone app's check of its settings file before the framework reads it: what
// would crash the framework's readers is refused, and every file the app writes passes.

#include "PluginProcessor.h"
#include "standalone/SettingsFile.h"

#include <gtest/gtest.h>

#include <juce_data_structures/juce_data_structures.h>

namespace
{
using corvane::standalone::damagedSettingsReason;

// Gives each test its own directory, so the tests share no settings file. The file is only named
// here, not created: until write() or a save runs, a test sees the state of a first start.
struct SettingsFolder
{
    juce::TemporaryFile folder { "corvane-settings" };
    juce::File file;

    SettingsFolder()
    {
        // The temporary file object only supplies an unused path; the directory has to be made at
        // it before a settings file can be written inside.
        folder.getFile().createDirectory();
        file = folder.getFile().getChildFile ("Corvane! Corvane!.settings");
    }

    // This body runs before the members are destroyed, so the directory is emptied and gone by the
    // time the temporary file object deletes its own path, which fails on a directory with
    // content.
    ~SettingsFolder() { folder.getFile().deleteRecursively(); }

    // Writes by pointer and size, so zero bytes inside the text reach the file. A failed ASSERT
    // returns from this function only; the calling test carries on.
    void write (const std::string& text) const { ASSERT_TRUE (file.replaceWithData (text.data(), text.size())); }
};

std::string withState (const std::string& values) { return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n" + values + "</PROPERTIES>\n"; }

// The value goes in unescaped, so a case can plant raw bytes. The framework's encoding is the byte
// count in decimal, a dot, then the data: "12.abc" claims 12 bytes.
std::string stateValue (const std::string& val) { return "  <VALUE name=\"filterState\" val=\"" + val + "\"/>\n"; }
} // namespace

TEST (StandaloneSettings, WhatTheAppWritesIsTaken)
{
    SettingsFolder settings;
    EXPECT_EQ (damagedSettingsReason (settings.file), "") << "no file: the defaults";

    // Written the way the app's window writes it: the audio setup as a nested element, the
    // processor's state encoded by the framework.
    CorvaneProcessor processor;
    processor.set ("bpm", 150.0f);
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    {
        juce::PropertiesFile::Options options;
        // The inner scope destroys this object before the check below, so nothing can still be
        // waiting to be saved when the file is read.
        juce::PropertiesFile file (settings.file, options);
        auto setup = std::make_unique<juce::XmlElement> ("DEVICESETUP");
        setup->setAttribute ("deviceType", "JACK");
        // Quotes, an ampersand and angle brackets force the writer to escape, and the check has to
        // accept the escaped form.
        setup->setAttribute ("audioOutputDeviceName", "Built-in \"Audio\" & <more>");
        file.setValue ("audioSetup", setup.get());
        file.setValue ("filterState", state.toBase64Encoding());
        file.setValue ("windowX", 10);
        ASSERT_TRUE (file.save());
    }
    EXPECT_EQ (damagedSettingsReason (settings.file), "");

    // 65536 is the largest size accepted; 65537 is refused in the next test. With duplicates the
    // order decides: "-1." before "12.abc" passes, the reverse does not.
    const std::string fine[] {
        withState (stateValue ("")),
        withState (stateValue ("no dot: the decoder refuses it")),
        withState (stateValue ("65536.") + stateValue ("0.")),
        withState (stateValue ("-1.") + stateValue ("12.abc")), // the last one counts
        withState (""),
    };
    for (const auto& text : fine)
    {
        settings.write (text);
        EXPECT_EQ (damagedSettingsReason (settings.file), "") << text;
    }
}

TEST (StandaloneSettings, WhatWouldCrashTheFrameworksReadersIsRefused)
{
    SettingsFolder settings;
    // The claimed size is what counts, not the data: "2147483647.AAAA" carries four characters.
    // The binary case passes its length of 8, since a string built from the bare literal would
    // stop after "PROP".
    const std::pair<const char*, std::string> cases[] {
        { "negative size", withState (stateValue ("-1.")) },
        { "2 GB", withState (stateValue ("2147483647.AAAA")) },
        { "one byte more than a state may hold", withState (stateValue ("65537.AAAA")) },
        { "spaces before the size", withState (stateValue (" 12.AAAA")) },
        { "a good state, then a bad one", withState (stateValue ("12.abc") + stateValue ("-1.")) },
        { "the state as a nested element", withState ("  <VALUE name=\"filterState\"><X a=\"-1.\"/></VALUE>\n") },
        { "self-referring entity", "<!DOCTYPE a [<!ENTITY e \"&&e;\">]><PROPERTIES>&e;</PROPERTIES>" },
        { "broken UTF-8", withState (stateValue ("\xe2\x82")) },
        { "not XML", "this is not a settings file" },
        { "the binary layout", std::string ("PROP\0\0\0\1", 8) },
        { "another root", "<SETTINGS><VALUE name=\"filterState\" val=\"1.A\"/></SETTINGS>" },
        // The framework's single-line writer crashes on text beside a long-attributed element.
        { "text mixed with elements in a value",
          withState ("  <VALUE name=\"audioSetup\"><A>text<B first=\"" + std::string (61, 'x') + "\" second=\"1\"/></A></VALUE>\n") },
        { "text in a value", withState ("  <VALUE name=\"windowX\">100</VALUE>\n") },
        { "over a megabyte", withState (stateValue ("1.A") + "<!--" + std::string (1 << 20, 'x') + "-->") },
    };

    for (const auto& [name, text] : cases)
    {
        settings.write (text);
        // Any non-empty reason passes, so its wording can change without touching this test.
        EXPECT_NE (damagedSettingsReason (settings.file), "") << name;
    }
}

TEST (StandaloneSettings, ADamagedFileIsKeptBesideItself)
{
    SettingsFolder settings;
    settings.write (withState (stateValue ("-1.")));

    const auto first = corvane::standalone::keepDamagedSettings (settings.file);
    EXPECT_EQ (first.getFileName(), "Corvane! Corvane!.settings.damaged");
    EXPECT_FALSE (settings.file.exists());
    EXPECT_EQ (first.loadFileAsString(), juce::String (withState (stateValue ("-1."))));

    // Damaged again: the first one kept is not overwritten.
    settings.write ("not xml");
    const auto second = corvane::standalone::keepDamagedSettings (settings.file);
    // Only a different name is required, so the numbering of later copies is left open.
    EXPECT_NE (second, first);
    EXPECT_TRUE (first.existsAsFile());
    EXPECT_EQ (second.loadFileAsString(), "not xml");

    // Relies on the call before having moved the file away; with none left, the result is an empty
    // File.
    EXPECT_EQ (corvane::standalone::keepDamagedSettings (settings.file), juce::File()) << "nothing there to move";
}
