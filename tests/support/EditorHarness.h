#pragma once

// Drives the editor with no display: a processor, an editor on it, and the
// controls found the way a user sees them (by their text, or in window order).

#include "JuceCompat.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace corvane::testing
{
struct EditorHarness
{
    explicit EditorHarness (juce::AudioProcessor::WrapperType wrapper = juce::AudioProcessor::wrapperType_Undefined)
        : processor (makeProcessor (wrapper))
    {
        midi.ensureSize (CorvaneProcessor::maxMidiOutputBytes);
        processor->prepareToPlay (48000.0, 256);
        open();
    }

    ~EditorHarness() { close(); }

    void open()
    {
        // As hosts do, so the processor knows its editor.
        editor.reset (dynamic_cast<CorvaneEditor*> (corvane::compat::createActiveEditor (*processor)));
        EXPECT_NE (editor, nullptr);
    }

    void close()
    {
        if (editor != nullptr)
        {
            processor->editorBeingDeleted (editor.get());
            editor.reset();
        }
    }

    /** The thirteen controls (not the framework's resize corner or tooltip window). */
    std::vector<juce::Component*> controls() const
    {
        std::vector<juce::Component*> found;
        for (auto* child : editor->getChildren())
            if (dynamic_cast<juce::Button*> (child) != nullptr || dynamic_cast<juce::ComboBox*> (child) != nullptr
                || dynamic_cast<juce::Slider*> (child) != nullptr)
                found.push_back (child);
        return found;
    }

    template <typename Control>
    std::vector<Control*> all() const
    {
        std::vector<Control*> found;
        for (auto* child : editor->getChildren())
            if (auto* c = dynamic_cast<Control*> (child))
                found.push_back (c);
        return found;
    }

    juce::ComboBox& categoryBox() const { return *all<juce::ComboBox>().at (0); }
    juce::ComboBox& lessonBox() const { return *all<juce::ComboBox>().at (1); }
    juce::Slider& bpmSlider() const { return *all<juce::Slider>().at (0); }
    juce::Slider& driveSlider() const { return *all<juce::Slider>().at (1); }
    juce::Slider& volumeSlider() const { return *all<juce::Slider>().at (2); }

    /** The text button or toggle showing this text. */
    juce::Button& button (const juce::String& text) const
    {
        for (auto* b : all<juce::Button>())
            if (b->getButtonText() == text)
                return *b;

        ADD_FAILURE() << "no button reads " << text;
        return *all<juce::Button>().at (0);
    }

    juce::TextButton& playButton() const { return dynamic_cast<juce::TextButton&> (*all<juce::TextButton>().at (0)); }

    static void click (juce::Button& b)
    {
        ASSERT_TRUE (b.onClick != nullptr || b.getClickingTogglesState());
        if (b.getClickingTogglesState())
            b.setToggleState (! b.getToggleState(), juce::sendNotificationSync);
        else
            b.onClick();
    }

    void setLesson (int index) const { processor->set ("lesson", static_cast<float> (index)); }

    int lesson() const { return static_cast<int> (processor->value ("lesson")); }
    float bpm() const { return processor->value ("bpm"); }

    /** One block on this thread, as the host's audio callback would run it: into a MIDI
        buffer kept from block to block, reserved as a host's is. */
    void block()
    {
        juce::AudioBuffer<float> buffer (2, 256);
        midi.clear();
        processor->processBlock (buffer, midi);
    }

    juce::Image snapshot() const { return editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f); }

    static juce::MouseEvent mouseAt (juce::Component& target, float x, float y)
    {
        const auto now = juce::Time::getCurrentTime();
        return { juce::Desktop::getInstance().getMainMouseSource(),
                 { x, y },
                 juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                 juce::MouseInputSource::defaultPressure,
                 juce::MouseInputSource::defaultOrientation,
                 juce::MouseInputSource::defaultRotation,
                 juce::MouseInputSource::defaultTiltX,
                 juce::MouseInputSource::defaultTiltY,
                 &target,
                 &target,
                 now,
                 { x, y },
                 now,
                 1,
                 false };
    }

    std::unique_ptr<CorvaneProcessor> processor;
    std::unique_ptr<CorvaneEditor> editor;
    juce::MidiBuffer midi; // what block() hands the processor

private:
    static std::unique_ptr<CorvaneProcessor> makeProcessor (juce::AudioProcessor::WrapperType wrapper)
    {
        juce::AudioProcessor::setTypeOfNextNewPlugin (wrapper);
        auto p = std::make_unique<CorvaneProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        return p;
    }
};
} // namespace corvane::testing
