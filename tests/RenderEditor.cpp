// Renders the editor into a PNG without a display, e.g. the README's screenshot:
//   CorvaneRenderEditor docs/editor.png [--lesson N] [--step N] [--size WxH] [--left-handed]
// Lesson and step count from 1, as the window shows them.

#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>
#include <memory>

// Turns command-line options into processor and editor state, then paints the editor once into an
// image and writes that as a PNG. No message loop runs, so nothing updates by timer: state is set
// first, refresh() brings the editor up to date, and only then is the snapshot taken. Returns 2 on
// wrong usage, 1 when the file cannot be written, 0 otherwise.
int main (int argc, char** argv)
{
    // Declared first so that JUCE's GUI side outlives the processor and the editor.
    juce::ScopedJuceInitialiser_GUI gui;

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (argv[i]);

    const auto option = [&args] (const juce::String& name) -> juce::String
    {
        const auto index = args.indexOf (name);
        // An absent option, or one with nothing after it, gives an empty string, which
        // getIntValue() later reads as 0.
        return index >= 0 && index + 1 < args.size() ? args[index + 1] : juce::String();
    };

    const auto outputs = [&args]
    {
        juce::StringArray files;
        for (int i = 0; i < args.size(); ++i)
        {
            // Skips an option's value too: in "--lesson 3 out.png", i moves past the 3 and only
            // out.png is collected. --left-handed takes no value.
            if (args[i].startsWith ("--"))
                i += args[i] == "--left-handed" ? 0 : 1;
            else
                files.add (args[i]);
        }
        return files;
    }();

    if (outputs.size() != 1)
    {
        std::cerr << "usage: CorvaneRenderEditor out.png [--lesson N] [--step N] [--size WxH] [--left-handed]\n";
        return 2;
    }

    CorvaneProcessor processor;
    processor.setRateAndBufferSizeDetails (48000.0, 512);
    processor.prepareToPlay (48000.0, 512);

    const auto lesson = option ("--lesson").getIntValue();
    const auto step = option ("--step").getIntValue();
    auto size = option ("--size");

    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());

        if (lesson > 0)
        {
            processor.set ("lesson", static_cast<float> (lesson - 1));
            processor.set ("bpm", static_cast<float> (corvane::lessons()[static_cast<size_t> (lesson - 1)].bpm));
        }

        // Step 3 is stored as 2; a missing step gives -1, raised to 0.
        processor.currentStep.store (std::max (step - 1, 0));

        if (size.isNotEmpty())
            editor->setSize (size.upToFirstOccurrenceOf ("x", false, false).getIntValue(), size.fromFirstOccurrenceOf ("x", false, false).getIntValue());

        // The synchronous notification lets the toggle's listeners act before the snapshot.
        if (args.contains ("--left-handed"))
            for (auto* child : editor->getChildren())
                if (auto* toggle = dynamic_cast<juce::ToggleButton*> (child); toggle != nullptr && toggle->getButtonText() == "Left-handed")
                    toggle->setToggleState (true, juce::sendNotificationSync);

        if (auto* corvaneEditor = dynamic_cast<CorvaneEditor*> (editor.get()))
            corvaneEditor->refresh();

        const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
        processor.editorBeingDeleted (editor.get());

        juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (outputs[0]));
        // FileOutputStream appends to an existing file, so an old picture must go first.
        file.deleteFile();
        juce::FileOutputStream stream (file);
        juce::PNGImageFormat png;

        if (! stream.openedOk() || ! png.writeImageToStream (image, stream))
        {
            std::cerr << "cannot write " << file.getFullPathName() << "\n";
            return 1;
        }

        std::cout << file.getFullPathName() << " " << image.getWidth() << "x" << image.getHeight() << "\n";
    }

    return 0;
}
