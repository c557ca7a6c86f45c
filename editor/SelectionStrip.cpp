/*
 * Turns mouse gestures on the strip into a measured span of the recording and draws the strip.
 * Pixel positions map linearly onto display.spanStart..spanEnd through timeAt. A press starts a
 * drag, drags move its far end, and a release hands the ordered span to onSelection. A click, a
 * tiny drag or a double-click sends (0, 0) instead, which asks for the whole recording. wholeAsked
 * carries over from one release into the double-click that follows it, so the whole recording is
 * asked for only once. paint reads display plus the drag fields, and shows the live drag while one
 * is in progress.
 */
#include "editor/SelectionStrip.h"

#include "editor/EditorText.h"
#include "family/FamilyLookAndFeel.h"

#include <algorithm>

// Maps a pixel column to a time within the shown span, clamping columns outside the strip to its
// ends; with width 200 and a span of 0..8 s, x = 50 gives f = 0.25 and 2.0 s.
double SelectionStrip::timeAt (int x) const
{
    // Widths under 2 divide by 1 instead, so a collapsed strip never divides by zero.
    const double d = getWidth() < 2 ? 1.0 : (double) getWidth();
    const double f = juce::jlimit (0.0, 1.0, (double) x / d);
    return display.spanStart + (display.spanEnd - display.spanStart) * f;
}

void SelectionStrip::mouseDown (const juce::MouseEvent& e)
{
    // Only a first click clears the flag; the second press of a double-click keeps it so
    // mouseDoubleClick can see what the first release asked for.
    if (e.getNumberOfClicks() < 2)
        wholeAsked = false;

    dragging = true;
    // Both ends start at the press point, so a press without movement is a zero-length span.
    dragFrom = dragTo = timeAt (e.x);
    repaint();
}

void SelectionStrip::mouseDrag (const juce::MouseEvent& e)
{
    dragTo = timeAt (e.x);
    repaint();
}

void SelectionStrip::mouseUp (const juce::MouseEvent& e)
{
    // Ignores releases that were not preceded by a press on this strip.
    if (! dragging)
        return;

    dragging = false;

    // The second release of a double-click is followed by mouseDoubleClick, which answers for it.
    if (onSelection && e.getNumberOfClicks() < 2)
    {
        const double lo = std::min (dragFrom, dragTo);
        const double hi = std::max (dragFrom, dragTo);

        // A click or a tiny drag asks for the whole recording rather than a sliver of it.
        wholeAsked = hi - lo < 0.05;
        // Spans shorter than 0.05 s count as a click.
        if (wholeAsked)
            onSelection (0.0, 0.0);
        else
            onSelection (lo, hi);
    }

    repaint();
}

void SelectionStrip::mouseDoubleClick (const juce::MouseEvent&)
{
    // Ends the drag so paint falls back to the owner's selection.
    dragging = false;

    // Each request can restart the measurement, so a double-click whose first click already asked
    // for the whole recording sends nothing more.
    if (onSelection && ! wholeAsked)
        onSelection (0.0, 0.0);
    wholeAsked = true;
}

juce::String SelectionStrip::timeText (double t)
{
    // Example: 65.0 s gives m = 1 and rest 5.0, written "5.0", padded to "05.0", so the result is
    // "1:05.0".
    const auto m = (juce::int64) (t / 60.0);   // truncated toward zero
    const double rest = t - 60.0 * (double) m;
    auto restText = editortext::fixed (rest, 1);
    // The sign is added only when the rounded rest is not zero, so a tiny negative rest never
    // reads "-0.0".
    if (rest < 0 && restText != "0.0")
        restText = "-" + restText;
    return juce::String (m) + ":" + restText.paddedLeft ('0', 4);
}

void SelectionStrip::paint (juce::Graphics& g)
{
    const auto& p = familyPalette (*this);
    const float w = (float) getWidth();
    const float h = (float) getHeight();

    g.setColour (p.line.withAlpha ((juce::uint8) 0x73));
    // The background is a translucent rounded panel the size of the component.
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 10.0f);

    const auto& envelope = display.referenceEnvelope;

    if (envelope != nullptr && ! envelope->empty())
    {
        const auto n = (float) envelope->size();
        const float W = std::max (w - 12.0f, 0.0f);
        // The bar area is inset 6 px at each side, 8 px at the top and 14 px above the caption
        // line at the bottom.
        const float H = std::max (std::max (h - 16.0f, 0.0f) - 14.0f, 0.0f);
        // The largest value scales the bars to full height; the floor keeps an all-zero envelope
        // from dividing by zero.
        const float peak = std::max (*std::max_element (envelope->begin(), envelope->end()), 0.000001f);
        const float mid = H / 2.0f + 8.0f;
        // Bars are at least 1 px wide so a long envelope on a narrow strip still draws.
        const float barWidth = std::max (W / n, 1.0f);

        g.setColour (p.textDim.withAlpha ((juce::uint8) 0xb2));

        for (size_t i = 0; i < envelope->size(); ++i)
        {
            const float v = std::min ((*envelope)[i] / peak, 1.0f) * H;
            g.fillRect (6.0f + (float) i * W / n, mid - v / 2.0f, barWidth, std::max (v, 1.0f));
        }
    }

    double lo = 0.0, hi = 0.0;
    bool band = false;

    if (dragging)
    {
        lo = std::min (dragFrom, dragTo);
        hi = std::max (dragFrom, dragTo);
        // A drag that has not moved draws no band.
        band = lo != hi;
    }
    else if (display.hasSelection)
    {
        lo = display.selectionStart;
        hi = display.selectionEnd;
        band = true;
    }

    if (band)
    {
        const double span = std::max (display.spanEnd - display.spanStart, 0.000001);
        const auto x1 = (float) ((double) w * (lo - display.spanStart) / span);
        const auto x2 = (float) ((double) w * (hi - display.spanStart) / span);
        // A band is at least 2 px wide, so a very short span stays visible.
        const juce::Rectangle<float> r (x1, 0.0f, std::max (x2 - x1, 2.0f), std::max (h - 14.0f, 0.0f));

        g.setColour (p.accent.withAlpha ((juce::uint8) 0x38));
        g.fillRoundedRectangle (r, 6.0f);

        g.setColour (p.accent);
        g.drawRoundedRectangle (r.getX() + 0.5f, r.getY() + 0.5f,
                                std::max (r.getWidth() - 1.0f, 0.0f), std::max (r.getHeight() - 1.0f, 0.0f),
                                6.0f, 1.4f);
    }

    // With no envelope the strip shows no caption.
    if (envelope == nullptr)
        return;

    juce::String text;

    if (band)
        text << "Measuring only " << timeText (lo) << " to " << timeText (hi)
             << "  (" << editortext::fixed (hi - lo, 1) << " s).  Double-click to measure the whole recording.";
    else
        text = "Drag across part of the recording to measure just that part.";

    g.setColour (band ? p.accent : p.textDim);
    g.setFont (familyFont (11.0f, true));
    g.drawText (text, juce::Rectangle<float> (8.0f, h - 16.0f, std::max (w - 8.0f, 0.0f), 16.0f),
                juce::Justification::centredLeft, true);
}
