#pragma once

// Headless checks of JUCE components: paint them into software images, send them the mouse events a
// peer would, compare pixels and keep pictures for a person to look at. The suite defines
// ORLITH_ARTEFACT_DIR, the folder for those pictures.

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

namespace testsupport
{
    // Paints c (and its children) into a fresh software image filled with background first.
    inline juce::Image render (juce::Component& c, juce::Colour background, int scale = 1)
    {
        juce::Image image (juce::Image::ARGB, juce::jmax (1, c.getWidth() * scale), juce::jmax (1, c.getHeight() * scale),
                           true, juce::SoftwareImageType());
        juce::Graphics g (image);
        g.fillAll (background);
        g.addTransform (juce::AffineTransform::scale ((float) scale));
        c.paintEntireComponent (g, false);
        return image;
    }

    // A mouse event on c from the main mouse source, as the peer would deliver it.
    inline juce::MouseEvent mouse (juce::Component& c, juce::Point<float> position,
                                   juce::Point<float> downPosition,
                                   juce::ModifierKeys mods = {}, int clicks = 1)
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, mods,
                                 juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                                 &c, &c, now, downPosition, now, clicks, position != downPosition);
    }

    inline juce::MouseEvent mouse (juce::Component& c, juce::Point<float> position, int clicks = 1)
    {
        return mouse (c, position, position, {}, clicks);
    }

    // Presses and releases the mouse at the centre of a (visible) button: a real click.
    inline void click (juce::Button& b)
    {
        auto& c = static_cast<juce::Component&> (b);
        const auto centre = b.getLocalBounds().getCentre().toFloat();
        c.mouseDown (mouse (b, centre));
        c.mouseUp (mouse (b, centre));
    }

    // Whether pixel equals expected within tol on every channel.
    inline ::testing::AssertionResult near (juce::Colour pixel, juce::Colour expected, int tol = 2)
    {
        const int d = juce::jmax (std::abs ((int) pixel.getRed()   - (int) expected.getRed()),
                                  std::abs ((int) pixel.getGreen() - (int) expected.getGreen()),
                                  std::abs ((int) pixel.getBlue()  - (int) expected.getBlue()),
                                  std::abs ((int) pixel.getAlpha() - (int) expected.getAlpha()));
        if (d <= tol)
            return ::testing::AssertionSuccess();

        return ::testing::AssertionFailure() << "pixel " << pixel.toDisplayString (true)
                                             << " is not " << expected.toDisplayString (true);
    }

    // Saves image as <name>.png among the suite's picture artefacts.
    inline bool saveArtefact (const juce::Image& image, const juce::String& name)
    {
        const juce::File dir (ORLITH_ARTEFACT_DIR);
        if (! dir.createDirectory())
            return false;

        const auto file = dir.getChildFile (name + ".png");
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat png;
        return out.openedOk() && png.writeImageToStream (image, out);
    }
}
