// The window repaints only what changed: an editor driven through playback, the
// transport and step buttons, host changes of the lesson, the hand, sizes and scales,
// shown on a stand-in display that paints only the areas the editor invalidated,
// must look at every tick exactly like a newly made editor painted whole.

#include "EditorHarness.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

using corvane::testing::EditorHarness;

namespace
{
constexpr int riffsId = 2;

/** Stands in for the window system's side of repaint(): every area the editor
    invalidates, its controls' included (they reach it through their parent), is
    collected here until the display paints it. */
class Invalidations final : public juce::CachedComponentImage
{
public:
    explicit Invalidations (juce::Component& c)
        : owner (c)
    {}

    // Only called when the editor is painted inside a parent, which it never is here.
    void paint (juce::Graphics& g) override { owner.paintEntireComponent (g, false); }

    bool invalidateAll() override
    {
        areas.add (owner.getLocalBounds());
        return true;
    }

    bool invalidate (const juce::Rectangle<int>& area) override
    {
        areas.add (area);
        return true;
    }

    void releaseResources() override {}

    juce::RectangleList<int> areas;

private:
    juce::Component& owner;
};

/** The editor in a window at a display scale: a picture that keeps whatever was
    painted into it, into which, as a window system does, only the invalidated areas
    are painted (rounded out to device pixels, clipped to them, the controls over the
    sheet). A new scale starts a new picture, painted whole. */
class Screen
{
public:
    explicit Screen (CorvaneEditor& e)
        : editor (e)
    {
        editor.setVisible (true); // an invisible component invalidates nothing
        auto owned = std::make_unique<Invalidations> (editor);
        invalidations = owned.get();
        editor.setCachedComponentImage (owned.release());
        setScale (1.0f);
    }

    ~Screen() { editor.setCachedComponentImage (nullptr); }

    void setScale (float newScale)
    {
        scale = newScale;
        picture = {};
        invalidations->areas = editor.getLocalBounds();
        show();
    }

    /** Paints what was invalidated since the last call and returns it. */
    juce::RectangleList<int> show()
    {
        const auto dirty = invalidations->areas;
        invalidations->areas.clear();

        // A resized window keeps its old pixels where they still fit.
        const auto size = deviceSize (editor, scale);
        if (picture.getBounds() != size)
        {
            juce::Image resized (juce::Image::RGB, size.getWidth(), size.getHeight(), true);
            if (picture.isValid())
                juce::Graphics (resized).drawImageAt (picture, 0, 0);
            picture = resized;
        }

        juce::RectangleList<int> device;
        for (const auto& area : dirty)
            device.add ((area.toFloat() * scale).getSmallestIntegerContainer());

        juce::Graphics g (picture);
        if (g.reduceClipRegion (device))
        {
            g.addTransform (juce::AffineTransform::scale (scale));
            editor.paintEntireComponent (g, true);
        }

        return dirty;
    }

    /** What the timer does on a tick, then the display's paint. */
    juce::RectangleList<int> tick()
    {
        editor.refresh();
        return show();
    }

    juce::RectangleList<int> pending() const { return invalidations->areas; }

    static juce::Rectangle<int> deviceSize (const juce::Component& c, float s)
    {
        return { juce::roundToInt (static_cast<float> (c.getWidth()) * s), juce::roundToInt (static_cast<float> (c.getHeight()) * s) };
    }

    CorvaneEditor& editor;
    Invalidations* invalidations = nullptr;
    float scale = 1.0f;
    juce::Image picture;
};

template <typename Control>
Control& child (juce::Component& editor, int index)
{
    auto found = 0;
    for (auto* c : editor.getChildren())
        if (auto* control = dynamic_cast<Control*> (c); control != nullptr && found++ == index)
            return *control;

    ADD_FAILURE() << "no control of that type at " << index;
    throw std::logic_error ("no such control");
}

juce::ToggleButton& leftHandedToggle (juce::Component& editor)
{
    for (auto* c : editor.getChildren())
        if (auto* toggle = dynamic_cast<juce::ToggleButton*> (c); toggle != nullptr && toggle->getButtonText() == "Left-handed")
            return *toggle;

    ADD_FAILURE() << "no left-handed toggle";
    throw std::logic_error ("no left-handed toggle");
}

/** The whole window of a newly made editor on the same processor, with the window's
    own settings (size, hand, category) as the shown one has them. */
juce::Image freshPicture (CorvaneProcessor& processor, CorvaneEditor& like, float scale)
{
    CorvaneEditor fresh (processor);
    fresh.setSize (like.getWidth(), like.getHeight());
    child<juce::ComboBox> (fresh, 0).setSelectedId (child<juce::ComboBox> (like, 0).getSelectedId(), juce::sendNotificationSync);
    leftHandedToggle (fresh).setToggleState (leftHandedToggle (like).getToggleState(), juce::sendNotificationSync);

    const auto size = Screen::deviceSize (fresh, scale);
    juce::Image image (juce::Image::RGB, size.getWidth(), size.getHeight(), true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));
    fresh.paintEntireComponent (g, true);
    return image;
}

/** A region as its rectangles, for comparing and printing. */
std::string text (const juce::RectangleList<int>& region)
{
    std::string s;
    for (const auto& r : region)
        s += (s.empty() ? "" : " | ") + r.toString().toStdString();
    return s;
}

/** Empty when two pictures are the same, pixel for pixel; otherwise how they differ. */
std::string difference (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return "sizes " + a.getBounds().toString().toStdString() + " and " + b.getBounds().toString().toStdString();

    const juce::Image::BitmapData pa (a, juce::Image::BitmapData::readOnly), pb (b, juce::Image::BitmapData::readOnly);
    const auto rowBytes = static_cast<size_t> (a.getWidth() * pa.pixelStride);
    auto count = 0;
    juce::Rectangle<int> where;

    for (int y = 0; y < a.getHeight(); ++y)
    {
        if (pa.pixelStride == pb.pixelStride && std::memcmp (pa.getLinePointer (y), pb.getLinePointer (y), rowBytes) == 0)
            continue;

        for (int x = 0; x < a.getWidth(); ++x)
        {
            if (pa.getPixelColour (x, y) != pb.getPixelColour (x, y))
            {
                ++count;
                where = where.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : where.getUnion ({ x, y, 1, 1 });
            }
        }
    }

    return count == 0 ? std::string() : std::to_string (count) + " pixels differ, within " + where.toString().toStdString();
}

/** The editor in its window, with what drives it. */
struct Window
{
    Window()
        : screen (*h.editor)
    {}

    /** A tick of the timer; then what the display shows, and what the editor itself would
        paint if all of it were dirty (its cached pictures), must both be what a new
        editor paints. */
    void tick (const std::string& what)
    {
        SCOPED_TRACE (what + " at scale " + std::to_string (screen.scale) + ", step " + std::to_string (h.processor->currentStep.load()));
        screen.tick();
        const auto expected = freshPicture (*h.processor, *h.editor, screen.scale);
        ASSERT_EQ (difference (screen.picture, expected), "") << "on screen";

        const auto size = Screen::deviceSize (*h.editor, screen.scale);
        juce::Image whole (juce::Image::RGB, size.getWidth(), size.getHeight(), true);
        {
            juce::Graphics g (whole);
            g.addTransform (juce::AffineTransform::scale (screen.scale));
            h.editor->paintEntireComponent (g, true);
        }
        ASSERT_EQ (difference (whole, expected), "") << "painted whole";
    }

    /** Playback for a number of ticks, about a tick's worth of audio before each (7 blocks
        of 256 samples; a tick is 1600). */
    void play (const std::string& what, int ticks)
    {
        for (int i = 0; i < ticks; ++i)
        {
            for (int b = 0; b < 7; ++b)
                h.block();
            ASSERT_NO_FATAL_FAILURE (tick (what + ", tick " + std::to_string (i)));
        }
    }

    EditorHarness h;
    Screen screen;
};
} // namespace

TEST (Repaint, WhatIsOnScreenIsAlwaysWhatAFullRepaintShows)
{
    Window w;
    auto& h = w.h;
    ASSERT_NO_FATAL_FAILURE (w.tick ("opened"));

    EditorHarness::click (h.playButton());
    h.processor->set ("bpm", 240.0f);
    // Lesson 1 at 240 BPM: a new step every 3 to 7 ticks; in 60 it scrolls the tab and loops.
    ASSERT_NO_FATAL_FAILURE (w.play ("playing", 60));

    // The message thread fell behind: several steps between two ticks.
    for (int b = 0; b < 60; ++b)
        h.block();
    ASSERT_NO_FATAL_FAILURE (w.tick ("several steps at once"));

    EditorHarness::click (h.playButton());
    ASSERT_NO_FATAL_FAILURE (w.tick ("paused"));

    for (const auto* button : { "NOTE >", "NOTE >", "< NOTE", "RESET", "NOTE >" })
    {
        EditorHarness::click (h.button (button));
        h.block();
        ASSERT_NO_FATAL_FAILURE (w.tick (button));
    }

    // From the host: lesson 13 in drop D, then 14 with more steps than the tab shows.
    auto* lesson = h.processor->params.getParameter ("lesson");
    for (const auto index : { 12, 13 })
    {
        lesson->setValueNotifyingHost (lesson->convertTo0to1 (static_cast<float> (index)));
        ASSERT_NO_FATAL_FAILURE (w.tick ("lesson " + std::to_string (index) + " set by the host"));
        h.block();
        ASSERT_NO_FATAL_FAILURE (w.tick ("lesson " + std::to_string (index) + " from its first step"));
    }

    EditorHarness::click (h.button ("Left-handed"));
    ASSERT_NO_FATAL_FAILURE (w.tick ("left-handed"));
    EditorHarness::click (h.playButton());
    ASSERT_NO_FATAL_FAILURE (w.play ("playing left-handed", 40));

    h.lessonBox().setSelectedId (8, juce::sendNotificationSync);
    ASSERT_NO_FATAL_FAILURE (w.tick ("a solo chosen in the list"));
    h.categoryBox().setSelectedId (riffsId, juce::sendNotificationSync);
    ASSERT_NO_FATAL_FAILURE (w.tick ("the riffs only, which makes the first riff current"));
    ASSERT_NO_FATAL_FAILURE (w.play ("playing the riff", 20));

    for (const auto& [width, height] : { std::pair { 1400, 1100 }, std::pair { 1000, 880 } })
    {
        const auto size = std::to_string (width) + " x " + std::to_string (height);
        h.editor->setSize (width, height);
        ASSERT_NO_FATAL_FAILURE (w.tick ("resized to " + size));
        ASSERT_NO_FATAL_FAILURE (w.play ("playing at " + size, 20));
    }

    for (const auto scale : { 1.5f, 2.0f, 1.25f })
    {
        w.screen.setScale (scale);
        ASSERT_NO_FATAL_FAILURE (w.tick ("on a display of another scale"));
        ASSERT_NO_FATAL_FAILURE (w.play ("playing", 20));
        EditorHarness::click (h.button ("Left-handed"));
        ASSERT_NO_FATAL_FAILURE (w.tick ("the hand switched"));
        ASSERT_NO_FATAL_FAILURE (w.play ("playing", 20));
    }

    EditorHarness::click (h.playButton());
    EditorHarness::click (h.button ("< NOTE"));
    h.block();
    ASSERT_NO_FATAL_FAILURE (w.tick ("paused and stepped back at scale 1.25"));
}

TEST (Repaint, ATickWhenNothingChangedAsksForNoRepaint)
{
    struct Case
    {
        const char* what;
        std::function<void (EditorHarness&)> make;
    };

    const Case cases[] {
        { "just opened", [] (EditorHarness&) {} },
        { "paused on a later step",
          [] (EditorHarness& h)
          {
              EditorHarness::click (h.button ("NOTE >"));
              h.block();
          } },
        { "playing, within a step",
          [] (EditorHarness& h)
          {
              EditorHarness::click (h.button ("RESET"));
              EditorHarness::click (h.playButton());
              h.block();
          } },
        { "left-handed", [] (EditorHarness& h) { EditorHarness::click (h.button ("Left-handed")); } },
        { "another lesson from the host", [] (EditorHarness& h) { h.setLesson (9); } },
        { "resized", [] (EditorHarness& h) { h.editor->setSize (1400, 1100); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EditorHarness h;
        Screen screen (*h.editor);
        c.make (h);
        screen.tick(); // shows the change

        // The audio thread goes on within the step it is in (from the start, the first
        // step lasts 56 blocks at 100 BPM).
        if (h.processor->playing.load())
            h.block();

        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE (screen.tick().isEmpty()) << "tick " << i << " asked for " << screen.pending().getBounds().toString();
    }
}

TEST (Repaint, AChangeRepaintsOnlyWhereItShows)
{
    EditorHarness h;
    Screen screen (*h.editor);
    const auto window = h.editor->getLocalBounds();

    // PLAY/PAUSE: the button, which its new text repaints.
    EditorHarness::click (h.playButton());
    EXPECT_EQ (text (screen.show()), text (h.playButton().getBounds()));
    EXPECT_TRUE (screen.tick().isEmpty()) << "the text is already shown";
    EditorHarness::click (h.playButton());
    screen.tick();

    // A step: nothing above the fretboard (controls, logo, lesson line) nor below the tab's
    // rows (hint, instructions, footer), and where the notes stay, nothing of the neck.
    const auto stepBand = juce::Rectangle<int> (28, 352, window.getWidth() - 56, 700 - 352);
    const auto neck = juce::Rectangle<int> (28, 352, window.getWidth() - 56, 200);

    struct Case
    {
        const char* what;
        int from, to;
        bool neckChanges;
    };

    // Lesson 1, counting steps from 0: 0 and 1 are the same muted open E, 2 a chord, as
    // are 5 and 8, with open Es between; the tab scrolls from 6 on.
    for (const auto& c : { Case { "the same note again", 0, 1, false }, Case { "open E to a chord", 1, 2, true }, Case { "the view scrolls", 5, 6, true },
                           Case { "the view scrolls, the same note", 6, 7, false }, Case { "back to the start", 8, 0, true } })
    {
        SCOPED_TRACE (c.what);
        h.processor->currentStep.store (c.from);
        screen.tick();
        h.processor->currentStep.store (c.to);
        const auto dirty = screen.tick();

        ASSERT_FALSE (dirty.isEmpty());
        EXPECT_TRUE (stepBand.contains (dirty.getBounds())) << dirty.getBounds().toString();
        EXPECT_EQ (dirty.intersects (neck), c.neckChanges) << dirty.getBounds().toString();

        auto area = 0;
        for (const auto& r : dirty)
            area += r.getWidth() * r.getHeight();
        EXPECT_LT (area, window.getWidth() * window.getHeight() / 6) << "a sixth of the window";
    }

    // The sheet as a whole: a lesson, the hand, the size.
    h.setLesson (4);
    EXPECT_EQ (text (screen.tick()), text (window)) << "another lesson";
    EditorHarness::click (h.button ("Left-handed"));
    EXPECT_EQ (screen.pending().getBounds(), window) << "the hand, at once on the click";
    EXPECT_EQ (text (screen.tick()), text (window));
    h.editor->setSize (1200, 900);
    EXPECT_EQ (text (screen.tick()), text (h.editor->getLocalBounds())) << "a size";
}

TEST (Repaint, TheFullRepaintKeptForTheWindowBenchmarkRepaintsEverythingOnEveryTick)
{
    // scripts/bench-window compares the two ways side by side; read when an editor is made.
    ::setenv ("CORVANE_FULL_REPAINT", "1", 1);
    EditorHarness h;
    ::unsetenv ("CORVANE_FULL_REPAINT");
    Screen screen (*h.editor);

    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (text (screen.tick()), text (h.editor->getLocalBounds())) << "tick " << i;

    EditorHarness later;
    Screen laterScreen (*later.editor);
    EXPECT_TRUE (laterScreen.tick().isEmpty()) << "an editor made without it repaints what changed";
}
