// The editor's controls, actions, layout, keyboard and lifetime, driven headless.

#include "EditorHarness.h"

#include <atomic>
#include <thread>

using corvane::testing::EditorHarness;

namespace
{
// Item ids in the category box, not lesson indices. Id 1 is "All lessons", so the categories start
// at 2.
constexpr int riffsId = 2, solosId = 3, chordsId = 4;

// Takes a zero-based index and does not check it. A negative one becomes a huge size_t in the
// cast, so callers must pass an index that exists.
const corvane::Lesson& lessonAt (int index) { return corvane::lessons()[static_cast<size_t> (index)]; }

// Returns a zero-based index, or -1 when no lesson has the category. Callers add an offset to the
// result or index with it straight away, so they rely on the category being present.
int firstLessonOf (const std::string& category)
{
    for (size_t i = 0; i < corvane::lessons().size(); ++i)
        if (corvane::lessons()[i].category == category)
            return static_cast<int> (i);
    return -1;
}

// Keeps the order of the list, so comparing the result with idsOfCategory() checks the order of
// the entries as well as which ones are there.
std::vector<int> listedIds (const juce::ComboBox& box)
{
    std::vector<int> ids;
    for (int i = 0; i < box.getNumItems(); ++i)
        ids.push_back (box.getItemId (i));
    return ids;
}

// What the lesson box should hold under a filter. A lesson's item id is its index plus one,
// because a combo box keeps id 0 for "nothing selected"; filtering leaves the ids as they are and
// does not renumber them.
std::vector<int> idsOfCategory (const std::string& category)
{
    std::vector<int> ids;
    for (size_t i = 0; i < corvane::lessons().size(); ++i)
        if (corvane::lessons()[i].category == category)
            ids.push_back (static_cast<int> (i) + 1);
    return ids;
}
} // namespace

TEST (EditorLessonChooser, StartsWithEveryLessonListedAndTheCurrentOneSelected)
{
    EditorHarness h;
    // The lesson changes while no editor exists, so the new editor has to read it from the
    // processor when it is built instead of being told of a change. Index 9 must then show as item
    // id 10.
    h.close();
    h.setLesson (9);
    h.open();

    EXPECT_EQ (h.categoryBox().getSelectedId(), 1);
    EXPECT_EQ (h.categoryBox().getText(), "All lessons");
    EXPECT_EQ (h.lessonBox().getNumItems(), static_cast<int> (corvane::lessons().size()));
    EXPECT_EQ (h.lessonBox().getSelectedId(), 10);
    EXPECT_EQ (h.lessonBox().getText(), juce::String (lessonAt (9).title));
    EXPECT_EQ (h.processor->pendingStep.load(), -1) << "opening the window must not restart the lesson";
}

TEST (EditorLessonChooser, AFilterThatHidesTheCurrentLessonMakesItsFirstLessonCurrent)
{
    EditorHarness h;
    // One past the first solo, so the current lesson is not simply the first of its own category.
    const auto solo = firstLessonOf ("Solos") + 1;
    // The synchronous notification runs the box's change handler before the call returns, so the
    // results can be checked without a message loop.
    h.lessonBox().setSelectedId (solo + 1, juce::sendNotificationSync);
    // Picking the solo has already set a tempo and requested step 0. Overwriting both means that
    // the values checked below can come only from the filter change.
    h.processor->set ("bpm", 177.0f);
    h.processor->pendingStep.store (-1);

    h.categoryBox().setSelectedId (riffsId, juce::sendNotificationSync);

    const auto firstRiff = firstLessonOf ("Riffs");
    EXPECT_EQ (h.lesson(), firstRiff);
    EXPECT_FLOAT_EQ (h.bpm(), static_cast<float> (lessonAt (firstRiff).bpm));
    EXPECT_EQ (h.processor->pendingStep.load(), 0);
    EXPECT_EQ (listedIds (h.lessonBox()), idsOfCategory ("Riffs"));
    EXPECT_EQ (h.lessonBox().getSelectedId(), firstRiff + 1);
}

TEST (EditorLessonChooser, AFilterThatKeepsTheCurrentLessonChangesNothing)
{
    EditorHarness h;
    const auto chord = firstLessonOf ("Chords") + 2;
    // The offset of 2 assumes that the first chord lessons stand next to each other in the table;
    // this stops the test if they no longer do.
    ASSERT_EQ (lessonAt (chord).category, "Chords");
    h.setLesson (chord);
    // The lesson was set from outside the editor, so one tick lets the editor take it over before
    // the filter is touched.
    h.editor->refresh();
    h.processor->set ("bpm", 133.0f);
    h.processor->pendingStep.store (-1);

    // First narrows the list to the chords, then widens it to all lessons. The list is refilled
    // both times, and selecting the current lesson again in it must not count as the user picking
    // it, which would reset the tempo and the step.
    for (const auto id : { chordsId, 1 })
    {
        h.categoryBox().setSelectedId (id, juce::sendNotificationSync);

        EXPECT_EQ (h.lesson(), chord);
        EXPECT_FLOAT_EQ (h.bpm(), 133.0f);
        EXPECT_EQ (h.processor->pendingStep.load(), -1);
        EXPECT_EQ (h.lessonBox().getSelectedId(), chord + 1);
    }

    EXPECT_EQ (h.lessonBox().getNumItems(), static_cast<int> (corvane::lessons().size()));
}

TEST (EditorLessonChooser, HostAutomationWhileFilteredShowsAllLessonsWithinOneTick)
{
    EditorHarness h;
    h.categoryBox().setSelectedId (chordsId, juce::sendNotificationSync);
    ASSERT_EQ (listedIds (h.lessonBox()), idsOfCategory ("Chords"));
    h.processor->set ("bpm", 142.0f);
    h.processor->pendingStep.store (-1);

    const auto riff = firstLessonOf ("Riffs") + 2;
    auto* lesson = h.processor->params.getParameter ("lesson");
    // The host interface takes values from 0 to 1, so the lesson index is converted first.
    lesson->setValueNotifyingHost (lesson->convertTo0to1 (static_cast<float> (riff)));
    // Stands for the one tick of the title. The chord filter cannot show a riff, so the editor has
    // to drop the filter to keep the current lesson visible.
    h.editor->refresh();

    EXPECT_EQ (h.categoryBox().getSelectedId(), 1);
    EXPECT_EQ (h.lessonBox().getNumItems(), static_cast<int> (corvane::lessons().size()));
    EXPECT_EQ (h.lessonBox().getSelectedId(), riff + 1);
    EXPECT_EQ (h.lesson(), riff);
    EXPECT_FLOAT_EQ (h.bpm(), 142.0f) << "an outside lesson change keeps the tempo";
    EXPECT_EQ (h.processor->pendingStep.load(), -1) << "and the step";
}

TEST (EditorLessonChooser, PickingALessonSetsItsTempoAndRestartsItWithoutStoppingPlayback)
{
    EditorHarness h;
    h.processor->playing.store (true);

    // Neighbouring entries differ because a combo box sends no change when the selected id stays
    // the same. Going back to 4 shows that a lesson picked before gets its tempo and restart
    // again.
    for (const auto index : { 4, 12, 4 })
    {
        h.processor->set ("bpm", 211.0f);
        h.processor->pendingStep.store (-1);

        h.lessonBox().setSelectedId (index + 1, juce::sendNotificationSync);

        EXPECT_EQ (h.lesson(), index);
        EXPECT_FLOAT_EQ (h.bpm(), static_cast<float> (lessonAt (index).bpm));
        EXPECT_EQ (h.processor->pendingStep.load(), 0);
        EXPECT_TRUE (h.processor->playing.load());
    }
}

TEST (EditorLessonChooser, AnEmptySelectionChangesNoParameter)
{
    EditorHarness h;
    h.setLesson (3);
    h.processor->set ("bpm", 150.0f);
    // Id 0 means that nothing is selected. Turned into an index like the other ids it would give
    // lesson -1, so the change handler has to leave the parameters alone.
    h.lessonBox().setSelectedId (0, juce::sendNotificationSync);

    EXPECT_EQ (h.lesson(), 3);
    EXPECT_FLOAT_EQ (h.bpm(), 150.0f);
}

TEST (EditorTransport, PlayTogglesAtOnceAndResetStopsAndRewinds)
{
    EditorHarness h;
    auto& play = h.playButton();
    ASSERT_EQ (play.getButtonText(), "PLAY");

    EditorHarness::click (play);
    EXPECT_TRUE (h.processor->playing.load());
    // The text is checked without a refresh(): PLAY updates its own label in the click, unlike the
    // step buttons, whose effect on it waits for a tick.
    EXPECT_EQ (play.getButtonText(), "PAUSE");

    EditorHarness::click (play);
    EXPECT_FALSE (h.processor->playing.load());
    EXPECT_EQ (play.getButtonText(), "PLAY");

    EditorHarness::click (play);
    // Clears earlier requests, so the 0 checked below must come from RESET. The click before it
    // started playback, which gives RESET something to stop.
    h.processor->pendingStep.store (-1);
    EditorHarness::click (h.button ("RESET"));
    EXPECT_FALSE (h.processor->playing.load());
    EXPECT_EQ (play.getButtonText(), "PLAY");
    EXPECT_EQ (h.processor->pendingStep.load(), 0);
}

TEST (EditorTransport, StepButtonsPauseAndStayWithinTheLesson)
{
    struct Case
    {
        // The published step when the button is clicked; "requested" is the value expected in
        // pendingStep afterwards.
        int lesson, current;
        const char* button;
        int requested;
    };

    const int last0 = static_cast<int> (lessonAt (0).steps.size()) - 1;
    const int last10 = static_cast<int> (lessonAt (10).steps.size()) - 1;

    // At either end the request stays on the end step and does not wrap: "< NOTE" at 0 asks for 0,
    // and "NOTE >" at last0 asks for last0. The last row clamps to the end of the new lesson, not
    // to one past the old step.
    for (const auto& c : { Case { 0, 0, "< NOTE", 0 }, Case { 0, 1, "< NOTE", 0 }, Case { 0, 5, "< NOTE", 4 }, Case { 0, 0, "NOTE >", 1 },
                           Case { 0, last0 - 1, "NOTE >", last0 }, Case { 0, last0, "NOTE >", last0 }, Case { 10, last10, "NOTE >", last10 },
                           // just after a change to a shorter lesson the published step can lie past its end
                           Case { 10, last0, "NOTE >", last10 } })
    {
        SCOPED_TRACE (juce::String (c.button) + " lesson " + juce::String (c.lesson) + " at step " + juce::String (c.current));
        // A new harness for each row, so that no request or playing state carries over from the
        // row before.
        EditorHarness h;
        h.setLesson (c.lesson);
        h.editor->refresh();
        h.processor->playing.store (true);
        // Brings the button text to PAUSE before the click; otherwise the check that the text lags
        // behind would start from the wrong label.
        h.editor->refresh();
        // No audio block runs in this test, so the stored value stands in for what the audio
        // thread would have published.
        h.processor->currentStep.store (c.current);

        EditorHarness::click (h.button (c.button));

        EXPECT_FALSE (h.processor->playing.load());
        EXPECT_EQ (h.processor->pendingStep.load(), c.requested);
        EXPECT_EQ (h.playButton().getButtonText(), "PAUSE") << "the text follows on the next tick";
        h.editor->refresh();
        EXPECT_EQ (h.playButton().getButtonText(), "PLAY");
    }
}

TEST (EditorTransport, StepRequestsReachTheAudioThreadAndComeBackAsTheCurrentStep)
{
    EditorHarness h;
    h.setLesson (0);
    h.block();

    EditorHarness::click (h.button ("NOTE >"));
    // The buttons count from currentStep, which moves on when a block has taken the request.
    // Without a block between the two clicks, both would ask for step 1 and the result would be 1
    // instead of 2.
    h.block();
    EditorHarness::click (h.button ("NOTE >"));
    h.block();
    EXPECT_EQ (h.processor->currentStep.load(), 2);

    EditorHarness::click (h.button ("< NOTE"));
    h.block();
    EXPECT_EQ (h.processor->currentStep.load(), 1);
}

TEST (EditorToggles, LeftHandedIsForgottenOnReopenWhileParameterTogglesPersist)
{
    EditorHarness h;
    auto& leftHanded = h.button ("Left-handed");
    EXPECT_FALSE (leftHanded.getToggleState());

    EditorHarness::click (leftHanded);
    // The category filter is set too, because it belongs to the window just like the left-handed
    // switch and must be back at "All lessons" after reopening.
    h.categoryBox().setSelectedId (solosId, juce::sendNotificationSync);

    for (const auto* name : { "Loop", "Click", "Guitar" })
    {
        auto& toggle = h.button (name);
        // A click toggles, so each switch must start on for the click to turn it off.
        ASSERT_TRUE (toggle.getToggleState()) << name;
        EditorHarness::click (toggle);
    }

    EXPECT_TRUE (leftHanded.getToggleState());
    EXPECT_EQ (h.processor->value ("loop"), 0.0f);
    EXPECT_EQ (h.processor->value ("click"), 0.0f);
    EXPECT_EQ (h.processor->value ("guitar"), 0.0f);

    h.close();
    h.open();

    // The buttons are looked up again by name, since closing destroyed the old editor and the
    // references taken from it.
    EXPECT_FALSE (h.button ("Left-handed").getToggleState());
    EXPECT_EQ (h.categoryBox().getSelectedId(), 1);
    for (const auto* name : { "Loop", "Click", "Guitar" })
        EXPECT_FALSE (h.button (name).getToggleState()) << name;
}

TEST (EditorToggles, HostChangesReachTheAttachedControls)
{
    EditorHarness h;
    auto* loop = h.processor->params.getParameter ("loop");
    // Here 0 is the normalised value, which for a switch means off. The set() calls below take
    // real units, such as -3 dB.
    loop->setValueNotifyingHost (0.0f);
    EXPECT_FALSE (h.button ("Loop").getToggleState());

    h.processor->set ("bpm", 123.0f);
    h.processor->set ("volume", -3.0f);
    EXPECT_DOUBLE_EQ (h.bpmSlider().getValue(), 123.0);
    EXPECT_DOUBLE_EQ (h.volumeSlider().getValue(), -3.0);
    EXPECT_TRUE (h.bpmSlider().getTextFromValue (123.0).endsWith (" BPM"));
    EXPECT_TRUE (h.volumeSlider().getTextFromValue (-3.0).endsWith (" dB"));

    // The opposite direction, from the control to the parameter. The tolerance is there because
    // 0.2 goes from double to float on the way.
    h.driveSlider().setValue (0.2, juce::sendNotificationSync);
    EXPECT_NEAR (h.processor->value ("drive"), 0.2f, 1e-6f);
}

TEST (EditorLayout, SizeAndLimits)
{
    EditorHarness h;
    EXPECT_EQ (h.editor->getWidth(), 1120);
    EXPECT_EQ (h.editor->getHeight(), 880);
    EXPECT_TRUE (h.editor->isResizable());

    auto* limits = h.editor->getConstrainer();
    ASSERT_NE (limits, nullptr);
    EXPECT_EQ (limits->getMinimumWidth(), 1000);
    EXPECT_EQ (limits->getMaximumWidth(), 1400);
    EXPECT_EQ (limits->getMinimumHeight(), 880);
    EXPECT_EQ (limits->getMaximumHeight(), 1100);
}

TEST (EditorLayout, ControlsNeverOverlapAndStayInsideTheFrame)
{
    EditorHarness h;

    // The narrowest, the default and the widest window, with heights inside the limits checked
    // above.
    const std::pair<int, int> sizes[] { { 1000, 880 }, { 1120, 880 }, { 1400, 1100 } };

    for (const auto& [w, height] : sizes)
    {
        SCOPED_TRACE (juce::String (w) + "x" + juce::String (height));
        h.editor->setSize (w, height);

        const auto controls = h.controls();
        // A fixed count, so a control that the harness fails to find cannot slip past the overlap
        // checks. It has to change when a control is added or removed.
        ASSERT_EQ (controls.size(), 13u);
        const auto inside = h.editor->getLocalBounds().reduced (14);

        // Starting j at i + 1 tests each pair once, 78 pairs for 13 controls. Rectangles that
        // merely touch do not count as intersecting.
        for (size_t i = 0; i < controls.size(); ++i)
        {
            EXPECT_TRUE (inside.contains (controls[i]->getBounds())) << controls[i]->getBounds().toString();

            for (size_t j = i + 1; j < controls.size(); ++j)
                EXPECT_FALSE (controls[i]->getBounds().intersects (controls[j]->getBounds()))
                    << controls[i]->getBounds().toString() << " and " << controls[j]->getBounds().toString();
        }

        // The height moves nothing.
        EXPECT_EQ (h.playButton().getBounds(), juce::Rectangle<int> (28, 216, 100, 38));
        // The right edge follows the window and the left one is fixed: 200 + (w - 228) ends at w -
        // 28, which is 972 at a width of 1000. The volume slider ends on the same line, while
        // "Left-handed" ends at w - 20.
        EXPECT_EQ (h.lessonBox().getBounds(), juce::Rectangle<int> (200, 166, w - 228, 34));
        EXPECT_EQ (h.volumeSlider().getBounds(), juce::Rectangle<int> (w - 295, 273, 267, 30));
        EXPECT_EQ (h.button ("Left-handed").getBounds(), juce::Rectangle<int> (w - 170, 219, 150, 32));
    }

    // The narrowest window has the least room between the left and right groups: the drive slider
    // ends at 658 and the volume slider starts at 705, 47 pixels later.
    h.editor->setSize (1000, 880);
    EXPECT_EQ (h.button ("Guitar").getRight(), 670);
    EXPECT_EQ (h.driveSlider().getRight(), 658);
    EXPECT_EQ (h.volumeSlider().getX(), 705);
    EXPECT_EQ (h.volumeSlider().getRight(), 972);
    EXPECT_EQ (h.button ("Left-handed").getX(), 830);
    EXPECT_EQ (h.button ("Left-handed").getRight(), 980);
}

TEST (EditorLayout, TooltipsShowThroughTheEditorsOwnTooltipWindow)
{
    EditorHarness h;
    EXPECT_EQ (h.playButton().getTooltip(), "Play / pause the built-in reference. Independent of the DAW transport.");
    EXPECT_EQ (h.button ("< NOTE").getTooltip(), "Pause and show the previous fingering.");
    EXPECT_EQ (h.button ("NOTE >").getTooltip(), "Pause and show the next fingering.");
    EXPECT_EQ (h.button ("Guitar").getTooltip(), "Mute the built-in synthesized guitar to practice with only the click. MIDI output continues.");
    EXPECT_TRUE (h.button ("RESET").getTooltip().isEmpty());

    // The tips show through a tooltip window of the editor's own, so they show in a host
    // that has none; it is there only while the pointer is over the window (the
    // framework's asks the X server where the pointer is many times a second).
    const auto tooltipWindows = [&h]
    {
        // Looks at direct children of the editor only, and counts them instead of stopping at the
        // first, so a second tooltip window would show up.
        auto windows = 0;
        for (auto* child : h.editor->getChildren())
            windows += dynamic_cast<juce::TooltipWindow*> (child) != nullptr ? 1 : 0;
        return windows;
    };
    EXPECT_EQ (tooltipWindows(), 0) << "before the pointer comes";

    struct Move
    {
        const char* what;
        bool enters;
        // The position is relative to this component, so for PLAY its origin (28, 216) is added to
        // get the place in the window.
        juce::Component* from; // the component the event is for: the sheet or a control
        float x, y;            // in that component
        int windows;
    };
    auto& editor = *h.editor;
    auto& play = h.playButton();
    // One continuous path, where each row starts from the state the last one left. An exit counts
    // as leaving only if its point is outside the window: (50, -4) from PLAY is (78, 212) on the
    // sheet, but (-40, 19) is (-12, 235), past the left edge. The far edges are exclusive, so y =
    // 880 is already outside a window 880 high.
    const Move moves[] = {
        { "onto the sheet", true, &editor, 600.0f, 120.0f, 1 },
        { "onto it again", true, &editor, 610.0f, 120.0f, 1 },
        { "from the sheet onto PLAY", false, &editor, 78.0f, 235.0f, 1 },
        { "from PLAY back onto the sheet", false, &play, 50.0f, -4.0f, 1 },
        { "off the left edge", false, &editor, -1.0f, 400.0f, 0 },
        { "back in at the left edge", true, &editor, 0.0f, 400.0f, 1 },
        { "off the bottom edge", false, &editor, 500.0f, 880.0f, 0 },
        { "straight onto PLAY", true, &play, 50.0f, 19.0f, 1 },
        { "from PLAY straight out of the window", false, &play, -40.0f, 19.0f, 0 },
    };
    for (const auto& move : moves)
    {
        const auto event = EditorHarness::mouseAt (*move.from, move.x, move.y);
        if (move.enters)
            editor.mouseEnter (event);
        else
            editor.mouseExit (event);

        EXPECT_EQ (tooltipWindows(), move.windows) << move.what;
    }
}

TEST (EditorKeyboard, StepKeysEverywhereSpaceOnlyInTheStandaloneApp)
{
    using W = juce::AudioProcessor::WrapperType;
    using K = juce::KeyPress;

    // Each row starts playing at step 3, so left must ask for 2 and right for 4. A key that is not
    // used must leave both playback and pendingStep untouched.
    struct Case
    {
        W wrapper;
        K key;
        bool used;
        bool playingAfter; // playback runs before the key
        int requested;     // pendingStep after it; -1 = none
    };

    const auto standalone = juce::AudioProcessor::wrapperType_Standalone;
    const auto lastStep = static_cast<int> (lessonAt (0).steps.size()) - 1;

    for (const auto& c : { Case { standalone, K (K::spaceKey), true, false, -1 }, Case { standalone, K (K::leftKey), true, false, 2 },
                           Case { standalone, K (K::rightKey), true, false, 4 }, Case { standalone, K (K::homeKey), true, false, 0 },
                           Case { standalone, K ('a'), false, true, -1 },
                           Case { standalone, K (K::leftKey, juce::ModifierKeys (juce::ModifierKeys::ctrlModifier), 0), false, true, -1 },
                           Case { juce::AudioProcessor::wrapperType_VST3, K (K::spaceKey), false, true, -1 },
                           Case { juce::AudioProcessor::wrapperType_LV2, K (K::spaceKey), false, true, -1 },
                           Case { juce::AudioProcessor::wrapperType_LV2, K (K::rightKey), true, false, 4 },
                           Case { juce::AudioProcessor::wrapperType_LV2, K (K::homeKey), true, false, 0 },
                           Case { juce::AudioProcessor::wrapperType_LV2, K (K::upKey), false, true, -1 },
                           Case { juce::AudioProcessor::wrapperType_LV2, K (K::F1Key), false, true, -1 },
                           Case { juce::AudioProcessor::wrapperType_LV2, K (K::returnKey), false, true, -1 } })
    {
        SCOPED_TRACE (c.key.getTextDescription() + " in wrapper " + juce::String (static_cast<int> (c.wrapper)));
        EditorHarness h (c.wrapper);
        ASSERT_EQ (h.processor->wrapperType, c.wrapper);
        // The right arrow goes from step 3 to 4, so the lesson has to reach beyond that or the
        // clamp at its end could affect the result.
        ASSERT_GT (lastStep, 4);
        h.processor->playing.store (true);
        h.processor->currentStep.store (3);

        // The return value matters as much as the effect: false passes the key on, which is how
        // Space stays available to a plugin host.
        EXPECT_EQ (h.editor->keyPressed (c.key), c.used);
        EXPECT_EQ (h.processor->playing.load(), c.playingAfter);
        EXPECT_EQ (h.processor->pendingStep.load(), c.requested);
    }

    // The table covers Space pausing a running lesson; this covers the other direction, from a
    // harness that has not been started.
    EditorHarness h (standalone);
    EXPECT_TRUE (h.editor->keyPressed (K (K::spaceKey)));
    EXPECT_TRUE (h.processor->playing.load()) << "Space starts a paused lesson again";
    EXPECT_EQ (h.playButton().getButtonText(), "PAUSE");
}

TEST (EditorKeyboard, TheWindowTakesTheKeyboardAndClicksOnControlsLeaveItThere)
{
    EditorHarness h;
    EXPECT_TRUE (h.editor->getWantsKeyboardFocus());

    // A control that took the focus on a click would swallow the arrows (a combo
    // box steps its own list with them) and, in a host, keys meant for the host.
    for (auto* control : h.controls())
        EXPECT_FALSE (control->getMouseClickGrabsKeyboardFocus()) << control->getBounds().toString();
}

TEST (EditorLifetime, OpeningAndClosingManyTimesWhilePlayingLeavesPlaybackAlone)
{
    EditorHarness h;
    // The audio thread starts with no editor open, so the first open() below already happens while
    // blocks are being rendered.
    h.close();
    h.processor->playing.store (true);

    // Shared with the audio thread, hence atomic. The lambda captures these and the harness by
    // reference, so the thread must be joined before they go out of scope.
    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> buffer (2, 256);
            juce::MidiBuffer midi;
            midi.ensureSize (8192); // as a host does: the block's MIDI never grows on the audio thread
            while (running.load())
            {
                h.processor->processBlock (buffer, midi);
                blocks.fetch_add (1);
            }
        });

    for (int i = 0; i < 150; ++i)
    {
        h.open();
        EXPECT_EQ (h.processor->getActiveEditor(), h.editor.get());
        h.editor->refresh();

        // Every tenth round also resizes, paints and clicks, 15 of the 150; the others test the
        // bare opening and closing at speed.
        if (i % 10 == 0)
        {
            // Stays within the size limits: the last such round, i = 140, gives 1186 by 1020.
            h.editor->setSize (1000 + 4 * i / 3, 880 + i);
            (void) h.snapshot();
            // The order matters: "NOTE >" pauses, and the click on PLAY then starts playback
            // again. The other way round, the round would end paused and the final check would
            // fail.
            EditorHarness::click (h.button ("NOTE >"));
            EditorHarness::click (h.playButton());
            h.editor->mouseDown (EditorHarness::mouseAt (*h.editor, 300.0f, 400.0f));
            h.editor->mouseUp (EditorHarness::mouseAt (*h.editor, 300.0f, 400.0f));
        }

        h.close();
        EXPECT_EQ (h.processor->getActiveEditor(), nullptr);
    }

    // Waiting for 20 more blocks shows that audio still renders after the last editor is gone.
    const auto before = blocks.load();
    while (blocks.load() < before + 20)
        std::this_thread::yield();

    // The flag has to be cleared before the join, since the thread loops until it sees it.
    running.store (false);
    audio.join();

    EXPECT_TRUE (h.processor->playing.load()) << "closing the window leaves the reference playing";
}
