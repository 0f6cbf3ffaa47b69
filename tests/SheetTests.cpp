// The painted lesson sheet and the fretboard, checked on rendered pixels and by
// geometry (no golden image: font rendering differs between machines), and the
// fretboard's note audition.

#include "AllocationCounter.h"
#include "editor/Palette.h"
#include "EditorHarness.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>

using corvane::testing::EditorHarness;
using namespace corvane::palette;

namespace
{
// The fretboard's geometry for the editor's area (28, 352, W - 56, 200).
struct Board
{
    // Full editor width in pixels. The fretboard's 28 pixel side margins are already inside the
    // fixed offsets below, so callers pass the window's width and not the fretboard's.
    float width;
    bool leftHanded;

    // The neck leaves 78 pixels free at each end, for the string labels on the left and the "x"
    // marks on the right: 1120 - 156 = 964.
    float neckWidth() const { return width - 156.0f; }
    // The neck is divided into 18 equal fret spaces, not narrowing ones as on a real guitar. At
    // width 1120 one space is 964 / 18, about 53.6 pixels.
    float fretSpacing() const { return neckWidth() / 18.0f; }
    // Turns a distance from the nut, counted in fret spaces, into an x. The left-handed form
    // measures from the right end of the neck, and since both margins are 78 the two results for
    // the same p add up to the width. The audition test relies on this when it mirrors x as W - x.
    float at (float p) const { return leftHanded ? 78.0f + neckWidth() - p * fretSpacing() : 78.0f + p * fretSpacing(); }
    // An open string's dot sits on the nut, a fretted one in the middle of its space. Fret 3 at
    // width 1120 is p = 2.5, so 78 + 2.5 * 53.6, about 211.9, or about 908.1 left-handed.
    float markerX (int fret) const { return at (fret == 0 ? 0.0f : static_cast<float> (fret) - 0.5f); }
    // String 0 is the lowest and is drawn at the bottom, so y falls as the index rises: 518 for
    // string 0, 386 for string 5. It depends neither on the width nor on the hand.
    static float stringY (int s) { return 518.0f - static_cast<float> (s) * 26.4f; }
};

// Geometry is worked out in floats, so positions are rounded to the nearest pixel here. A check
// must aim at something wide enough to survive half a pixel of rounding.
juce::Colour pixel (const juce::Image& image, float x, float y) { return image.getPixelAt (juce::roundToInt (x), juce::roundToInt (y)); }

// The channels widen to int before the subtraction, so a pixel with more green than red gives a
// negative number and not a large wrapped one.
bool reddish (juce::Colour c) { return c.getRed() - c.getGreen() > 60; }
// The difference is taken without its sign, so light marks on dark ground and dark marks on light
// ground both count. The threshold leaves room for faint antialiasing. A change of hue at equal
// brightness is not seen.
bool inked (juce::Colour c, juce::Colour ground) { return std::abs (c.getBrightness() - ground.getBrightness()) > 0.15f; }

// Right and bottom edges are exclusive, and an area without height or width gives 0. A check that
// expects 0 therefore also passes on an empty area.
int count (const juce::Image& image, juce::Rectangle<int> area, const std::function<bool (juce::Colour)>& test)
{
    auto n = 0;
    for (auto y = area.getY(); y < area.getBottom(); ++y)
        for (auto x = area.getX(); x < area.getRight(); ++x)
            n += test (image.getPixelAt (x, y)) ? 1 : 0;
    return n;
}

// Compares pixels by their offset inside each rectangle, so the two may lie at different places or
// in different pictures. Only the position of rb is used: both rectangles must have the same size.
// The match is exact, with no tolerance for antialiasing.
bool samePixels (const juce::Image& a, juce::Rectangle<int> ra, const juce::Image& b, juce::Rectangle<int> rb)
{
    for (int y = 0; y < ra.getHeight(); ++y)
        for (int x = 0; x < ra.getWidth(); ++x)
            if (a.getPixelAt (ra.getX() + x, ra.getY() + y) != b.getPixelAt (rb.getX() + x, rb.getY() + y))
                return false;
    return true;
}

// Puts the editor into a known state before a snapshot. The refresh comes last so that one update
// takes in the lesson, the step and the hand together. The step is a zero-based index and is
// stored unchecked, which lets tests publish one outside the lesson.
void show (EditorHarness& h, int lesson, int step, bool leftHanded = false)
{
    h.setLesson (lesson);
    h.processor->currentStep.store (step);
    // A click flips the toggle, so it is sent only when the state differs. That makes the function
    // repeatable on one harness: asking twice for left-handed leaves it left-handed.
    auto& toggle = h.button ("Left-handed");
    if (toggle.getToggleState() != leftHanded)
        EditorHarness::click (toggle);
    h.editor->refresh();
}
} // namespace

// Each fingering is read from the lesson data and not written out again here, so the expected dots
// follow the lesson table. The cases were picked for their mix of unplayed, open and high fretted
// strings.
TEST (SheetFretboard, NoteDotsSitWhereTheFretsAreAndMirrorForLeftHanders)
{
    struct Case
    {
        const char* what;
        int lesson, step, width;
    };

    for (const auto& c :
         { Case { "power chord, lowest strings fretted", 10, 1, 1120 }, Case { "open strings and fretted ones", 11, 0, 1120 },
           Case { "drop-D bar", 12, 2, 1120 }, Case { "high frets on the high e", 9, 13, 1000 }, Case { "open-string scale note", 13, 14, 1400 } })
    {
        for (const auto leftHanded : { false, true })
        {
            SCOPED_TRACE (juce::String (c.what) + (leftHanded ? ", left-handed" : ""));
            EditorHarness h;
            h.editor->setSize (c.width, 880);
            show (h, c.lesson, c.step, leftHanded);
            const auto image = h.snapshot();
            const auto& step = corvane::lessons()[static_cast<size_t> (c.lesson)].steps[static_cast<size_t> (c.step)];
            const Board board { static_cast<float> (c.width), leftHanded };
            // The same width with the opposite hand, used to show that a dot moved to the other
            // side and was not drawn on both.
            const Board mirror { static_cast<float> (c.width), ! leftHanded };

            for (int s = 0; s < 6; ++s)
            {
                const auto fret = step.frets[static_cast<size_t> (s)];
                const auto ys = Board::stringY (s);
                // The "x" area spans W - 53 to W - 33, outside the neck, which ends at W - 78. It
                // uses no mirrored coordinate because the mark stays at the right for both hands.
                const auto xMark = juce::Rectangle<int> (c.width - 28 - 25, juce::roundToInt (ys) - 10, 20, 20);

                // A negative fret means the string is not played. One row of pixels is enough to
                // rule out a dot: it runs nine pixels above the string, the offset at which a
                // played string must show its ring.
                if (fret < 0)
                {
                    // No dot anywhere on the string, and the "x" at the right end, whatever the hand.
                    EXPECT_EQ (count (image, { 78, juce::roundToInt (ys) - 9, c.width - 156, 1 }, reddish), 0) << "string " << s;
                    EXPECT_GT (count (image, xMark, [] (juce::Colour p) { return inked (p, neckWood); }), 10) << "string " << s;
                    continue;
                }

                const auto cx = board.markerX (fret);

                // The dot's ring around the finger number or the "O".
                for (const auto& [dx, dy] : { std::pair { 9.0f, 0.0f }, { -9.0f, 0.0f }, { 0.0f, 9.0f }, { 0.0f, -9.0f } })
                    EXPECT_EQ (pixel (image, cx + dx, ys + dy), accent) << "string " << s << " fret " << fret << " at " << cx + dx << "," << ys + dy;

                EXPECT_EQ (count (image, xMark, reddish), 0) << "a played string has no x";

                // The glyph in the dot is cream.
                EXPECT_GT (count (image, { juce::roundToInt (cx) - 6, juce::roundToInt (ys) - 6, 12, 12 }, [] (juce::Colour p) { return p.getGreen() > 0xC0; }),
                           3);

                // Frets 9 and 10 mirror each other, one fret space apart, which is the closest a
                // dot comes to its own mirror place. The 30 pixel condition keeps the probe away
                // from the dot's own ring.
                const auto other = mirror.markerX (fret);
                if (std::abs (other - cx) > 30.0f)
                {
                    EXPECT_NE (pixel (image, other + 9.0f, ys), accent) << "the other hand's position stays empty";
                }
            }
        }
    }
}

// Three snapshots are compared in pairs: tuning changes between the first two, only the hand
// between the last two. Any label that differs in a pair can then be put down to that one change.
TEST (SheetFretboard, StringLabelsAndDropDStayAtTheLeftEnd)
{
    EditorHarness h;
    show (h, 12, 0); // drop D
    const auto dropD = h.snapshot();
    show (h, 10, 0); // standard
    const auto standard = h.snapshot();
    show (h, 10, 0, true);
    const auto mirrored = h.snapshot();

    // The labels lie left of the neck, x from 36 to 64, centred on their string. The lambda takes
    // no hand, as the labels are expected to stay put.
    const auto label = [] (int s) { return juce::Rectangle<int> (36, juce::roundToInt (Board::stringY (s)) - 10, 28, 20); };

    for (int s = 0; s < 6; ++s)
    {
        EXPECT_GT (count (standard, label (s), [] (juce::Colour p) { return p.getGreen() > 0xC0; }), 5) << "label of string " << s;
        EXPECT_TRUE (samePixels (standard, label (s), mirrored, label (s))) << "left-handed moves no label, string " << s;
    }

    EXPECT_FALSE (samePixels (standard, label (0), dropD, label (0))) << "E becomes D";
    EXPECT_TRUE (samePixels (standard, label (1), dropD, label (1))) << "A stays A";

    // In the tab the bottom row (lowest string) and the fourth (the D string) then show the same letter.
    const auto tabRow = [] (int r) { return juce::Rectangle<int> (43, 626 + 12 * r, 22, 12); };
    // Tab rows count downwards from the high e, the reverse of the string index, so row 5 is the
    // low string and row 3 the D string. In standard tuning the same two rows must differ, which
    // shows that the comparison can fail.
    EXPECT_TRUE (samePixels (dropD, tabRow (5), dropD, tabRow (3)));
    EXPECT_FALSE (samePixels (standard, tabRow (5), standard, tabRow (3)));

    // The tuning line says which.
    const auto tuning = juce::Rectangle<int> (1120 - 410, 320, 382, 24);
    EXPECT_FALSE (samePixels (standard, tuning, dropD, tuning));
}

TEST (SheetFretboard, OnADenseDisplayTheSheetIsDrawnAtDevicePixels)
{
    EditorHarness h;
    show (h, 0, 2);

    // The high e string is 0.65 pixels thick: at one device pixel per pixel it only
    // ever half covers a row, at two it fully covers one. A picture made at the lower
    // resolution and enlarged would show no row of the string's own colour.
    const auto normal = h.snapshot();
    // The scale of 2 makes a picture with two device pixels to each logical one, so coordinates in
    // it are doubled: x = 600 here is x = 300 in the normal snapshot.
    const auto dense = h.editor->createComponentSnapshot (h.editor->getLocalBounds(), true, 2.0f);
    ASSERT_EQ (dense.getWidth(), 2240);

    // The rows 384 to 388 surround the high e string at y = 386. None may hold the pure string
    // colour, otherwise finding it in the dense picture would prove nothing about the resolution.
    for (int y = 384; y < 389; ++y)
        EXPECT_NE (normal.getPixelAt (300, y), stringColour) << y;

    EXPECT_EQ (dense.getPixelAt (600, 2 * 386), stringColour);

    // And what follows the step lands on the same device pixels: the dot on fret 3 of the low string.
    const Board board { 1120.0f, false };
    // The ring's right side, about (220.9, 518) in logical pixels, is looked up at about (441.8,
    // 1036). The doubling is applied before rounding, so half a logical pixel is not lost.
    EXPECT_EQ (pixel (dense, 2.0f * (board.markerX (3) + 9.0f), 2.0f * Board::stringY (0)), accent);
}

// The tab shows at most 12 columns, and the window starts at max (0, step - 5). The highlight
// walks to column 5 and stays there while the steps scroll. Step index 9 of 15 starts the window
// at 4, which leaves 15 - 4 = 11 columns with column 5 highlighted.
TEST (SheetTab, TheCurrentColumnMovesThenTheWindowScrolls)
{
    // The last two fields are expectations: how many columns carry ink, and which column, counted
    // from the window's left edge, is red.
    struct Case
    {
        int lesson, step, columns, highlighted;
    };

    // lesson 0 has 9 steps, lesson 13 has 15, lesson 10 has 4.
    ASSERT_EQ (corvane::lessons()[0].steps.size(), 9u);
    ASSERT_EQ (corvane::lessons()[13].steps.size(), 15u);
    ASSERT_EQ (corvane::lessons()[10].steps.size(), 4u);

    for (const auto& c : { Case { 0, 0, 9, 0 }, Case { 0, 4, 9, 4 }, Case { 0, 5, 9, 5 }, Case { 0, 8, 6, 5 }, Case { 13, 0, 12, 0 }, Case { 13, 14, 6, 5 },
                           Case { 13, 9, 11, 5 }, Case { 10, 3, 4, 3 },
                           // a published step past the end shows the last one, a negative one the first
                           Case { 10, 40, 4, 3 }, Case { 0, -3, 9, 0 } })
    {
        for (const auto width : { 1120, 1400 })
        {
            SCOPED_TRACE ("lesson " + juce::String (c.lesson) + " step index " + juce::String (c.step) + " width " + juce::String (width));
            EditorHarness h;
            h.editor->setSize (width, 880);
            show (h, c.lesson, c.step);
            const auto image = h.snapshot();
            // Twelve columns share the width less 130 pixels, so at 1120 each is 82.5 wide. The
            // number of columns stays at 12 when the window grows.
            const auto columnWidth = static_cast<float> (width - 130) / 12.0f;

            auto columns = 0;
            for (int col = 0; col < 12; ++col)
            {
                // Keep clear of the column edges, where a wide neighbour could spill over.
                const auto left = juce::roundToInt (78.0f + static_cast<float> (col) * columnWidth + 0.25f * columnWidth);
                // The middle half of a column over six rows of 12 pixels, one for each string. At
                // width 1120 column 0 is sampled from x = 99 for 41 pixels.
                const auto area = juce::Rectangle<int> (left, 626, juce::roundToInt (0.5f * columnWidth), 72);
                const auto text = count (image, area, [] (juce::Colour p) { return inked (p, panel); });
                const auto red = count (image, area, reddish);

                // A single inked pixel counts the column as filled, so columns past the lesson's
                // end have to be blank for the total to match.
                columns += text > 0 ? 1 : 0;
                if (col == c.highlighted)
                    EXPECT_GT (red, 10) << "column " << col;
                else
                    EXPECT_EQ (red, 0) << "column " << col;
            }

            EXPECT_EQ (columns, c.columns);
        }
    }
}

// Looks for ink in fixed areas rather than for particular glyphs, so the test holds with whatever
// font the machine supplies.
TEST (SheetText, EveryTextBlockHasInkAndTheFooterBoxFollowsTheHeight)
{
    EditorHarness h;
    show (h, 4, 2);

    // At 880 the strip below the footer has no rows, so that check has something to examine only
    // at 1100, where it covers y from 866 to 1084. The frame ring is checked at both heights.
    for (const auto height : { 880, 1100 })
    {
        SCOPED_TRACE (height);
        h.editor->setSize (1120, height);
        const auto image = h.snapshot();

        // Each block carries its own ground colour because ink is judged by contrast: text on the
        // neck or the panel must be measured against that surface, not the window's background.
        struct Block
        {
            const char* what;
            juce::Rectangle<int> area;
            juce::Colour ground;
        };

        // With no fonts found, text silently disappears; every block must show ink.
        for (const auto& b : { Block { "brand", { 1120 - 515, 37, 485, 26 }, background }, Block { "motto", { 1120 - 480, 72, 450, 24 }, background },
                               Block { "version", { 1120 - 480, 106, 450, 20 }, background }, Block { "TEMPO", { 28, 276, 60, 24 }, background },
                               Block { "DRIVE", { 420, 276, 55, 24 }, background }, Block { "OUTPUT", { 1120 - 365, 276, 66, 24 }, background },
                               Block { "lesson line", { 28, 320, 300, 24 }, background }, Block { "fret numbers", { 78, 358, 964, 20 }, neckWood },
                               Block { "legend", { 28, 557, 1064, 24 }, background }, Block { "tab header", { 42, 598, 1036, 20 }, panel },
                               Block { "hint", { 42, 708, 1036, 18 }, panel }, Block { "instructions", { 28, 744, 1064, 65 }, background },
                               Block { "footer", { 28, 815, 1064, 50 }, background } })
            EXPECT_GT (count (image, b.area, [&] (juce::Colour p) { return inked (p, b.ground); }), 40) << b.what;

        // The logo, 2:1, fitted into (28, 16, 460, 138) at the left: 276 by 138 at (28, 16).
        EXPECT_GT (count (image, { 28, 16, 276, 138 }, [&] (juce::Colour p) { return inked (p, background); }), 2000);
        // The gap between the logo's right edge and the brand text, x from 305 to 605, has to be
        // empty. A logo stretched to the full 460 pixels of its box would reach into it.
        EXPECT_EQ (count (image, { 305, 16, 1120 - 515 - 305, 138 }, [&] (juce::Colour p) { return inked (p, background); }), 0);

        // The footer grows downwards from a fixed top: the extra height stays empty
        // down to the frame ring, which follows the bottom edge.
        EXPECT_EQ (count (image, { 28, 866, 1064, height - 866 - 15 }, [&] (juce::Colour p) { return inked (p, background); }), 0);
        EXPECT_EQ (image.getPixelAt (560, height - 13), frameRing);
        EXPECT_EQ (image.getPixelAt (560, height - 15), background);
    }
}

// The wide window serves as the reference for an undisturbed drive slider. If the label spilled
// over the value at a narrower width, pixels inside the slider's bounds would change.
TEST (SheetText, TheOutputLabelKeepsClearOfTheDriveValueAtEveryWidth)
{
    EditorHarness h;
    h.editor->setSize (1400, 880);
    const auto reference = h.snapshot(); // the label far to the right
    // Taken once at width 1400 and used for each narrower window, so the comparison depends on the
    // drive slider keeping its place and size.
    const auto drive = h.driveSlider().getBounds();

    for (const auto width : { 1000, 1010, 1024, 1025, 1060, 1120 })
    {
        SCOPED_TRACE (width);
        h.editor->setSize (width, 880);
        const auto image = h.snapshot();
        EXPECT_TRUE (samePixels (image, drive, reference, drive));

        // And it is still there, left of the volume slider's track.
        const auto label = juce::Rectangle<int> (drive.getRight() + 1, 276, h.volumeSlider().getX() + 12 - drive.getRight() - 1, 24);
        EXPECT_GT (count (image, label, [] (juce::Colour p) { return p.getGreen() > 0xC0; }), 20);
    }
}

// The description numbers lessons and steps from one, while show takes indices from zero: lesson
// 10, step 1 reads as "11" and "Step 2 of 4".
TEST (SheetAccessibility, TheDescriptionTellsTheLessonStepAndFingering)
{
    EditorHarness h;
    show (h, 10, 1);
    const auto text = h.editor->getDescription();
    EXPECT_TRUE (text.contains ("11 / Movable power chords")) << text;
    EXPECT_TRUE (text.contains ("Step 2 of 4")) << text;
    EXPECT_TRUE (text.contains ("low E string fret 3, finger 1")) << text;
    EXPECT_TRUE (text.contains ("A string fret 5, finger 3")) << text;
    EXPECT_TRUE (text.contains ("D string fret 5, finger 4")) << text;
    EXPECT_FALSE (text.contains ("G string")) << "unplayed strings are left out: " << text;

    show (h, 12, 0);
    EXPECT_TRUE (h.editor->getDescription().contains ("drop D")) << h.editor->getDescription();
    EXPECT_TRUE (h.editor->getDescription().contains ("low D string open")) << h.editor->getDescription();

    // A step in which no string is played must still be described, so the text has to end with the
    // rest instead of an empty list of fingerings.
    show (h, 1, 8);
    EXPECT_TRUE (h.editor->getDescription().contains ("Step 9 of 9")) << h.editor->getDescription();
    EXPECT_TRUE (h.editor->getDescription().endsWith ("rest.")) << h.editor->getDescription();

    // It follows the step the audio thread publishes, on the next tick.
    h.processor->currentStep.store (2);
    h.editor->refresh();
    EXPECT_TRUE (h.editor->getDescription().contains ("Step 3 of 9")) << h.editor->getDescription();
}

// The expected note is the open string's note plus the fret. The nearest string is chosen, with
// the change half a spacing (13.2 pixels) between two. Up to a fifth of the first space counts as
// open, and the fret stops at 17. So p = 2.5 on the low string gives 40 + 3 = 43, or 38 + 3 = 41
// in drop D.
TEST (SheetAudition, ThePressedStringAndFretGiveTheNote)
{
    struct Case
    {
        const char* what;
        float x, y; // for the left-handed case mirrored around the neck's centre
        int lesson, width, note;
    };

    // Both boards are right-handed even for the left-handed run, where the finished x is mirrored
    // instead.
    const Board b1120 { 1120.0f, false }, b1000 { 1000.0f, false };
    const auto low = Board::stringY (0), highE = Board::stringY (5);
    // These are lesson indices, chosen for the tuning each lesson uses.
    constexpr int standard = 0, dropD = 4;

    const Case cases[] {
        { "low E just past the nut", b1120.at (0.1f), low, standard, 1120, 40 },
        { "low D just past the nut", b1120.at (0.1f), low, dropD, 1120, 38 },
        { "low E fret space 3", b1120.at (2.5f), low, standard, 1120, 43 },
        { "low D fret space 3", b1120.at (2.5f), low, dropD, 1120, 41 },
        { "high e fret space 12", b1120.at (11.5f), highE, standard, 1120, 76 },
        { "high e fret space 12, drop D", b1120.at (11.5f), highE, dropD, 1120, 76 },
        { "over the string labels", 40.0f, low, standard, 1120, 40 },
        { "at the left edge", 28.5f, low, standard, 1120, 40 },
        { "just under a fifth of a fret space", b1120.at (0.19f), low, standard, 1120, 40 },
        { "just over a fifth of a fret space", b1120.at (0.21f), low, standard, 1120, 41 },
        { "past the last wire", b1120.at (17.5f), low, standard, 1120, 57 },
        { "in the margin past the neck", 1120.0f - 28.5f, low, standard, 1120, 57 },
        { "a hair under half a spacing above the low string", b1120.at (4.5f), low - 13.1f, standard, 1120, 45 },
        { "a hair over half a spacing above it", b1120.at (4.5f), low - 13.3f, standard, 1120, 50 },
        { "above the top string", b1120.at (4.5f), 352.0f, standard, 1120, 69 },
        { "below the bottom string", b1120.at (4.5f), 551.5f, dropD, 1120, 43 },
        { "G string fret space 7 at the minimum width", b1000.at (6.5f), Board::stringY (3), standard, 1000, 62 },
        { "low E fret space 3 at the minimum width", b1000.at (2.5f), low, dropD, 1000, 41 },
    };

    // The same table serves both hands, because a mirrored press must give the same note. A press
    // at x = 40 becomes x = 1080, which is then the nut's side, so it still sounds the open
    // string.
    for (const auto leftHanded : { false, true })
    {
        EditorHarness h;

        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.what) + (leftHanded ? ", left-handed" : ""));
            h.editor->setSize (c.width, 880);
            show (h, c.lesson, 0, leftHanded);
            // The neck's centre is the window's: mirrored, x becomes W - x.
            const auto x = leftHanded ? static_cast<float> (c.width) - c.x : c.x;

            // No audio block runs in this loop to take requests, so the release of the case before
            // would still be stored. Setting -1, which means no request, makes sure the value read
            // next came from this press.
            h.processor->auditionNote.store (-1);
            h.editor->mouseDown (EditorHarness::mouseAt (*h.editor, x, c.y));
            EXPECT_EQ (h.processor->auditionNote.load(), c.note) << "at " << x << "," << c.y;
            h.editor->mouseUp (EditorHarness::mouseAt (*h.editor, x, c.y));
            EXPECT_EQ (h.processor->auditionNote.load(), -2);
        }
    }
}

// The fretboard covers x from 28 up to but not including 1092, and y from 352 up to but not
// including 552. The points lie just outside each edge, then well below and above.
TEST (SheetAudition, PressesOutsideTheFretboardRequestNothingButTheirReleaseStillReleases)
{
    EditorHarness h;

    for (const auto& [x, y] :
         { std::pair { 27.9f, 450.0f }, { 1092.0f, 450.0f }, { 500.0f, 351.9f }, { 500.0f, 552.0f }, { 500.0f, 600.0f }, { 60.0f, 100.0f } })
    {
        SCOPED_TRACE (juce::String (x) + "," + juce::String (y));
        h.processor->auditionNote.store (-1);
        h.editor->mouseDown (EditorHarness::mouseAt (*h.editor, x, y));
        EXPECT_EQ (h.processor->auditionNote.load(), -1);
        h.editor->mouseUp (EditorHarness::mouseAt (*h.editor, x, y));
        // The release is sent even though the press asked for nothing. A note started on the
        // fretboard is thus let go wherever the mouse button comes up.
        EXPECT_EQ (h.processor->auditionNote.load(), -2);
    }
}

// Joins both ends of the request: the editor stores a note or -2, and the processor takes it at
// its next block and puts back -1.
TEST (SheetAudition, APressSoundsOnTheAudioThreadAndItsReleaseLetsGo)
{
    EditorHarness h;
    show (h, 0, 0);
    h.block();

    // Returns the peak of the left channel over 20 blocks of 256 samples, 5120 in all, so a sound
    // has time to build up. Running it also lets the processor take a pending request.
    const auto loudest = [&h]
    {
        auto peak = 0.0f;
        for (int i = 0; i < 20; ++i)
        {
            juce::AudioBuffer<float> buffer (2, 256);
            juce::MidiBuffer midi;
            h.processor->processBlock (buffer, midi);
            peak = std::max (peak, buffer.getMagnitude (0, 0, 256));
        }
        return peak;
    };

    EXPECT_LT (loudest(), 1e-4f) << "silent while paused";
    h.editor->mouseDown (EditorHarness::mouseAt (*h.editor, Board { 1120.0f, false }.at (2.5f), Board::stringY (0)));
    EXPECT_GT (loudest(), 1e-3f);
    EXPECT_EQ (h.processor->auditionNote.load(), -1) << "the audio thread took the request";
    // The mouse comes up at the window's corner, away from the fretboard, as after a drag. The
    // block that follows must take the -2, which is seen by the value returning to -1.
    h.editor->mouseUp (EditorHarness::mouseAt (*h.editor, 0.0f, 0.0f));
    h.block();
    EXPECT_EQ (h.processor->auditionNote.load(), -1);
}

TEST (SheetCost, ARepaintOnTheSameStepOnlyCopiesAPicture)
{
    if (! corvane::testing::ScopedAllocationCount::available())
        GTEST_SKIP() << "the allocation counter is off under sanitizers";

    EditorHarness h;
    show (h, 4, 3);
    juce::Image image (juce::Image::ARGB, 1120, 880, true);
    // The graphics context is made before the counter starts, so its own allocations stay out of
    // the figure. The count is read while the counter is still alive.
    const auto paintOnce = [&]
    {
        juce::Graphics g (image);
        corvane::testing::ScopedAllocationCount count;
        h.editor->paint (g);
        return count.allocations();
    };

    // The first paint has to draw the sheet and its count is ignored. The next one, on an
    // unchanged step, is the one held to the low limit.
    paintOnce();
    // Drawing the sheet's texts and dots costs the renderer hundreds of small
    // allocations; a frame that has to draw none of them costs a handful.
    EXPECT_LT (paintOnce(), 20);
    h.processor->currentStep.store (4);
    h.editor->refresh();
    // The lower bound shows that the counter does notice drawing; without it the limits of 20
    // could pass for the wrong reason. The paint after it shows that the new step's picture is
    // kept in turn.
    EXPECT_GT (paintOnce(), 50) << "a new step is drawn";
    EXPECT_LT (paintOnce(), 20);
}

TEST (SheetCost, AFullRepaintAtTheDefaultSizeIsCheap)
{
    EditorHarness h;
    show (h, 4, 3);
    juce::Image image (juce::Image::ARGB, 1120, 880, true);

    // Median time of one full repaint, the step moving on every frame or holding still.
    const auto measure = [&] (bool stepEveryFrame, double& first)
    {
        std::vector<double> millis;
        for (int i = 0; i < 121; ++i)
        {
            // With i % 10 two successive frames never publish the same step, even where 9 wraps to
            // 0. The steady run stores 3 again and again.
            h.processor->currentStep.store (stepEveryFrame ? i % 10 : 3);
            h.editor->refresh();
            juce::Graphics g (image);
            // The clock starts after the refresh and the creation of the context, so only painting
            // is timed.
            const auto start = std::chrono::steady_clock::now();
            h.editor->paintEntireComponent (g, true);
            millis.push_back (std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count());
        }
        // This must be read before nth_element, which reorders the vector and would leave some
        // other frame at the front.
        first = millis.front();
        // With 121 values, index 60 has 60 on each side, so this partial sort puts the exact
        // median there without sorting the rest.
        std::nth_element (millis.begin(), millis.begin() + 60, millis.end());
        return millis[60];
    };

    double first = 0.0, unused = 0.0;
    // The stepping run goes first so that its first frame still includes scaling the logo, which
    // the printed line reports. Swapping the two calls would hide that cost in the run whose first
    // frame is not shown.
    const auto stepping = measure (true, first);
    const auto holding = measure (false, unused);
    std::cout << "[ paint    ] full repaint 1120x880: median " << stepping << " ms with a new step every frame, " << holding
              << " ms on the same step (first frame, with the logo scaled: " << first << " ms)\n";
    ::testing::Test::RecordProperty ("paint_median_us", juce::String (juce::roundToInt (stepping * 1000.0)).toStdString());

    // Far above the figures above; it catches work that crept back into every frame
    // (resampling the full-size logo alone takes several times this). Sanitizers slow
    // every memory access many times over (the allocation counter is off exactly in
    // those builds); there the figure is only reported.
    if (corvane::testing::ScopedAllocationCount::available())
    {
        // Only the stepping median is held to a limit, as it is the run that has to draw a new
        // step on each frame.
        EXPECT_LT (stepping, 20.0);
    }
}
