// The guard against the framework's own XML writer: whatever a value holds, the writer
// escapes it into a form the guard passes, and the reader gives it back.

#include "StateBlob.h"
#include "StateGuard.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <string>

namespace
{
bool safe (const std::string& text)
{
    const auto blob = corvane::testing::stateBlob (text);
    return corvane::stateTextIsSafeToParse (blob.data(), static_cast<int> (blob.size()));
}
} // namespace

TEST (StateGuard, PassesEveryValueTheFrameworksWriterEscapes)
{
    juce::String awkward;
    for (juce::juce_wchar c = 1; c < 0x300; ++c)
        awkward += juce::String::charToString (c);
    awkward += juce::String::fromUTF8 ("\xe2\x82\xac \xf0\x9f\x8e\xb8 \xef\xbf\xbd");

    juce::XmlElement xml ("CORVANE_CORVANE");
    auto* child = xml.createNewChildElement ("PARAM");
    child->setAttribute ("id", awkward);
    child->setAttribute ("value", "&<>\"'" + awkward);
    xml.createNewChildElement ("EMPTY");

    const auto text = xml.toString (juce::XmlElement::TextFormat().singleLine()).toStdString();
    EXPECT_TRUE (safe (text)) << text;

    // And the reader gives back what was written.
    const auto read = juce::parseXML (juce::String::fromUTF8 (text.data(), static_cast<int> (text.size())));
    ASSERT_NE (read, nullptr);
    EXPECT_EQ (read->getChildElement (0)->getStringAttribute ("value"), "&<>\"'" + awkward);
}
