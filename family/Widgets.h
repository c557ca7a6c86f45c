#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// A row of labelled segments of which one is chosen. Clicking a segment picks it; the owner may
// also choose one itself with setSelected (no onChange then).
class SegmentedSwitch : public juce::Component,
                        public juce::SettableTooltipClient
{
public:
    explicit SegmentedSwitch (const juce::StringArray& segmentLabels);

    // Chooses a segment without telling onChange: at most the last label; repaints.
    void setSelected (int index);

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    // The user picked segment i: select it (clamped to the labels) and call onChange with i,
    // even when that segment was already chosen.
    virtual void userPicked (int index);

    std::function<void (int)> onChange;
    juce::StringArray labels;
    int selected = 0;
    int hover = -1;

private:
    int segmentAt (int x) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SegmentedSwitch)
};

// An integer changed by dragging: two pixels up per step (eight with Shift); double-click zeroes it.
class HandNumber : public juce::Component,
                   public juce::SettableTooltipClient
{
public:
    HandNumber();

    // Shows v (the owner leaves the value alone while the user drags).
    void setValue (int v);

    // "↕  by hand" at 0, else the arrow, a sign ("+" or the minus sign U+2212) and the magnitude.
    static juce::String textFor (int v);

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    std::function<void (int)> onChange;
    int value = 0;
    int dragStart = 0;
    bool dragging = false;
    bool hovered = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HandNumber)
};

// The light/dark switch: a circle with its right half filled. What a click does is the owner's.
class ThemeButton : public juce::Button
{
public:
    ThemeButton();

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ThemeButton)
};

namespace family
{
    // The bypass switch: an alert-red pill while on, an outline while off. A click toggles it.
    class BypassToggle : public juce::ToggleButton
    {
    public:
        BypassToggle();

        void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BypassToggle)
    };

    // The strip along the bottom of a window, holding the bypass toggle at its right end.
    class BypassStrip : public juce::Component
    {
    public:
        BypassStrip();

        void paint (juce::Graphics&) override;
        void resized() override;

        BypassToggle toggle;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BypassStrip)
    };

    // Keeps every button below root (at any depth, not root itself) from taking the keyboard focus.
    void noKeysOnButtons (juce::Component& root);
}
