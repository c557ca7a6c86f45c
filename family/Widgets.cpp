/*
 * Small controls drawn in the family's look: a segmented switch, a drag-to-change integer, a
 * light/dark button, a bypass toggle with the strip that holds it, and a helper that keeps buttons
 * from taking keyboard focus. Each paint reads its colours from familyPalette of the component at
 * that moment and shapes its pill with family::pillBounds, so a palette change shows at the next
 * repaint. The switch and the number keep their state in public fields and call onChange for what
 * the user does; setSelected and setValue change state without calling it.
 */
#include "family/Widgets.h"

#include "family/FamilyLookAndFeel.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace
{
    // Used as a corner radius: a rectangle at least as wide as it is high then gets fully round
    // ends.
    float halfHeight (juce::Rectangle<float> r) { return r.getHeight() / 2.0f; }
}

//==============================================================================
SegmentedSwitch::SegmentedSwitch (const juce::StringArray& segmentLabels)
    : labels (segmentLabels)
{
}

void SegmentedSwitch::setSelected (int index)
{
    // Only clamped from above: with three labels 7 becomes 2, while a negative index stays, and
    // paint then shows no segment as chosen.
    selected = juce::jmin (index, labels.size() - 1);
    repaint();
}

int SegmentedSwitch::segmentAt (int x) const
{
    const int n = labels.size();
    const int d = getWidth() < 2 ? 1 : getWidth();
    // Proportional to x and clamped, so a point left or right of the switch maps to the first or
    // last segment: four labels, width 200, x 130 gives 520 / 200 = 2. A width below 2 divides by
    // 1, so a zero-width switch never divides by zero.
    return juce::jlimit (0, juce::jmax (n - 1, 0), n * x / d);
}

void SegmentedSwitch::mouseMove (const juce::MouseEvent& e)
{
    const int under = segmentAt (e.x);

    if (under != hover)
    {
        hover = under;
        repaint();
    }

    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void SegmentedSwitch::mouseExit (const juce::MouseEvent&)
{
    if (hover != -1)
    {
        hover = -1;
        repaint();
    }
}

void SegmentedSwitch::mouseUp (const juce::MouseEvent& e)
{
    // A press that leaves the switch before release is a change of mind.
    if (e.x >= 0 && e.x < getWidth() && e.y >= 0 && e.y < getHeight())
        userPicked (segmentAt (e.x));
}

void SegmentedSwitch::userPicked (int index)
{
    // Clamped on both sides for painting, but onChange gets the index as passed: with four labels,
    // -3 selects 0 and reports -3.
    selected = index < 0 ? 0 : juce::jmin (index, labels.size() - 1);
    repaint();

    if (onChange)
        onChange (index);
}

void SegmentedSwitch::paint (juce::Graphics& g)
{
    const auto& p = familyPalette (*this);
    const auto box = family::pillBounds (getWidth(), getHeight());

    g.setColour (p.well.withAlpha ((juce::uint8) 0x73));
    g.fillRoundedRectangle (box, halfHeight (box));
    g.setColour (p.textDim.withAlpha ((juce::uint8) 0x59));
    g.drawRoundedRectangle (box, halfHeight (box), 1.0f);

    const int n = labels.size();

    if (n == 0)
        return;

    // Cells share the pill's width: a 240-wide pill with three labels gives 80 per segment, so
    // cell 1 starts at 3 + 80 = 83 and is 76 wide.
    const float segment = box.getWidth() / (float) n;
    auto cell = [&] (int i)
    {
        return juce::Rectangle<float> (3.0f + (float) i * segment, 3.0f,
                                       juce::jmax (segment - 4.0f, 0.0f),
                                       juce::jmax (box.getHeight() - 4.0f, 0.0f));
    };

    g.setFont (familyFont (12.0f, false));

    if (juce::isPositiveAndBelow (selected, n))
    {
        const auto c = cell (selected);
        juce::Path path;
        path.addRoundedRectangle (c, halfHeight (c));

        // The shadow's alpha grows with the palette's shadowFactor up to 0.5: a factor of 2 gives
        // 0.24, a factor of 5 is held at 0.5.
        const float shadowAlpha = juce::jmin (0.12f * p.shadowFactor, 0.5f);
        juce::DropShadow (juce::Colours::black.withAlpha (shadowAlpha), 5, { 0, 1 }).drawForPath (g, path);

        g.setColour (p.raised);
        g.fillPath (path);
        g.setColour (p.text);
        g.drawText (labels[selected], c, juce::Justification::centred, true);
    }

    // The hover fill is drawn before the unchosen labels so their text sits on it, and never over
    // the chosen cell.
    if (juce::isPositiveAndBelow (hover, n) && hover != selected)
    {
        const auto c = cell (hover);
        g.setColour (p.raised.withAlpha ((juce::uint8) 0x8c));
        g.fillRoundedRectangle (c, halfHeight (c));
    }

    g.setColour (p.text.withAlpha ((juce::uint8) 0xb2));

    for (int i = 0; i < n; ++i)
        if (i != selected)
            g.drawText (labels[i], cell (i), juce::Justification::centred, true);
}

//==============================================================================
HandNumber::HandNumber() = default;

void HandNumber::setValue (int v)
{
    if (v != value)
    {
        value = v;
        repaint();
    }
}

juce::String HandNumber::textFor (int v)
{
    const juce::String arrow (juce::CharPointer_UTF8 ("\xe2\x86\x95  "));   // up-down arrow, two blanks

    if (v == 0)
        return arrow + "by hand";

    const juce::String sign = v > 0 ? juce::String ("+") : juce::String (juce::CharPointer_UTF8 ("\xe2\x88\x92"));
    // Widened before llabs, since the magnitude of the lowest int does not fit in an int.
    return arrow + sign + juce::String (std::llabs ((long long) v));
}

void HandNumber::mouseEnter (const juce::MouseEvent&)
{
    hovered = true;
    setMouseCursor (juce::MouseCursor::UpDownResizeCursor);
    repaint();
}

void HandNumber::mouseExit (const juce::MouseEvent&)
{
    hovered = false;
    repaint();
}

void HandNumber::mouseDown (const juce::MouseEvent&)
{
    dragging = true;
    // The drag counts from the value at the press, not from the last step, so moving back to the
    // press point restores it.
    dragStart = value;
    repaint();
}

void HandNumber::mouseUp (const juce::MouseEvent&)
{
    dragging = false;
    repaint();
}

void HandNumber::mouseDrag (const juce::MouseEvent& e)
{
    // Halves go to the even neighbour (the default rounding mode).
    const auto d = (long long) std::nearbyint (e.position.y - e.mouseDownPosition.y);
    // Dragging up makes d negative and the value rise: 7 pixels up gives steps -3 and the value
    // three above dragStart; with Shift, -7 / 8 is 0. Changing Shift mid-drag recomputes from the
    // press, so the value can jump.
    const long long steps = d / (e.mods.isShiftDown() ? 8 : 2);   // truncates toward zero
    // Done in long long and clamped, so a far drag near the int limits stops at them instead of
    // wrapping.
    const auto next = (int) juce::jlimit ((long long) std::numeric_limits<int>::min(),
                                          (long long) std::numeric_limits<int>::max(),
                                          (long long) dragStart - steps);

    if (next == value)
        return;

    value = next;

    if (onChange)
        onChange (value);

    repaint();
}

void HandNumber::mouseDoubleClick (const juce::MouseEvent&)
{
    // Zeroes and calls onChange even when the value was already 0.
    value = 0;

    if (onChange)
        onChange (0);

    repaint();
}

void HandNumber::paint (juce::Graphics& g)
{
    const auto& p = familyPalette (*this);
    const auto pill = family::pillBounds (getWidth(), getHeight());

    if (value != 0)
    {
        g.setColour (p.accent.withAlpha ((juce::uint8) 0x33));
        g.fillRoundedRectangle (pill, halfHeight (pill));
    }

    g.setColour (dragging ? p.accent : (hovered ? p.textDim : p.line));
    g.drawRoundedRectangle (pill, halfHeight (pill), 1.3f);

    g.setColour (value != 0 ? p.accent : p.text.withAlpha ((juce::uint8) 0xbf));
    g.setFont (familyFont (13.0f, false));
    g.drawText (textFor (value), getLocalBounds(), juce::Justification::centred, true);
}

//==============================================================================
ThemeButton::ThemeButton()
    : juce::Button ("theme")
{
    setTooltip ("Switch light / dark");
    setWantsKeyboardFocus (false);
}

void ThemeButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto& p = familyPalette (*this);
    g.setColour (highlighted || down ? p.text : p.textDim);

    // Integer division before the cast puts the 16-pixel icon on whole pixels: a width of 31 gives
    // 7.
    const auto cx = (float) ((getWidth() - 16) / 2);
    const auto cy = (float) ((getHeight() - 16) / 2);

    // Inset by half the 1.5 line width, so the ring's stroke stays inside the 16-pixel square.
    g.drawEllipse (cx + 0.75f, cy + 0.75f, 14.5f, 14.5f, 1.5f);

    juce::Path half;
    // From angle 0 to pi in the framework's clockwise-from-top angles, which is the right half;
    // the 2.5 inset leaves a gap to the ring.
    half.addPieSegment (cx + 2.5f, cy + 2.5f, 11.0f, 11.0f, 0.0f, juce::MathConstants<float>::pi, 0.0f);
    g.fillPath (half);
}

//==============================================================================
namespace family
{
    BypassToggle::BypassToggle()
        : juce::ToggleButton ("Bypass")
    {
        setClickingTogglesState (true);
        setWantsKeyboardFocus (false);
        setMouseClickGrabsKeyboardFocus (false);
        setTooltip ("Bypass: plays the sound as it came in, without this plug-in (it stays in time with the "
                    "other tracks). Your music software's own bypass button for this plug-in does the same.");
    }

    void BypassToggle::paintButton (juce::Graphics& g, bool highlighted, bool)
    {
        const auto& p = familyPalette (*this);
        const auto pill = pillBounds (getWidth(), getHeight());

        if (getToggleState())
        {
            g.setColour (p.alert);
            g.fillRoundedRectangle (pill, halfHeight (pill));
            g.setColour (p.onAccent);
        }
        else
        {
            g.setColour (highlighted ? p.textDim : p.line);
            g.drawRoundedRectangle (pill, halfHeight (pill), 1.3f);
            g.setColour (p.text.withAlpha ((juce::uint8) 0xbf));
        }

        g.setFont (familyFont (13.0f, false));
        g.drawText ("Bypass", pill, juce::Justification::centred, true);
    }

    BypassStrip::BypassStrip()
    {
        addAndMakeVisible (toggle);
    }

    void BypassStrip::paint (juce::Graphics& g)
    {
        const auto& p = familyPalette (*this);
        g.setColour (p.backgroundLow);
        g.fillRect (getLocalBounds());
        g.setColour (p.textDim.withAlpha ((juce::uint8) 0x40));
        g.fillRect (0, 0, getWidth(), 1);
    }

    void BypassStrip::resized()
    {
        // A fixed 84 by 26 toggle 24 pixels in from the right edge; a strip narrower than 108
        // pixels puts it partly past the left edge.
        toggle.setBounds (getWidth() - 108, 10, 84, 26);
    }

    // Depth first over the children present at the call, so buttons added later keep their own
    // focus settings.
    void noKeysOnButtons (juce::Component& root)
    {
        for (auto* child : root.getChildren())
        {
            if (auto* button = dynamic_cast<juce::Button*> (child))
            {
                button->setWantsKeyboardFocus (false);
                button->setMouseClickGrabsKeyboardFocus (false);
            }

            noKeysOnButtons (*child);
        }
    }
}
