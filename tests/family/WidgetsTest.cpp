/*
 * Tests the family kit widgets: gestures and drawing of SegmentedSwitch and HandNumber,
 * ThemeButton and BypassToggle drawing, the BypassStrip layout, and noKeysOnButtons. Gesture tests
 * call mouse handlers directly with synthetic events from mouse(), then inspect the widgets'
 * public state fields and onChange reports. Drawing tests let Bench hold the widget on a parent so
 * it inherits a light or dark family look and feel. They then sample the rendered pixels with the
 * TestSupport checks. The last test saves three-times-enlarged pictures of every widget for a
 * person to inspect.
 */
#include "TestSupport.h"

#include "family/FamilyLookAndFeel.h"
#include "family/Widgets.h"

#include <vector>

using namespace familytest;

namespace
{
    // Holds a family look and feel on a parent so that the widget under test inherits it.
    struct Bench
    {
        // The palette is chosen before the look and feel is attached to the parent; the size
        // defaults to 400 by 60.
        explicit Bench (bool dark, int w = 400, int h = 60)
        {
            laf.setDark (dark);
            parent.setLookAndFeel (&laf);
            parent.setBounds (0, 0, w, h);
        }

        // Clears the parent's pointer to laf.
        ~Bench() { parent.setLookAndFeel (nullptr); }

        void hold (juce::Component& c, juce::Rectangle<int> bounds)
        {
            // The widget becomes a visible child before its bounds are set, so it renders and
            // inherits laf.
            parent.addAndMakeVisible (c);
            c.setBounds (bounds);
        }

        const FamilyPalette& p() const { return laf.palette; }

        FamilyLookAndFeel laf;
        juce::Component parent;
    };

    // Calls through this reference reach the widget's handler overrides by virtual dispatch,
    // whatever access the widget declares them with.
    juce::Component& asComponent (juce::Component& c) { return c; }
}

//==============================================================================
TEST (SegmentedSwitchGestures, ReleaseInsidePicksTheSegmentUnderX)
{
    SegmentedSwitch sw ({ "Left", "Right" });
    sw.setBounds (0, 0, 200, 30);
    std::vector<int> picks;
    sw.onChange = [&] (int i) { picks.push_back (i); };

    struct Case { float x, y; int picked; };   // -1: nothing picked
    // Two segments on 200 pixels are 100 wide: x 0 to 99 picks 0 and 100 to 199 picks 1. Any
    // release outside 0..200 by 0..30 picks nothing.
    const Case cases[] {
        { 0, 10, 0 }, { 99, 10, 0 }, { 100, 10, 1 }, { 199, 10, 1 },
        { 200, 10, -1 }, { 250, 10, -1 }, { -1, 10, -1 }, { 50, -1, -1 }, { 50, 30, -1 },
    };

    for (const auto& c : cases)
    {
        picks.clear();
        // 7 is no valid index, so it survives only if the release picked nothing.
        sw.selected = 7;   // a marker that only a pick overwrites
        // Each release comes from a press at (50, 10), inside the first segment.
        asComponent (sw).mouseUp (mouse (sw, { c.x, c.y }, { 50, 10 }));

        if (c.picked < 0)
        {
            EXPECT_TRUE (picks.empty()) << c.x << "," << c.y;
            EXPECT_EQ (sw.selected, 7);
        }
        else
        {
            EXPECT_EQ (picks, std::vector<int> { c.picked }) << c.x;
            EXPECT_EQ (sw.selected, c.picked);
        }
    }
}

TEST (SegmentedSwitchGestures, PickingTheChosenSegmentAgainStillReports)
{
    SegmentedSwitch sw ({ "Ripple", "Waves" });
    sw.setBounds (0, 0, 120, 24);
    int calls = 0;
    sw.onChange = [&] (int) { ++calls; };

    // Releasing twice on the already chosen segment reports twice, so onChange fires even when the
    // selection does not change.
    asComponent (sw).mouseUp (mouse (sw, { 10, 10 }));
    asComponent (sw).mouseUp (mouse (sw, { 10, 10 }));
    EXPECT_EQ (calls, 2);
    EXPECT_EQ (sw.selected, 0);
}

TEST (SegmentedSwitchGestures, NarrowSwitchAndOutOfRangePicks)
{
    SegmentedSwitch sw ({ "a", "b", "c" });
    sw.setBounds (0, 0, 1, 10);   // width below 2 divides by 1: x 0 is segment 0
    asComponent (sw).mouseUp (mouse (sw, { 0, 5 }));
    EXPECT_EQ (sw.selected, 0);

    // userPicked clamps into the label range: 9 becomes 2, the last of three, and -4 becomes 0.
    sw.userPicked (9);
    EXPECT_EQ (sw.selected, 2);
    sw.userPicked (-4);
    EXPECT_EQ (sw.selected, 0);
}

TEST (SegmentedSwitchGestures, OwnerSelectionIsClampedAndSilent)
{
    SegmentedSwitch sw ({ "To the latest mic", "To the reference mic" });
    int calls = 0;
    sw.onChange = [&] (int) { ++calls; };

    // setSelected clamps 5 to the last index, 1, and never calls onChange, unlike a user pick.
    sw.setSelected (1);
    EXPECT_EQ (sw.selected, 1);
    sw.setSelected (5);
    EXPECT_EQ (sw.selected, 1);
    EXPECT_EQ (calls, 0);
}

TEST (SegmentedSwitchGestures, HoverFollowsTheMouseAndClearsOnExit)
{
    SegmentedSwitch sw ({ "a", "b", "c" });
    sw.setBounds (0, 0, 300, 30);

    // Three segments on 300 pixels are 100 wide: x 150 hovers 1 and x 299 hovers 2.
    asComponent (sw).mouseMove (mouse (sw, { 150, 10 }));
    EXPECT_EQ (sw.hover, 1);
    asComponent (sw).mouseMove (mouse (sw, { 299, 10 }));
    EXPECT_EQ (sw.hover, 2);
    // A move outside the left edge clamps hover to 0, not -1; only leaving the widget clears it.
    asComponent (sw).mouseMove (mouse (sw, { -20, 10 }));   // dragged out to the left
    EXPECT_EQ (sw.hover, 0);
    asComponent (sw).mouseExit (mouse (sw, { -20, 10 }));
    EXPECT_EQ (sw.hover, -1);
}

TEST (SegmentedSwitchDrawing, SelectedRaisedHoverHalfRaisedOthersInTheWell)
{
    for (bool dark : { false, true })
    {
        SCOPED_TRACE (dark ? "dark" : "light");
        Bench bench (dark, 240, 30);
        SegmentedSwitch sw ({ "A", "B", "C" });
        bench.hold (sw, { 0, 0, 240, 30 });
        // Segment 1 is selected and segment 2 hovered, so all three draw styles appear in one
        // picture.
        sw.selected = 1;
        sw.hover = 2;

        const auto& p = bench.p();
        const auto image = render (sw, p.background);
        // The well is well at alpha 0x73 over the background; a hovered cell lays raised at alpha
        // 0x8c over that well, and the selected cell is fully raised.
        const auto well = p.background.overlaidWith (p.well.withAlpha ((juce::uint8) 0x73));
        const auto hovered = well.overlaidWith (p.raised.withAlpha ((juce::uint8) 0x8c));
        // For a 240 pixel switch, cellX gives 3, 82 and 161, the first column of each segment's
        // fill.
        const float segment = 238.0f / 3.0f;
        auto cellX = [&] (int i) { return (int) (3.0f + (float) i * segment); };
        auto labelArea = [&] (int i) { return juce::Rectangle<int> (cellX (i) + 24, 6, 28, 18); };

        EXPECT_TRUE (near (image.getPixelAt (cellX (0) + 14, 5), well));
        EXPECT_TRUE (near (image.getPixelAt (cellX (1) + 14, 5), p.raised));
        EXPECT_TRUE (near (image.getPixelAt (cellX (2) + 14, 5), hovered));

        // Unselected labels are text at alpha 0xb2 over their own fill; only the selected label
        // uses full text.
        EXPECT_TRUE (textIn (image, labelArea (0), well, well.overlaidWith (p.text.withAlpha ((juce::uint8) 0xb2))));
        EXPECT_TRUE (textIn (image, labelArea (1), p.raised, p.text));
        EXPECT_TRUE (textIn (image, labelArea (2), hovered, hovered.overlaidWith (p.text.withAlpha ((juce::uint8) 0xb2))));

        // The selected cell casts a shadow just below its bottom edge (row 27); the others do not.
        EXPECT_LT (image.getPixelAt (cellX (1) + 37, 27).getBrightness(),
                   image.getPixelAt (cellX (0) + 37, 27).getBrightness() - 0.01f);
        // Row 27 below an unselected cell is plain well, with no shadow.
        EXPECT_TRUE (near (image.getPixelAt (cellX (0) + 37, 27), well));
    }
}

TEST (SegmentedSwitchDrawing, WithoutLabelsOnlyTheWell)
{
    Bench bench (true, 200, 30);
    SegmentedSwitch sw (juce::StringArray {});
    bench.hold (sw, { 0, 0, 200, 30 });
    // A hover index is set although there are no segments, and still nothing but the well may
    // appear.
    sw.hover = 0;

    const auto& p = bench.p();
    const auto image = render (sw, p.background);
    const auto well = p.background.overlaidWith (p.well.withAlpha ((juce::uint8) 0x73));

    for (int y = 3; y < 27; ++y)
        for (int x = 20; x < 180; ++x)
            ASSERT_TRUE (near (image.getPixelAt (x, y), well)) << x << "," << y;
}

//==============================================================================
TEST (HandNumberGestures, DragStepsRoundHalvesToEvenAndTruncateTowardZero)
{
    struct Case { float dy; bool shift; int expected; };
    // Each drag rounds dy half to even, divides by 2 (by 8 with shift), truncates toward zero and
    // subtracts from 5. dy 3.5 rounds to 4, giving 2 steps and 3. Shifted dy -17 gives -17/8,
    // truncated to -2, so 7.
    const Case cases[] {
        { 1, false, 5 }, { -1, false, 5 }, { -3, false, 6 }, { 3, false, 4 }, { -2, false, 6 },
        { -40, false, 25 }, { 0.5f, false, 5 }, { 1.5f, false, 4 }, { 2.5f, false, 4 }, { 3.5f, false, 3 },
        { -2.5f, false, 6 }, { 1.6f, false, 4 }, { -7.6f, true, 6 }, { 7, true, 5 }, { -7, true, 5 }, { 8, true, 4 }, { -8, true, 6 }, { -17, true, 7 },
    };

    for (const auto& c : cases)
    {
        HandNumber n;
        n.setBounds (0, 0, 86, 24);
        n.value = 5;
        std::vector<int> reported;
        n.onChange = [&] (int v) { reported.push_back (v); };
        const juce::Point<float> down { 40.0f, 12.0f };
        const auto mods = c.shift ? juce::ModifierKeys (juce::ModifierKeys::shiftModifier | juce::ModifierKeys::leftButtonModifier)
                                  : juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);

        asComponent (n).mouseDown (mouse (n, down));
        EXPECT_TRUE (n.dragging);
        asComponent (n).mouseDrag (mouse (n, { 40.0f, 12.0f + c.dy }, down, mods));

        EXPECT_EQ (n.value, c.expected) << "dy " << c.dy << (c.shift ? " shift" : "");
        // onChange fires only when the value actually changes; a drag that keeps 5 reports
        // nothing.
        EXPECT_EQ (reported, c.expected == 5 ? std::vector<int> {} : std::vector<int> { c.expected }) << c.dy;

        asComponent (n).mouseUp (mouse (n, { 40.0f, 12.0f + c.dy }, down, mods));
        // Releasing the mouse ends the drag.
        EXPECT_FALSE (n.dragging);
    }
}

TEST (HandNumberGestures, EveryDragStepCountsFromTheValueAtMouseDown)
{
    HandNumber n;
    n.setBounds (0, 0, 86, 24);
    n.value = -3;
    std::vector<int> reported;
    n.onChange = [&] (int v) { reported.push_back (v); };
    const juce::Point<float> down { 40.0f, 12.0f };

    asComponent (n).mouseDown (mouse (n, down));
    // From -3 with the press at y 12: y 8 gives -1, y 7 stays -1, y 2 gives 2, again 2, y 12 gives
    // -3 and y 20 gives -7. Unchanged values are not reported.
    for (float y : { 8.0f, 7.0f, 2.0f, 2.0f, 12.0f, 20.0f })
        asComponent (n).mouseDrag (mouse (n, { 40.0f, y }, down));
    asComponent (n).mouseUp (mouse (n, { 40.0f, 20.0f }, down));

    EXPECT_EQ (reported, (std::vector<int> { -1, 2, -3, -7 }));
    EXPECT_EQ (n.value, -7);
    // dragStart keeps the value from the press, so every step is measured from there rather than
    // accumulated.
    EXPECT_EQ (n.dragStart, -3);
}

TEST (HandNumberGestures, DoubleClickZeroesAndAlwaysReports)
{
    HandNumber n;
    std::vector<int> reported;
    n.onChange = [&] (int v) { reported.push_back (v); };

    // A double click on a value already 0 still reports 0.
    asComponent (n).mouseDoubleClick (mouse (n, { 5, 5 }));
    n.value = 9;
    asComponent (n).mouseDoubleClick (mouse (n, { 5, 5 }));

    EXPECT_EQ (reported, (std::vector<int> { 0, 0 }));
    EXPECT_EQ (n.value, 0);
}

TEST (HandNumberGestures, EnterAndExitTrackHover)
{
    HandNumber n;
    asComponent (n).mouseEnter (mouse (n, { 5, 5 }));
    EXPECT_TRUE (n.hovered);
    asComponent (n).mouseExit (mouse (n, { 5, 5 }));
    EXPECT_FALSE (n.hovered);
}

TEST (HandNumberText, ArrowThenByHandOrSignedMagnitude)
{
    // The arrow code point is followed by two spaces before the value text.
    const juce::String arrow = juce::String::charToString (0x2195) + "  ";
    const juce::String minus = juce::String::charToString (0x2212);

    EXPECT_EQ (HandNumber::textFor (0), arrow + "by hand");
    EXPECT_EQ (HandNumber::textFor (12), arrow + "+12");
    EXPECT_EQ (HandNumber::textFor (-12), arrow + minus + "12");
    // The smallest int prints its full magnitude, with no overflow when negated.
    EXPECT_EQ (HandNumber::textFor (std::numeric_limits<int>::min()), arrow + minus + "2147483648");
}

TEST (HandNumberDrawing, FillOutlineAndTextFollowValueAndState)
{
    for (bool dark : { false, true })
    {
        Bench bench (dark, 86, 24);
        HandNumber n;
        bench.hold (n, { 0, 0, 86, 24 });
        const auto& p = bench.p();
        const auto bg = p.background;
        // A nonzero value fills the widget with accent at alpha 0x33 over the background.
        const auto tinted = bg.overlaidWith (p.accent.withAlpha ((juce::uint8) 0x33));

        struct Case { int value; bool dragging, hovered; juce::Colour fill, outline, text; };
        // Zero shows the background fill and text at 0xbf. A nonzero value has the tinted fill and
        // accent text. The outline is accent while dragging, even when hovered, textDim when
        // hovered, and line otherwise.
        const Case cases[] {
            { 0,  false, false, bg,     p.line,    bg.overlaidWith (p.text.withAlpha ((juce::uint8) 0xbf)) },
            { 0,  false, true,  bg,     p.textDim, bg.overlaidWith (p.text.withAlpha ((juce::uint8) 0xbf)) },
            { 12, true,  true,  tinted, p.accent,  p.accent },
            { -3, false, false, tinted, p.line,    p.accent },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (dark ? "dark " : "light ") + juce::String (c.value)
                          + (c.dragging ? " dragging" : "") + (c.hovered ? " hovered" : ""));
            n.value = c.value;
            n.dragging = c.dragging;
            n.hovered = c.hovered;
            const auto image = render (n, bg);

            EXPECT_TRUE (near (image.getPixelAt (7, 12), c.fill));
            // (43, 0) lies on the top edge, where the outline only partly covers the pixel.
            EXPECT_TRUE (inked (image, 43, 0, bg, c.outline, 0.5f));
            EXPECT_TRUE (textIn (image, { 14, 4, 58, 16 }, c.fill, c.text));
        }
    }
}

//==============================================================================
TEST (ThemeButtonDrawing, RingAndRightHalfInTextDimOrTextWhenActive)
{
    for (bool dark : { false, true })
    {
        Bench bench (dark, 28, 28);
        ThemeButton b;
        bench.hold (b, { 0, 0, 28, 28 });
        const auto& p = bench.p();

        for (auto state : { juce::Button::buttonNormal, juce::Button::buttonOver, juce::Button::buttonDown })
        {
            b.setState (state);
            // Normal uses textDim; over and down both use text.
            const auto ink = state == juce::Button::buttonNormal ? p.textDim : p.text;
            const auto image = render (b, p.background);

            // The right half of the disc is filled, the left half empty, and the ring top at (14,
            // 6) is drawn in the same ink.
            EXPECT_TRUE (near (image.getPixelAt (17, 14), ink)) << state;        // right half filled
            EXPECT_TRUE (near (image.getPixelAt (10, 14), p.background)) << state;  // left half empty
            EXPECT_TRUE (inked (image, 14, 6, p.background, ink)) << state;       // top of the ring
        }
    }
}

TEST (KitControls, NamesTooltipsAndFocus)
{
    ThemeButton theme;
    EXPECT_EQ (theme.getName(), "theme");
    EXPECT_EQ (theme.getTooltip(), "Switch light / dark");
    EXPECT_FALSE (theme.getWantsKeyboardFocus());

    family::BypassToggle toggle;
    EXPECT_EQ (toggle.getButtonText(), "Bypass");
    EXPECT_TRUE (toggle.getClickingTogglesState());
    EXPECT_FALSE (toggle.getWantsKeyboardFocus());
    EXPECT_FALSE (toggle.getMouseClickGrabsKeyboardFocus());
    EXPECT_EQ (toggle.getTooltip(),
               "Bypass: plays the sound as it came in, without this plug-in (it stays in time with the other "
               "tracks). Your music software's own bypass button for this plug-in does the same.");
}

//==============================================================================
TEST (BypassToggleGestures, ClickTogglesAndCallsBack)
{
    family::BypassToggle toggle;
    toggle.setBounds (0, 0, 84, 26);
    toggle.setVisible (true);
    std::vector<bool> seen;
    // onClick sees the state after the flip: the first click reads true.
    toggle.onClick = [&] { seen.push_back (toggle.getToggleState()); };

    click (toggle);
    click (toggle);
    click (toggle);

    EXPECT_EQ (seen, (std::vector<bool> { true, false, true }));
    EXPECT_TRUE (toggle.getToggleState());
}

TEST (BypassToggleDrawing, AlertPillWhenOnOutlineWhenOff)
{
    for (bool dark : { false, true })
    {
        Bench bench (dark, 84, 26);
        family::BypassToggle toggle;
        bench.hold (toggle, { 0, 0, 84, 26 });
        const auto& p = bench.p();
        const auto bg = p.background;
        const juce::Rectangle<int> textArea { 18, 4, 48, 18 };

        toggle.setToggleState (true, juce::dontSendNotification);
        auto image = render (toggle, bg);
        // On: the pill fills with alert and the label uses onAccent.
        EXPECT_TRUE (near (image.getPixelAt (8, 13), p.alert));
        EXPECT_TRUE (textIn (image, textArea, p.alert, p.onAccent));

        toggle.setToggleState (false, juce::dontSendNotification);
        for (bool highlighted : { false, true })
        {
            toggle.setState (highlighted ? juce::Button::buttonOver : juce::Button::buttonNormal);
            image = render (toggle, bg);
            EXPECT_TRUE (near (image.getPixelAt (8, 13), bg));
            // Off: the outline is line, or textDim when highlighted; the fill stays background and
            // the text is text at 0xbf.
            EXPECT_TRUE (inked (image, 42, 0, bg, highlighted ? p.textDim : p.line, 0.5f));
            EXPECT_TRUE (textIn (image, textArea, bg, bg.overlaidWith (p.text.withAlpha ((juce::uint8) 0xbf))));
        }

        // It always says "Bypass", whatever its own text.
        toggle.setButtonText ("Something else entirely");
        // Compares against the last off, highlighted picture; a changed label would alter the text
        // pixels.
        EXPECT_TRUE (sameImage (image, render (toggle, bg)));
    }
}

TEST (BypassStripLayout, ToggleAtTheRightAndATopLine)
{
    for (bool dark : { false, true })
    {
        Bench bench (dark, 920, 46);
        family::BypassStrip strip;
        bench.hold (strip, { 0, 0, 920, 46 });
        const auto& p = bench.p();

        EXPECT_EQ (strip.toggle.getParentComponent(), &strip);
        EXPECT_TRUE (strip.toggle.isVisible());
        // The toggle sits 24 pixels from the right edge of a 920 by 46 strip and 10 from the top
        // and bottom.
        EXPECT_EQ (strip.toggle.getBounds(), juce::Rectangle<int> (812, 10, 84, 26));

        // A magenta backdrop shows any pixel the strip leaves unpainted.
        const auto image = render (strip, juce::Colours::magenta);
        // Row 0 is a textDim line at alpha 0x40 over backgroundLow; from row 1 down the strip is
        // plain backgroundLow.
        EXPECT_TRUE (near (image.getPixelAt (400, 0), p.backgroundLow.overlaidWith (p.textDim.withAlpha ((juce::uint8) 0x40)), 1));
        EXPECT_TRUE (near (image.getPixelAt (400, 1), p.backgroundLow, 0));
        EXPECT_TRUE (near (image.getPixelAt (10, 45), p.backgroundLow, 0));
        EXPECT_TRUE (inked (image, 854, 10, p.backgroundLow, p.line, 0.5f));   // the toggle's outline
    }
}

TEST (NoKeysOnButtons, ReachesNestedButtonsButNotTheRootOrOtherComponents)
{
    juce::TextButton root ("root");
    juce::Component panel, inner;
    juce::TextButton direct ("direct");
    family::BypassStrip strip;
    juce::ToggleButton deep ("deep");

    root.addChildComponent (direct);
    root.addChildComponent (panel);
    panel.addChildComponent (strip);
    panel.addChildComponent (inner);
    inner.addChildComponent (deep);

    // Every component starts with both focus flags set, so a flag still true afterwards was left
    // alone.
    juce::Component* all[] { &root, &panel, &inner, &direct, &strip.toggle, &deep };
    for (auto* c : all)
    {
        c->setWantsKeyboardFocus (true);
        c->setMouseClickGrabsKeyboardFocus (true);
    }

    // Buttons nested anywhere below root lose both flags, including ones inside plain components
    // and the strip; root itself and the non-button components keep theirs.
    family::noKeysOnButtons (root);

    for (auto* c : { static_cast<juce::Component*> (&direct), static_cast<juce::Component*> (&strip.toggle),
                     static_cast<juce::Component*> (&deep) })
    {
        EXPECT_FALSE (c->getWantsKeyboardFocus()) << c->getName();
        EXPECT_FALSE (c->getMouseClickGrabsKeyboardFocus()) << c->getName();
    }

    for (auto* c : { static_cast<juce::Component*> (&root), static_cast<juce::Component*> (&panel),
                     static_cast<juce::Component*> (&inner) })
    {
        EXPECT_TRUE (c->getWantsKeyboardFocus());
        EXPECT_TRUE (c->getMouseClickGrabsKeyboardFocus());
    }
}

//==============================================================================
// Pictures of every kit widget in both palettes, three times enlarged, for a person to look at.
TEST (Artefacts, EveryWidgetInBothPalettes)
{
    for (bool dark : { false, true })
    {
        const juce::String suffix = dark ? "-dark" : "-light";
        Bench bench (dark, 260, 40);
        const auto bg = bench.p().background;

        auto save = [&] (juce::Component& sheet, const juce::String& name)
        {
            // Each picture is rendered three times enlarged over the palette background and named
            // with the palette suffix.
            EXPECT_TRUE (saveArtefact (render (sheet, bg, 3), name + suffix)) << name;
        };

        {
            juce::Component sheet;
            bench.hold (sheet, { 0, 0, 400, 150 });
            juce::TextButton normal ("Align all"), over ("Highlighted"), down ("Down"), off ("Disabled"),
                             quiet ("Copy list"), quietDown ("Quiet down");
            juce::ToggleButton on ("Flipped"), offToggle ("Flip");
            juce::TextButton* buttons[] { &normal, &over, &down, &off, &quiet, &quietDown };
            for (int i = 0; i < 6; ++i)
            {
                sheet.addAndMakeVisible (buttons[i]);
                // Three columns 130 pixels apart and two rows 40 apart, each button 120 by 30.
                buttons[i]->setBounds (10 + (i % 3) * 130, 10 + (i / 3) * 40, 120, 30);
            }
            over.setState (juce::Button::buttonOver);
            down.setState (juce::Button::buttonDown);
            off.setEnabled (false);
            quiet.getProperties().set ("quiet", true);
            quietDown.getProperties().set ("quiet", true);
            quietDown.setState (juce::Button::buttonDown);
            sheet.addAndMakeVisible (on);
            sheet.addAndMakeVisible (offToggle);
            on.setBounds (10, 100, 120, 30);
            offToggle.setBounds (140, 100, 120, 30);
            on.setToggleState (true, juce::dontSendNotification);
            save (sheet, "buttons");
        }
        {
            juce::Component sheet;
            bench.hold (sheet, { 0, 0, 300, 84 });
            // The empty switch shows the no-labels case next to two labelled switches.
            SegmentedSwitch mode ({ "To the latest mic", "To the reference mic" }), view ({ "Ripple", "Waves" }),
                            empty (juce::StringArray {});
            sheet.addAndMakeVisible (mode);
            sheet.addAndMakeVisible (view);
            sheet.addAndMakeVisible (empty);
            mode.setBounds (10, 8, 280, 28);
            view.setBounds (10, 46, 140, 28);
            empty.setBounds (160, 46, 130, 28);
            // view shows a selected and a hovered segment together.
            view.selected = 0;
            view.hover = 1;
            save (sheet, "segmented-switch");
        }
        {
            juce::Component sheet;
            bench.hold (sheet, { 0, 0, 290, 40 });
            HandNumber zero, plus, minus;
            sheet.addAndMakeVisible (zero);
            sheet.addAndMakeVisible (plus);
            sheet.addAndMakeVisible (minus);
            zero.setBounds (8, 8, 86, 24);
            plus.setBounds (102, 8, 86, 24);
            minus.setBounds (196, 8, 86, 24);
            // plus shows the dragging look, minus the hovered one, and zero the untouched one.
            plus.value = 12;
            plus.dragging = true;
            minus.value = -3;
            minus.hovered = true;
            save (sheet, "hand-number");
        }
        {
            juce::Component sheet;
            bench.hold (sheet, { 0, 0, 80, 40 });
            ThemeButton normal, over;
            sheet.addAndMakeVisible (normal);
            sheet.addAndMakeVisible (over);
            normal.setBounds (6, 6, 28, 28);
            over.setBounds (46, 6, 28, 28);
            over.setState (juce::Button::buttonOver);
            save (sheet, "theme-button");
        }
        {
            juce::Component sheet;
            bench.hold (sheet, { 0, 0, 400, 92 });
            family::BypassStrip off, on;
            sheet.addAndMakeVisible (off);
            sheet.addAndMakeVisible (on);
            off.setBounds (0, 0, 400, 46);
            on.setBounds (0, 46, 400, 46);
            // One strip is on and one off, so both pill styles appear in the same picture.
            on.toggle.setToggleState (true, juce::dontSendNotification);
            save (sheet, "bypass-strip");
        }
    }
}
