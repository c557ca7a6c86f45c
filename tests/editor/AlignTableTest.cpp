#include "EditorTestSupport.h"

#include "editor/AlignTable.h"
#include "editor/EditorText.h"

#include <cmath>
#include <functional>

using namespace editortest;

namespace
{
    const juce::String minus = juce::String::charToString ((juce::juce_wchar) 0x2212);

    AlignRow row (const char* name, double lag, float confidence = 80.0f)
    {
        AlignRow r;
        r.name = name;
        r.label = name;
        r.measured = true;
        r.lag = lag;
        r.confidence = confidence;
        return r;
    }

    AlignRow reference (const char* name)
    {
        auto r = row (name, 0.0, 99.0f);
        r.isReference = true;
        return r;
    }

    // A measured kit at 48 kHz: the reference and two later mics.
    AlignDisplay kit()
    {
        AlignDisplay d;
        d.measureState = 3;
        d.sampleRate = 48000.0;
        d.rows = { reference ("Kick In"), row ("Snare Top", -24.0), row ("Overhead L", -96.0) };
        return d;
    }

    // The table in a window with the family look and feel, its gestures wired to a fake host as the
    // editor content wires them (a selection only marks the row).
    struct TableFixture
    {
        TableFixture (bool dark = false, int w = 800, int h = 272) : bench (dark, w, h)
        {
            bench.hold (table);
            table.bound = true;
            table.display = kit();
            table.onReference = [this] (const std::string& n) { host.setReference (n); };
            table.onApply = [this] (const std::string& n, bool on) { host.setApply (n, on); };
            table.onSelect = [this] (const std::string& n) { selected.push_back (n); };
        }

        void click (float x, float y, int clicks = 1)
        {
            static_cast<juce::Component&> (table).mouseDown (mouse (table, { x, y }, clicks));
        }

        juce::Image paint() { return render (bench.parent, bench.p().background); }

        Bench bench;
        AlignTable table;
        FakeHost host;
        std::vector<std::string> selected;
    };
}

//==============================================================================
TEST (AlignTableText, MillisecondsHaveTwoDecimalsAndTheMinusSignBelowHalfAHundredth)
{
    struct Case { double ms; juce::String text; };
    const Case cases[] {
        { 0.0, "0.00 ms" }, { 1.5, "1.50 ms" }, { 12.3456, "12.35 ms" }, { 1234.5, "1234.50 ms" },
        { -0.004, "0.00 ms" }, { -0.005, "0.00 ms" }, { -0.006, minus + "0.01 ms" }, { -1.5, minus + "1.50 ms" },
        // halves of the last digit go to the even neighbour
        { 0.005, "0.00 ms" }, { 0.015, "0.02 ms" }, { 0.025, "0.02 ms" }, { 0.125, "0.12 ms" },
        { -0.125, minus + "0.12 ms" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (AlignTable::msText (c.ms), c.text) << c.ms;
}

TEST (AlignTableText, DrumFamilyRanks)
{
    struct Case { const char* label; int rank; };
    const Case cases[] {
        { "Kick In", 0 }, { "BD in", 0 }, { "Snare top", 1 }, { "SN bottom", 1 }, { "Floor Tom", 2 },
        { "Bottom", 2 }, { "HiHat", 3 }, { "HH", 3 }, { "Ride", 3 }, { "Overhead L", 4 }, { "OH R", 4 },
        { "Room Mono", 5 }, { "Ambience", 5 }, { "Vox", 6 }, { "", 6 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (AlignTable::micFamilyRank (c.label), c.rank) << c.label;
}

TEST (AlignTableDelay, RuleTrimPinAndSign)
{
    auto d = kit();
    d.rows.push_back (row ("Room", 200.0, 29.9f));   // too unsure to set the latest lag
    EXPECT_DOUBLE_EQ (AlignTable::latestLag (d), 0.0);

    auto& snare = d.rows[1];
    EXPECT_DOUBLE_EQ (AlignTable::delayOf (d, snare, 0.0).samples, 24.0);
    EXPECT_DOUBLE_EQ (AlignTable::delayOf (d, snare, 0.0).ms, 0.5);
    EXPECT_DOUBLE_EQ (AlignTable::delayOf (d, d.rows[3], 0.0).samples, 0.0);   // never below 0 to the latest

    d.toLatest = false;
    EXPECT_DOUBLE_EQ (AlignTable::delayOf (d, d.rows[3], 0.0).samples, -200.0);
    EXPECT_TRUE (AlignTable::delayOf (d, d.rows[3], 0.0).negative);

    // An applied mic keeps its pinned delay, plus the trim; a pin is ignored while not applied.
    d.toLatest = true;
    snare.hasAppliedDelay = true;
    snare.appliedDelay = 30;
    snare.trim = -2;
    EXPECT_DOUBLE_EQ (AlignTable::delayOf (d, snare, 0.0).samples, 22.0);
    snare.applied = true;
    EXPECT_DOUBLE_EQ (AlignTable::delayOf (d, snare, 0.0).samples, 28.0);

    // A sure mic later than the reference sets the latest lag.
    d.rows[3].confidence = 30.0f;
    EXPECT_DOUBLE_EQ (AlignTable::latestLag (d), 200.0);

    // Negative only from -0.0005 samples down.
    auto r = row ("x", 0.0004);
    d.toLatest = false;
    EXPECT_FALSE (AlignTable::delayOf (d, r, 0.0).negative);
    r.lag = 0.001;
    EXPECT_TRUE (AlignTable::delayOf (d, r, 0.0).negative);
}

//==============================================================================
// 800 x 272 with three rows: row height 78, rows at y 30, 108, 186; Align column from x 728.
TEST (AlignTableGestures, WavesViewClicksReachTheHostWithTheRowName)
{
    struct Case { float x, y; int clicks; std::vector<std::string> calls; std::vector<std::string> selected; };
    const Case cases[] {
        { 760, 60, 1, { "setApply Kick In 1" }, {} },           // the reference has an Align switch too
        { 760, 140, 1, { "setApply Snare Top 1" }, {} },
        { 100, 140, 1, {}, { "Snare Top" } },                   // name: select
        { 100, 140, 2, { "setReference Snare Top" }, {} },      // name, double click: reference
        { 400, 220, 2, {}, { "Overhead L" } },                  // lane: always select
        { 100, 60, 2, {}, {} },                                 // the reference itself: nothing
        { 400, 60, 1, {}, {} },
        { 760, 20, 1, {}, {} },                                 // header
        { 760, 265, 1, {}, {} },                                // below the rows: row 3 does not exist
    };

    for (const auto& c : cases)
    {
        TableFixture f;
        f.table.stageMode = false;
        f.click (c.x, c.y, c.clicks);
        EXPECT_EQ (f.host.calls, c.calls) << c.x << "," << c.y << " x" << c.clicks;
        EXPECT_EQ (f.selected, c.selected) << c.x << "," << c.y << " x" << c.clicks;
    }
}

TEST (AlignTableGestures, AlignSwitchSendsTheInverseAndUnboundTablesIgnoreClicks)
{
    TableFixture f;
    f.table.stageMode = false;
    f.table.display.rows[2].applied = true;
    f.click (730, 200);
    EXPECT_EQ (f.host.calls, std::vector<std::string> { "setApply Overhead L 0" });

    f.host.calls.clear();
    f.table.bound = false;
    f.click (730, 200);
    f.click (100, 140, 2);
    EXPECT_TRUE (f.host.calls.empty());
    EXPECT_TRUE (f.selected.empty());
}

TEST (AlignTableGestures, RippleRowsAndStageDots)
{
    TableFixture f;   // stage width 460
    f.paint();
    ASSERT_EQ (f.table.stageDots.size(), 2u);

    f.click (500, 140);
    f.click (500, 220, 2);
    f.click (f.table.stageDots[1].x + 12, f.table.stageDots[1].y + 12);   // 17 px away: still picked
    f.click (f.table.stageDots[0].x + 13, f.table.stageDots[0].y + 13);   // 18.4 px: too far
    EXPECT_EQ (f.selected, (std::vector<std::string> { "Snare Top", f.table.stageDots[1].name }));
    EXPECT_EQ (f.host.calls, std::vector<std::string> { "setReference Overhead L" });
}

TEST (AlignTableGestures, HoverFollowsTheRowsWhateverTheView)
{
    TableFixture f;
    juce::Component& c = f.table;
    c.mouseMove (mouse (f.table, { 10, 120 }));
    EXPECT_EQ (f.table.hoverRow, 1);
    c.mouseMove (mouse (f.table, { 10, 10 }));
    EXPECT_EQ (f.table.hoverRow, -1);
    c.mouseMove (mouse (f.table, { 10, 260 }));
    EXPECT_EQ (f.table.hoverRow, 2);
    c.mouseExit (mouse (f.table, { 10, 260 }));
    EXPECT_EQ (f.table.hoverRow, -1);
}

//==============================================================================
TEST (AlignTableStage, DotsSpreadClockwiseFromTheTopInDrumFamilyOrder)
{
    // One mic: straight below the centre; two: right, then left.
    {
        TableFixture f;
        f.table.display.rows.resize (2);
        f.paint();
        ASSERT_EQ (f.table.stageDots.size(), 1u);
        const float cx = (460 - 12) / 2.0f;
        EXPECT_NEAR (f.table.stageDots[0].x, cx, 0.01);
        EXPECT_GT (f.table.stageDots[0].y, 272 / 2.0f);
    }
    {
        TableFixture f;
        f.paint();
        ASSERT_EQ (f.table.stageDots.size(), 2u);
        EXPECT_EQ (f.table.stageDots[0].name, "Snare Top");
        EXPECT_GT (f.table.stageDots[0].x, (460 - 12) / 2.0f);
        EXPECT_LT (f.table.stageDots[1].x, (460 - 12) / 2.0f);
        EXPECT_NEAR (f.table.stageDots[0].y, 136.0f, 0.01);
    }
    {
        TableFixture f (false, 900, 600);
        auto& rows = f.table.display.rows;
        rows = { reference ("Kick"), row ("Overhead L", -90), row ("Room Mono", -300), row ("BD in", -2),
                 row ("Vox", -40), row ("Snare top", -20) };
        auto quiet = row ("Tom", -10);
        quiet.played = false;   // not on the stage
        rows.push_back (quiet);
        f.paint();

        std::vector<std::string> order;
        for (const auto& dot : f.table.stageDots)
            order.push_back (dot.name);
        EXPECT_EQ (order, (std::vector<std::string> { "BD in", "Snare top", "Overhead L", "Room Mono", "Vox" }));
    }
}

TEST (AlignTableStage, NarrowTableHasNoStageWidth)
{
    TableFixture f (false, 340, 272);
    EXPECT_EQ (f.table.stageWidth(), 0);
    f.paint();
    ASSERT_EQ (f.table.stageDots.size(), 2u);
    // Centre (-6, 136) with R 60; lags 0 (latest), -24 and -96 give lo' -120 over a range of 144:
    // radii (0.42 + 0.53 * 96 / 144) * 60 = 46.4 right of the centre and (0.42 + 0.53 * 24 / 144) * 60 = 30.5 left.
    EXPECT_NEAR (f.table.stageDots[0].x, -6.0f + 46.4f, 0.01);
    EXPECT_NEAR (f.table.stageDots[1].x, -6.0f - 30.5f, 0.01);
    EXPECT_NEAR (f.table.stageDots[1].y, 136.0f, 0.01);
}

//==============================================================================
TEST (AlignTableAnimation, GlidesWaitEaseAndSettleThenTheTimerStops)
{
    TableFixture f;
    f.table.glides["Snare Top"] = { 0.0f, 1.0f, 2 };
    f.table.slides["Snare Top"] = { 1.0f, 0.0f, 0 };
    f.table.rings = { 0.0f, -0.22f };
    f.table.startTimer (33);

    f.table.timerCallback();
    f.table.timerCallback();
    EXPECT_EQ (f.table.glides["Snare Top"].delay, 0);
    EXPECT_FLOAT_EQ (f.table.glides["Snare Top"].value, 0.0f);
    EXPECT_NEAR (f.table.slides["Snare Top"].value, 0.87f * 0.87f, 1e-6);
    EXPECT_NEAR (f.table.rings[0], 0.06f, 1e-6);

    f.table.timerCallback();
    EXPECT_NEAR (f.table.glides["Snare Top"].value, 0.13f, 1e-6);

    int ticks = 0;
    while (f.table.isTimerRunning() && ticks < 1000)
    {
        f.table.timerCallback();
        ++ticks;
    }

    EXPECT_FALSE (f.table.isTimerRunning());
    EXPECT_FLOAT_EQ (f.table.glides["Snare Top"].value, 1.0f);   // snapped to the target at the end
    EXPECT_FLOAT_EQ (f.table.slides["Snare Top"].value, 0.0f);
    EXPECT_TRUE (f.table.rings.empty());
}

//==============================================================================
namespace
{
    // A decaying drum-like burst starting at sample `at`.
    std::vector<float> burst (int at, float gain, float polarity = 1.0f)
    {
        std::vector<float> v (2880, 0.0f);
        for (int i = at; i < (int) v.size(); ++i)
        {
            const float t = (float) (i - at);
            v[(size_t) i] = polarity * gain * std::exp (-t / 260.0f) * std::sin (t * 0.045f);
        }
        return v;
    }

    AlignOverlay overlay (int micLate)
    {
        AlignOverlay o;
        o.valid = true;
        o.sampleRate = 48000.0;
        o.refRecorded = burst (1056, 0.8f);
        o.micRecorded = burst (1056 - micLate, 0.5f);
        o.refPlayed = o.refRecorded;
        o.micPlayed = burst (1056, 0.5f);
        o.pairRecordedDb = -1.84;
        o.pairAlignedDb = 2.45;
        o.startTime = 1.0;
        o.hitTime = 1.0 + 1056.0 / 48000.0;
        o.hitCount = 5;
        return o;
    }

    int rowMiddle (int index, int rowHeight = 78) { return 30 + index * rowHeight + rowHeight / 2; }
}

TEST (AlignTablePaint, AlignSwitchShowsTheAppliedState)
{
    for (bool dark : { false, true })
    {
        TableFixture f (dark);
        f.table.display.rows[1].applied = true;
        const auto image = f.paint();
        const auto& p = f.bench.p();

        // Row 1 on: accent track, knob on the right; row 2 off: line track, knob on the left.
        EXPECT_TRUE (near (image.getPixelAt (800 - 52, rowMiddle (1)), p.accent));
        EXPECT_TRUE (near (image.getPixelAt (800 - 30, rowMiddle (1)), p.thumb));
        EXPECT_TRUE (near (image.getPixelAt (800 - 48, rowMiddle (2)), p.thumb));
        EXPECT_TRUE (near (image.getPixelAt (800 - 26, rowMiddle (2)), p.line));
    }
}

TEST (AlignTablePaint, WeakMicsAreDimAndSayWeakUntilChecked)
{
    struct Case { float confidence; int checkStatus; bool alertCheck; };
    const Case cases[] { { 11.9f, 0, true }, { 12.0f, 0, false }, { 11.9f, 2, false } };

    for (const auto& c : cases)
    {
        TableFixture f;
        f.table.stageMode = false;
        f.table.display.rows[1].confidence = c.confidence;
        f.table.display.rows[1].checkStatus = c.checkStatus;
        const auto image = f.paint();
        const auto& p = f.bench.p();
        const int y0 = 108;

        // The check column of row 1 (x 114..204, y y0 + 53 .. y0 + 71).
        EXPECT_EQ (anyNear (image, { 114, y0 + 53, 90, 18 }, p.alert, 12), c.alertCheck) << c.confidence;
        if (c.checkStatus == 2)
        {
            EXPECT_TRUE (anyNear (image, { 114, y0 + 53, 90, 18 }, p.accent, 12));   // "aligned"
        }
    }
}

TEST (AlignTablePaint, EarlierMicsAreMarkedInAlert)
{
    TableFixture f;
    f.table.stageMode = false;
    f.table.display.toLatest = false;
    f.table.display.rows[1].lag = 24.0;   // heard before the reference: it would have to move earlier
    const auto image = f.paint();
    EXPECT_TRUE (anyNear (image, { 114, 108 + 53, 90, 18 }, f.bench.p().alert, 12));
}

TEST (AlignTablePaint, UnboundTableExplainsWhatItNeeds)
{
    TableFixture f;
    f.table.bound = false;
    const auto image = f.paint();
    const auto& p = f.bench.p();

    EXPECT_TRUE (anyNear (image, { 60, 70, 680, 40 }, p.textDim, 12));
    EXPECT_TRUE (f.table.stageDots.empty());
    // No Align switches without rows drawn.
    EXPECT_TRUE (near (image.getPixelAt (800 - 52, rowMiddle (1)), p.background));
}

TEST (AlignTablePaint, WavesWithoutMatchingLengthsShowOnlyTheLevel)
{
    TableFixture f;
    f.table.stageMode = false;
    auto o = overlay (24);
    o.micPlayed.resize (100);
    f.table.overlays["Snare Top"] = o;
    const auto image = f.paint();
    const auto& p = f.bench.p();

    // Wave box of row 1: x 224 .. 224 + 396, y 117 .. 177; the mic's accent stroke would cross it.
    EXPECT_FALSE (anyNear (image, { 224, 117, 396, 60 }, p.accent, 30));
    EXPECT_TRUE (anyNear (image, { 720 - 80 - 4, 112, 84, 70 }, p.accent, 12));   // "+2.5 dB fuller"
}

TEST (AlignTablePaint, PicturesInBothPalettesAndViews)
{
    for (bool dark : { false, true })
        for (bool ripple : { true, false })
        {
            TableFixture f (dark, 920, 420);
            auto& d = f.table.display;
            d.rows = { reference ("Kick In"), row ("Snare Top", -24.0), row ("Hi Hat", -40.0, 22.0f),
                       row ("Overhead L", -96.0), row ("Room", -310.0), row ("Vox", 0.0) };
            d.rows[1].applied = true;
            d.rows[1].hasAppliedDelay = true;
            d.rows[1].appliedDelay = 24;
            d.rows[1].checkStatus = 2;
            d.rows[3].flipped = true;
            d.rows[3].applied = true;
            d.rows[3].checkStatus = 1;
            d.rows[4].polarity = -1;
            d.rows[5].differentSound = true;
            f.table.overlays["Snare Top"] = overlay (24);
            f.table.overlays["Hi Hat"] = overlay (40);
            f.table.overlays["Overhead L"] = overlay (96);
            f.table.overlays["Room"] = overlay (310);
            f.table.selectedName = "Overhead L";
            f.table.stageMode = ripple;
            f.table.after = ripple;
            const auto image = f.paint();

            const juce::String name = juce::String (ripple ? "table-ripple-" : "table-waves-") + (dark ? "dark" : "light");
            EXPECT_TRUE (saveArtefact (image, name));
            EXPECT_TRUE (anyNear (image, { 0, 30, 920, 390 }, f.bench.p().accent, 4)) << name;
        }
}

TEST (AlignTablePaint, TheWavesLegendNamesTheColourTheReferenceIsDrawnIn)
{
    // The reference's wave is drawn in the palette's text colour: near-black in the light theme,
    // near-white in the dark one.
    struct Case { bool dark; const char* legend; };
    const Case cases[] { { false, "ORANGE: THE MIC    DARK: THE REFERENCE" },
                         { true, "ORANGE: THE MIC    LIGHT: THE REFERENCE" } };

    for (const auto& k : cases)
    {
        TableFixture f (k.dark);
        f.table.stageMode = false;
        const auto& p = f.bench.p();
        EXPECT_EQ (p.text.getPerceivedBrightness() > 0.5f, k.dark);

        const juce::Rectangle<int> legendArea (214, 8, 800 - 298, 14);
        juce::Image expected (juce::Image::ARGB, 800, 272, true, juce::SoftwareImageType());
        {
            juce::Graphics g (expected);
            g.fillAll (p.background);
            g.setColour (p.textDim);
            g.setFont (familyFont (10.5f, false).withExtraKerningFactor (0.1f));
            g.drawText (k.legend, legendArea.toFloat(), juce::Justification::centredLeft, true);
        }

        const auto image = f.paint();
        int differing = 0;
        for (int y = legendArea.getY(); y < legendArea.getBottom(); ++y)
            for (int x = legendArea.getX(); x < legendArea.getRight(); ++x)
                differing += near (image.getPixelAt (x, y), expected.getPixelAt (x, y), 3) ? 0 : 1;
        EXPECT_EQ (differing, 0) << k.legend;
    }
}

TEST (AlignTablePaint, TheRippleViewShowsNoWavesLegendWhileEmptyOrUnbound)
{
    for (const bool bound : { false, true })
    {
        TableFixture f;
        f.table.bound = bound;
        if (bound)
            f.table.display.rows.clear();
        ASSERT_TRUE (f.table.stageMode);
        const auto image = f.paint();
        EXPECT_FALSE (anyNear (image, { 214, 8, 800 - 298, 14 }, f.bench.p().textDim, 40)) << bound;

        f.table.stageMode = false;   // the Waves view keeps its legend
        EXPECT_TRUE (anyNear (f.paint(), { 214, 8, 800 - 298, 14 }, f.bench.p().textDim, 40)) << bound;
    }
}

TEST (AlignTableGestures, RowsThatDoNotFitScrollWithTheWheelAndClicksFollowThem)
{
    TableFixture f (false, 800, 142);   // the table of a 900 x 520 window: room for 3.7 rows of 30 px
    f.table.display.rows.push_back (row ("Hi Hat", -30.0));
    f.table.display.rows.push_back (row ("Room", -120.0));
    f.table.updateScroll();
    ASSERT_EQ (f.table.rowHeight(), 30);
    EXPECT_EQ (f.table.scrollRange(), 30 + 5 * 30 + 8 - 142);
    EXPECT_TRUE (f.table.scrollBar.isVisible());

    juce::MouseWheelDetails wheel {};
    wheel.deltaY = -1.0f;   // towards the user: down the list
    static_cast<juce::Component&> (f.table).mouseWheelMove (mouse (f.table, { 300, 80 }), wheel);
    EXPECT_EQ (f.table.scroll, f.table.scrollRange());
    EXPECT_EQ (f.table.rowTop (4) + 30, 142 - 8);   // the last row ends just above the bottom margin

    f.click (800 - 40, (float) (f.table.rowTop (4) + 15));
    EXPECT_EQ (f.host.calls, std::vector<std::string> { "setApply Room 1" });

    // Fewer rows: the scroll goes back and the bar hides.
    f.table.display.rows.resize (3);
    f.table.updateScroll();
    EXPECT_EQ (f.table.scroll, 0);
    EXPECT_FALSE (f.table.scrollBar.isVisible());
}

TEST (AlignTablePaint, AWavesTableScrolledToItsEndPaintsItsLastLane)
{
    TableFixture f (false, 800, 142);   // room for 3.7 rows of 30 px
    f.table.display.rows.push_back (row ("Hi Hat", -30.0));
    f.table.display.rows.push_back (row ("Room", -120.0));
    f.table.stageMode = false;
    f.table.updateScroll();
    f.table.scrollTo (f.table.scrollRange());
    ASSERT_GT (f.table.scroll, 0);

    const auto image = f.paint();
    ASSERT_EQ (f.table.laneMarks.size(), 5u);
    const auto name = f.table.laneMarks.back().name.toNearestInt();
    ASSERT_FALSE (name.isEmpty()) << "the last lane is not painted";
    EXPECT_GE (name.getY(), f.table.rowTop (4));
    EXPECT_LE (name.getBottom(), 142);
    EXPECT_TRUE (anyNear (image, name, f.bench.p().text, 40));   // "Room" is drawn where the lane says
}

namespace
{
    // A recorded hit at 96 kHz: a ringing burst with a little noise over 60 ms (5760 samples).
    std::vector<float> ringingHit (int at, unsigned seed)
    {
        std::vector<float> v (5760, 0.0f);
        juce::Random random ((juce::int64) seed);
        for (int i = 0; i < (int) v.size(); ++i)
        {
            const float t = (float) (i - at);
            const float ring = i >= at ? std::exp (-t / 900.0f) * (std::sin (t * 0.013f) + 0.4f * std::sin (t * 0.21f)) : 0.0f;
            v[(size_t) i] = ring + 0.05f * (random.nextFloat() - 0.5f);
        }
        return v;
    }

    // The five strokes of a lane's waves (reference twice, microphone three times) over a box of
    // the given size, drawn through the per-column path or through every sample, or through every
    // step-th sample when step is above 1.
    juce::Image laneWaves (const std::vector<float>& ref, const std::vector<float>& mic, int w, int h, bool everySample,
                           size_t step = 1)
    {
        juce::Image image (juce::Image::RGB, w + 20, h + 20, true, juce::SoftwareImageType());
        juce::Graphics g (image);
        g.fillAll (juce::Colours::white);
        const juce::Rectangle<float> box (10.0f, 10.0f, (float) w, (float) h);
        const auto thin = [step] (const std::vector<float>& wave)
        {
            std::vector<float> out;
            for (size_t i = 0; i < wave.size(); i += step)
                out.push_back (wave[i]);
            return out;
        };
        const auto refWave = thin (ref), micWave = thin (mic);
        const auto N = refWave.size();

        const auto stroke = [&] (const std::vector<float>& wave, juce::Colour c, float thickness)
        {
            g.setColour (c);
            g.strokePath (AlignTable::wavePath (wave, N, 1.0f, 0.0f, box, everySample),
                          juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        };
        stroke (refWave, juce::Colours::black.withAlpha ((juce::uint8) 0x47), 3.2f);
        stroke (refWave, juce::Colours::black.withAlpha ((juce::uint8) 0xcc), 1.0f);
        stroke (micWave, juce::Colours::orange.withAlpha ((juce::uint8) 0x1a), 7.0f);
        stroke (micWave, juce::Colours::orange.withAlpha ((juce::uint8) 0x38), 3.6f);
        stroke (micWave, juce::Colours::orange, 1.5f);
        return image;
    }

    struct Difference
    {
        int largest = 0;       // the largest difference of one colour channel
        double marked = 0.0;   // share of the inked pixels that differ by more than a quarter
    };

    Difference differenceOf (const juce::Image& a, const juce::Image& b)
    {
        Difference d;
        int inked = 0, differing = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
            {
                const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
                const int diff = std::max ({ std::abs (p.getRed() - q.getRed()), std::abs (p.getGreen() - q.getGreen()),
                                             std::abs (p.getBlue() - q.getBlue()) });
                d.largest = std::max (d.largest, diff);
                if (p != juce::Colours::white || q != juce::Colours::white)
                    ++inked;
                if (diff > 64)
                    ++differing;
            }
        d.marked = inked > 0 ? (double) differing / inked : 0.0;
        return d;
    }
}

TEST (AlignTablePaint, WavesDrawnPerPixelColumnLookAsThroughEverySample)
{
    const auto ref = ringingHit (2112, 1), mic = ringingHit (2400, 2);

    for (const auto& [w, h] : { std::pair { 700, 60 }, std::pair { 300, 30 }, std::pair { 1900, 64 } })
    {
        SCOPED_TRACE (juce::String (w) + " x " + juce::String (h));
        const auto full = laneWaves (ref, mic, w, h, true);
        const auto perColumn = laneWaves (ref, mic, w, h, false);
        const auto d = differenceOf (full, perColumn);
        // Thinning the samples instead loses peaks: the bound must tell the two apart.
        const auto thinned = differenceOf (full, laneWaves (ref, mic, w, h, true, 8));

        // Only the edges' anti-aliasing differs: no pixel by more than half, few by more than a quarter.
        EXPECT_LE (d.largest, 128);
        EXPECT_LT (d.marked, 0.015);
        EXPECT_GT (thinned.marked, 0.03);
    }
}

TEST (AlignTablePaint, AWavePathHasAtMostTwoPointsPerPixelColumn)
{
    const auto wave = ringingHit (2112, 3);
    for (const float width : { 100.0f, 700.0f, 3000.0f })
    {
        const auto path = AlignTable::wavePath (wave, wave.size(), 1.0f, 0.0f, { 10.0f, 0.0f, width, 50.0f });
        int points = 0;
        for (juce::Path::Iterator it (path); it.next();)
            ++points;
        EXPECT_LE (points, 2 * ((int) width + 1) + 2) << width;
        EXPECT_GE (points, std::min ((int) wave.size(), (int) width)) << width;
    }
    // Fewer samples than columns: every sample is a point.
    const std::vector<float> few { 0.0f, 1.0f, -1.0f, 0.5f };
    const auto path = AlignTable::wavePath (few, few.size(), 1.0f, 0.0f, { 0.0f, 0.0f, 300.0f, 50.0f });
    int points = 0;
    for (juce::Path::Iterator it (path); it.next();)
        ++points;
    EXPECT_EQ (points, 4);
}

TEST (AlignTablePaint, KeptWaveOutlinesFollowTheWavesTheirBoxAndTheirShift)
{
    // Each state painted after another one must look as a table painting it first.
    const auto paintAfter = [] (const std::function<void (TableFixture&)>& before,
                                const std::function<void (TableFixture&)>& state)
    {
        TableFixture f (false, 920, 272);
        f.table.stageMode = false;
        f.table.after = false;
        if (before)
        {
            before (f);
            f.paint();
        }
        state (f);
        return f.paint();
    };
    const auto waves = [] (int late) { return [late] (TableFixture& f) { f.table.overlays["Snare Top"] = overlay (late); }; };
    const auto sameImage = [] (const juce::Image& a, const juce::Image& b)
    {
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;
        return true;
    };

    // Another recorded wave for the mic, the same name and box.
    EXPECT_TRUE (sameImage (paintAfter (waves (24), waves (40)), paintAfter ({}, waves (40))));
    EXPECT_FALSE (sameImage (paintAfter ({}, waves (24)), paintAfter ({}, waves (40))));   // they do differ

    // Another box: the table grows.
    const auto wider = [] (TableFixture& f) { f.table.overlays["Snare Top"] = overlay (24); f.table.setSize (880, f.table.getHeight()); };
    EXPECT_TRUE (sameImage (paintAfter (waves (24), wider), paintAfter ({}, wider)));

    // Another shift: a frame of the Before-to-After slide.
    const auto sliding = [] (float g)
    {
        return [g] (TableFixture& f)
        {
            f.table.overlays["Snare Top"] = overlay (24);
            f.table.bestShifts["Snare Top"] = { 0, -24 };
            f.table.glides["Snare Top"] = { g, 1.0f, 0 };
        };
    };
    EXPECT_TRUE (sameImage (paintAfter (sliding (0.3f), sliding (0.6f)), paintAfter ({}, sliding (0.6f))));
}

TEST (AlignTablePaint, KeptWaveLayersLookAsStrokesFilledEachPaintAndFollowEveryChange)
{
    // States of the Snare Top lane: which waves, Before or After, a frame of the slide, a palette.
    struct State
    {
        const char* name;
        int late;
        bool after;
        float glide;   // below 0: no glide, the Before/After switch alone
        bool dark;
    };
    const State states[] = {
        { "after", 24, true, -1.0f, false },
        { "before", 24, false, -1.0f, false },
        { "other waves", 40, false, -1.0f, false },
        { "sliding", 24, true, 0.6f, false },
        { "fading in", 24, true, 0.93f, false },
        { "dark", 24, true, -1.0f, true },
    };
    const auto show = [] (TableFixture& f, const State& s)
    {
        f.table.stageMode = false;
        f.table.after = s.after;
        f.table.overlays["Snare Top"] = overlay (s.late);
        f.table.bestShifts["Snare Top"] = { 0, -24 };
        f.table.glides.erase ("Snare Top");
        if (s.glide >= 0.0f)
            f.table.glides["Snare Top"] = { s.glide, 1.0f, 0 };
        f.bench.laf.setDark (s.dark);
        f.bench.parent.sendLookAndFeelChange();
    };
    const auto fresh = [&] (const State& s, bool layers)
    {
        TableFixture f (s.dark, 920, 272);
        f.table.keepWaveLayers = layers;
        show (f, s);
        return f.paint();
    };

    for (const auto& s : states)
    {
        SCOPED_TRACE (s.name);
        const auto layered = fresh (s, true);

        // A layer blended once differs from its strokes blended one by one only in the rounding
        // of the eight-bit channels, a few levels where up to five strokes overlap; never a mark.
        EXPECT_LE (differenceOf (fresh (s, false), layered).largest, 6);

        // Painted after every other state, the kept layer is drawn anew: exactly as a fresh table draws it.
        for (const auto& before : states)
        {
            if (&before == &s)
                continue;
            SCOPED_TRACE (juce::String ("after ") + before.name);
            TableFixture f (before.dark, 920, 272);
            show (f, before);
            f.paint();
            show (f, s);
            EXPECT_EQ (differenceOf (layered, f.paint()).largest, 0);
        }
    }

    // The bound tells states apart: neighbouring frames of the slide differ by far more than the rounding.
    EXPECT_GT (differenceOf (fresh (states[0], true), fresh (states[3], true)).largest, 32);
    EXPECT_GT (differenceOf (fresh (states[3], true), fresh (states[4], true)).largest, 32);
}
