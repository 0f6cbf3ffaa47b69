#pragma once

// The seven automatable parameters, in the order hosts see them (their indices),
// each stated once: the processor's layout, the engine's reading of raw values and
// the editor's controls all take them from here.

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cstddef>
#include <string_view>

namespace corvane::parameters
{
inline constexpr const char* lesson = "lesson";
inline constexpr const char* bpm = "bpm";
inline constexpr const char* loop = "loop";
inline constexpr const char* click = "click";
inline constexpr const char* guitar = "guitar";
inline constexpr const char* drive = "drive";
inline constexpr const char* volume = "volume";

/** The IDs in layout order: a parameter's index is its place here. */
inline constexpr std::array<const char*, 7> ids { lesson, bpm, loop, click, guitar, drive, volume };
inline constexpr std::size_t count = ids.size();

/** The index of an ID of the table. */
constexpr std::size_t indexOf (std::string_view id) noexcept
{
    std::size_t i = 0;
    while (i < count && id != ids[i])
        ++i;
    return i;
}

enum class Kind
{
    choice, // of the lesson titles: plain values are the lesson indices
    toggle, // plain values 0 and 1
    number
};

struct Spec
{
    const char* id;
    const char* name;
    Kind kind;
    float minimum, maximum, step, defaultValue; // plain units
};

/** All of them in layout order. The lesson's range is the catalogue's. */
const std::array<Spec, count>& all();

/** The entry of an ID of the table (not for outside input: an unknown ID is a programming error). */
const Spec& find (const char* id);

/** The parameter objects for the processor's state, in layout order. Every one has
    version hint 1 and the framework's default attributes and texts. */
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
} // namespace corvane::parameters
