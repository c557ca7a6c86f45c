/*
 * Tests the family look and feel: its colour arithmetic, the light and dark palettes, how a
 * component finds its palette through the look-and-feel chain, the font helper, and the drawing of
 * text and toggle buttons. The drawing tests render a component over the palette background and
 * check sampled pixels with near, textIn and inked from TestSupport.h, so a colour mismatch or a
 * stray third colour fails the test. ButtonBench keeps the look and feel on a parent so the button
 * inherits it. It then drives every button state through one draw call. Each test clears the
 * look-and-feel pointers it set before the test ends.
 */
#include "TestSupport.h"

#include "family/FamilyLookAndFeel.h"

using namespace familytest;

namespace
{
    // Wraps a raw 32-bit ARGB literal so table rows can be compared against getARGB results.
    juce::Colour argb (juce::uint32 v) { return juce::Colour (v); }
}

TEST (ColourArithmetic, DarkerAndBrighterTruncatePerChannelAndKeepAlpha)
{
    struct Case { juce::uint32 in, darker, brighter; };
    // White stays white under brighter and black stays black under darker, so results stop at the
    // channel ends. The 0x80 row gives the same RGB as the opaque row with its alpha unchanged, so
    // alpha neither changes nor affects the channels.
    const Case cases[] {
        { 0xFFEF7D2D, 0xFFC76825, 0xFFF08840 },   // light accent
        { 0xFFFF9447, 0xFFD47B3B, 0xFFFF9D57 },   // dark accent
        { 0xFFFFFFFF, 0xFFD4D4D4, 0xFFFFFFFF },
        { 0xFF000000, 0xFF000000, 0xFF171717 },
        { 0x80EF7D2D, 0x80C76825, 0x80F08840 },   // alpha passes through
    };

    for (const auto& c : cases)
    {
        // Streaming the input in hex names the failing row in the gtest message, since all rows
        // share one loop.
        EXPECT_EQ (family::darker (argb (c.in)).getARGB(), c.darker) << std::hex << c.in;
        EXPECT_EQ (family::brighter (argb (c.in)).getARGB(), c.brighter) << std::hex << c.in;
    }
}

// Only some fields are pinned by value here; the switching tests compare every listed field
// through samePalette.
TEST (Palette, LightAndDarkValues)
{
    const auto light = FamilyPalette::light();
    const auto dark = FamilyPalette::dark();

    EXPECT_EQ (light.background.getARGB(), 0xFFF8F4ECu);
    EXPECT_EQ (light.accent.getARGB(), 0xFFEF7D2Du);
    EXPECT_EQ (light.tint.getARGB(), 0x00000000u);
    EXPECT_EQ (light.good.getARGB(), 0xFF5F9A48u);
    EXPECT_EQ (light.shadowFactor, 1.0f);

    EXPECT_EQ (dark.background.getARGB(), 0xFF1F1D1Au);
    EXPECT_EQ (dark.tint.getARGB(), 0x0FFFFFFFu);
    EXPECT_EQ (dark.onAccent.getARGB(), 0xFF1F1005u);
    EXPECT_EQ (dark.raised.getARGB(), 0xFF403C36u);
    EXPECT_EQ (dark.good.getARGB(), 0xFF86C065u);
    EXPECT_EQ (dark.shadowFactor, 3.2f);

    // A default-constructed palette has zero colours but a shadowFactor of 1, the same factor as
    // the light palette.
    const FamilyPalette blank;
    EXPECT_EQ (blank.accent.getARGB(), 0u);
    EXPECT_EQ (blank.good.getARGB(), 0u);
    EXPECT_EQ (blank.shadowFactor, 1.0f);
}

TEST (Palette, LookAndFeelStartsLightAndSwitches)
{
    // A fresh look and feel starts light, and setDark swaps the whole palette, not just the flag;
    // switching back must restore light exactly.
    FamilyLookAndFeel laf;
    EXPECT_FALSE (laf.dark);
    EXPECT_TRUE (samePalette (laf.palette, FamilyPalette::light()));

    laf.setDark (true);
    EXPECT_TRUE (laf.dark);
    EXPECT_TRUE (samePalette (laf.palette, FamilyPalette::dark()));

    laf.setDark (false);
    EXPECT_TRUE (samePalette (laf.palette, FamilyPalette::light()));
}

TEST (Palette, LookupFollowsTheEffectiveLookAndFeel)
{
    FamilyLookAndFeel family;
    family.setDark (true);
    juce::LookAndFeel_V4 foreign;

    // child inherits family through panel and editor, foreignChild overrides it with a V4 look and
    // feel, and loose has no parent at all.
    juce::Component editor, panel, child, foreignChild, loose;
    editor.addChildComponent (panel);
    panel.addChildComponent (child);
    panel.addChildComponent (foreignChild);
    editor.setLookAndFeel (&family);
    foreignChild.setLookAndFeel (&foreign);

    // Equal addresses show familyPalette returns a reference into the nearest family look and
    // feel, not a copy.
    EXPECT_EQ (&familyPalette (child), &family.palette);       // inherited from an ancestor
    // With a non-family effective look and feel, the lookup falls back to light colours even
    // though family itself is dark.
    EXPECT_TRUE (samePalette (familyPalette (foreignChild), FamilyPalette::light()));
    EXPECT_TRUE (samePalette (familyPalette (loose), FamilyPalette::light()));
    // Both fallbacks return the same address, so every fallback lookup shares one palette object.
    EXPECT_EQ (&familyPalette (loose), &familyPalette (foreignChild));   // one shared fallback

    // Resets the pointers so no component still refers to family or foreign when the test ends.
    foreignChild.setLookAndFeel (nullptr);
    editor.setLookAndFeel (nullptr);
}

TEST (Font, FamilyTypefaceStyleAndClampedHeight)
{
    struct Case { float height; bool light; float expectedHeight; const char* style; };
    // Heights of zero or below become 0.1 and heights above 10000 become 10000; the bool picks the
    // Light style, otherwise Regular.
    const Case cases[] {
        { 13.0f, false, 13.0f, "Regular" },
        { 12.0f, true, 12.0f, "Light" },
        { 0.0f, false, 0.1f, "Regular" },
        { -5.0f, true, 0.1f, "Light" },
        { 20000.0f, false, 10000.0f, "Regular" },
    };

    for (const auto& c : cases)
    {
        const auto f = familyFont (c.height, c.light);
        // The typeface name is checked as requested, whether or not the system actually has it.
        EXPECT_EQ (f.getTypefaceName(), "Helvetica Neue");
        EXPECT_EQ (f.getTypefaceStyle(), c.style);
        EXPECT_FLOAT_EQ (f.getHeight(), c.expectedHeight) << c.height;
    }
}

TEST (Font, DrawsTextWhetherOrNotTheTypefaceIsInstalled)
{
    // The image starts cleared to transparent, so only pixels the text touches gain alpha.
    juce::Image image (juce::Image::ARGB, 80, 20, true, juce::SoftwareImageType());
    {
        // The Graphics lives in its own block so it is gone before the pixels are read back.
        juce::Graphics g (image);
        g.setColour (juce::Colours::black);
        g.setFont (familyFont (13.0f, false));
        g.drawText ("Bypass", 0, 0, 80, 20, juce::Justification::centred, true);
    }

    int inked = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 80; ++x)
            inked += image.getPixelAt (x, y).getAlpha() > 128 ? 1 : 0;

    // More than 20 pixels above half alpha means real glyphs were drawn, even if a substitute
    // typeface was used.
    EXPECT_GT (inked, 20);
}

//==============================================================================
namespace
{
    // parentDisabled disables the parent instead of the button, to check that inherited disabling
    // draws like direct disabling.
    enum class State { normal, highlighted, down, disabled, parentDisabled };

    const char* name (State s)
    {
        switch (s)
        {
            case State::normal:         return "normal";
            case State::highlighted:    return "highlighted";
            case State::down:           return "down";
            case State::disabled:       return "disabled";
            case State::parentDisabled: return "parentDisabled";
        }
        // Reached only for a value outside the listed enumerators.
        return "";
    }

    // A button of 120 x 30 inside a window-sized parent that holds the look and feel.
    struct ButtonBench
    {
        // The look and feel goes on the parent, so the button reaches it only through the parent
        // chain.
        explicit ButtonBench (bool dark)
        {
            laf.setDark (dark);
            parent.setLookAndFeel (&laf);
            parent.setBounds (0, 0, 120, 30);
            parent.addAndMakeVisible (button);
            button.setBounds (0, 0, 120, 30);
        }

        // Clears the parent's pointer to laf, set in the constructor.
        ~ButtonBench() { parent.setLookAndFeel (nullptr); }

        // Each call resets the quiet property, both enabled flags and the button state, so one
        // case never leaks into the next on the shared bench.
        juce::Image draw (State s, bool quiet)
        {
            button.getProperties().set ("quiet", quiet);
            button.setEnabled (s != State::disabled);
            parent.setEnabled (s != State::parentDisabled);
            // Both disabled states map to buttonNormal; only the enabled flags tell them apart.
            button.setState (s == State::down ? juce::Button::buttonDown
                             : s == State::highlighted ? juce::Button::buttonOver
                             : juce::Button::buttonNormal);
            return render (button, laf.palette.background);
        }

        FamilyLookAndFeel laf;
        juce::Component parent;
        juce::TextButton button { "Go" };
    };

    // A 40 by 22 area around the middle of a 120 by 30 button, where the centred label lies; the
    // toggle test reuses it.
    const juce::Rectangle<int> textArea { 40, 4, 40, 22 };
}

TEST (ButtonDrawing, FillAndTextColourOfEveryState)
{
    for (bool dark : { false, true })
    {
        ButtonBench bench (dark);
        const auto& p = bench.laf.palette;
        const auto bg = p.background;

        struct Case { State state; bool quiet; juce::Colour fill, text; };
        // Loud buttons fill with accent, brightened when highlighted and darkened when down, with
        // onAccent text. Quiet buttons show background or an accent tint overlaid at 0x26 or 0x40
        // with accent text. Disabled buttons, directly or through the parent, fill with line and
        // use textDim text.
        const Case cases[] {
            { State::normal,         false, p.accent,                                   p.onAccent },
            { State::highlighted,    false, family::brighter (p.accent),                p.onAccent },
            { State::down,           false, family::darker (p.accent),                  p.onAccent },
            { State::disabled,       false, p.line,                                     p.textDim },
            { State::normal,         true,  bg,                                         p.accent },
            { State::highlighted,    true,  bg.overlaidWith (p.accent.withAlpha ((juce::uint8) 0x26)), p.accent },
            { State::down,           true,  bg.overlaidWith (p.accent.withAlpha ((juce::uint8) 0x40)), p.accent },
            { State::disabled,       true,  p.line,                                     p.textDim },
            { State::parentDisabled, true,  p.line,                                     p.textDim },
        };

        for (const auto& c : cases)
        {
            // The trace names palette, state and quietness, since all 18 cases run in one test.
            SCOPED_TRACE (juce::String (dark ? "dark " : "light ") + name (c.state) + (c.quiet ? " quiet" : ""));
            const auto image = bench.draw (c.state, c.quiet);

            // Both ends of the button, x 10 and x 110 at mid height, must carry the fill, so the
            // whole width is painted.
            EXPECT_TRUE (near (image.getPixelAt (10, 15), c.fill));
            EXPECT_TRUE (near (image.getPixelAt (110, 15), c.fill));
            EXPECT_TRUE (textIn (image, textArea, c.fill, c.text));
        }
    }
}

TEST (ButtonDrawing, QuietButtonIsAnAccentOutline)
{
    for (bool dark : { false, true })
    {
        ButtonBench bench (dark);
        const auto& p = bench.laf.palette;
        const auto image = bench.draw (State::normal, true);

        // The straight top edge of the inner outline (y 0.9 .. 2.1) covers row 1 fully.
        EXPECT_TRUE (near (image.getPixelAt (60, 1), p.background.overlaidWith (p.accent.withAlpha ((juce::uint8) 0xB2))));
        // The bottom edge mirrors the top: row 28 of a 30 pixel button is covered like row 1.
        EXPECT_TRUE (near (image.getPixelAt (60, 28), p.background.overlaidWith (p.accent.withAlpha ((juce::uint8) 0xB2))));
    }
}

TEST (ButtonDrawing, TwoPixelHighButtonFillsNothing)
{
    FamilyLookAndFeel laf;
    // Heights of 0, 1 and 2 must paint nothing at all.
    for (int h : { 0, 1, 2 })
    {
        juce::TextButton button;
        button.setLookAndFeel (&laf);
        button.setBounds (0, 0, 40, h);
        // The image is 4 rows tall, so a fill spilling below the button bounds would also be
        // caught.
        juce::Image image (juce::Image::ARGB, 40, 4, true, juce::SoftwareImageType());
        {
            juce::Graphics g (image);
            g.fillAll (laf.palette.background);
            button.paintEntireComponent (g, false);
        }

        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 40; ++x)
                ASSERT_TRUE (near (image.getPixelAt (x, y), laf.palette.background, 0)) << "h " << h << " at " << x << "," << y;

        button.setLookAndFeel (nullptr);
    }
}

TEST (ButtonDrawing, ColourIdsOfTheButtonAreIgnored)
{
    ButtonBench bench (false);
    const auto before = bench.draw (State::normal, false);
    bench.button.setColour (juce::TextButton::buttonColourId, juce::Colours::blue);
    bench.button.setColour (juce::TextButton::textColourOffId, juce::Colours::green);
    // The button's own colour ids change nothing; the picture comes from the palette alone.
    EXPECT_TRUE (sameImage (before, bench.draw (State::normal, false)));
}

//==============================================================================
TEST (ToggleDrawing, OnAndOffInBothPalettes)
{
    for (bool dark : { false, true })
    {
        FamilyLookAndFeel laf;
        laf.setDark (dark);
        const auto& p = laf.palette;
        const auto bg = p.background;

        juce::ToggleButton toggle ("Flip");
        toggle.setLookAndFeel (&laf);
        toggle.setBounds (0, 0, 120, 30);
        // The toggle has no parent, so it is made visible directly before rendering.
        toggle.setVisible (true);

        struct Case { bool on; bool highlighted; juce::Colour fill, outline, text; };
        // On toggles get an accent tint (0x2B, or 0x3D highlighted) and full text; off toggles
        // keep the background and show text at alpha 0xBF. Their outline is line, or textDim when
        // highlighted.
        const Case cases[] {
            { true,  false, bg.overlaidWith (p.accent.withAlpha ((juce::uint8) 0x2B)), p.accent, p.text },
            { true,  true,  bg.overlaidWith (p.accent.withAlpha ((juce::uint8) 0x3D)), p.accent, p.text },
            { false, false, bg, p.line,    bg.overlaidWith (p.text.withAlpha ((juce::uint8) 0xBF)) },
            { false, true,  bg, p.textDim, bg.overlaidWith (p.text.withAlpha ((juce::uint8) 0xBF)) },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (dark ? "dark" : "light") + (c.on ? " on" : " off") + (c.highlighted ? " highlighted" : ""));
            toggle.setToggleState (c.on, juce::dontSendNotification);
            toggle.setState (c.highlighted ? juce::Button::buttonOver : juce::Button::buttonNormal);
            const auto image = render (toggle, bg);

            EXPECT_TRUE (near (image.getPixelAt (10, 15), c.fill));
            EXPECT_TRUE (textIn (image, textArea, c.fill, c.text));

            if (c.on)   // inner outline, opaque, over row 1
                EXPECT_TRUE (near (image.getPixelAt (60, 1), p.accent));
            else        // pill outline centred on y = 1: rows 0 and 1 each two-thirds covered
                EXPECT_TRUE (inked (image, 60, 1, bg, c.outline, 0.5f));

            if (c.highlighted)
            {
                // This leaves the toggle down, but the next case sets its state again before
                // drawing.
                toggle.setState (juce::Button::buttonDown);
                EXPECT_TRUE (sameImage (image, render (toggle, bg))) << "down is drawn like highlighted";
            }
        }

        toggle.setLookAndFeel (nullptr);
    }
}
