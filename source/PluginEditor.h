#pragma once

#include "editor/LogoImage.h"
#include "editor/SheetText.h"
#include "editor/Ticker.h"
#include "editor/WindowLayout.h"
#include "editor/WindowPump.h"
#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** The plug-in window: lesson chooser, transport buttons, toggles, sliders, and the
    painted lesson sheet with its fretboard, on which a press auditions a note. */
class CorvaneEditor final : public juce::AudioProcessorEditor, private juce::FocusChangeListener
{
public:
    explicit CorvaneEditor (CorvaneProcessor& owner);
    ~CorvaneEditor() override;

    void mouseDown (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;

    /** The pointer over the window (the sheet or a control) or leaving it: the window has a
        tooltip window only in between. */
    void mouseEnter (const juce::MouseEvent& event) override;
    void mouseExit (const juce::MouseEvent& event) override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Arrows step, Home resets, Space plays (standalone only); anything else goes on to the host. */
    bool keyPressed (const juce::KeyPress& key) override;

    /** Follows outside changes of the lesson, updates the PLAY/PAUSE text and repaints
        what changed since the last call (nothing when nothing did); what the 30 Hz timer
        does on every tick. */
    void refresh();

private:
    /** What the window does 30 times a second: refresh, then the window pump. */
    void tick();
    void globalFocusChanged (juce::Component* focused) override;

    /** Refills the lesson list from the category filter, keeping a current lesson that passes it. */
    void rebuild();

    // The constructor's parts, in its order: the controls on the window, the lesson boxes,
    // the transport buttons, the colours and tooltips, the parameters' attachments.
    void addControls();
    void setUpLessonChoice();
    void wireTransport();
    void styleControls();
    void attachParameters();

    /** Makes a lesson current at its suggested tempo, from its first step. */
    void selectLesson (int index);

    /** The neck as it holds still while the steps go by: wood, frets, inlays, strings. */
    void paintNeck (juce::Graphics& g, juce::Rectangle<float> area, const corvane::Lesson& lesson) const;

    /** The current step's markers on the neck. */
    void paintMarkers (juce::Graphics& g, juce::Rectangle<float> area, const corvane::Step& step) const;

    /** Where everything lies at the window's size; a press inside its fretboard auditions a note. */
    corvane::WindowLayout layout() const noexcept;

    /** Where the pictures of two steps of a lesson differ, at the window's size and hand:
        the caption, the markers that move and the tab's columns that change. Empty for
        the same step. */
    juce::RectangleList<int> stepChange (const corvane::Lesson& lesson, int from, int to) const;

    /** The lesson the window shows: the one the `lesson` parameter names, as its index in the catalogue. */
    int currentLesson() const;

    /** Everything in the window but the current step's markers, tab header and tab columns. */
    void paintFixedLayer (juce::Graphics& g, const corvane::Lesson& lesson);

    /** The current step's markers, tab header and tab columns. */
    void paintCurrentStep (juce::Graphics& g, const corvane::Step& step) const;

    /** Brings the sheet's texts and the description screen readers are given up to the
        lesson and step; cheap when unchanged. */
    void updateSheet (int lessonIndex, int stepIndex);

    CorvaneProcessor& processorRef;

    // CORVANE_FULL_REPAINT=1 in the environment when the editor is made: every tick
    // repaints the whole window, as before refresh repainted only what changed. Kept
    // only so that scripts/bench-window can set the two side by side.
    const bool repaintWholeWindow;

    corvane::LogoImage logo;

    juce::ComboBox categoryBox;
    juce::ComboBox lessonBox;
    juce::TextButton playButton { "PLAY" };
    juce::TextButton resetButton { "RESET" };
    juce::TextButton previousButton { "< NOTE" };
    juce::TextButton nextButton { "NOTE >" };
    juce::ToggleButton loopButton { "Loop" };
    juce::ToggleButton clickButton { "Click" };
    juce::ToggleButton guitarButton { "Guitar" };
    juce::ToggleButton leftHandedButton { "Left-handed" };
    juce::Slider bpmSlider;
    juce::Slider driveSlider;
    juce::Slider volumeSlider;

    std::vector<std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>> sliderAttachments;
    std::vector<std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment>> buttonAttachments;

    int shownLesson = -1;

    // The framework's tooltip window asks the X server where the pointer is about 18 times
    // a second for as long as it exists, so it is made when the pointer comes over the
    // window and dropped when it leaves. The controls tell the editor of the pointer
    // through `pointerWatch`, the sheet through the editor's own mouseEnter and mouseExit.
    std::unique_ptr<juce::TooltipWindow> tooltipWindow;

    struct PointerWatch final : juce::MouseListener
    {
        explicit PointerWatch (CorvaneEditor& e)
            : editor (e)
        {}

        void mouseEnter (const juce::MouseEvent& event) override { editor.mouseEnter (event); }
        void mouseExit (const juce::MouseEvent& event) override { editor.mouseExit (event); }

        CorvaneEditor& editor;
    };
    PointerWatch pointerWatch { *this };

    // Paints the process's windows on this editor's tick (see WindowPump).
    corvane::WindowPump windowPump;

    // Painting runs 30 times a second for the window's whole life, so whatever
    // does not change from frame to frame is made once: fonts, fixed texts, the
    // logo at its drawn size (`logo`), the texts of the shown lesson and step
    // (`sheet`), and the pictures of the window (see paint).
    struct Fonts
    {
        juce::Font bold11, bold12, bold13, bold14, bold15, plain11, plain12, plain13, plain15;
    };
    const Fonts fonts;

    struct LayerKey
    {
        int width = 0, height = 0, lesson = -1, step = -1;
        float scale = 0.0f;
        bool leftHanded = false;

        bool operator== (const LayerKey& other) const noexcept
        {
            return width == other.width && height == other.height && lesson == other.lesson && step == other.step && scale == other.scale
                   && leftHanded == other.leftHanded;
        }
    };

    // At device resolution, opaque.
    juce::Image fixedLayer, frameLayer;
    LayerKey fixedLayerKey, frameLayerKey;

    // What the last refresh put on screen (its scale left at 0: refresh never sees one).
    LayerKey shown;

    corvane::SheetText sheet;

    // Last: it goes before anything a tick uses.
    corvane::Ticker ticker;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvaneEditor)
};
