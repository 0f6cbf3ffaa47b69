/*
 * Turns one step of a catalogue lesson into the texts the sheet shows and the sentence a screen
 * reader speaks. An update clamps the step, returns early when nothing changed, and otherwise
 * rebuilds the caption, the tab cells and the spoken text, with the lesson-wide texts remade only
 * for a new lesson. The accessors then hand out what was stored, so an update has to come first.
 */
#include "editor/SheetText.h"

#include <algorithm>

namespace corvane
{
namespace
{
struct Words
{
    const juce::String unplayedCell { "--" };
    const std::array<juce::String, 6> standardNames { "E", "A", "D", "G", "B", "e" };
    const juce::String dropName { "D" };
    std::array<juce::String, 25> numbers;

    Words()
    {
        for (size_t i = 0; i < numbers.size(); ++i)
            numbers[i] = juce::String (static_cast<int> (i));
    }
};

const Words& words()
{
    // Built on first use and kept until the program ends, which is what lets stringName return a
    // reference into it.
    static const Words w;
    return w;
}

int stepCount (const Lesson& lesson) noexcept { return static_cast<int> (lesson.steps.size()); }
} // namespace

juce::String fromUtf8 (const std::string& text) { return juce::String::fromUTF8 (text.data(), static_cast<int> (text.size())); }

juce::String numberText (int n)
{
    const auto& numbers = words().numbers;
    // Numbers 0 to 24 come from the table, where copying a juce::String shares its text instead of
    // allocating; 25 or -1 is made on the spot.
    return n >= 0 && n < static_cast<int> (numbers.size()) ? numbers[static_cast<size_t> (n)] : juce::String (n);
}

const juce::String& stringName (const Lesson& lesson, int string)
{
    const auto& w = words();
    return (string == 0 && lesson.dropD) ? w.dropName : w.standardNames[static_cast<size_t> (string)];
}

//==============================================================================
const Lesson& SheetText::lesson() const
{
    jassert (shownLesson >= 0);
    return lessons()[static_cast<size_t> (shownLesson)];
}

const Step& SheetText::step() const { return lesson().steps[static_cast<size_t> (shownStep)]; }

SheetText::TabView SheetText::tabView (int stepCount, int step) noexcept
{
    // For step 7 of 9 (counted from 0) the view starts at 2 and has min (12, 7) = 7 columns; for
    // step 3 it starts at 0 and shows all 9.
    const auto first = std::max (step - 5, 0);
    return { first, std::min (tabColumnsMax, stepCount - first) };
}

bool SheetText::update (int lessonIndex, int stepIndex)
{
    jassert (lessonIndex >= 0 && lessonIndex < static_cast<int> (lessons().size()));
    const auto& shown = lessons()[static_cast<size_t> (lessonIndex)];
    const auto count = stepCount (shown);
    // Clamped before the comparison below, so a step past the end counts as the last one and
    // causes no rebuild when that is already shown. The lesson needs at least one step.
    stepIndex = juce::jlimit (0, count - 1, stepIndex);

    if (lessonIndex == shownLesson && stepIndex == shownStep)
        return false;

    const auto& w = words();
    const auto& current = shown.steps[static_cast<size_t> (stepIndex)];

    // Has to run before shownLesson is overwritten, or a change of lesson would go unnoticed here.
    if (lessonIndex != shownLesson)
    {
        line = fromUtf8 (shown.category) + " / " + fromUtf8 (shown.level);
        instructionText = fromUtf8 (shown.description);
    }

    shownLesson = lessonIndex;
    shownStep = stepIndex;

    header = "TAB / STEP " + juce::String (stepIndex + 1) + " OF " + juce::String (count) + " / " + juce::String (current.beats, 2) + " beats / "
             + (current.palmMute ? "PALM MUTE" : "RING / REST");

    const auto view = tabView (count, stepIndex);
    firstInView = view.first;
    columns = view.columns;

    for (int r = 0; r < tabRows; ++r)
    {
        for (int c = 0; c < tabColumnsMax; ++c)
        {
            auto& cell = cells[static_cast<size_t> (r * tabColumnsMax + c)];

            if (c < columns)
            {
                // Frets are stored from the lowest string up while row 0 is the highest, hence 5 -
                // r.
                const auto fret = shown.steps[static_cast<size_t> (firstInView + c)].frets[static_cast<size_t> (5 - r)];
                cell = fret < 0 ? w.unplayedCell : numberText (fret);
            }
            else
            {
                // Clears what a longer view left in this column.
                cell = {};
            }
        }
    }

    spoken = {};
    spoken << fromUtf8 (shown.title) << ", " << line << (shown.dropD ? ", drop D tuning" : ", standard tuning") << ". Step " << (stepIndex + 1) << " of "
           << count << (current.palmMute ? ", palm muted" : "") << ":";

    auto played = 0;

    for (int s = 5; s >= 0; --s)
    {
        const auto fret = current.frets[static_cast<size_t> (s)];

        if (fret < 0)
            continue;

        // The first played string follows the colon with a space, later ones a semicolon. "low"
        // and "high" tell E from e by ear, as in "high e string fret 3, finger 2".
        spoken << (played++ == 0 ? " " : "; ") << (s == 0 ? "low " : s == 5 ? "high " : "") << stringName (shown, s) << " string ";

        if (fret == 0)
            spoken << "open";
        else
            spoken << "fret " << fret << ", finger " << current.fingers[static_cast<size_t> (s)];
    }

    spoken << (played == 0 ? " rest." : ".");
    return true;
}
} // namespace corvane
