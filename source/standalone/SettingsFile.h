#pragma once

// The standalone app's settings file, checked before the framework's window reads it.
// The framework parses the file with its XML reader and decodes the saved plug-in state
// with a reader that first allocates whatever size the text states, so one damaged or
// hostile file would crash the app at every start, before any of the product's checks.

#include <juce_core/juce_core.h>

namespace corvane::standalone
{
/** Why the settings file cannot be handed to the framework, or empty when it can (a
    missing file can: the app starts with its defaults). */
juce::String damagedSettingsReason (const juce::File& settingsFile);

/** Moves a damaged settings file aside, beside itself with ".damaged" added (numbered
    when one is there already), and returns where it went; a default File when it could
    not be moved. */
juce::File keepDamagedSettings (const juce::File& settingsFile);
} // namespace corvane::standalone
