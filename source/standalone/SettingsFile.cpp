#include "SettingsFile.h"

#include "PluginProcessor.h"
#include "StateGuard.h"

namespace corvane::standalone
{
namespace
{
// The app's own files are a few kilobytes; the framework would read any size whole.
constexpr juce::int64 maxSettingsBytes = 1 << 20;

/** The framework's encoded block: the size in decimal, a '.', the data. Its decoder takes
    the size as it stands, so only a size the product could have written is let through. */
bool isSafeEncodedState (const juce::String& text)
{
    const auto dot = text.indexOfChar ('.');

    if (dot < 0)
        return true; // the decoder refuses it without allocating

    const auto size = text.substring (0, dot);

    if (size.isEmpty() || size.length() > 6 || ! size.containsOnly ("0123456789"))
        return false;

    return size.getIntValue() <= CorvaneProcessor::maxStateBytes;
}

/** Text inside a value's element, at any depth. The framework's properties file turns a
    nested element back into text on a single line, and its writer crashes on an element
    that mixes text with long-attributed children in that form; the app's own file holds
    attributes and elements there, never text. */
bool holdsText (const juce::XmlElement& element)
{
    for (const auto* child : element.getChildIterator())
        if (child->isTextElement() || holdsText (*child))
            return true;

    return false;
}

/** A value as the framework's properties file takes it from its element: a nested
    element's text when there is one, else the "val" attribute. */
juce::String valueOf (const juce::XmlElement& element)
{
    if (const auto* child = element.getFirstChildElement())
        return child->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());

    return element.getStringAttribute ("val");
}
} // namespace

juce::String damagedSettingsReason (const juce::File& settingsFile)
{
    if (! settingsFile.existsAsFile())
        return {};

    if (settingsFile.getSize() > maxSettingsBytes)
        return "it is larger than any settings file the app writes";

    juce::MemoryBlock bytes;

    if (! settingsFile.loadFileAsData (bytes))
        return {}; // unreadable: the framework reads nothing from it either

    if (! xmlTextIsSafeToParse (bytes.getData(), bytes.getSize()))
        return "its text is not XML the app writes";

    const auto xml = juce::parseXML (bytes.toString());

    if (xml == nullptr || ! xml->hasTagName ("PROPERTIES"))
        return "it is not a settings file of the app";

    // The last value of a name is the one the framework keeps.
    juce::String state;

    for (const auto* value : xml->getChildWithTagNameIterator ("VALUE"))
    {
        if (holdsText (*value))
            return "a value in it holds text the app never writes";

        if (value->getStringAttribute ("name") == "filterState")
            state = valueOf (*value);
    }

    if (! isSafeEncodedState (state))
        return "its saved plug-in state is damaged";

    return {};
}

juce::File keepDamagedSettings (const juce::File& settingsFile)
{
    const auto kept = settingsFile.getSiblingFile (settingsFile.getFileName() + ".damaged").getNonexistentSibling();
    return settingsFile.moveFileTo (kept) ? kept : juce::File();
}
} // namespace corvane::standalone
