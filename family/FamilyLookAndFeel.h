#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The family's fourteen colours and its shadow factor. A default palette is all transparent black
// with a shadow factor of 1; light() and dark() are the two palettes every product uses.
struct FamilyPalette
{
    juce::Colour background, backgroundLow, card, tint, text, textDim, line, accent, alert, onAccent,
                 thumb, well, raised, good;
    float shadowFactor = 1.0f;

    static FamilyPalette light();
    static FamilyPalette dark();
};

// The family look and feel: holds the palette in force and draws push and toggle buttons in the
// family style. Everything else is drawn by LookAndFeel_V4 with its default colour scheme.
class FamilyLookAndFeel : public juce::LookAndFeel_V4
{
public:
    FamilyLookAndFeel();
    ~FamilyLookAndFeel() override;

    // Switches the palette; does not repaint (the owner tells its tree that the look and feel changed).
    void setDark (bool shouldBeDark);

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&,
                         bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&,
                           bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    FamilyPalette palette;
    bool dark = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FamilyLookAndFeel)
};

// The palette of c's effective look and feel when that is a FamilyLookAndFeel, otherwise a
// process-wide light palette. Read the colours at once; keep no reference across paints.
const FamilyPalette& familyPalette (const juce::Component& c);

// The one font of every text the family draws itself: "Helvetica Neue", Light or Regular, with the
// height clamped to 0.1 .. 10000. Where the typeface is missing the platform's fallback draws it.
juce::Font familyFont (float height, bool light);

namespace family
{
    // Per-channel colour arithmetic of the button states (alpha kept, results truncated).
    juce::Colour darker (juce::Colour c);    // c * (1 / 1.2)
    juce::Colour brighter (juce::Colour c);  // 255 - (255 - c) * (1 / 1.1)

    // Name of the boolean component property that draws a button de-emphasised.
    inline constexpr const char* quietProperty = "quiet";

    // The inset pill of a control of width w and height h: (1, 1, max(w-2,0), max(h-2,0)).
    juce::Rectangle<float> pillBounds (int w, int h);
}
