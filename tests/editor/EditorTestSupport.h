/*
 * Shared helpers for the editor tests: pixel checks for paint tests, a bench that hands a family
 * look and feel to a component, and a fake host. Colour checks blend a translucent ink over an
 * opaque ground with `over` and look for it with `near` or `anyNear`. Bench owns the look and feel
 * and a parent that inherits it; `hold` puts the component under test inside that parent. FakeHost
 * answers the editor's queries from its public fields and turns every command into one line of
 * text in `calls`. Tests clear `calls`, act, and compare the lines with the commands they expect.
 */
#pragma once

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "family/FamilyLookAndFeel.h"
#include "plugin/AlignEditorHost.h"
#include "support/ComponentTesting.h"

#include <map>
#include <string>
#include <vector>

namespace editortest
{
    using testsupport::render;
    using testsupport::mouse;
    using testsupport::click;
    using testsupport::near;
    using testsupport::saveArtefact;

    // What a colour of alpha a looks like over an opaque under.
    inline juce::Colour over (juce::Colour under, juce::Colour ink, int alpha)
    {
        // The alpha runs 0..255. For example, 0x73 lays the ink at about 45 % over the ground, and
        // 0 gives back the ground unchanged.
        return under.overlaidWith (ink.withAlpha ((juce::uint8) alpha));
    }

    // Some pixel of area is within tol of colour: text or a mark of that colour is drawn there.
    inline bool anyNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tol = 10)
    {
        // The area is clipped to the image first, so a rectangle that runs past the edges is fine.
        // An area wholly outside the image answers false.
        area = area.getIntersection (image.getBounds());
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (near (image.getPixelAt (x, y), colour, tol))
                    return true;
        return false;
    }

    // Holds a family look and feel on a parent so that the component under test inherits it.
    struct Bench
    {
        // The look and feel is set on the parent, not on the component, so whatever `hold` adds
        // picks it up through the parent chain.
        explicit Bench (bool dark, int w, int h)
        {
            laf.setDark (dark);
            parent.setLookAndFeel (&laf);
            parent.setBounds (0, 0, w, h);
        }

        // Detaches the look and feel from the parent before either member is destroyed.
        ~Bench() { parent.setLookAndFeel (nullptr); }

        void hold (juce::Component& c)
        {
            // The component fills the whole parent. Resizing the parent later does not resize the
            // component, so tests resize both.
            parent.addAndMakeVisible (c);
            c.setBounds (parent.getLocalBounds());
        }

        const FamilyPalette& p() const { return laf.palette; }

        FamilyLookAndFeel laf;
        juce::Component parent;
    };

    // Stands in for the processor: records every command as one line of text.
    struct FakeHost : AlignEditorHost
    {
        AlignDisplay display;
        // Bound by default, light and not bypassed. Tests flip these fields directly to steer what
        // the editor reads.
        bool bound = true, dark = false, bypassed = false;
        std::vector<std::string> calls;
        std::map<std::string, AlignOverlay> overlays;   // what getOverlay answers per row name

        // Returns a copy per call, so changing `display` afterwards only shows once the editor
        // asks again.
        AlignDisplay getDisplay() const override { return display; }
        bool isBoundToHost() const override { return bound; }
        void setReference (const std::string& n) override { calls.push_back ("setReference " + n); }
        void setToLatest (bool b) override { calls.push_back ("setToLatest " + std::to_string (b)); }
        // `std::to_string` of a bool goes through int, so the flag is written as "1" or "0", e.g.
        // "setApply m5 0".
        void setApply (const std::string& n, bool b) override { calls.push_back ("setApply " + n + " " + std::to_string (b)); }
        void setFlip (const std::string& n, bool b) override { calls.push_back ("setFlip " + n + " " + std::to_string (b)); }
        void setTrim (const std::string& n, int t) override { calls.push_back ("setTrim " + n + " " + std::to_string (t)); }
        void setChoice (const std::string& n, int c) override { calls.push_back ("setChoice " + n + " " + std::to_string (c)); }
        void setSelection (double a, double b) override
        {
            // Times carry three decimals, so a selection from 20 s to 40 s reads "setSelection
            // 20.000 40.000".
            calls.push_back ("setSelection " + juce::String (a, 3).toStdString() + " " + juce::String (b, 3).toStdString());
        }
        AlignOverlay getOverlay (const std::string& n, int hit) override
        {
            // The request is recorded even when no overlay is stored. An unknown name gets a
            // default-built overlay.
            calls.push_back ("getOverlay " + n + " " + std::to_string (hit));
            const auto found = overlays.find (n);
            if (found == overlays.end())
                return {};
            auto o = found->second;
            // For example, with hitCount 4 a request for hit 9 gets index 3. With hitCount 0 any
            // request gets 0.
            o.hitIndex = juce::jlimit (0, juce::jmax (o.hitCount - 1, 0), hit);   // as the controller clamps it
            return o;
        }
        void setAllPass (const std::string& n, bool b) override { calls.push_back ("setAllPass " + n + " " + std::to_string (b)); }
        void setApplyAll (bool b) override { calls.push_back ("setApplyAll " + std::to_string (b)); }
        void exportAligned (const juce::File& f) override { calls.push_back ("exportAligned " + f.getFullPathName().toStdString()); }
        bool isDarkMode() const override { return dark; }
        // The theme and bypass setters change state without adding to `calls`, so `calls` holds
        // only the recorded commands.
        void setDarkMode (bool b) override { dark = b; }
        bool isBypassed() const override { return bypassed; }
        void setBypassed (bool b) override { bypassed = b; }
    };
}
