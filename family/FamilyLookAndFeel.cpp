/*
 * Builds the light and dark family palettes and draws push and toggle buttons from whichever is in
 * force. setDark copies one palette into the look and feel, and the draw methods read that copy on
 * every paint. A button whose quiet property is true is drawn as an accent outline rather than a
 * filled pill. familyPalette gives any component the palette of its effective look and feel, and
 * the family helpers supply the shared pill geometry and the hover and press shades.
 */
#include "family/FamilyLookAndFeel.h"

FamilyPalette FamilyPalette::light()
{
    FamilyPalette p;
    p.background    = juce::Colour (0xFFF8F4EC);
    p.backgroundLow = juce::Colour (0xFFEEE9DF);
    p.card          = juce::Colour (0xFFFDFBF6);
    p.tint          = juce::Colour (0x00000000);
    p.text          = juce::Colour (0xFF26231E);
    p.textDim       = juce::Colour (0xFF8F897E);
    p.line          = juce::Colour (0xFFE6E0D4);
    p.accent        = juce::Colour (0xFFEF7D2D);
    p.alert         = juce::Colour (0xFFD8444F);
    p.onAccent      = juce::Colour (0xFFFFFFFF);
    p.thumb         = juce::Colour (0xFFFFFFFF);
    p.well          = juce::Colour (0xFFEDE8DE);
    p.raised        = juce::Colour (0xFFFFFFFF);
    p.good          = juce::Colour (0xFF5F9A48);
    p.shadowFactor  = 1.0f;
    return p;
}

FamilyPalette FamilyPalette::dark()
{
    FamilyPalette p;
    p.background    = juce::Colour (0xFF1F1D1A);
    p.backgroundLow = juce::Colour (0xFF151412);
    p.card          = juce::Colour (0xFF2A2724);
    p.tint          = juce::Colour (0x0FFFFFFF);
    p.text          = juce::Colour (0xFFEFECE6);
    p.textDim       = juce::Colour (0xFF958E83);
    p.line          = juce::Colour (0xFF3B3833);
    p.accent        = juce::Colour (0xFFFF9447);
    p.alert         = juce::Colour (0xFFFF6B7A);
    p.onAccent      = juce::Colour (0xFF1F1005);
    p.thumb         = juce::Colour (0xFFF2F3F5);
    p.well          = juce::Colour (0xFF1B1A17);
    p.raised        = juce::Colour (0xFF403C36);
    p.good          = juce::Colour (0xFF86C065);
    p.shadowFactor  = 3.2f;
    return p;
}

namespace family
{
    juce::Colour darker (juce::Colour c)
    {
        constexpr float k = 1.0f / 1.2f;
        // Example: a channel of 200 becomes 166 (166.67 truncated).
        auto channel = [] (juce::uint8 v) { return (juce::uint8) ((float) v * k); };
        return juce::Colour (channel (c.getRed()), channel (c.getGreen()), channel (c.getBlue()), c.getAlpha());
    }

    juce::Colour brighter (juce::Colour c)
    {
        constexpr float k = 1.0f / 1.1f;
        // Shrinks each channel's distance from 255 by 1.1; example: 200 becomes 255 - 55 / 1.1 =
        // 205.
        auto channel = [] (juce::uint8 v) { return (juce::uint8) (255.0f - (float) (255 - v) * k); };
        return juce::Colour (channel (c.getRed()), channel (c.getGreen()), channel (c.getBlue()), c.getAlpha());
    }

    juce::Rectangle<float> pillBounds (int w, int h)
    {
        // Inset by 1 px on every side; a control 1 px wide gets zero width rather than a negative
        // one.
        return { 1.0f, 1.0f, (float) juce::jmax (w - 2, 0), (float) juce::jmax (h - 2, 0) };
    }
}

namespace
{
    // Inner outline: half a pixel inside the pill so a stroke stays within it.
    juce::Rectangle<float> innerOutline (int w, int h)
    {
        // Example: a 30 px high button gets an outline from y 1.5 to 28.5 with radius 13.5.
        return { 1.5f, 1.5f, (float) juce::jmax (w - 3, 0), (float) juce::jmax (h - 3, 0) };
    }

    // (h - 3) / 2, never negative: a button under 3 px high has a flat outline.
    float innerRadius (int h)
    {
        return juce::jmax (0.0f, (float) (h - 3) / 2.0f);
    }

    bool isQuiet (const juce::Component& c)
    {
        // A missing property reads as a void var, which converts to false.
        return (bool) c.getProperties()[family::quietProperty];
    }
}

FamilyLookAndFeel::FamilyLookAndFeel()
{
    // Starts on the light palette.
    setDark (false);
}

FamilyLookAndFeel::~FamilyLookAndFeel() = default;

void FamilyLookAndFeel::setDark (bool shouldBeDark)
{
    dark = shouldBeDark;
    palette = shouldBeDark ? FamilyPalette::dark() : FamilyPalette::light();
}

void FamilyLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                              bool highlighted, bool down)
{
    const auto w = button.getWidth(), h = button.getHeight();
    const auto pill = family::pillBounds (w, h);
    const auto radius = pill.getHeight() / 2.0f;
    const bool enabled = button.isEnabled();

    if (enabled && isQuiet (button))
    {
        // Quiet buttons fill at 25% when pressed and 15% on hover, alphas 64 and 38 after
        // rounding; at rest the alpha is 0 and the fill is skipped.
        const float fraction = down ? 0.25f : (highlighted ? 0.15f : 0.0f);
        const auto alpha = (juce::uint8) juce::roundToInt (fraction * 255.0f);

        if (alpha != 0)
        {
            g.setColour (palette.accent.withAlpha (alpha));
            g.fillRoundedRectangle (pill, radius);
        }

        g.setColour (palette.accent.withAlpha ((juce::uint8) 0xB2));
        // Drawn inset so the 1.2 px stroke stays inside the pill.
        g.drawRoundedRectangle (innerOutline (w, h), innerRadius (h), 1.2f);
        return;
    }

    // Disabled quiet buttons reach here too and get the plain filled pill in the line colour.
    if (! enabled)
        g.setColour (palette.line);
    else if (down)
        g.setColour (family::darker (palette.accent));
    else if (highlighted)
        g.setColour (family::brighter (palette.accent));
    else
        g.setColour (palette.accent);

    g.fillRoundedRectangle (pill, radius);
}

void FamilyLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    // The text follows the background's cases: dim when disabled, accent on a quiet outline,
    // onAccent on a filled pill.
    if (! button.isEnabled())
        g.setColour (palette.textDim);
    else if (isQuiet (button))
        g.setColour (palette.accent);
    else
        g.setColour (palette.onAccent);

    g.setFont (familyFont (13.0f, false));
    g.drawText (button.getButtonText(), juce::Rectangle<int> (0, 0, button.getWidth(), button.getHeight()),
                juce::Justification::centred, true);
}

void FamilyLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool)
{
    const auto w = button.getWidth(), h = button.getHeight();
    const auto pill = family::pillBounds (w, h);
    const auto radius = pill.getHeight() / 2.0f;

    // On: a translucent accent fill, more opaque on hover, with an inner accent outline. Off: an
    // outline on the pill itself and text at reduced alpha.
    if (button.getToggleState())
    {
        g.setColour (palette.accent.withAlpha ((juce::uint8) (highlighted ? 0x3D : 0x2B)));
        g.fillRoundedRectangle (pill, radius);
        g.setColour (palette.accent);
        g.drawRoundedRectangle (innerOutline (w, h), innerRadius (h), 1.3f);
        g.setColour (palette.text);
    }
    else
    {
        g.setColour (highlighted ? palette.textDim : palette.line);
        g.drawRoundedRectangle (pill, radius, 1.3f);
        g.setColour (palette.text.withAlpha ((juce::uint8) 0xBF));
    }

    g.setFont (familyFont (13.0f, false));
    g.drawText (button.getButtonText(), pill, juce::Justification::centred, true);
}

const FamilyPalette& familyPalette (const juce::Component& c)
{
    // getLookAndFeel returns the one set on c or its nearest parent, or the default, so a family
    // look and feel set on an ancestor applies.
    if (auto* laf = dynamic_cast<const FamilyLookAndFeel*> (&c.getLookAndFeel()))
        return laf->palette;

    // Static, so the returned reference outlives every caller.
    static const FamilyPalette fallback = FamilyPalette::light();  // thread-safe one-time initialisation
    return fallback;
}

juce::Font familyFont (float height, bool light)
{
    // Heights outside 0.1 .. 10000 are clamped before the font is made.
    return juce::Font ("Helvetica Neue", light ? "Light" : "Regular", juce::jlimit (0.1f, 10000.0f, height));
}
