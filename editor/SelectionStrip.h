#pragma once

#include "plugin/AlignDisplay.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The strip that shows the reference microphone's recording as an overview envelope and lets the
// user drag across the part that should be measured; a double-click asks for the whole recording.
// It never talks to the processor: a finished choice goes out through onSelection.
class SelectionStrip : public juce::Component,
                       public juce::SettableTooltipClient
{
public:
    SelectionStrip() = default;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    // "m:ss.s": whole minutes (truncated toward zero), then the rest with one decimal, padded to four characters.
    static juce::String timeText (double seconds);

    // The chosen part in seconds; (0, 0) asks for the whole recording.
    std::function<void (double, double)> onSelection;

    // The owner's copy; it leaves it alone while dragging, so the band follows the drag.
    AlignDisplay display;
    bool dragging = false;
    double dragFrom = 0.0;
    double dragTo = 0.0;

private:
    double timeAt (int x) const;

    // The last release asked for the whole recording: the double-click it began says nothing new.
    bool wholeAsked = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SelectionStrip)
};
