/*
 * Test helpers for the family tests: the shared testsupport rendering, mouse and comparison
 * functions, imported into familytest, plus checks built for this look and feel. mixOf measures a
 * pixel's RGB against the line from an under colour to an ink colour. inked and textIn turn that
 * measure into gtest assertion results with readable messages, so anti-aliased edges and text pass
 * while any third colour fails. sameImage and samePalette compare exactly, with no tolerance.
 */
#pragma once

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "family/FamilyLookAndFeel.h"
#include "support/ComponentTesting.h"

namespace familytest
{
    using testsupport::render;
    using testsupport::mouse;
    using testsupport::click;
    using testsupport::near;
    using testsupport::saveArtefact;

    // Exact comparison: equal bounds and every pixel identical, so any rendering difference fails.
    inline bool sameImage (const juce::Image& a, const juce::Image& b)
    {
        if (a.getBounds() != b.getBounds())
            return false;

        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;

        return true;
    }

    // How far pixel lies along the way from under to ink (0: untouched, 1: fully inked), and how far
    // it strays from that line (the largest channel error).
    struct Mix { float coverage; float stray; };

    // Projects the pixel onto the under-to-ink line. For under (0,0,0), ink (200,100,0) and pixel
    // (100,50,0), dot is 25000 and norm is 50000, so coverage is 0.5 and stray is 0. Alpha is
    // ignored; only red, green and blue count.
    inline Mix mixOf (juce::Colour pixel, juce::Colour under, juce::Colour ink)
    {
        const float p[] { (float) pixel.getRed(), (float) pixel.getGreen(), (float) pixel.getBlue() };
        const float u[] { (float) under.getRed(), (float) under.getGreen(), (float) under.getBlue() };
        const float i[] { (float) ink.getRed(),   (float) ink.getGreen(),   (float) ink.getBlue() };

        float dot = 0, norm = 0;
        for (int k = 0; k < 3; ++k)
        {
            dot  += (p[k] - u[k]) * (i[k] - u[k]);
            norm += (i[k] - u[k]) * (i[k] - u[k]);
        }

        // When under equals ink, norm is 0 and coverage is taken as 0, so stray is simply the
        // distance from under.
        const float t = norm > 0 ? dot / norm : 0.0f;
        float stray = 0;
        for (int k = 0; k < 3; ++k)
            stray = juce::jmax (stray, std::abs (p[k] - (u[k] + t * (i[k] - u[k]))));

        return { t, stray };
    }

    // The pixel is under covered by ink to at least minCoverage (an anti-aliased edge of ink).
    inline ::testing::AssertionResult inked (const juce::Image& image, int x, int y,
                                             juce::Colour under, juce::Colour ink, float minCoverage = 0.9f)
    {
        const auto pixel = image.getPixelAt (x, y);
        const auto m = mixOf (pixel, under, ink);

        // The 1.02 cap and stray of 3 absorb rounding. The default 0.9 asks for an almost fully
        // inked pixel, and callers pass 0.5 for edges only partly covered.
        if (m.coverage >= minCoverage && m.coverage <= 1.02f && m.stray <= 3.0f)
            return ::testing::AssertionSuccess();

        return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") " << pixel.toDisplayString (true)
                                             << " is not " << ink.toDisplayString (true) << " over "
                                             << under.toDisplayString (true) << " (coverage " << m.coverage
                                             << ", stray " << m.stray << ")";
    }

    // Every pixel of area is under, or under partly covered by ink, and some are clearly ink:
    // the text drawn there is in ink.
    inline ::testing::AssertionResult textIn (const juce::Image& image, juce::Rectangle<int> area,
                                              juce::Colour under, juce::Colour ink)
    {
        int inkedPixels = 0;

        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                const auto m = mixOf (image.getPixelAt (x, y), under, ink);

                // Any pixel off the line, or beyond either end of it, shows a third colour, such
                // as text drawn in the wrong colour or a wrong fill.
                if (m.stray > 4.0f || m.coverage < -0.02f || m.coverage > 1.02f)
                    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") "
                                                         << image.getPixelAt (x, y).toDisplayString (true)
                                                         << " is no mix of " << under.toDisplayString (true)
                                                         << " and " << ink.toDisplayString (true);
                if (m.coverage > 0.6f)
                    ++inkedPixels;
            }

        // An area of pure under passes the loop, so at least 3 clearly inked pixels are needed to
        // show text is there at all.
        if (inkedPixels < 3)
            return ::testing::AssertionFailure() << "no text in " << ink.toDisplayString (true);

        return ::testing::AssertionSuccess();
    }

    // Compares the listed colours and shadowFactor exactly, the float included.
    inline bool samePalette (const FamilyPalette& a, const FamilyPalette& b)
    {
        return a.background == b.background && a.backgroundLow == b.backgroundLow && a.card == b.card
            && a.tint == b.tint && a.text == b.text && a.textDim == b.textDim && a.line == b.line
            && a.accent == b.accent && a.alert == b.alert && a.onAccent == b.onAccent && a.thumb == b.thumb
            && a.well == b.well && a.raised == b.raised && a.good == b.good && a.shadowFactor == b.shadowFactor;
    }

}
