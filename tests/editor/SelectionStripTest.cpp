/*
 * Checks SelectionStrip's gestures, its time text and its painting. Gestures are driven by calling
 * the mouse handlers directly on a 400 px strip. The strip's onSelection callback is wired to a
 * FakeHost, so each choice shows up as a "setSelection start end" line, with 0..0 meaning the
 * whole recording. Paint tests put the strip inside a Bench with a 0..40 s span, render it and
 * compare single pixels against the palette colours blended with `over`.
 */
#include "EditorTestSupport.h"

#include "editor/SelectionStrip.h"

#include <cmath>
#include <memory>

using namespace editortest;

namespace
{
    // A strip 400 px wide over the span start..end seconds, its choices wired to a fake host as the
    // editor content wires them.
    struct StripFixture
    {
        StripFixture (double start, double end)
        {
            // Over 400 px, x maps to seconds as start + (end - start) × x / 400. Positions outside
            // the strip are held at the span's ends.
            strip.setBounds (0, 0, 400, 80);
            strip.display.spanStart = start;
            strip.display.spanEnd = end;
            // The strip's choice is forwarded to the host, so each fixture's host.calls shows
            // exactly what the strip chose.
            strip.onSelection = [this] (double a, double b) { host.setSelection (a, b); };
        }

        // A full press, move and release at mid-height. The drag and release events carry the
        // press position as their second point.
        void drag (float fromX, float toX)
        {
            juce::Component& c = strip;
            c.mouseDown (mouse (strip, { fromX, 40 }));
            c.mouseDrag (mouse (strip, { toX, 40 }, { fromX, 40 }));
            c.mouseUp (mouse (strip, { toX, 40 }, { fromX, 40 }));
        }

        SelectionStrip strip;
        FakeHost host;
    };

    std::shared_ptr<const std::vector<float>> envelope (size_t bins, float (*shape) (size_t))
    {
        // The bins are filled by calling the shape for each index.
        auto v = std::make_shared<std::vector<float>> (bins);
        for (size_t i = 0; i < bins; ++i)
            (*v)[i] = shape (i);
        return v;
    }

    // A few decaying drum hits, the kind of envelope a kit's reference mic gives.
    float hits (size_t i)
    {
        // The pattern repeats every 300 bins: a hit decaying from 1.0 above a floor of 0.05, then
        // one decaying from 0.6. For example, bin 0 is 1.05, bin 150 is 0.65, and bin 18 is 0.05 +
        // e^-1 ≈ 0.42.
        const auto phase = (float) (i % 150);
        return 0.05f + std::exp (-phase / 18.0f) * (i % 300 < 150 ? 1.0f : 0.6f);
    }
}

TEST (SelectionStripGestures, ReleasedDragsReachTheHostInSeconds)
{
    struct Case { float fromX, toX; const char* sent; };
    const Case cases[] {
        { 100, 300, "setSelection 20.000 40.000" },   // 10 s + 40 s * x / 400
        { 300, 100, "setSelection 20.000 40.000" },   // right to left: the same part
        { -50, 200, "setSelection 10.000 30.000" },   // held at the span's start...
        { 200, 900, "setSelection 30.000 50.000" },   // ...and at its end
        { 120, 120, "setSelection 0.000 0.000" },     // a plain click: the whole recording
    };

    for (const auto& c : cases)
    {
        // A fresh fixture per case, so the calls hold only this drag's result.
        StripFixture f (10.0, 50.0);
        f.drag (c.fromX, c.toX);
        EXPECT_EQ (f.host.calls, std::vector<std::string> { c.sent }) << c.fromX << " -> " << c.toX;
        // The strip must leave the dragging state once the button is released.
        EXPECT_FALSE (f.strip.dragging);
    }
}

TEST (SelectionStripGestures, DragsUnderFiftyMillisecondsAskForTheWholeRecording)
{
    // 0..4 s over 400 px: 10 ms per pixel.
    StripFixture shortDrag (0.0, 4.0);
    shortDrag.drag (100, 104);   // 40 ms
    EXPECT_EQ (shortDrag.host.calls, std::vector<std::string> { "setSelection 0.000 0.000" });

    // Exactly 50 ms is kept, so only shorter drags fall back to the whole recording. 5 px from x
    // 100 gives 1.000 to 1.050 s.
    StripFixture longEnough (0.0, 4.0);
    longEnough.drag (100, 105);  // 50 ms
    EXPECT_EQ (longEnough.host.calls, std::vector<std::string> { "setSelection 1.000 1.050" });
}

TEST (SelectionStripGestures, ReleaseWithoutPressSendsNothingAndDoubleClickAsksForEverything)
{
    StripFixture f (0.0, 10.0);
    juce::Component& c = f.strip;

    // A release with no press before it is ignored.
    c.mouseUp (mouse (f.strip, { 200, 40 }));
    EXPECT_TRUE (f.host.calls.empty());

    // The second press of a double-click (its first click unseen), in JUCE's order.
    c.mouseDown (mouse (f.strip, { 200, 40 }, 2));
    EXPECT_TRUE (f.strip.dragging);
    c.mouseUp (mouse (f.strip, { 200, 40 }, 2));
    EXPECT_FALSE (f.strip.dragging);
    // The release already sent the whole-recording request. The double-click that follows must not
    // send a second one.
    c.mouseDoubleClick (mouse (f.strip, { 200, 40 }, 2));
    EXPECT_FALSE (f.strip.dragging);
    EXPECT_EQ (f.host.calls, std::vector<std::string> { "setSelection 0.000 0.000" });
}

TEST (SelectionStripGestures, ADoubleClickInJuceOrderAsksForTheWholeRecordingOnce)
{
    // JUCE sends the double-click from the second release, after its mouseUp (Component::internalMouseUp).
    struct Case { float firstFrom, firstTo; std::vector<std::string> sent; };
    // A span of 0..10 s. The drag from 100 to 300 px gives 10 × 100 / 400 = 2.5 s to 7.5 s. The
    // second click and the double-click together then add exactly one whole-recording request.
    const Case cases[] {
        { 200, 200, { "setSelection 0.000 0.000" } },                                  // on a plain click
        { 100, 300, { "setSelection 2.500 7.500", "setSelection 0.000 0.000" } },    // after a drag
    };

    for (const auto& k : cases)
    {
        StripFixture f (0.0, 10.0);
        juce::Component& c = f.strip;
        c.mouseDown (mouse (f.strip, { k.firstFrom, 40 }));
        c.mouseDrag (mouse (f.strip, { k.firstTo, 40 }, { k.firstFrom, 40 }));
        c.mouseUp (mouse (f.strip, { k.firstTo, 40 }, { k.firstFrom, 40 }));
        c.mouseDown (mouse (f.strip, { k.firstFrom, 40 }, 2));
        c.mouseUp (mouse (f.strip, { k.firstFrom, 40 }, 2));
        c.mouseDoubleClick (mouse (f.strip, { k.firstFrom, 40 }, 2));
        EXPECT_EQ (f.host.calls, k.sent) << k.firstFrom << " -> " << k.firstTo;
        EXPECT_FALSE (f.strip.dragging);
    }
}

TEST (SelectionStripGestures, AnEmptySpanAlwaysAsksForTheWholeRecording)
{
    // With no span length, even a drag across nearly the whole strip gives the whole recording.
    StripFixture f (7.0, 7.0);
    f.drag (0, 399);
    EXPECT_EQ (f.host.calls, std::vector<std::string> { "setSelection 0.000 0.000" });
}

TEST (SelectionStripText, TimesReadAsMinutesAndTenths)
{
    struct Case { double t; const char* text; };
    // Minutes are not padded and seconds always take two digits with one tenth, e.g. 9 s reads
    // "0:09.0" and 600 s reads "10:00.0".
    const Case cases[] {
        { 125.0, "2:05.0" }, { 9.0, "0:09.0" }, { 600.0, "10:00.0" }, { 0.0, "0:00.0" },
        { 61.25, "1:01.2" },   // an exact half goes to the even tenth
        { 3599.9, "59:59.9" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (SelectionStrip::timeText (c.t), juce::String (c.text)) << c.t;
}

//==============================================================================
namespace
{
    // Over a span of 0..40 s on 400 px, each second is 10 px, so a selection at 10 s starts at x
    // 100.
    struct PaintedStrip
    {
        PaintedStrip (bool dark) : bench (dark, 400, 80)
        {
            bench.hold (strip);
            strip.display.spanStart = 0.0;
            strip.display.spanEnd = 40.0;
        }

        // Renders the parent, so the strip is drawn with the look and feel it inherits, over the
        // palette's background.
        juce::Image paint() { return render (bench.parent, bench.p().background); }

        // The strip's own background over the window's.
        juce::Colour ground() const { return over (bench.p().background, bench.p().line, 0x73); }

        Bench bench;
        SelectionStrip strip;
    };
}

TEST (SelectionStripPaint, FlatEnvelopeDrawsOnePixelBarsOnTheMiddleLine)
{
    PaintedStrip s (false);
    // A flat zero envelope leaves only the thinnest bars. That shows where the middle line is and
    // where the bars start.
    s.strip.display.referenceEnvelope = envelope (100, [] (size_t) { return 0.0f; });
    const auto image = s.paint();
    const auto& p = s.bench.p();

    // h 80: bars 50 px tall at most, middle line at y 33.
    EXPECT_TRUE (near (image.getPixelAt (200, 33), over (s.ground(), p.textDim, 0xb2)));
    EXPECT_TRUE (near (image.getPixelAt (200, 32), s.ground()));
    EXPECT_TRUE (near (image.getPixelAt (200, 34), s.ground()));
    EXPECT_TRUE (near (image.getPixelAt (3, 33), s.ground()));   // bars start 6 px in
}

TEST (SelectionStripPaint, FullBinsFillTheBarHeightAroundTheMiddle)
{
    // Drawn in the dark palette, so the bar geometry is checked in both themes.
    PaintedStrip s (true);
    s.strip.display.referenceEnvelope = envelope (100, [] (size_t) { return 0.5f; });
    const auto image = s.paint();
    const auto bar = over (s.ground(), s.bench.p().textDim, 0xb2);

    EXPECT_TRUE (near (image.getPixelAt (200, 9), bar));    // 33 - 25 = 8 .. 58
    EXPECT_TRUE (near (image.getPixelAt (200, 57), bar));
    EXPECT_TRUE (near (image.getPixelAt (200, 60), s.ground()));
}

TEST (SelectionStripPaint, StoredSelectionBandAndItsTextAreAccent)
{
    PaintedStrip s (false);
    const auto& p = s.bench.p();
    // 1200 bins give four full periods of the drum-hit shape across the strip.
    s.strip.display.referenceEnvelope = envelope (1200, hits);
    s.strip.display.hasSelection = true;
    s.strip.display.selectionStart = 10.0;   // x 100
    s.strip.display.selectionEnd = 20.0;     // x 200
    const auto image = s.paint();

    // Inside the band at a height the envelope leaves free (y 62 is below the bars, above the text).
    EXPECT_TRUE (near (image.getPixelAt (150, 62), over (s.ground(), p.accent, 0x38)));
    EXPECT_TRUE (near (image.getPixelAt (250, 62), s.ground()));
    EXPECT_TRUE (anyNear (image, { 8, 64, 300, 16 }, p.accent));
    // No dim text colour may appear in the text row, within a tolerance of 6. The times must be
    // drawn only in the accent colour.
    EXPECT_FALSE (anyNear (image, { 8, 64, 300, 16 }, p.textDim, 6));
}

TEST (SelectionStripPaint, WhileDraggingTheBandFollowsTheDragNotTheStoredSelection)
{
    PaintedStrip s (false);
    const auto& p = s.bench.p();
    s.strip.display.referenceEnvelope = envelope (1200, hits);
    s.strip.display.hasSelection = true;
    s.strip.display.selectionStart = 10.0;
    s.strip.display.selectionEnd = 20.0;

    juce::Component& c = s.strip;
    // Pressed and dragged but not released, so the strip is still dragging when it paints. The
    // band must follow 300..350 px, not the stored 10..20 s.
    c.mouseDown (mouse (s.strip, { 300, 40 }));
    c.mouseDrag (mouse (s.strip, { 350, 40 }, { 300, 40 }));
    const auto image = s.paint();

    EXPECT_TRUE (near (image.getPixelAt (150, 62), s.ground()));
    EXPECT_TRUE (near (image.getPixelAt (325, 62), over (s.ground(), p.accent, 0x38)));
}

TEST (SelectionStripPaint, WithoutAnEnvelopeThereIsNoTextAndNoBars)
{
    PaintedStrip s (false);
    const auto image = s.paint();

    // Samples a grid every 3 px down and 5 px across, away from the edges. ASSERT stops at the
    // first pixel that is not the strip's ground.
    for (int y = 8; y < 78; y += 3)
        for (int x = 12; x < 388; x += 5)
            ASSERT_TRUE (near (image.getPixelAt (x, y), s.ground())) << x << "," << y;
}

TEST (SelectionStripPaint, PicturesInBothPalettes)
{
    for (bool dark : { false, true })
    {
        PaintedStrip s (dark);
        // Both are resized because hold set the strip's bounds only once, at construction.
        s.bench.parent.setSize (720, 80);
        s.strip.setSize (720, 80);
        s.strip.display.referenceEnvelope = envelope (1200, hits);
        s.strip.display.hasSelection = true;
        s.strip.display.selectionStart = 12.5;
        s.strip.display.selectionEnd = 21.0;
        const auto image = s.paint();
        EXPECT_TRUE (saveArtefact (image, dark ? "strip-dark" : "strip-light"));
        // Each picture must still show accent-coloured text in the text row.
        EXPECT_TRUE (anyNear (image, { 8, 64, 700, 16 }, s.bench.p().accent));
    }
}
