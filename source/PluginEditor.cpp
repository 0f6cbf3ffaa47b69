#include "PluginEditor.h"

#include "editor/FretboardGeometry.h"
#include "editor/Palette.h"
#include "editor/SheetText.h"
#include "JuceCompat.h"
#include "Parameters.h"

#include <BinaryData.h>

#include <algorithm>

using namespace corvane::palette;

namespace
{
/** Every text that never changes, made once rather than on every frame (a juce::String
    made from a literal allocates). */
struct Texts
{
    const juce::String lessonId { corvane::parameters::lesson }; // read on every frame
    const juce::String play { "PLAY" }, pause { "PAUSE" };
    const juce::String brand { "DRAVENHOLT AUDIO / METAL GUITAR CLASS" };
    const juce::String motto { "Listen. Slow it down. Make it yours." };
    const juce::String version { "v" JucePlugin_VersionString " / original practice library" };
    const juce::String tempo { "TEMPO" }, drive { "DRIVE" }, output { "OUTPUT" };
    const juce::String dropTuning { "DROP D: D A D G B e" }, standardTuning { "STANDARD: E A D G B e" };
    const juce::String legend { "FINGERS  1 Index   2 Middle   3 Ring   4 Pinky   O Open   x Unplayed" };
    const juce::String hint { "Click the fretboard to audition notes. Left/right step buttons pause the lesson for inspection." };
    const juce::String footer { "Reference audio is a built-in guitar model. No guitar input, pitch grading or copyrighted song recordings.\n"
                                "Play/Pause is independent of Live transport. MIDI notes are available to compatible hosts. Fingerings are suggestions." };
    const juce::String unplayedMark { "x" }, openMark { "O" };
};

const Texts& texts()
{
    static const Texts t;
    return t;
}

int lessonCount() noexcept { return static_cast<int> (corvane::lessons().size()); }

/** A lesson index kept inside the catalogue. */
int catalogueIndex (int index) noexcept { return juce::jlimit (0, lessonCount() - 1, index); }

const corvane::Lesson& lessonAt (int index) { return corvane::lessons()[static_cast<size_t> (index)]; }
} // namespace

//==============================================================================
CorvaneEditor::CorvaneEditor (CorvaneProcessor& owner)
    : AudioProcessorEditor (owner),
      processorRef (owner),
      repaintWholeWindow (juce::SystemStats::getEnvironmentVariable ("CORVANE_FULL_REPAINT", {}) == "1"),
      logo (juce::ImageCache::getFromMemory (BinaryData::corvaneCorvaneLogo_png, BinaryData::corvaneCorvaneLogo_pngSize)),
      fonts { corvane::compat::font (11.0f, juce::Font::bold),
              corvane::compat::font (12.0f, juce::Font::bold),
              corvane::compat::font (13.0f, juce::Font::bold),
              corvane::compat::font (14.0f, juce::Font::bold),
              corvane::compat::font (15.0f, juce::Font::bold),
              corvane::compat::font (11.0f),
              corvane::compat::font (12.0f),
              corvane::compat::font (13.0f),
              corvane::compat::font (15.0f) }
{
    setSize (corvane::WindowLayout::defaultWidth, corvane::WindowLayout::defaultHeight);
    setResizable (true, true);
    setResizeLimits (corvane::WindowLayout::minWidth, corvane::WindowLayout::minHeight, corvane::WindowLayout::maxWidth, corvane::WindowLayout::maxHeight);

    addControls();
    setUpLessonChoice();
    wireTransport();
    styleControls();
    attachParameters();

    // Every pixel is painted, so nothing behind the window needs drawing first.
    setOpaque (true);

    // Screen readers cannot see the painted sheet; its description tells it (updateSheet).
    setTitle ("Lesson sheet");

    juce::Desktop::getInstance().addFocusChangeListener (this);
    ticker.start (30, [this] { tick(); });
    refresh();
}

void CorvaneEditor::addControls()
{
    for (auto* control :
         std::initializer_list<juce::Component*> { &categoryBox, &lessonBox, &playButton, &resetButton, &previousButton, &nextButton, &loopButton, &clickButton,
                                                   &guitarButton, &leftHandedButton, &bpmSlider, &driveSlider, &volumeSlider })
    {
        addAndMakeVisible (control);
        // A mouse click leaves the keyboard with the window, so the arrow keys keep
        // stepping the lesson and unused keys keep reaching the host.
        control->setMouseClickGrabsKeyboardFocus (false);
        control->addMouseListener (&pointerWatch, true);
    }

    // Each control and the resize corner paints into a picture of its own, at the same
    // place in it every time, which the window's paints then copy. Drawn straight into
    // the window, a control's curves came out a level or more lighter or darker wherever
    // the area being painted began elsewhere than the last time (the framework draws a
    // shape slightly differently at different distances from the picture's corner), so a
    // control that a closed pop-up or a covering window uncovered stayed a few pixels off
    // a full paint until it repainted itself.
    for (auto* child : getChildren())
        child->setBufferedToImage (true);

    setWantsKeyboardFocus (true);
}

void CorvaneEditor::setUpLessonChoice()
{
    categoryBox.addItem ("All lessons", 1);
    for (const auto& category : corvane::categories())
        categoryBox.addItem (corvane::fromUtf8 (category), categoryBox.getNumItems() + 1);
    categoryBox.setSelectedId (1);

    categoryBox.onChange = [this] { rebuild(); };
    lessonBox.onChange = [this]
    {
        if (const auto id = lessonBox.getSelectedId(); id >= 1)
            selectLesson (id - 1);
    };

    rebuild();
}

// PLAY/PAUSE, back to the start, and the step buttons, which pause to show a fingering.
void CorvaneEditor::wireTransport()
{
    playButton.onClick = [this]
    {
        if (processorRef.isPlaying())
            processorRef.pause();
        else
            processorRef.play();
        refresh();
    };
    resetButton.onClick = [this]
    {
        processorRef.pause();
        processorRef.jumpToStep (0);
        refresh();
    };
    previousButton.onClick = [this]
    {
        processorRef.pause();
        processorRef.jumpToStep (processorRef.currentStep.load() - 1);
    };
    nextButton.onClick = [this]
    {
        const auto steps = static_cast<int> (lessonAt (currentLesson()).steps.size());
        processorRef.pause();
        processorRef.jumpToStep (std::min (processorRef.currentStep.load() + 1, steps - 1));
    };
    leftHandedButton.onClick = [this] { refresh(); };
}

void CorvaneEditor::attachParameters()
{
    // Each control on the parameter it shows; the lesson box goes through selectLesson.
    namespace ids = corvane::parameters;
    auto& state = processorRef.params;
    for (const auto& [id, slider] :
         { std::pair<const char*, juce::Slider*> { ids::bpm, &bpmSlider }, { ids::drive, &driveSlider }, { ids::volume, &volumeSlider } })
        sliderAttachments.push_back (std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (state, id, *slider));
    for (const auto& [id, button] :
         { std::pair<const char*, juce::Button*> { ids::loop, &loopButton }, { ids::click, &clickButton }, { ids::guitar, &guitarButton } })
        buttonAttachments.push_back (std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (state, id, *button));
}

void CorvaneEditor::styleControls()
{
    for (auto* slider : { &bpmSlider, &driveSlider, &volumeSlider })
    {
        slider->setSliderStyle (juce::Slider::LinearHorizontal);
        slider->setTextBoxStyle (juce::Slider::TextBoxRight, false, 60, 26);
        slider->setColour (juce::Slider::thumbColourId, accent);
        slider->setColour (juce::Slider::trackColourId, accent);
        slider->setColour (juce::Slider::textBoxTextColourId, cream);
        slider->setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    }

    bpmSlider.setTextValueSuffix (" BPM");
    volumeSlider.setTextValueSuffix (" dB");

    for (auto* button : { &playButton, &resetButton, &previousButton, &nextButton })
    {
        button->setColour (juce::TextButton::buttonColourId, panel);
        button->setColour (juce::TextButton::textColourOffId, cream);
    }

    playButton.setColour (juce::TextButton::buttonColourId, accent);
    playButton.setColour (juce::TextButton::textColourOffId, juce::Colours::white);

    for (auto* box : { &categoryBox, &lessonBox })
    {
        box->setColour (juce::ComboBox::backgroundColourId, panel);
        box->setColour (juce::ComboBox::textColourId, cream);
        box->setColour (juce::ComboBox::outlineColourId, comboOutline);
    }

    for (auto* toggle : { &loopButton, &clickButton, &guitarButton, &leftHandedButton })
    {
        toggle->setColour (juce::ToggleButton::textColourId, cream);
        toggle->setColour (juce::ToggleButton::tickColourId, accent);
    }

    playButton.setTooltip ("Play / pause the built-in reference. Independent of the DAW transport.");
    previousButton.setTooltip ("Pause and show the previous fingering.");
    nextButton.setTooltip ("Pause and show the next fingering.");
    guitarButton.setTooltip ("Mute the built-in synthesized guitar to practice with only the click. MIDI output continues.");
}

CorvaneEditor::~CorvaneEditor()
{
    juce::Desktop::getInstance().removeFocusChangeListener (this);

    for (auto* child : getChildren())
        child->removeMouseListener (&pointerWatch);
}

//==============================================================================
void CorvaneEditor::rebuild()
{
    const auto current = currentLesson();

    lessonBox.clear (juce::dontSendNotification);

    const auto filter = categoryBox.getSelectedId();
    const auto category = categoryBox.getItemText (categoryBox.getSelectedItemIndex());
    const auto& catalogue = corvane::lessons();

    for (int i = 0; i < lessonCount(); ++i)
    {
        const auto& lesson = catalogue[static_cast<size_t> (i)];

        if (filter != 1 && category != corvane::fromUtf8 (lesson.category))
            continue;

        lessonBox.addItem (corvane::fromUtf8 (lesson.title), i + 1);
    }

    auto id = current + 1;

    if (lessonBox.indexOfItemId (id) < 0 && lessonBox.getNumItems() > 0)
    {
        id = lessonBox.getItemId (0);
        selectLesson (id - 1);
    }

    lessonBox.setSelectedId (id, juce::dontSendNotification);
}

void CorvaneEditor::refresh()
{
    const auto& t = texts();
    const auto current = currentLesson();

    if (current != shownLesson)
    {
        // Host automation, a preset or a state load: show the lesson wherever it is listed.
        shownLesson = current;
        categoryBox.setSelectedId (1, juce::dontSendNotification);
        rebuild();
    }

    // The button repaints itself when its text changes.
    playButton.setButtonText (processorRef.isPlaying() ? t.pause : t.play);

    updateSheet (current, processorRef.currentStep.load());

    // The sheet is drawn from the size, the lesson, the step and the hand alone (and the
    // display's scale, whose change repaints the whole window anyway), so repainting
    // where they changed shows what a repaint of everything would.
    const LayerKey now { getWidth(), getHeight(), sheet.lessonIndex(), sheet.stepIndex(), 0.0f, leftHandedButton.getToggleState() };
    auto sameSheet = now;
    sameSheet.step = shown.step;

    if (repaintWholeWindow || ! (sameSheet == shown))
        repaint();
    else if (now.step != shown.step)
        for (const auto& area : stepChange (sheet.lesson(), shown.step, now.step))
            repaint (area);

    shown = now;
}

void CorvaneEditor::selectLesson (int index)
{
    processorRef.chooseLesson (index);
    shownLesson = index;
    refresh();
}

int CorvaneEditor::currentLesson() const
{
    // The parameter's choices are the catalogue's lessons; kept inside it all the same,
    // since every use looks the lesson up.
    return catalogueIndex (static_cast<int> (processorRef.value (texts().lessonId)));
}

void CorvaneEditor::tick()
{
    refresh();
    // Last: the events it dispatches may close the window.
    windowPump.run();
}

void CorvaneEditor::globalFocusChanged (juce::Component* focused)
{
    // A window that gains the keyboard keeps it for itself (or hands it to the wrapper's
    // first button), where the keys go nowhere. While the keyboard is in this window
    // but with no control of its own, give it to the sheet; a control the user
    // focused keeps it. Asked when the focus moves rather than on every tick: whether
    // the window has the keyboard and is showing are questions to the X server.
    if (focused != nullptr && focused != getTopLevelComponent())
        return;

    if (auto* peer = getPeer(); peer != nullptr && peer->isFocused() && isShowing())
        grabKeyboardFocus();
}

//==============================================================================
void CorvaneEditor::updateSheet (int lessonIndex, int stepIndex)
{
    if (! sheet.update (lessonIndex, stepIndex))
        return;

    setDescription (sheet.description());

    if (auto* handler = getAccessibilityHandler())
        handler->notifyAccessibilityEvent (juce::AccessibilityEvent::valueChanged);
}

//==============================================================================
void CorvaneEditor::paint (juce::Graphics& g)
{
    const auto w = getWidth(), h = getHeight();

    if (w <= 0 || h <= 0)
        return;

    // The lesson and step refresh last showed, not the ones the audio thread publishes
    // now: refresh asked to repaint only where those differ from what was on screen
    // before, so a frame drawn from a newer step would leave the rest of the window
    // showing an older one until the next tick.
    const auto& lesson = sheet.lesson();
    const auto& step = sheet.step();

    // Two pictures at device resolution: what holds still while the steps go by, and
    // that with the current step drawn over it. The same code draws them in the same
    // order, and nothing of the step overlaps what comes later in the fixed part, so
    // the window looks exactly as if all of it were painted afresh. Most frames only
    // copy the second picture; where the step changed it is redrawn, all of it when
    // the size, the scale, the lesson or the hand does, and the first with it.
    const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto toDevice = juce::AffineTransform::scale (scale);
    const LayerKey fixedKey { w, h, sheet.lessonIndex(), -1, scale, leftHandedButton.getToggleState() };
    auto frameKey = fixedKey;
    frameKey.step = sheet.stepIndex();

    auto wholeFrame = false;

    if (! (fixedKey == fixedLayerKey))
    {
        // Opaque: copying it needs no blending, which halves the cost of a copy.
        fixedLayer = juce::Image (juce::Image::RGB, std::max (1, juce::roundToInt (static_cast<float> (w) * scale)),
                                  std::max (1, juce::roundToInt (static_cast<float> (h) * scale)), false);
        juce::Graphics layer (fixedLayer);
        layer.addTransform (toDevice);
        paintFixedLayer (layer, lesson);
        fixedLayerKey = fixedKey;
        wholeFrame = true;
    }

    if (! (frameKey == frameLayerKey))
    {
        if (frameLayer.getBounds() != fixedLayer.getBounds())
        {
            frameLayer = juce::Image (juce::Image::RGB, fixedLayer.getWidth(), fixedLayer.getHeight(), false);
            wholeFrame = true;
        }

        juce::Graphics frame (frameLayer);

        if (! wholeFrame)
        {
            // Only where the step it shows and the new one differ: everywhere else the
            // picture already is the new step's. The step is drawn inside that too, as
            // drawn again over itself its edges would darken.
            juce::RectangleList<int> changed;

            for (const auto& area : stepChange (lesson, frameLayerKey.step, frameKey.step))
                changed.add (area.toFloat().transformedBy (toDevice).getSmallestIntegerContainer());

            frame.reduceClipRegion (changed);
        }

        frame.drawImageAt (fixedLayer, 0, 0);
        frame.addTransform (toDevice);
        paintCurrentStep (frame, step);
        frameLayerKey = frameKey;
    }

    g.drawImageTransformed (frameLayer, juce::AffineTransform::scale (1.0f / scale));
}

void CorvaneEditor::paintCurrentStep (juce::Graphics& g, const corvane::Step& step) const
{
    const auto place = layout();
    constexpr auto ellipsis = true;

    paintMarkers (g, place.fretboard(), step);

    g.setColour (accent);
    g.setFont (fonts.bold14);
    g.drawText (sheet.tabHeader(), place.tabCaption(), juce::Justification::centredLeft, ellipsis);

    g.setFont (fonts.plain13);

    for (int r = 0; r < corvane::SheetText::tabRows; ++r)
    {
        for (int c = 0; c < sheet.tabColumns(); ++c)
        {
            g.setColour (c == sheet.currentColumn() ? accent : muted);
            g.drawText (sheet.tabCell (r, c), place.tabCell (r, c), juce::Justification::centred, ellipsis);
        }
    }
}

void CorvaneEditor::paintFixedLayer (juce::Graphics& g, const corvane::Lesson& lesson)
{
    const auto& t = texts();
    const auto place = layout();
    constexpr auto ellipsis = true;

    g.fillAll (background);

    g.setColour (frameRing);
    g.fillRoundedRectangle (place.frameRing(), 12.0f);
    g.setColour (background);
    g.fillRoundedRectangle (place.frameInside(), 11.0f);

    logo.draw (g, place.logo(), juce::RectanglePlacement::xLeft | juce::RectanglePlacement::yMid);

    g.setColour (cream);
    g.setFont (fonts.bold15);
    g.drawText (t.brand, place.brand(), juce::Justification::centredRight, ellipsis);
    g.setColour (muted);
    g.setFont (fonts.bold14);
    g.drawText (t.motto, place.motto(), juce::Justification::centredRight, ellipsis);
    g.setFont (fonts.bold11);
    g.drawText (t.version, place.version(), juce::Justification::centredRight, ellipsis);

    g.setColour (cream);
    g.setFont (fonts.bold13);
    g.drawText (t.tempo, place.tempoLabel(), juce::Justification::centredLeft, ellipsis);
    g.drawText (t.drive, place.driveLabel(), juce::Justification::centredLeft, ellipsis);
    g.drawText (t.output, place.outputLabel(), juce::Justification::centredLeft, ellipsis);

    g.setColour (accent);
    g.setFont (fonts.bold14);
    g.drawText (sheet.lessonLine(), place.lessonLine(), juce::Justification::centredLeft, ellipsis);
    g.setColour (cream);
    g.drawText (lesson.dropD ? t.dropTuning : t.standardTuning, place.tuning(), juce::Justification::centredRight, ellipsis);

    paintNeck (g, place.fretboard(), lesson);

    g.setColour (cream);
    g.setFont (fonts.bold12);
    g.drawText (t.legend, place.legend(), juce::Justification::centredLeft, ellipsis);

    g.setColour (panel);
    g.fillRoundedRectangle (place.tabPanel(), 6.0f);

    // The tab's string letters; its header and columns follow the step.
    g.setColour (muted);
    g.setFont (fonts.plain13);
    for (int r = 0; r < corvane::SheetText::tabRows; ++r)
        g.drawText (corvane::stringName (lesson, 5 - r), corvane::WindowLayout::tabStringLabel (r), juce::Justification::centred, ellipsis);

    g.setColour (muted);
    g.setFont (fonts.plain11);
    g.drawText (t.hint, place.tabHint(), juce::Justification::centredLeft, ellipsis);

    g.setColour (cream);
    g.setFont (fonts.plain15);
    g.drawFittedText (sheet.instructions(), place.instructions(), juce::Justification::topLeft, 4);

    g.setColour (muted);
    g.setFont (fonts.plain12);
    g.drawFittedText (t.footer, place.footer(), juce::Justification::topLeft, 3);
}

void CorvaneEditor::paintNeck (juce::Graphics& g, juce::Rectangle<float> area, const corvane::Lesson& lesson) const
{
    const corvane::FretboardGeometry board (area, leftHandedButton.getToggleState());
    constexpr auto ellipsis = true;

    const auto dot = [&g] (float cx, float cy, float diameter) { g.fillEllipse (cx - diameter * 0.5f, cy - diameter * 0.5f, diameter, diameter); };

    g.setColour (neckWood);
    g.fillRoundedRectangle (area, 8.0f);

    g.setColour (cream);
    g.fillRect (board.at (0.0f), board.neckTop, 3.0f, board.neckHeight);

    g.setFont (fonts.bold12);

    for (int i = 1; i <= corvane::FretboardGeometry::fretCount; ++i)
    {
        g.setColour (fretWire);
        g.fillRect (board.at (static_cast<float> (i)), board.neckTop, 1.0f, board.neckHeight);
        g.setColour (muted);
        g.drawText (corvane::numberText (i), juce::Rectangle<float> (board.noteX (i) - 12.0f, area.getY() + 6.0f, 24.0f, 20.0f), juce::Justification::centred,
                    ellipsis);
    }

    g.setColour (inlay);

    for (const auto m : { 3, 5, 7, 9, 12, 15, 17 })
    {
        const auto cx = board.noteX (m);

        if (m == 12)
        {
            dot (cx, board.neckTop + 1.5f * board.stringSpacing, 8.0f);
            dot (cx, board.neckTop + 3.5f * board.stringSpacing, 8.0f);
        }
        else
        {
            dot (cx, board.neckTop + 2.5f * board.stringSpacing, 8.0f);
        }
    }

    g.setFont (fonts.bold14);

    for (int s = 0; s < corvane::FretboardGeometry::stringCount; ++s)
    {
        const auto ys = board.stringY (s);
        g.setColour (stringColour);
        g.fillRect (board.neckLeft, ys, board.neckWidth, static_cast<float> (5 - s) * 0.26f + 0.65f);
        g.setColour (cream);
        g.drawText (corvane::stringName (lesson, s), juce::Rectangle<float> (area.getX() + 8.0f, ys - 10.0f, 28.0f, 20.0f), juce::Justification::centred,
                    ellipsis);
    }
}

void CorvaneEditor::paintMarkers (juce::Graphics& g, juce::Rectangle<float> area, const corvane::Step& step) const
{
    const auto& t = texts();
    const corvane::FretboardGeometry board (area, leftHandedButton.getToggleState());
    constexpr auto ellipsis = true;

    // The markers: a marker never reaches another string's line or label, so drawing
    // them after all the strings looks the same as drawing each after its own string.
    g.setFont (fonts.bold14);

    for (int s = 0; s < corvane::FretboardGeometry::stringCount; ++s)
    {
        const auto fret = step.frets[static_cast<size_t> (s)];
        const auto box = board.marker (s, fret);

        if (fret < 0)
        {
            g.setColour (muted);
            g.drawText (t.unplayedMark, box, juce::Justification::centred, ellipsis);
            continue;
        }

        g.setColour (accent);
        g.fillEllipse (box);
        g.setColour (cream);
        g.drawText (fret == 0 ? t.openMark : corvane::numberText (step.fingers[static_cast<size_t> (s)]), box, juce::Justification::centred, ellipsis);
    }
}

//==============================================================================
corvane::WindowLayout CorvaneEditor::layout() const noexcept { return { getWidth(), getHeight() }; }

juce::RectangleList<int> CorvaneEditor::stepChange (const corvane::Lesson& lesson, int from, int to) const
{
    juce::RectangleList<int> changed;

    if (from == to)
        return changed;

    const auto count = static_cast<int> (lesson.steps.size());
    const auto& before = lesson.steps[static_cast<size_t> (from)];
    const auto& after = lesson.steps[static_cast<size_t> (to)];

    const auto place = layout();

    // The caption names the step.
    changed.add (place.tabCaption());

    // A string's marker looks the same when it stays unplayed, stays open, or stays
    // on its fret with the same finger; otherwise it leaves one place for another.
    const corvane::FretboardGeometry board (place.fretboard(), leftHandedButton.getToggleState());

    for (int s = 0; s < corvane::FretboardGeometry::stringCount; ++s)
    {
        const auto i = static_cast<size_t> (s);
        const auto a = before.frets[i], b = after.frets[i];

        if ((a < 0 && b < 0) || (a == b && (a == 0 || before.fingers[i] == after.fingers[i])))
            continue;

        changed.add (board.marker (s, a).getSmallestIntegerContainer());
        changed.add (board.marker (s, b).getSmallestIntegerContainer());
    }

    // A column of the tab shows a step's frets, in the accent colour when it is the
    // current one, or nothing past the lesson's end. Until the view scrolls only the
    // highlight moves; once it does, every column shows another step, and only those
    // that show the same frets as before stay as they were.
    const auto viewBefore = corvane::SheetText::tabView (count, from), viewAfter = corvane::SheetText::tabView (count, to);
    const auto frets = [&lesson] (corvane::SheetText::TabView view, int column) -> const std::array<std::int32_t, 6>*
    { return column < view.columns ? &lesson.steps[static_cast<size_t> (view.first + column)].frets : nullptr; };

    for (int c = 0; c < corvane::SheetText::tabColumnsMax; ++c)
    {
        const auto* a = frets (viewBefore, c);
        const auto* b = frets (viewAfter, c);
        const auto sameCells = a == b || (a != nullptr && b != nullptr && *a == *b);
        const auto sameHighlight = (viewBefore.first + c == from) == (viewAfter.first + c == to);

        if (! (sameCells && sameHighlight))
            changed.add (place.tabCell (0, c).getUnion (place.tabCell (corvane::SheetText::tabRows - 1, c)).getSmallestIntegerContainer());
    }

    return changed;
}

void CorvaneEditor::resized()
{
    const auto place = layout();

    categoryBox.setBounds (place.categoryBox());
    lessonBox.setBounds (place.lessonBox());
    playButton.setBounds (place.playButton());
    resetButton.setBounds (place.resetButton());
    previousButton.setBounds (place.previousButton());
    nextButton.setBounds (place.nextButton());
    loopButton.setBounds (place.loopButton());
    clickButton.setBounds (place.clickButton());
    guitarButton.setBounds (place.guitarButton());
    leftHandedButton.setBounds (place.leftHandedButton());
    bpmSlider.setBounds (place.bpmSlider());
    driveSlider.setBounds (place.driveSlider());
    volumeSlider.setBounds (place.volumeSlider());
}

//==============================================================================
void CorvaneEditor::mouseDown (const juce::MouseEvent& event)
{
    const corvane::FretboardGeometry board (layout().fretboard(), leftHandedButton.getToggleState());

    if (const auto press = board.hit (event.position))
    {
        processorRef.audition (corvane::pitch (lessonAt (currentLesson()), press->string, press->fret));
    }
}

void CorvaneEditor::mouseUp (const juce::MouseEvent&) { processorRef.releaseAudition(); }

void CorvaneEditor::mouseEnter (const juce::MouseEvent&)
{
    if (tooltipWindow != nullptr)
        return;

    tooltipWindow = std::make_unique<juce::TooltipWindow> (this);
    tooltipWindow->setBufferedToImage (true);
}

void CorvaneEditor::mouseExit (const juce::MouseEvent& event)
{
    // From the sheet onto a control, or back: still over the window.
    if (! getLocalBounds().contains (event.getEventRelativeTo (this).getPosition()))
        tooltipWindow.reset();
}

//==============================================================================
bool CorvaneEditor::keyPressed (const juce::KeyPress& key)
{
    const auto run = [] (juce::Button& button)
    {
        if (button.onClick != nullptr)
            button.onClick();

        return true;
    };

    if (key == juce::KeyPress (juce::KeyPress::leftKey))
        return run (previousButton);

    if (key == juce::KeyPress (juce::KeyPress::rightKey))
        return run (nextButton);

    if (key == juce::KeyPress (juce::KeyPress::homeKey))
        return run (resetButton);

    // Hosts drive their own transport with Space; only the standalone app has none.
    if (key == juce::KeyPress (juce::KeyPress::spaceKey) && processorRef.wrapperType == juce::AudioProcessor::wrapperType_Standalone)
        return run (playButton);

    return false;
}
