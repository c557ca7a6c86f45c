/*
 * Draws the mic table in one of two views and turns clicks on it into callbacks. With stageMode
 * on, a bound host and at least one row, it paints a radial stage of dots next to compact rows;
 * otherwise it paints the Waves view, one lane per row with name, tag, delay bar, check word and
 * overlaid waveforms. Every paint rebuilds the hit geometry it leaves behind (stageDots,
 * laneMarks, soundLabel). A single scroll offset, kept in step with scrollBar and clamped to
 * scrollRange, moves both views. timerCallback animates glides, slides and rings and stops itself
 * once all of them have settled. Stroked wave outlines and prefilled wave layers are cached across
 * paints, keyed by row name.
 */
#include "editor/AlignTable.h"

#include "editor/EditorText.h"
#include "family/FamilyLookAndFeel.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
    // Rows start below this header band: rowAt and mouseDown ignore y above it, and the scroll bar
    // starts here. The painted clip starts at 27, just under the rule drawn at y 26.
    constexpr int headerHeight = 30;
    // A click within this many pixels of the right edge toggles the row's applied state, in either
    // view.
    constexpr int alignColumn = 72;    // the Align switches, at the right edge
    // In the Waves view, a click at or right of this x on a non-reference row only selects it.
    // Left of it, a single click selects and a double click makes the row the reference.
    constexpr int nameColumn = 214;    // Waves view: names left of this, lanes right of it

    // Clamps before the uint8 cast, so 300 gives full opacity instead of wrapping round to a faint
    // 44.
    juce::Colour withAlphaByte (juce::Colour c, int a)
    {
        return c.withAlpha ((juce::uint8) juce::jlimit (0, 255, a));
    }

    // A fraction of full opacity, rounded to the alpha byte.
    juce::Colour withAlphaFraction (juce::Colour c, double f)
    {
        // Example: 0.28 gives 71.4, which rounds to 71 out of 255. Fractions above 1 clamp to
        // opaque.
        return withAlphaByte (c, (int) std::lround (f * 255.0));
    }

    // The last argument turns on ellipses, so a label wider than its box is cut with an ellipsis
    // instead of spilling over.
    void text (juce::Graphics& g, const juce::String& s, juce::Rectangle<float> box, juce::Justification j)
    {
        g.drawText (s, box, j, true);
    }

    float widthOf (const juce::Font& f, const juce::String& s)
    {
        return f.getStringWidthFloat (s);
    }

    // Whether the row takes part in the alignment: a measured, played mic that sounds like the reference.
    bool inPlay (const AlignRow& r)
    {
        // Also the filter behind the stage dots and behind maxMs, the scale of the Waves view's
        // bars.
        return r.measured && r.played && ! r.differentSound;
    }

    bool weak (const AlignRow& r)
    {
        // Rows below this confidence are drawn in the dim colour and, when no check status
        // applies, get the word "weak".
        return r.confidence < 12.0f;
    }

    // Moves a label box off a line (3 px wide) that runs through it: below the line when the line
    // climbs away from its dot, else above it. A box the line misses stays where it is.
    juce::Rectangle<float> clearOfLine (juce::Rectangle<float> box, juce::Line<float> line, bool climbs)
    {
        // half is half the 3 px spoke width; gap keeps 1 px of air between the line and the label.
        constexpr float half = 1.5f, gap = 1.0f;
        const auto area = box.expanded (half);
        float lo = std::numeric_limits<float>::max(), hi = std::numeric_limits<float>::lowest();
        // About two samples per pixel of line length, and never fewer than three points. Example:
        // a 40 px spoke gives 80 steps, so 81 points.
        const int steps = std::max (2, (int) std::ceil (line.getLength() * 2.0f));

        for (int i = 0; i <= steps; ++i)
        {
            const auto q = line.getPointAlongLineProportionally ((float) i / (float) steps);
            // Only points inside the box's widened x range count, so lo and hi become the spoke's
            // vertical extent across the box's columns.
            if (q.x >= area.getX() && q.x <= area.getRight())
            {
                lo = std::min (lo, q.y);
                hi = std::max (hi, q.y);
            }
        }

        // lo > hi means no point fell inside the box's columns. Otherwise the box stays put when
        // that extent passes wholly above or below it.
        if (lo > hi || hi < area.getY() || lo > area.getBottom())
            return box;

        // hi is the lowest screen point of the spoke, lo the highest. The box goes just below the
        // one or just above the other, each time clearing the line's half width plus the gap.
        return climbs ? box.withY (hi + half + gap) : box.withY (lo - half - gap - box.getHeight());
    }
}

//==============================================================================
juce::String AlignTable::msText (double ms)
{
    // The minus sign is added only for values below -0.005, so a delay that would read 0.00 never
    // shows a sign.
    auto s = editortext::fixed (ms, 2) + " ms";
    return ms < -0.005 ? editortext::minus + s : s;
}

int AlignTable::micFamilyRank (const juce::String& label)
{
    // Matches substrings of the lowercased label, and the first group that matches wins. Example:
    // "Snare Top" ranks 1, and "Tom OH" ranks 2 because tom is tested before oh. Anything
    // unmatched ranks 6.
    const auto l = label.toLowerCase();
    const auto has = [&l] (std::initializer_list<const char*> words)
    {
        return std::any_of (words.begin(), words.end(), [&l] (const char* w) { return l.contains (w); });
    };

    if (has ({ "kick", "bd" }))                      return 0;
    if (has ({ "snare", "sn " }))                    return 1;
    if (has ({ "tom" }))                             return 2;
    if (has ({ "hat", "hh", "ride", "cymbal" }))     return 3;
    if (has ({ "oh", "over" }))                      return 4;
    if (has ({ "room", "amb" }))                     return 5;
    return 6;
}

AlignTable::AlignTable()
{
    // The bar stays shown whenever it is visible; addChildComponent keeps it hidden until
    // updateScroll finds something to scroll.
    scrollBar.setAutoHide (false);
    scrollBar.addListener (this);
    addChildComponent (scrollBar);
}

void AlignTable::resized()
{
    // A 10 px bar, 4 px in from the right edge, running from the header to 4 px above the bottom.
    // Its height is clamped at zero for tiny components.
    scrollBar.setBounds (getWidth() - 14, headerHeight, 10, std::max (getHeight() - headerHeight - 4, 0));
    // rowHeight and scrollRange both depend on the component's height, so the scroll state is
    // worked out again after every resize.
    updateScroll();
}

int AlignTable::scrollRange() const
{
    const int n = (int) display.rows.size();
    // Content height is header plus rows plus an 8 px margin, less the visible height, never
    // negative. Example: height 400 with 20 rows gives rowHeight 30, content 638, range 238. With
    // 10 rows, rowHeight is 36, content 398, range 0.
    return std::max (headerHeight + n * rowHeight() + 8 - getHeight(), 0);
}

int AlignTable::rowTop (int index) const
{
    // The scroll is clamped again here, so an offset left over from a larger range (rows removed,
    // window grown) never leaves a gap at the top.
    return headerHeight + index * rowHeight() - juce::jlimit (0, scrollRange(), scroll);
}

void AlignTable::scrollTo (int offset)
{
    // Sets the bar without notification, so scrollBarMoved is not called back from inside this
    // call. A repaint happens only when the offset really changes.
    offset = juce::jlimit (0, scrollRange(), offset);
    scrollBar.setCurrentRangeStart (offset, juce::dontSendNotification);
    if (offset != scroll)
    {
        scroll = offset;
        repaint();
    }
}

void AlignTable::updateScroll()
{
    const int range = scrollRange();
    // The total is the visible height plus the range and the shown part is the visible height, so
    // the thumb's length is the visible share of the content.
    scrollBar.setRangeLimits (0.0, (double) (getHeight() + range), juce::dontSendNotification);
    scrollBar.setCurrentRange ((double) juce::jlimit (0, range, scroll), (double) getHeight(), juce::dontSendNotification);
    scrollBar.setVisible (range > 0);
    // Re-clamps the stored offset to the new range and repaints if that moved it.
    scrollTo (scroll);
}

void AlignTable::scrollBarMoved (juce::ScrollBar*, double newRangeStart)
{
    scrollTo (juce::roundToInt (newRangeStart));
}

void AlignTable::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // With nothing to scroll, the wheel event goes to Component's default handling instead of
    // being swallowed.
    if (scrollRange() == 0)
    {
        Component::mouseWheelMove (e, wheel);
        return;
    }

    // Falls back to the horizontal delta when there is no vertical one.
    const float delta = std::abs (wheel.deltaY) > 0.0f ? wheel.deltaY : wheel.deltaX;
    // 240 px per unit of wheel delta; reversed wheels flip the sign. A downward wheel usually
    // gives a negative deltaY, which increases scroll.
    scrollTo (scroll - juce::roundToInt (delta * (wheel.isReversed ? -240.0f : 240.0f)));
}

int AlignTable::rowHeight() const
{
    // An empty table counts as one row, so the division always has a divisor.
    const int n = std::max ((int) display.rows.size(), 1);
    // Shares the height less 38 px among the rows, at least 30 and at most 78 px each. Below 30
    // the table scrolls instead of shrinking the rows.
    return juce::jlimit (30, 78, (getHeight() - 38) / n);
}

int AlignTable::stageWidth() const
{
    // The stage takes the width left after 340 px of rows; at 340 px wide or less it has no room
    // at all.
    return getWidth() >= 341 ? getWidth() - 340 : 0;
}

// Only measured rows that are the reference, or are played, sound like the reference and have at
// least 30 confidence (stricter than weak's 12). The first such row seeds the maximum even when
// its lag is negative; with none the result is 0.
double AlignTable::latestLag (const AlignDisplay& d)
{
    bool any = false;
    double latest = 0.0;

    for (const auto& r : d.rows)
        if (r.measured && (r.isReference || (r.played && ! r.differentSound && r.confidence >= 30.0f)))
        {
            latest = any ? std::max (latest, r.lag) : r.lag;
            any = true;
        }

    return latest;
}

AlignTable::Delay AlignTable::delayOf (const AlignDisplay& d, const AlignRow& r, double latest)
{
    // To latest: each mic waits for the latest one, never by a negative amount. To reference: it
    // is moved by the opposite of its lag.
    const double rule = d.toLatest ? std::max (latest - r.lag, 0.0) : -r.lag;
    Delay delay;
    // A stored applied delay, when there is one, replaces the rule's result; the trim is added
    // either way. Example: latest 120, lag 72, trim 0 at 48000 Hz gives 48 samples, which is 1 ms.
    delay.samples = (double) r.trim + (r.applied && r.hasAppliedDelay ? (double) r.appliedDelay : rule);
    delay.ms = delay.samples / d.sampleRate * 1000.0;
    // A small tolerance in samples, so rounding noise around zero is not flagged as an
    // earlier-than-source delay.
    delay.negative = delay.samples < -0.0005;
    return delay;
}

int AlignTable::rowAt (int y) const
{
    if (y < headerHeight)
        return -1;

    // y is at least headerHeight here and rowTop(0) is headerHeight minus the scroll, so the
    // quotient is never negative; past the last row the result is -1.
    const int row = (y - rowTop (0)) / rowHeight();
    return row < (int) display.rows.size() ? row : -1;
}

//==============================================================================
void AlignTable::mouseMove (const juce::MouseEvent& e)
{
    const int row = rowAt (e.y);
    // Repaints only when the hovered row changes, not on every movement.
    if (row != hoverRow)
    {
        hoverRow = row;
        repaint();
    }
}

void AlignTable::mouseExit (const juce::MouseEvent&)
{
    if (hoverRow != -1)
    {
        hoverRow = -1;
        repaint();
    }
}

void AlignTable::mouseDown (const juce::MouseEvent& e)
{
    const int x = e.x, y = e.y;

    if (stageMode && bound && x < stageWidth())
    {
        const StageDot* nearest = nullptr;
        // Squared distance, so 324 is an 18 px radius; the nearest dot inside it wins.
        float best = 324.0f;   // within 18 px

        for (const auto& dot : stageDots)
        {
            const float dx = dot.x - (float) x, dy = dot.y - (float) y;
            const float d2 = dx * dx + dy * dy;
            if (d2 < best)
            {
                best = d2;
                nearest = &dot;
            }
        }

        // A click on the stage area stops here whether or not a dot was hit, so it never reaches
        // the row logic below.
        if (nearest != nullptr && onSelect)
            onSelect (nearest->name);
        return;
    }

    if (y < headerHeight || ! bound)
        return;

    // Same arithmetic as rowAt; the header and unbound cases have already returned.
    const int index = (y - rowTop (0)) / rowHeight();
    if (index >= (int) display.rows.size())
        return;

    const auto& row = display.rows[(size_t) index];

    // Tested before the reference check, so the reference row's switch can be toggled too.
    if (x >= getWidth() - alignColumn)
    {
        if (onApply)
            onApply (row.name, ! row.applied);
        return;
    }

    // The reference row takes no clicks other than its switch.
    if (row.isReference)
        return;

    if (! stageMode && x >= nameColumn)
    {
        if (onSelect)
            onSelect (row.name);
        return;
    }

    // The first click of a double click has already selected the row. In the Ripple view this
    // branch covers the whole row area, since the nameColumn split applies only to Waves.
    if (e.getNumberOfClicks() >= 2)
    {
        if (onReference)
            onReference (row.name);
    }
    else if (onSelect)
    {
        onSelect (row.name);
    }
}

void AlignTable::timerCallback()
{
    bool moved = false;

    // Each Glide first counts down its delay, then moves 13% of the remaining gap per tick and
    // snaps once within 0.004. Example: from 0 to 1 it reads 0.13 after one tick and snaps after
    // about 40.
    const auto step = [&moved] (Glide& a)
    {
        if (a.delay > 0)
        {
            --a.delay;
            moved = true;
        }
        else if (std::abs (a.value - a.target) > 0.004f)
        {
            a.value += (a.target - a.value) * 0.13f;
            moved = true;
        }
        else
        {
            a.value = a.target;
        }
    };

    for (auto& [name, glide] : glides)
        step (glide);
    for (auto& [name, slide] : slides)
        step (slide);

    // Ring phases grow 0.03 per tick and are dropped once above 1, so a ring starting at 0 lives
    // 34 ticks. paintStage skips phases at or below 0, so a negative start acts as a delay.
    if (! rings.empty())
    {
        moved = true;
        for (auto& phase : rings)
            phase += 0.03f;
        rings.erase (std::remove_if (rings.begin(), rings.end(), [] (float p) { return p > 1.0f; }), rings.end());
    }

    // Repaints on every tick, including the one that snaps values to their targets, so the final
    // state is drawn before the timer stops.
    repaint();

    if (! moved)
        stopTimer();
}

//==============================================================================
void AlignTable::paint (juce::Graphics& g)
{
    paintLanes (g);
}

void AlignTable::paintLanes (juce::Graphics& g)
{
    // Geometry from the last paint is dropped. In the Waves view laneMarks gets one entry per row,
    // empty for culled rows, so its index matches the row index; in the stage view it stays empty.
    laneMarks.clear();
    soundLabel = {};
    // Set on every paint, so the thumb follows theme changes.
    scrollBar.setColour (juce::ScrollBar::thumbColourId, withAlphaByte (familyPalette (*this).textDim, 0x80));

    // The stage view needs a bound host and rows; without them even stageMode falls back to the
    // Waves header and the empty-table message.
    if (stageMode && ! display.rows.empty() && bound)
    {
        paintStage (g);
        paintRippleRows (g);
        return;
    }

    paintWavesHeader (g);

    if (! bound || display.rows.empty())
    {
        paintEmpty (g);
        return;
    }

    const double latest = latestLag (display);
    // Starts at 0.01 so the bar fraction never divides by zero. The largest in-play delay fills a
    // bar completely.
    double maxMs = 0.01;

    for (const auto& r : display.rows)
        if (inPlay (r) && ! r.isReference)
            maxMs = std::max (maxMs, std::abs (delayOf (display, r, latest).ms));

    // Rows scrolled up pass under the header.
    juce::Graphics::ScopedSaveState saved (g);
    // Starts at 27, just under the header rule at 26.
    g.reduceClipRegion (0, 27, getWidth(), std::max (getHeight() - 27, 0));
    // Only the lanes inside the area being painted: a scrolled table holds many more than it shows,
    // and a repaint of one part needs none of the others.
    for (int i = 0; i < (int) display.rows.size(); ++i)
    {
        // laneMarks gets an empty entry for a culled row, so later rows keep their indices.
        if (g.clipRegionIntersects ({ 0, rowTop (i), getWidth(), rowHeight() }))
            paintWaveLane (g, i, latest, maxMs);
        else
            laneMarks.push_back ({});   // nothing drawn
    }
}

void AlignTable::paintStage (juce::Graphics& g)
{
    const auto& p = familyPalette (*this);
    stageDots.clear();

    const float H = (float) getHeight();
    // The stage is centred in its area less 12 px.
    const juce::Point<float> c ((float) (stageWidth() - 12) / 2.0f, H / 2.0f);
    // The radius leaves 70 px beside the stage for labels and 20 px above and below, and is never
    // under 60. Example: a 400 px stage and height 360 give centre (194, 180) and R 124.
    const float R = std::max (std::min (c.x - 70.0f, c.y - 20.0f), 60.0f);

    std::vector<int> onStage;
    for (int i = 0; i < (int) display.rows.size(); ++i)
        if (inPlay (display.rows[(size_t) i]) && ! display.rows[(size_t) i].isReference)
            onStage.push_back (i);

    // In reference mode the target ring is lag 0, the reference's own place.
    const double latest = display.toLatest ? latestLag (display) : 0.0;
    double lo = latest, hi = latest;
    for (int i : onStage)
    {
        lo = std::min (lo, display.rows[(size_t) i].lag);
        hi = std::max (hi, display.rows[(size_t) i].lag);
    }

    // Pads the lag span by 6%, or at least 24 lag units.
    const double pad = std::max (0.06 * (hi - lo), 24.0);
    const double loPadded = lo - pad;
    const double range = hi - lo + 2.0 * pad;
    // Maps loPadded to 0.42 R and the padded top to 0.95 R. Example: lags 0 to 100 with latest 100
    // give pad 24 and range 148, so lag 100 sits at about 0.864 R.
    const auto radius = [&] (double lag) { return (float) ((0.42 + 0.53 * (lag - loPadded) / range) * (double) R); };

    const auto circle = [&g, &c] (float r, float thickness)
    {
        g.drawEllipse (c.x - r, c.y - r, 2.0f * r, 2.0f * r, thickness);
    };
    const auto disc = [&g] (juce::Point<float> centre, float diameter)
    {
        g.fillEllipse (centre.x - diameter / 2.0f, centre.y - diameter / 2.0f, diameter, diameter);
    };

    g.setColour (withAlphaByte (p.textDim, 0x33));
    // Four guide rings, evenly spaced over the same 0.42 to 0.95 span the dots use.
    for (float f : { 0.42f, 0.59666f, 0.77333f, 0.95f })
        circle (f * R, 1.0f);

    // The ring every dot moves to once it is aligned.
    const float rLatest = radius (latest);
    g.setColour (withAlphaByte (p.accent, 0x99));
    circle (rLatest, 1.3f);
    g.setFont (familyFont (10.5f, false));
    text (g, display.toLatest ? "latest mic" : "reference",
          { (float) ((int) c.x - 50), (float) ((int) (c.y - rLatest) - 16), 100.0f, 14.0f },
          juce::Justification::centred);

    // Three discs on the centre: a faint one at 0.26 R, a stronger one at 0.15 R and a solid 12 px
    // dot.
    g.setColour (withAlphaByte (p.accent, 0x1a));
    disc (c, 2.0f * 0.26f * R);
    g.setColour (withAlphaByte (p.accent, 0x38));
    disc (c, 2.0f * 0.15f * R);
    g.setColour (withAlphaByte (p.accent, 0xe6));
    disc (c, 12.0f);

    for (float phase : rings)
    {
        if (phase <= 0.0f)
            continue;

        // q runs from 1 to 0 as a ring ages. Its radius eases out towards rLatest while its fill,
        // stroke alpha and thickness fade. Example: phase 0.5 gives about 0.78 rLatest, fill alpha
        // 0.06 and stroke alpha 0.275.
        const float q = 1.0f - phase;
        const float r = (1.0f - std::pow (q, 2.2f)) * rLatest;
        g.setColour (withAlphaFraction (p.accent, q * 0.12));
        disc (c, 2.0f * r);
        g.setColour (withAlphaFraction (p.accent, q * 0.55));
        circle (r, 0.8f + 2.4f * q);
    }

    // Dots in drum-family order, so a kit reads the same way round on every session.
    std::stable_sort (onStage.begin(), onStage.end(), [this] (int a, int b)
    {
        // A stable sort, so mics of equal rank keep their row order.
        return micFamilyRank (display.rows[(size_t) a].label) < micFamilyRank (display.rows[(size_t) b].label);
    });

    const auto m = (double) onStage.size();
    const auto labelFont = familyFont (11.0f, false);
    std::vector<juce::Rectangle<float>> drawnLabels;

    for (size_t k = 0; k < onStage.size(); ++k)
    {
        const auto& row = display.rows[(size_t) onStage[k]];
        const bool selected = row.name == selectedName;

        const auto found = slides.find (row.name);
        // s is the slide's progress, or 1 or 0 from the applied state when no slide exists;
        // clamped to 0..1.
        const float s = juce::jlimit (0.0f, 1.0f, found != slides.end() ? found->second.value
                                                                        : (row.applied ? 1.0f : 0.0f));
        // Moves the dot from its own lag towards latest. Example: s 0.5, lag 40, latest 100 gives
        // a shown lag of 70.
        const double shownLag = row.lag + (double) s * (latest - row.lag);

        // Equal angles starting at the top, with a half-step offset. Example: four mics land on
        // the four diagonals; a single mic sits straight below the centre.
        const double theta = ((double) k + 0.5) * juce::MathConstants<double>::twoPi / m
                           - juce::MathConstants<double>::halfPi;
        const auto dir = juce::Point<float> ((float) std::cos (theta), (float) std::sin (theta));
        const auto dot = c + dir * radius (shownLag);

        // Blends from the text colour to the accent as s goes from 0.4 to 0.9.
        auto C = p.text.interpolatedWith (p.accent, juce::jlimit (0.0f, 1.0f, (s - 0.4f) * 2.0f));
        C = C.withAlpha ((juce::uint8) std::min (255.0f, (float) C.getAlpha() * 0.92f));

        g.setColour (withAlphaByte (C, 0x47));
        const auto from = c + dir * rLatest;
        // The spoke runs from the target ring to the dot, showing the distance still to move; it
        // is nil once the dot sits on the ring.
        g.drawLine (from.x, from.y, dot.x, dot.y, 3.0f);
        g.setColour (withAlphaByte (C, selected ? 0x52 : 0x2e));
        disc (dot, 24.0f);
        g.setColour (C);
        disc (dot, 14.0f);

        // A card-coloured centre marks a dot that has arrived at the ring.
        if (s > 0.98f)
        {
            g.setColour (withAlphaByte (p.card, 0xe6));
            disc (dot, 5.0f);
        }

        if (selected)
        {
            g.setColour (p.text);
            g.drawEllipse (dot.x - 11.0f, dot.y - 11.0f, 22.0f, 22.0f, 1.4f);
        }

        // The label box is capped at 90 px; longer labels end in an ellipsis.
        const float boxWidth = std::min (widthOf (labelFont, row.label) + 4.0f, 90.0f);
        const bool right = std::cos (theta) >= 0.0;
        auto box = juce::Rectangle<float> (right ? dot.x + 14.0f : dot.x - 14.0f - boxWidth, dot.y - 8.0f, boxWidth, 16.0f);
        // The spoke's direction decides the move: for dots above the centre the label goes below
        // its spoke, otherwise above it.
        box = clearOfLine (box, { from, dot }, dir.y < 0.0f);
        // Labels that would hit one already drawn are skipped, except the selected row's, which is
        // always drawn.
        const bool overlaps = std::any_of (drawnLabels.begin(), drawnLabels.end(),
                                           [&box] (const juce::Rectangle<float>& b) { return b.intersects (box); });

        if (selected || ! overlaps)
        {
            g.setColour (selected ? p.text : p.textDim);
            g.setFont (labelFont);
            text (g, row.label, box, right ? juce::Justification::centredLeft : juce::Justification::centredRight);
            drawnLabels.push_back (box);
        }

        // The dot, its label box (empty when skipped) and its spoke, used for hit testing in
        // mouseDown and for placing "the sound" below.
        stageDots.push_back ({ row.name, dot.x, dot.y, selected || ! overlaps ? box : juce::Rectangle<float>(), { from, dot } });
    }

    // "the sound" goes below the centre, or above it when a dot covers that place; when dots cover
    // both (a small stage), the centre's discs speak for themselves.
    const auto soundFont = familyFont (10.5f, false);
    const float soundWidth = widthOf (soundFont, "the sound");
    const auto clearOfDots = [this] (juce::Rectangle<float> r)
    {
        return std::none_of (stageDots.begin(), stageDots.end(), [&r] (const StageDot& d)
        {
            const juce::Point<float> centre (d.x, d.y);
            const auto nearest = r.getConstrainedPoint (centre);
            return nearest.getDistanceFrom (centre) < 12.0f;
        });
    };

    // Tries below the 0.26 R disc first, then above it.
    for (const float top : { (float) ((int) (c.y + 0.26f * R) + 2), (float) ((int) (c.y - 0.26f * R) - 16) })
    {
        const juce::Rectangle<float> box ((float) ((int) c.x - 50), top, 100.0f, 14.0f);
        // Only the inked extent of the text is tested against the dots, not the full 100 px box.
        const auto inked = box.withSizeKeepingCentre (std::min (soundWidth, 100.0f), soundFont.getHeight());
        if (clearOfDots (inked))
        {
            g.setColour (p.textDim);
            g.setFont (soundFont);
            text (g, "the sound", box, juce::Justification::centred);
            // Recorded only when drawn, so it stays empty, as reset in paintLanes, when both
            // places are covered.
            soundLabel = inked;
            break;
        }
    }
}

void AlignTable::paintRippleRows (juce::Graphics& g)
{
    const auto& p = familyPalette (*this);
    const int W = getWidth();
    const int sw = stageWidth();
    const int rh = rowHeight();
    const double latest = latestLag (display);

    g.setColour (p.textDim);
    g.setFont (familyFont (10.5f, false).withExtraKerningFactor (0.1f));
    // The column heads sit right of the stage and share its top band.
    text (g, "MIC", { (float) (sw + 14), 8.0f, 120.0f, 14.0f }, juce::Justification::centredLeft);
    text (g, "DELAY", { (float) (W - 150), 8.0f, 70.0f, 14.0f }, juce::Justification::centredRight);
    text (g, "ALIGN", { (float) (W - 62), 8.0f, 60.0f, 14.0f }, juce::Justification::centredLeft);
    g.setColour (p.line);
    g.fillRect (sw, 26, W - sw, 1);

    juce::Graphics::ScopedSaveState saved (g);
    // Rows paint only right of the stage and below the header, so scrolled rows never cover
    // either.
    g.reduceClipRegion (sw, 27, std::max (W - sw, 0), std::max (getHeight() - 27, 0));

    for (int i = 0; i < (int) display.rows.size(); ++i)
    {
        const auto& row = display.rows[(size_t) i];
        const int y0 = rowTop (i);
        const float cy = (float) (y0 + rh / 2);   // the row's middle
        const float fy0 = (float) y0, frh = (float) rh;

        // Reference rows get no highlight. A selected row uses the accent tint even when also
        // hovered.
        if (! row.isReference && (row.name == selectedName || i == hoverRow))
        {
            g.setColour (row.name == selectedName ? withAlphaByte (p.accent, 0x1a) : withAlphaByte (p.line, 0x4c));
            g.fillRoundedRectangle ((float) (sw + 4), fy0 + 2.0f, (float) std::max (W - sw - 8, 0),
                                    std::max (frh - 4.0f, 0.0f), 9.0f);
        }

        // Rows outside the alignment, apart from the reference, are drawn faded.
        const bool lit = inPlay (row) || row.isReference;
        g.setColour (withAlphaByte (row.applied ? p.accent : p.text, lit ? 0xe6 : 0x4c));
        g.fillEllipse ((float) (sw + 16), cy - 5.0f, 10.0f, 10.0f);

        // Shown for a flipped row, and also for a negative polarity not yet flipped; the name
        // gives up 44 px for it.
        const bool flipTag = row.flipped || row.polarity < 0;
        g.setColour (lit ? p.text : p.textDim);
        g.setFont (familyFont (13.5f, false));
        text (g, row.label, { (float) (sw + 34), fy0, (float) (W - sw - 184 - (flipTag ? 44 : 0)), frh },
              juce::Justification::centredLeft);

        if (flipTag)
        {
            g.setColour (row.flipped ? p.accent : p.alert);
            g.setFont (familyFont (9.5f, false));
            text (g, row.flipped ? "FLIP" : "FLIP?", { (float) (W - 194), fy0, 40.0f, frh },
                  juce::Justification::centredRight);
        }

        const juce::Rectangle<float> delayBox ((float) (W - 150), fy0, 70.0f, frh);

        if (row.isReference)
        {
            g.setColour (p.accent);
            g.setFont (familyFont (9.5f, false));
            text (g, "REF", delayBox, juce::Justification::centredRight);
        }
        else
        {
            g.setFont (familyFont (13.5f, false));
            g.setColour (p.textDim);

            // Checked in this order, so an unmeasured row reads "..." whatever else is set.
            if (! row.measured)
                text (g, "...", delayBox, juce::Justification::centredRight);
            else if (row.differentSound)
                text (g, "apart", delayBox, juce::Justification::centredRight);
            else if (! row.played)
                text (g, "not played", delayBox, juce::Justification::centredRight);
            else
            {
                const auto delay = delayOf (display, row, latest);
                // A negative delay uses the alert colour ahead of the weak test.
                g.setColour (delay.negative ? p.alert : (weak (row) ? p.textDim : p.text));
                text (g, msText (delay.ms), delayBox, juce::Justification::centredRight);

                // Status 3 gets only a small alert dot here; the Waves lane spells it out in
                // words.
                if (row.checkStatus == 3)
                {
                    g.setColour (p.alert);
                    g.fillEllipse ((float) (W - 76), cy - 2.5f, 5.0f, 5.0f);
                }
            }
        }

        paintSwitch (g, row, i);
    }
}

void AlignTable::paintWavesHeader (juce::Graphics& g)
{
    const auto& p = familyPalette (*this);
    const int W = getWidth();

    g.setColour (p.textDim);
    g.setFont (familyFont (10.5f, false).withExtraKerningFactor (0.1f));
    text (g, "MIC", { 14.0f, 8.0f, 120.0f, 14.0f }, juce::Justification::centredLeft);
    // The legend belongs to the lanes; the empty Ripple view has none. The reference is drawn in
    // the text colour, so its word follows the theme.
    if (! stageMode)
        text (g, p.text.getPerceivedBrightness() > 0.5f ? "ORANGE: THE MIC    LIGHT: THE REFERENCE"
                                                         : "ORANGE: THE MIC    DARK: THE REFERENCE",
              { 214.0f, 8.0f, (float) (W - 298), 14.0f }, juce::Justification::centredLeft);
    text (g, "ALIGN", { (float) (W - 62), 8.0f, 60.0f, 14.0f }, juce::Justification::centredLeft);
    g.setColour (p.line);
    g.fillRect (0, 26, W, 1);
}

void AlignTable::paintWaveLane (juce::Graphics& g, int index, double latest, double maxMs)
{
    const auto& p = familyPalette (*this);
    const auto& row = display.rows[(size_t) index];
    const int W = getWidth();
    const int rh = rowHeight();
    const int y0 = rowTop (index);
    const float fy0 = (float) y0, frh = (float) rh;
    // Below 46 px the lane puts its name and delay on one line.
    const bool compact = rh < 46;
    LaneMarks marks;

    if (! row.isReference && (row.name == selectedName || index == hoverRow))
    {
        g.setColour (row.name == selectedName ? withAlphaByte (p.accent, 0x1a) : withAlphaByte (p.line, 0x4c));
        g.fillRoundedRectangle (4.0f, fy0 + 2.0f, (float) std::max (W - 8, 0), std::max (frh - 4.0f, 0.0f), 9.0f);
    }

    // The name, then at most one tag pill.
    const auto nameFont = familyFont (compact ? 13.0f : 14.5f, false);
    const float nameWidth = widthOf (nameFont, row.label);
    const int y1 = compact ? y0 + rh / 2 - 9 : y0 + 5;
    // Capped at 96 px compact or 184 px otherwise, and cut to whole pixels.
    float nameBox = (float) (int) std::min (compact ? 96.0f : 184.0f, nameWidth + 4.0f);

    juce::String tag;
    juce::Colour tagColour;
    bool pill = true;

    // Only one tag, in this order: REF, then flipped, then a suspected flip, which is drawn
    // without a pill.
    if (row.isReference)          { tag = "REF"; tagColour = p.accent; }
    else if (row.flipped)         { tag = compact ? "FLIP" : "FLIPPED"; tagColour = p.accent; }
    else if (row.polarity < 0)    { tag = "FLIP?"; tagColour = p.alert; pill = false; }

    const auto tagFont = familyFont (9.5f, false).withExtraKerningFactor (0.06f);
    const float tagWidth = tag.isEmpty() ? 0.0f : widthOf (tagFont, tag) + 14.0f;

    // The tag keeps clear of the name: a compact lane puts it right after the name, within the
    // name column (the delay text follows at 114), and a long name gives way to it.
    if (tag.isNotEmpty())
        nameBox = compact ? std::min (nameBox, (float) (int) (92.0f - tagWidth))
                          : std::min (nameBox, std::min (110.0f, nameWidth) + 6.0f);

    g.setColour (p.text);
    g.setFont (nameFont);
    text (g, row.label, { 14.0f, (float) y1, nameBox, 18.0f }, juce::Justification::centredLeft);
    // The inked part of the name, for later hit tests and for keeping the bar below it.
    marks.name = { 14.0f, (float) y1 + (18.0f - nameFont.getHeight()) / 2.0f, std::min (nameWidth, nameBox), nameFont.getHeight() };

    if (tag.isNotEmpty())
    {
        const float boxWidth = tagWidth;
        // Both layouts start the tag 4 px after the end of the name box.
        const juce::Rectangle<float> box = compact
            ? juce::Rectangle<float> (14.0f + nameBox + 4.0f, (float) (y0 + rh / 2 - 8), boxWidth, 15.0f)
            : juce::Rectangle<float> (14.0f + std::min (110.0f, nameWidth) + 10.0f, (float) (y1 + 2), boxWidth, 15.0f);
        marks.tag = box;

        if (pill)
        {
            g.setColour (withAlphaByte (tagColour, 0x2e));
            g.fillRoundedRectangle (box, 7.5f);
        }

        g.setColour (tagColour);
        g.setFont (tagFont);
        text (g, tag, box, juce::Justification::centred);
    }

    g.setColour (withAlphaByte (p.line, row.isReference ? 0x2e : 0x59));
    // The lane runs from x 214 to 84 px short of the right edge; the reference's lane is fainter.
    g.fillRoundedRectangle (214.0f, fy0 + 4.0f, (float) (W - 298), frh - 8.0f, 8.0f);

    const juce::Rectangle<float> sentenceBox (226.0f, fy0 + 4.0f, (float) std::max (W - 322, 0), std::max (frh - 8.0f, 0.0f));
    const auto sentence = [&] (const char* s)
    {
        g.setColour (p.textDim);
        g.setFont (familyFont (12.0f, true));
        text (g, s, sentenceBox, juce::Justification::centredLeft);
    };

    if (row.isReference)
        sentence ("the reference: every other mic is measured against this one");
    else if (! row.measured)
    {
        g.setColour (p.textDim);
        g.setFont (familyFont (13.0f, true));
        text (g, "not measured yet", { 114.0f, (float) (y0 + rh / 2 - 8), 100.0f, 16.0f }, juce::Justification::centredLeft);
    }
    else if (row.differentSound)
        sentence ("a different sound from the reference (another person?): a delay would not line them up, so it is left alone");
    else if (! row.played)
        sentence ("not played in this recording: this mic hears only the other mics' sound, so it is left out of the alignment");
    else
    {
        const auto delay = delayOf (display, row, latest);
        const auto glide = glides.find (row.name);
        // The glide's value when one exists, else 1 for After and 0 for Before.
        const float gValue = juce::jlimit (0.0f, 1.0f, glide != glides.end() ? glide->second.value : (after ? 1.0f : 0.0f));
        const auto strength = delay.negative ? p.alert : (weak (row) ? p.textDim : p.accent);

        // The bar lies behind the delay text only: in a compact lane it starts where that text
        // does, past the name and its tag, and in a low lane it starts under the name.
        const float fraction = (float) (std::abs (delay.ms) / maxMs);
        const float nameBottom = marks.name.getBottom() + 1.0f;
        // A normal lane's bar sits 29 px above its bottom but never rises over the name.
        const float barTop = compact ? (float) (y0 + rh / 2 - 12) : std::max ((float) (y0 + rh - 29), nameBottom);
        const juce::Rectangle<float> bar = compact
            ? juce::Rectangle<float> (110.0f, barTop, std::max (fraction * 90.0f, 6.0f), 26.0f)
            : juce::Rectangle<float> (6.0f, barTop, std::max (fraction * 190.0f, 6.0f), std::min (26.0f, (float) (y0 + rh - 3) - barTop));
        // The bar brightens from 0.12 to 0.28 alpha as the lane glides to After.
        g.setColour (withAlphaFraction (strength, 0.12 + 0.16 * (double) gValue));
        g.fillRoundedRectangle (bar, 8.0f);
        marks.bar = bar;

        // 0.44 of the row height, held between 17 and 22. Example: rh 50 gives 22.
        const auto delayFont = familyFont (compact ? 15.0f : juce::jlimit (17.0f, 22.0f, 0.44f * frh), true);
        const auto delayText = msText (delay.ms);
        const auto delayBox = compact ? juce::Rectangle<float> (114.0f, (float) (y0 + rh / 2 - 11), 74.0f, 22.0f)
                                      : juce::Rectangle<float> (14.0f, (float) (y0 + rh - 27), 104.0f, 22.0f);
        g.setColour (delay.negative ? p.alert : (weak (row) ? p.textDim : p.text));
        g.setFont (delayFont);
        text (g, delayText, delayBox, juce::Justification::centredLeft);
        marks.delay = { delayBox.getX(), delayBox.getCentreY() - delayFont.getHeight() / 2.0f,
                        std::min (widthOf (delayFont, delayText), delayBox.getWidth()), delayFont.getHeight() };

        juce::String check;
        juce::Colour checkColour = p.textDim;

        switch (row.checkStatus)
        {
            case 1: check = "checking..."; checkColour = p.textDim; break;
            case 2: check = "aligned"; checkColour = p.accent; break;
            // Status 3 reads "upside down" when the check found a negative polarity within 1 of
            // zero lag, else "check".
            case 3: check = (row.checkPolarity < 0 && std::abs (row.checkLag) <= 1.0) ? "upside down" : "check";
                    checkColour = p.alert; break;
            case 4: check = "can't tell"; checkColour = p.textDim; break;
            case 5: check = "by hand"; checkColour = p.accent; break;
            // Without a check status, a weak row is marked "weak" in the alert colour.
            default: if (weak (row)) { check = "weak"; checkColour = p.alert; } break;
        }

        if (delay.negative)
        {
            // "earlier" leads any other word; a dim colour is raised to alert so the warning
            // shows.
            check = check.isEmpty() ? juce::String ("earlier") : "earlier, " + check;
            if (checkColour == p.textDim)
                checkColour = p.alert;
        }

        // Only a full lane has room for the word; a compact lane shows just a dot, and only for
        // warnings.
        if (! compact)
        {
            g.setColour (checkColour);
            g.setFont (familyFont (12.0f, true));
            text (g, check, { 114.0f, (float) (y0 + rh - 25), 90.0f, 18.0f }, juce::Justification::centredLeft);
        }
        else if (delay.negative || (check.isNotEmpty() && checkColour == p.alert))
        {
            g.setColour (p.alert);
            marks.dot = { 202.0f, (float) (y0 + rh / 2 + 7), 5.0f, 5.0f };
            g.fillEllipse (marks.dot);
        }

        const auto overlay = overlays.find (row.name);
        if (overlay != overlays.end() && overlay->second.valid)
        {
            const auto& o = overlay->second;
            paintWaves (g, row, o, y0, compact, gValue);

            // The dB change shown is the aligned one in After and the recorded one in Before.
            const double v = after ? o.pairAlignedDb : o.pairRecordedDb;
            const float w = (float) std::min (std::max (W - 318, 0), 80);
            g.setColour (v >= 0.0 ? p.accent : p.alert);
            g.setFont (familyFont (11.0f, true));
            // A sign always shows: the minus sign below zero, "+" otherwise.
            text (g, (v < 0.0 ? editortext::minus : juce::String ("+")) + editortext::fixed (v, 1) + " dB "
                     + (v >= 0.0 ? "fuller" : "thinner"),
                  { 224.0f + (float) std::max (W - 318, 0) - w, fy0 + 4.0f, w, frh - 8.0f },
                  juce::Justification::centredRight);
        }
    }

    // Pushed for every painted lane, including the reference and unmeasured ones, which carry only
    // a name and maybe a tag.
    laneMarks.push_back (marks);
    paintSwitch (g, row, index);
}

void AlignTable::paintWaves (juce::Graphics& g, const AlignRow& row, const AlignOverlay& o, int y0, bool compact, float gValue)
{
    const auto& p = familyPalette (*this);
    const int W = getWidth();
    const int rh = rowHeight();
    const float pad = compact ? 2.0f : 5.0f;
    // The wave box starts at 224 and leaves 86 px at the lane's right end for the dB text.
    const juce::Rectangle<float> box (224.0f, (float) y0 + 4.0f + pad, (float) std::max (std::max (W - 318, 0) - 86, 0),
                                      std::max ((float) rh - 8.0f - 2.0f * pad, 0.0f));
    const float mid = box.getY() + box.getHeight() / 2.0f;

    const auto peakOf = [] (const std::vector<float>& a, const std::vector<float>& b)
    {
        // The tiny floor keeps 1 / peak finite on silence. Each side is scaled by one peak over
        // its recorded and played waves, so Before and After share a scale.
        float peak = 0.000001f;
        for (float v : a) peak = std::max (peak, std::abs (v));
        for (float v : b) peak = std::max (peak, std::abs (v));
        return peak;
    };
    const float refPeak = peakOf (o.refRecorded, o.refPlayed);
    const float micPeak = peakOf (o.micRecorded, o.micPlayed);

    g.setColour (withAlphaByte (p.textDim, 0x4c));
    g.fillRect (box.getX(), (float) (int) mid, box.getWidth(), 1.0f);

    const auto& refShown = after ? o.refPlayed : o.refRecorded;
    const auto& micShown = after ? o.micPlayed : o.micRecorded;
    const auto N = refShown.size();
    // Needs at least two points and shown ref and mic waves of equal length; otherwise only the
    // centre line is drawn.
    if (N < 2 || micShown.size() != N)
        return;

    // Every wave is drawn over N points, so a wave of another length is cut or left short. Stroking
    // costs most of a paint, so each wave's outlines are kept and only filled while the wave, its
    // box and its shift stay (a fill of the outline is what strokePath does itself).
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto outlinesOf = [&] (int slot, const std::vector<float>& wave, float k, float shift) -> StrokedWave&
    {
        // Keyed by row and slot. Any change in length, scale, shift, box, pixel scale or the
        // samples themselves rebuilds the entry and gives it a new version.
        auto& w = strokedWaves[{ row.name, slot }];
        if (w.N != N || w.k != k || w.shift != shift || w.box != box || w.scale != scale || w.wave != wave)
        {
            w = StrokedWave {};
            w.wave = wave;
            w.N = N;
            w.k = k;
            w.shift = shift;
            w.box = box;
            w.scale = scale;
            w.path = wavePath (wave, N, k, shift, box);
            w.version = ++strokedWaveVersions;
        }
        return w;
    };
    const auto outlineOf = [&] (StrokedWave& w, float thickness) -> const juce::Path&
    {
        // Stroked outlines are kept per thickness inside their wave, so a rebuilt wave drops all
        // of them.
        auto outline = w.outlines.find (thickness);
        if (outline == w.outlines.end())
        {
            juce::Path stroked;
            juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded)
                .createStrokedPath (stroked, w.path, {}, scale);
            outline = w.outlines.emplace (thickness, std::move (stroked)).first;
        }
        return outline->second;
    };

    // The strokes of this paint, in order; they are filled after the lines under them.
    std::vector<WaveStroke> strokes;
    const auto stroke = [&] (int slot, const StrokedWave& w, juce::Colour colour, float thickness)
    {
        // The version and ARGB make the stroke list comparable, which is how a wave layer knows it
        // is stale.
        strokes.push_back ({ slot, w.version, thickness, colour.getARGB() });
    };
    const auto fillStrokes = [&] (juce::Graphics& target, juce::Point<int> offset)
    {
        for (const auto& s : strokes)
        {
            // Looks the wave up by slot again, so every stroke is filled from the current cached
            // outline.
            auto& w = strokedWaves[{ row.name, s.slot }];
            target.setColour (juce::Colour (s.argb));
            // The offset moves outlines into a layer's own coordinates; on screen it is zero.
            target.fillPath (outlineOf (w, s.thickness),
                             juce::AffineTransform::translation ((float) -offset.x, (float) -offset.y));
        }
    };

    // Seconds from the excerpt start times the sample rate, over N. Example: 0.01 s at 48000 Hz
    // with N 960 puts the mark halfway.
    const int hitX = (int) (box.getX() + box.getWidth() * (float) ((o.hitTime - o.startTime) * o.sampleRate / (double) N));
    g.setColour (withAlphaByte (p.textDim, 0x59));
    g.fillRect ((float) hitX, box.getY() - 2.0f, 1.0f, box.getHeight() + 4.0f);

    const float refK = 1.0f / refPeak, micK = 1.0f / micPeak;
    // played: the slots of the played waves, apart from the recorded ones' in the cache.
    const auto pair = [&] (const std::vector<float>& ref, const std::vector<float>& mic,
                           float refShift, float micShift, double alpha, bool played)
    {
        // Slots 0 and 1 hold the reference's recorded and played waves, slots 2 and 3 the mic's.
        const int refSlot = played ? 1 : 0, micSlot = played ? 3 : 2;
        auto& refWave = outlinesOf (refSlot, ref, refK, refShift);
        // The reference gets a faint 3.2 px halo under a 1 px line; the mic gets three accent
        // layers from a wide glow down to a 1.5 px core.
        stroke (refSlot, refWave, withAlphaFraction (p.text, 0.28 * alpha), 3.2f);
        stroke (refSlot, refWave, withAlphaFraction (p.text, 0.8 * alpha), 1.0f);
        auto& micWave = outlinesOf (micSlot, mic, micK, micShift);
        stroke (micSlot, micWave, withAlphaFraction (p.accent, 0.1 * alpha), 7.0f);
        stroke (micSlot, micWave, withAlphaFraction (p.accent, 0.22 * alpha), 3.6f);
        stroke (micSlot, micWave, withAlphaFraction (p.accent, alpha), 1.5f);
    };

    if (gValue > 0.999f)
        pair (o.refPlayed, o.micPlayed, 0.0f, 0.0f, 1.0, true);
    else if (gValue < 0.001f)
        pair (o.refRecorded, o.micRecorded, 0.0f, 0.0f, 1.0, false);
    else
    {
        // Mid cross-fade: the recorded waves slide by their best shifts, then the played ones fade in.
        const double a = juce::jlimit (0.0, 1.0, ((double) gValue - 0.85) / 0.15);
        const double b = 1.0 - a;
        const auto shifts = bestShifts.find (row.name);
        // A row without a cached entry falls back to a default-constructed Shifts.
        const auto s = shifts != bestShifts.end() ? shifts->second : Shifts {};
        // Shifts are in samples, since wavePath adds them to the sample index, and grow with
        // gValue.
        pair (o.refRecorded, o.micRecorded, (float) s.refShift * gValue, (float) s.micShift * gValue, b, false);
        if (a > 0.0)
            pair (o.refPlayed, o.micPlayed, 0.0f, 0.0f, a, true);
    }

    // Filling the outlines costs most of a paint: at one physical pixel per unit they are drawn
    // once into a layer on the pixel grid and the layer is blitted while the same strokes are due.
    // Blending the layer equals blending the strokes one by one up to the rounding of the channels.
    if (! keepWaveLayers || scale != 1.0f)
    {
        fillStrokes (g, {});
        return;
    }

    auto& layer = waveLayers[row.name];
    // The layer is rebuilt whenever the stroke list differs in any slot, version, thickness,
    // colour or order, or when no image exists.
    if (layer.strokes != strokes || ! layer.image.isValid())
    {
        juce::Rectangle<float> area;
        for (const auto& s : strokes)
            area = area.getUnion (outlineOf (strokedWaves[{ row.name, s.slot }], s.thickness).getBounds());
        // The union of every outline's bounds, widened by a pixel for antialiasing.
        const auto pixels = area.getSmallestIntegerContainer().expanded (1);

        layer = WaveLayer {};
        layer.strokes = strokes;
        layer.origin = pixels.getPosition();
        if (! pixels.isEmpty())
        {
            // A cleared ARGB image, so only the strokes carry alpha.
            layer.image = juce::Image (juce::Image::ARGB, pixels.getWidth(), pixels.getHeight(), true, juce::SoftwareImageType());
            juce::Graphics lg (layer.image);
            // Filled with the layer's origin taken off, so the outlines land at the image's top
            // left.
            fillStrokes (lg, layer.origin);
        }
    }

    if (layer.image.isValid())
    {
        g.setOpacity (1.0f);   // an image is drawn at the opacity of the colour last set
        g.drawImageAt (layer.image, layer.origin.x, layer.origin.y);
    }
}

juce::Path AlignTable::wavePath (const std::vector<float>& wave, size_t N, float k, float shift,
                                 juce::Rectangle<float> box, bool everySample)
{
    juce::Path path;
    // A wave longer than N is cut; a shorter one stops early, since x spacing is always based on
    // N.
    const size_t count = std::min (N, wave.size());
    if (count == 0 || N < 2)
        return path;

    const float mid = box.getY() + box.getHeight() / 2.0f;
    // Spreads N points over the box width in N-1 steps; the shift is in samples.
    const auto xOf = [&] (size_t i) { return box.getX() + box.getWidth() * ((float) i + shift) / (float) (N - 1); };
    // Scales by k, clamps to ±1 and uses 92% of the half height, so peaks never touch the box's
    // edge.
    const auto yOf = [&] (size_t i) { return mid - juce::jlimit (-1.0f, 1.0f, wave[i] * k) * box.getHeight() / 2.0f * 0.92f; };
    bool started = false;
    const auto add = [&path, &started] (float x, float y)
    {
        if (started) path.lineTo (x, y);
        else         path.startNewSubPath (x, y);
        started = true;
    };

    if (everySample)
    {
        // Every sample, with no thinning.
        for (size_t i = 0; i < count; ++i)
            add (xOf (i), yOf (i));
        return path;
    }

    // One column at a time: its highest and lowest point, in the order the wave reaches them. The
    // first and the last sample stay, so the stroke's ends are where they were.
    add (xOf (0), yOf (0));
    // Groups the following samples whose x lies in the same pixel column and adds only their
    // extremes. Example: 960 samples over 200 px is about 4.8 a column, so roughly 400 points in
    // all.
    size_t i = 1;
    while (i + 1 < count)
    {
        const float column = std::floor (xOf (i));
        size_t top = i, bottom = i;
        float topY = yOf (i), bottomY = topY;

        size_t j = i + 1;
        // Stops before the last sample, which is always added on its own below.
        for (; j + 1 < count && std::floor (xOf (j)) == column; ++j)
        {
            const float y = yOf (j);
            if (y < topY)    { topY = y; top = j; }
            if (y > bottomY) { bottomY = y; bottom = j; }
        }

        // Added in the order the wave reaches them, so the line does not run back on itself.
        const size_t first = std::min (top, bottom), second = std::max (top, bottom);
        add (xOf (first), yOf (first));
        if (second != first)
            add (xOf (second), yOf (second));
        i = j;
    }
    // False only when just one sample is usable, which leaves a single point.
    if (count > 1)
        add (xOf (count - 1), yOf (count - 1));
    return path;
}

void AlignTable::paintSwitch (juce::Graphics& g, const AlignRow& row, int index)
{
    const auto& p = familyPalette (*this);
    const int W = getWidth();
    const int rh = rowHeight();
    const float cy = (float) (rowTop (index) + rh / 2);

    // A 38 by 20 track with its thumb at the right when applied, inside the 72 px alignColumn that
    // takes the clicks.
    g.setColour (row.applied ? p.accent : p.line);
    g.fillRoundedRectangle ((float) (W - 58), cy - 10.0f, 38.0f, 20.0f, 10.0f);
    g.setColour (p.thumb);
    g.fillEllipse (row.applied ? (float) (W - 38) : (float) (W - 56), cy - 8.0f, 16.0f, 16.0f);
}

void AlignTable::paintEmpty (juce::Graphics& g)
{
    const auto& p = familyPalette (*this);
    juce::String message;

    // Chooses the message: no bound host, reading in progress (any non-zero measureState), or no
    // recordings yet.
    if (! bound)
        message = "MB Orlith reads the recordings through ARA, so it needs a host that supports it: open Logic Pro "
                  "using Rosetta (select it in the Finder, press Cmd+I, tick \"Open using Rosetta\"), put MB Orlith "
                  "on the track of every mic, select the regions and press play.";
    else if (display.measureState != 0)
        message = "Reading the recordings...";
    else
        message = "No recordings yet. Put MB Orlith on the track of every mic you want to line up, and select the regions.";

    g.setColour (p.textDim);
    g.setFont (familyFont (13.5f, true));
    // The text is wrapped over at most six lines, with 60 px of margin at each side.
    g.drawFittedText (message, juce::Rectangle<int> (60, 70, std::max (getWidth() - 120, 0), std::max (getHeight() - 90, 0)),
                      juce::Justification::centredTop, 6);
}
