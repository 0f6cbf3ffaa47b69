// Paints the product logo, a raven head on a plectrum beside the word pair in
// blade-cut letters, and writes it as an 8-bit RGBA PNG.
//
//   CorvaneLogoGenerator <output.png>                 writes the logo
//   CorvaneLogoGenerator --check <logo.png>           exit code 1 unless the file shows what this program paints
//   CorvaneLogoGenerator --icon <size> <output.png>   the mark alone, square, for the desktop entry
//
// Everything is drawn from paths, no font: the artwork then comes out the same on
// any machine and any JUCE version whatever fonts are installed.

#include <juce_graphics/juce_graphics.h>

#include <cstdio>
#include <initializer_list>

namespace
{
constexpr int logoWidth = 1774;
constexpr int logoHeight = 887;

const juce::Colour cream { 0xFFF4E4BA };
const juce::Colour accent { 0xFFFF4325 };
const juce::Colour ink { 0xFF111216 };

using Point = juce::Point<float>;

/** Adds a closed polygon with a fixed winding: solids clockwise, holes anticlockwise.
    Filled with the non-zero rule, overlapping solids then merge, and a hole cuts
    only the solid it belongs to. */
void addPolygon (juce::Path& path, std::initializer_list<Point> points, bool hole = false)
{
    juce::Array<Point> p (points);
    float area = 0.0f;

    for (int i = 0; i < p.size(); ++i)
    {
        const auto a = p.getReference (i);
        const auto b = p.getReference ((i + 1) % p.size());
        area += a.x * b.y - b.x * a.y;
    }

    // y grows downwards, so a positive area is clockwise on screen.
    if ((area > 0.0f) == hole)
        std::reverse (p.begin(), p.end());

    path.startNewSubPath (p.getFirst());

    for (int i = 1; i < p.size(); ++i)
        path.lineTo (p.getReference (i));

    path.closeSubPath();
}

//==============================================================================
// Lettering: an upright, condensed face on a cap height of 1, with chamfered
// bowls, knife-cut arm ends and a dagger for the exclamation mark.

constexpr float stem = 0.2f;  // vertical stroke
constexpr float bar = 0.17f;  // horizontal stroke
constexpr float cut = 0.17f;  // outer chamfer of round letters
constexpr float nick = 0.06f; // inner chamfer

/** One glyph in unit space as a single outline with its holes (no overlapping
    pieces, so strokes along it follow only the visible edge); returns its advance. */
float addGlyph (juce::Path& path, juce::juce_wchar c)
{
    switch (c)
    {
        case 'C':
        {
            constexpr float w = 0.6f;
            addPolygon (path, { { cut, 0.0f },
                                { w + 0.03f, 0.0f },
                                { w - 0.03f, bar },
                                { stem + nick, bar },
                                { stem, bar + nick },
                                { stem, 1.0f - bar - nick },
                                { stem + nick, 1.0f - bar },
                                { w - 0.03f, 1.0f - bar },
                                { w + 0.03f, 1.0f },
                                { cut, 1.0f },
                                { 0.0f, 1.0f - cut },
                                { 0.0f, cut } });
            return w;
        }
        case 'O':
        {
            constexpr float w = 0.62f;
            addPolygon (
                path,
                { { cut, 0.0f }, { w - cut, 0.0f }, { w, cut }, { w, 1.0f - cut }, { w - cut, 1.0f }, { cut, 1.0f }, { 0.0f, 1.0f - cut }, { 0.0f, cut } });
            addPolygon (path,
                        { { stem + nick, bar },
                          { w - stem - nick, bar },
                          { w - stem, bar + nick },
                          { w - stem, 1.0f - bar - nick },
                          { w - stem - nick, 1.0f - bar },
                          { stem + nick, 1.0f - bar },
                          { stem, 1.0f - bar - nick },
                          { stem, bar + nick } },
                        true);
            return w;
        }
        case 'R':
        {
            constexpr float w = 0.62f, bowl = 0.58f;
            // the leg runs from (0.24, 0.5) to the bottom right; where it leaves the bowl:
            constexpr float legTop = 0.5f, legLeft = 0.24f, legWidth = 0.22f, legFoot = w + 0.03f;
            const auto legX = [&] (float y, float offset) { return legLeft + offset + (legFoot - legWidth - legLeft) * (y - legTop) / (1.0f - legTop); };
            addPolygon (path, { { 0.0f, 0.0f },
                                { w - cut, 0.0f },
                                { w, cut },
                                { w, bowl - cut * 0.7f },
                                { w - cut * 0.7f, bowl },
                                { legX (bowl, legWidth), bowl },
                                { legFoot, 1.0f },
                                { legFoot - legWidth, 1.0f },
                                { legX (bowl, 0.0f), bowl },
                                { stem, bowl },
                                { stem, 1.0f },
                                { 0.0f, 1.0f } });
            addPolygon (path,
                        { { stem, bar },
                          { w - stem - nick, bar },
                          { w - stem, bar + nick },
                          { w - stem, bowl - bar - nick },
                          { w - stem - nick, bowl - bar },
                          { stem, bowl - bar } },
                        true);
            return w;
        }
        case 'V':
        {
            constexpr float w = 0.64f;
            addPolygon (path, { { 0.0f, 0.0f },
                                { stem + 0.02f, 0.0f },
                                { w * 0.5f, 0.7f },
                                { w - stem - 0.02f, 0.0f },
                                { w, 0.0f },
                                { w * 0.5f + 0.1f, 1.0f },
                                { w * 0.5f - 0.1f, 1.0f } });
            return w;
        }
        case 'A':
        {
            constexpr float w = 0.72f, top = 0.2f, leg = 0.21f, barTop = 0.63f, barBottom = 0.79f;
            constexpr float run = (w - top) * 0.5f;                               // horizontal travel of a leg over the cap height
            const auto leftInner = [&] (float y) { return run + leg - run * y; }; // inner edge of the left leg
            const auto rightInner = [&] (float y) { return w - leftInner (y); };
            addPolygon (path, { { run, 0.0f },
                                { w - run, 0.0f },
                                { w, 1.0f },
                                { w - leg, 1.0f },
                                { rightInner (barBottom), barBottom },
                                { leftInner (barBottom), barBottom },
                                { leg, 1.0f },
                                { 0.0f, 1.0f } });
            const auto apex = (run + leg - w * 0.5f) / run; // where the inner edges meet
            addPolygon (path, { { w * 0.5f, apex }, { rightInner (barTop), barTop }, { leftInner (barTop), barTop } }, true);
            return w;
        }
        case 'N':
        {
            constexpr float w = 0.62f, diagonal = 0.25f;
            // the diagonal's edges where they meet the stems
            constexpr float upper = (w - stem - diagonal) / (w - diagonal);
            constexpr float lower = stem / (w - diagonal);
            addPolygon (path, { { 0.0f, 0.0f },
                                { diagonal, 0.0f },
                                { w - stem, upper },
                                { w - stem, 0.0f },
                                { w, 0.0f },
                                { w, 1.0f },
                                { w - diagonal, 1.0f },
                                { stem, lower },
                                { stem, 1.0f },
                                { 0.0f, 1.0f } });
            return w;
        }
        case 'E':
        {
            constexpr float w = 0.54f, mid = 0.5f, half = bar * 0.5f;
            addPolygon (path, { { 0.0f, 0.0f },
                                { w + 0.03f, 0.0f },
                                { w - 0.03f, bar },
                                { stem, bar },
                                { stem, mid - half },
                                { w - 0.16f, mid - half },
                                { w - 0.04f, mid },
                                { w - 0.16f, mid + half },
                                { stem, mid + half },
                                { stem, 1.0f - bar },
                                { w - 0.03f, 1.0f - bar },
                                { w + 0.03f, 1.0f },
                                { 0.0f, 1.0f } });
            return w;
        }
        case '!':
        {
            constexpr float w = 0.24f;
            addPolygon (path, { { 0.0f, 0.0f }, { w, 0.0f }, { w * 0.5f + 0.03f, 0.7f }, { w * 0.5f, 0.74f }, { w * 0.5f - 0.03f, 0.7f } });
            addPolygon (path, { { w * 0.5f, 0.8f }, { w, 0.9f }, { w * 0.5f, 1.0f }, { 0.0f, 0.9f } });
            return w;
        }
        default:
            return 0.35f;
    }
}

constexpr float tracking = 0.09f;
constexpr float slant = -0.18f; // forward lean of the lettering

/** A word set in the face above, as a path of cap height 1 starting at x = 0. */
juce::Path word (const juce::String& text)
{
    juce::Path result;
    float x = 0.0f;

    for (auto c : text)
    {
        juce::Path glyph;
        const auto advance = addGlyph (glyph, c);
        result.addPath (glyph, juce::AffineTransform::translation (x, 0.0f));
        x += advance + tracking;
    }

    return result;
}

/** Maps a unit-height word so that it is `capHeight` tall, leaning, with its baseline-left at (x, y). */
juce::AffineTransform place (float x, float baseline, float capHeight)
{
    return juce::AffineTransform::translation (0.0f, -1.0f).sheared (slant, 0.0f).scaled (capHeight).translated (x, baseline);
}

//==============================================================================
// The mark.

/** A plectrum of the common rounded-triangle shape, filling `area`. */
juce::Path plectrum (juce::Rectangle<float> area)
{
    juce::Path p;
    p.startNewSubPath (0.5f, 0.0f);
    p.cubicTo (0.8f, 0.0f, 1.0f, 0.06f, 1.0f, 0.24f);
    p.cubicTo (1.0f, 0.47f, 0.74f, 0.8f, 0.57f, 0.96f);
    p.cubicTo (0.53f, 1.0f, 0.47f, 1.0f, 0.43f, 0.96f);
    p.cubicTo (0.26f, 0.8f, 0.0f, 0.47f, 0.0f, 0.24f);
    p.cubicTo (0.0f, 0.06f, 0.2f, 0.0f, 0.5f, 0.0f);
    p.closeSubPath();
    p.applyTransform (juce::AffineTransform::scale (area.getWidth(), area.getHeight()).translated (area.getPosition()));
    return p;
}

/** The raven's head in profile, facing right, in a 1000 x 1000 design box. */
juce::Path ravenHead()
{
    juce::Path p;
    p.startNewSubPath (980.0f, 520.0f);                         // beak tip, hooked down
    p.cubicTo (900.0f, 420.0f, 800.0f, 370.0f, 680.0f, 360.0f); // culmen
    p.cubicTo (640.0f, 300.0f, 560.0f, 250.0f, 460.0f, 250.0f); // forehead
    p.cubicTo (340.0f, 250.0f, 250.0f, 320.0f, 215.0f, 420.0f); // crown and back of the head
    p.cubicTo (190.0f, 490.0f, 195.0f, 560.0f, 215.0f, 620.0f); // nape

    // hackles: the shaggy throat feathers of a raven, as blades pointing down and back
    const Point hackles[] = { { 170.0f, 735.0f }, { 265.0f, 700.0f }, { 215.0f, 860.0f }, { 350.0f, 745.0f }, { 360.0f, 915.0f },
                              { 445.0f, 760.0f }, { 505.0f, 885.0f }, { 540.0f, 735.0f }, { 615.0f, 805.0f }, { 625.0f, 650.0f } };

    for (auto h : hackles)
        p.lineTo (h);

    p.cubicTo (660.0f, 600.0f, 720.0f, 570.0f, 800.0f, 558.0f); // chin and lower mandible
    p.cubicTo (880.0f, 548.0f, 940.0f, 542.0f, 980.0f, 520.0f);
    p.closeSubPath();
    return p;
}

/** Everything right of the line where the feathers end and the bill begins. */
juce::Path ravenBill()
{
    juce::Path p;
    p.startNewSubPath (700.0f, 300.0f);
    p.cubicTo (660.0f, 400.0f, 660.0f, 500.0f, 700.0f, 600.0f);
    p.lineTo (1100.0f, 600.0f);
    p.lineTo (1100.0f, 300.0f);
    p.closeSubPath();
    return p;
}

//==============================================================================
void fillWithShadow (juce::Graphics& g, const juce::Path& path, float spread, juce::Colour colour)
{
    // A soft shadow on a transparent ground: blur a mask, then lay it under the shape.
    const auto canvas = g.getClipBounds();
    juce::Image mask (juce::Image::ARGB, canvas.getWidth(), canvas.getHeight(), true);
    {
        juce::Graphics m (mask);
        m.setColour (colour);
        m.fillPath (path, juce::AffineTransform::translation (spread * 0.3f, spread * 0.5f));
        m.strokePath (path, juce::PathStrokeType (spread, juce::PathStrokeType::mitered), juce::AffineTransform::translation (spread * 0.3f, spread * 0.5f));
    }
    juce::ImageConvolutionKernel kernel (21);
    kernel.createGaussianBlur (spread * 0.8f);
    kernel.applyToImage (mask, mask, mask.getBounds());
    g.drawImageAt (mask, 0, 0);
}

void paintLettering (juce::Graphics& g, const juce::Path& letters, juce::Colour light, juce::Colour face, juce::Colour dark)
{
    const auto bounds = letters.getBounds();

    // a dark keyline, then the face with a hard horizon like polished metal
    g.setColour (ink);
    g.strokePath (letters, juce::PathStrokeType (18.0f, juce::PathStrokeType::mitered));

    juce::ColourGradient metal (light, 0.0f, bounds.getY(), dark, 0.0f, bounds.getBottom(), false);
    metal.addColour (0.47, face);
    metal.addColour (0.5, dark);
    metal.addColour (0.53, face.darker (0.1f));
    g.setGradientFill (metal);
    g.fillPath (letters);

    // a bevel: light along the upper edges, inside the letters
    juce::Graphics::ScopedSaveState save (g);
    g.reduceClipRegion (letters);
    g.setColour (light.withAlpha (0.9f));
    g.strokePath (letters, juce::PathStrokeType (5.0f), juce::AffineTransform::translation (0.0f, 4.0f));
}

void paintMark (juce::Graphics& g, juce::Rectangle<float> area)
{
    const auto pick = plectrum (area);
    fillWithShadow (g, pick, 30.0f, juce::Colours::black.withAlpha (0.6f));

    // cream rim, dark band, red face
    g.setColour (cream);
    g.strokePath (pick, juce::PathStrokeType (44.0f));
    g.setColour (ink);
    g.strokePath (pick, juce::PathStrokeType (30.0f));

    juce::ColourGradient red (accent.brighter (0.3f), area.getX(), area.getY(), accent.darker (0.55f), area.getRight(), area.getBottom(), false);
    red.addColour (0.5, accent);
    g.setGradientFill (red);
    g.fillPath (pick);

    // six strings running to the tip, as a neck seen from the headstock
    {
        juce::Graphics::ScopedSaveState save (g);
        g.reduceClipRegion (pick);

        for (int s = 0; s < 6; ++s)
        {
            const auto spread = ((float) s - 2.5f) / 2.5f;
            const Point from (area.getCentreX() + spread * area.getWidth() * 0.34f, area.getY() - 10.0f);
            const Point to (area.getCentreX() + spread * area.getWidth() * 0.05f, area.getBottom());
            const auto width = 3.0f + 0.8f * (float) (5 - s);
            g.setColour (ink.withAlpha (0.45f));
            g.drawLine ({ from.translated (4.0f, 0.0f), to.translated (4.0f, 0.0f) }, width + 2.0f);
            g.setColour (cream.withAlpha (0.85f));
            g.drawLine ({ from, to }, width);
        }
    }

    const auto head = ravenHead();
    const auto toArea = juce::AffineTransform::scale (area.getWidth() / 1000.0f * 0.98f)
                            .translated (area.getX() + area.getWidth() * 0.03f, area.getY() - area.getHeight() * 0.05f);

    g.setColour (ink);
    g.strokePath (head, juce::PathStrokeType (26.0f, juce::PathStrokeType::mitered), toArea);
    g.setColour (cream);
    g.strokePath (head, juce::PathStrokeType (12.0f, juce::PathStrokeType::mitered), toArea);

    juce::ColourGradient feathers (juce::Colour (0xFF2E3038), area.getX(), area.getY(), ink, area.getX(), area.getBottom(), false);
    g.setGradientFill (feathers);
    g.fillPath (head, toArea);

    {
        // the bill, horn-dark with a sheen along the culmen
        juce::Graphics::ScopedSaveState save (g);
        g.reduceClipRegion (head, toArea);
        const auto top = Point (800.0f, 380.0f).transformedBy (toArea);
        const auto bottom = Point (800.0f, 560.0f).transformedBy (toArea);
        juce::ColourGradient horn (juce::Colour (0xFF5A5C66), top.x, top.y, ink, bottom.x, bottom.y, false);
        horn.addColour (0.35, juce::Colour (0xFF2A2B31));
        g.setGradientFill (horn);
        g.fillPath (ravenBill(), toArea);

        juce::Path gape;
        gape.startNewSubPath (975.0f, 522.0f);
        gape.cubicTo (880.0f, 490.0f, 780.0f, 470.0f, 690.0f, 478.0f);
        g.setColour (cream.withAlpha (0.9f));
        g.strokePath (gape, juce::PathStrokeType (5.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded), toArea);

        // nasal bristles: the feathers a raven carries over the base of its bill
        g.setColour (juce::Colour (0xFF6A6C76));
        const juce::PathStrokeType bristle (3.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

        for (int i = 0; i < 4; ++i)
        {
            const auto y = 372.0f + 16.0f * (float) i;
            juce::Path b;
            b.startNewSubPath (672.0f - 6.0f * (float) i, y);
            b.quadraticTo (720.0f, y + 2.0f, 770.0f - 10.0f * (float) i, y + 14.0f);
            g.strokePath (b, bristle, toArea);
        }

        // a hard brow over the eye
        juce::Path brow;
        addPolygon (brow, { { 455.0f, 335.0f }, { 660.0f, 365.0f }, { 470.0f, 360.0f } });
        g.setColour (cream);
        g.fillPath (brow, toArea);

        // light falling on the crown and the back of the head
        g.setColour (juce::Colour (0xFF5A5C66).withAlpha (0.8f));
        g.strokePath (head, juce::PathStrokeType (14.0f, juce::PathStrokeType::mitered), juce::AffineTransform::translation (10.0f, 12.0f).followedBy (toArea));
    }

    // the eye
    const auto eye = Point (575.0f, 400.0f).transformedBy (toArea);
    g.setColour (cream);
    g.fillEllipse (juce::Rectangle<float> (40.0f, 40.0f).withCentre (eye));
    g.setColour (accent);
    g.fillEllipse (juce::Rectangle<float> (28.0f, 28.0f).withCentre (eye));
    g.setColour (ink);
    g.fillEllipse (juce::Rectangle<float> (13.0f, 13.0f).withCentre (eye));
}

void paintLogo (juce::Graphics& g)
{
    paintMark (g, { 80.0f, 130.0f, 560.0f, 640.0f });

    // two lines of the word, leaning, their left ends on the line of the lean
    const juce::Rectangle<float> textArea (730.0f, 0.0f, 1000.0f, (float) logoHeight);
    constexpr float gap = 0.42f; // between the lines, in cap heights
    const auto line = word ("CORVANE!");
    auto measured = line;
    measured.applyTransform (place (0.0f, 1.0f, 1.0f));
    const auto unitWidth = measured.getBounds().getWidth() - slant * (1.0f + gap);
    const auto capHeight = textArea.getWidth() / unitWidth;
    const auto topBaseline = (float) logoHeight * 0.5f - capHeight * gap * 0.5f;
    const auto bottomBaseline = topBaseline + capHeight * (1.0f + gap);
    const auto left = textArea.getX() - measured.getBounds().getX() * capHeight;

    auto top = line;
    top.applyTransform (place (left - slant * capHeight * (1.0f + gap), topBaseline, capHeight));
    auto bottom = line;
    bottom.applyTransform (place (left, bottomBaseline, capHeight));

    juce::Path both (top);
    both.addPath (bottom);
    fillWithShadow (g, both, 24.0f, juce::Colours::black.withAlpha (0.6f));

    paintLettering (g, top, juce::Colour (0xFFFFFBF2), cream, juce::Colour (0xFFC9AD78));
    paintLettering (g, bottom, juce::Colour (0xFFFF9270), accent, juce::Colour (0xFFA8200D));
}

juce::Image renderLogo()
{
    juce::Image image (juce::Image::ARGB, logoWidth, logoHeight, true);
    juce::Graphics g (image);
    paintLogo (g);
    return image;
}

/** The mark alone on a square, for the desktop icon: painted at the logo's scale, then reduced. */
juce::Image renderIcon (int size)
{
    juce::Image image (juce::Image::ARGB, 760, 760, true);
    {
        juce::Graphics g (image);
        paintMark (g, { 100.0f, 40.0f, 560.0f, 640.0f });
    }
    return image.rescaled (size, size, juce::Graphics::highResamplingQuality);
}

bool write (const juce::Image& image, const juce::File& file)
{
    juce::MemoryOutputStream bytes;

    if (! juce::PNGImageFormat().writeImageToStream (image, bytes))
        return false;

    return file.replaceWithData (bytes.getData(), bytes.getDataSize());
}

/** True when the file decodes to the same pixels, allowing the rounding differences of another rasteriser. */
bool matches (const juce::Image& painted, const juce::File& file)
{
    const auto stored = juce::ImageFileFormat::loadFrom (file);

    if (stored.getWidth() != painted.getWidth() || stored.getHeight() != painted.getHeight())
    {
        std::fprintf (stderr, "%s: %d x %d, the generator paints %d x %d\n", file.getFullPathName().toRawUTF8(), stored.getWidth(), stored.getHeight(),
                      painted.getWidth(), painted.getHeight());
        return false;
    }

    int off = 0;

    for (int y = 0; y < painted.getHeight(); ++y)
    {
        for (int x = 0; x < painted.getWidth(); ++x)
        {
            const auto a = stored.getPixelAt (x, y);
            const auto b = painted.getPixelAt (x, y);
            const auto near = [] (juce::uint8 u, juce::uint8 v) { return std::abs ((int) u - (int) v) <= 8; };

            if (! (near (a.getRed(), b.getRed()) && near (a.getGreen(), b.getGreen()) && near (a.getBlue(), b.getBlue()) && near (a.getAlpha(), b.getAlpha())))
                ++off;
        }
    }

    // Anti-aliased edges may round differently; a changed artwork moves far more pixels.
    const auto limit = painted.getWidth() * painted.getHeight() / 1000;
    std::printf ("%d of %d pixels differ (limit %d)\n", off, painted.getWidth() * painted.getHeight(), limit);
    return off <= limit;
}
} // namespace

int main (int argc, char* argv[])
{
    const juce::StringArray args (argv + 1, argc - 1);

    if (args.size() == 2 && args[0] == "--check")
        return matches (renderLogo(), juce::File::getCurrentWorkingDirectory().getChildFile (args[1])) ? 0 : 1;

    const auto writeTo = [] (const juce::Image& image, const juce::String& path)
    {
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (path);

        if (write (image, file))
            return 0;

        std::fprintf (stderr, "cannot write %s\n", file.getFullPathName().toRawUTF8());
        return 1;
    };

    if (args.size() == 3 && args[0] == "--icon" && args[1].getIntValue() >= 16)
        return writeTo (renderIcon (args[1].getIntValue()), args[2]);

    if (args.size() == 1 && ! args[0].startsWith ("-"))
        return writeTo (renderLogo(), args[0]);

    std::fprintf (stderr, "usage: CorvaneLogoGenerator <output.png>\n"
                          "       CorvaneLogoGenerator --check <logo.png>\n"
                          "       CorvaneLogoGenerator --icon <size> <output.png>\n");
    return 2;
}
