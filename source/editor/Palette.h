#pragma once

// The window's colours. The tests that read the painted pixels take them from here too.

#include <juce_graphics/juce_graphics.h>

namespace corvane::palette
{
inline const juce::Colour cream { 0xFFF4E4BA };
inline const juce::Colour accent { 0xFFFF4325 };
inline const juce::Colour background { 0xFF111216 };
inline const juce::Colour panel { 0xFF202125 };
inline const juce::Colour muted { 0xFFAAA394 };

inline const juce::Colour frameRing { 0xFF542419 };
inline const juce::Colour comboOutline { 0xFF50463B };

// The fretboard's own.
inline const juce::Colour neckWood { 0xFF171411 };
inline const juce::Colour fretWire { 0xFF685E51 };
inline const juce::Colour inlay { 0xFF39332B };
inline const juce::Colour stringColour { 0xFFA59984 };
} // namespace corvane::palette
