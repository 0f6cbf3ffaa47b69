/*
 * Holds one table of parameter specs and turns it into the objects a JUCE processor registers.
 * Lookup by ID and layout creation both read that table, so ranges and defaults come from a single
 * place. Layout creation walks it from first to last, so row order becomes parameter order.
 */
#include "Parameters.h"

#include "Lessons.h"

#include <cstring>
#include <memory>

namespace corvane::parameters
{
const std::array<Spec, count>& all()
{
    // Built on the first call, then shared, so references to its rows stay valid. The lesson
    // maximum is the last index: 12 lessons give 11.
    static const std::array<Spec, count> table { { { lesson, "Lesson", Kind::choice, 0.0f, static_cast<float> (corvane::lessons().size() - 1), 1.0f, 0.0f },
                                                   { bpm, "Tempo", Kind::number, 40.0f, 240.0f, 1.0f, 100.0f },
                                                   { loop, "Loop", Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f },
                                                   { click, "Metronome", Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f },
                                                   { guitar, "Guitar reference", Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f },
                                                   { drive, "Drive", Kind::number, 0.0f, 1.0f, 0.01f, 0.65f },
                                                   { volume, "Output dB", Kind::number, -48.0f, 0.0f, 1.0f, -9.0f } } };
    return table;
}

// Volume is at 6, which is 7 - 1; an unknown ID runs off the end and yields 7.
static_assert (indexOf (volume) == count - 1 && indexOf ("none") == count);

const Spec& find (const char* id)
{
    // Compares the text, not the pointers, so an equal ID from elsewhere matches.
    for (const auto& spec : all())
        if (std::strcmp (spec.id, id) == 0)
            return spec;

    // Stops only debug builds; release builds carry on with the lesson row.
    jassertfalse;
    return all().front();
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::StringArray titles;
    for (const auto& l : corvane::lessons())
        titles.add (juce::String (l.title));

    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (const auto& spec : all())
    {
        const juce::ParameterID id { spec.id, 1 };

        switch (spec.kind)
        {
            case Kind::choice:
                // The range follows from the number of titles; the spec's limits and step aren't
                // used here.
                layout.add (std::make_unique<juce::AudioParameterChoice> (id, spec.name, titles, static_cast<int> (spec.defaultValue)));
                break;
            case Kind::toggle:
                layout.add (std::make_unique<juce::AudioParameterBool> (id, spec.name, spec.defaultValue > 0.5f));
                break;
            case Kind::number:
                // Values snap to the step: a tempo of 100.4 becomes 100.
                layout.add (std::make_unique<juce::AudioParameterFloat> (id, spec.name, juce::NormalisableRange<float> (spec.minimum, spec.maximum, spec.step),
                                                                         spec.defaultValue));
                break;
        }
    }

    return layout;
}
} // namespace corvane::parameters
