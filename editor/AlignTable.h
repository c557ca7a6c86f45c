#pragma once

#include "plugin/AlignDisplay.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

// The microphone table: one row per microphone of the display, shown either as the "Ripple" stage
// with a compact list or as "Waves" lanes with before-and-after excerpts. It draws only the copies
// its owner hands it and reports clicks through three callbacks; a 33 ms timer of its own steps
// the cross-fades, slides and ripples that the owner sets going.
class AlignTable : public juce::Component,
                   public juce::SettableTooltipClient,
                   public juce::Timer
{
public:
    struct StageDot
    {
        std::string name;
        float x = 0.0f, y = 0.0f;
    };

    // One animated value: eased toward target after waiting delay timer ticks.
    struct Glide
    {
        float value = 1.0f, target = 1.0f;
        int delay = 0;
    };

    using Slide = Glide;

    // Whole-sample shifts that best line each recorded excerpt up with its played one.
    struct Shifts
    {
        int refShift = 0, micShift = 0;
    };

    AlignTable() = default;
    ~AlignTable() override = default;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void timerCallback() override;

    void paintLanes (juce::Graphics&);
    void paintStage (juce::Graphics&);

    // Milliseconds with two decimals and " ms"; the minus sign in front below -0.005 ms.
    static juce::String msText (double ms);

    // Drum-family order of a microphone's label: kick 0, snare 1, toms 2, cymbals 3, overheads 4,
    // room 5, anything else 6.
    static int micFamilyRank (const juce::String& label);

    // Geometry shared by painting and hit testing.
    int rowHeight() const;
    int stageWidth() const;

    // The delay the system would add to row i (samples, then milliseconds), by the plan's rule.
    struct Delay
    {
        double samples = 0.0;
        double ms = 0.0;
        bool negative = false;
    };

    static double latestLag (const AlignDisplay&);
    static Delay delayOf (const AlignDisplay&, const AlignRow&, double latest);

    std::function<void (const std::string&)> onReference;
    std::function<void (const std::string&, bool)> onApply;
    std::function<void (const std::string&)> onSelect;

    std::vector<StageDot> stageDots;
    AlignDisplay display;
    bool bound = false;
    int hoverRow = -1;
    std::string selectedName;
    std::map<std::string, AlignOverlay> overlays;
    std::map<std::string, Shifts> bestShifts;
    bool after = true;
    bool stageMode = true;
    std::map<std::string, Glide> glides;
    std::vector<float> rings;
    std::map<std::string, Slide> slides;

private:
    void paintRippleRows (juce::Graphics&);
    void paintWavesHeader (juce::Graphics&);
    void paintWaveLane (juce::Graphics&, int index, double latest, double maxMs);
    void paintWaves (juce::Graphics&, const AlignRow&, const AlignOverlay&, int y0, bool compact, float g);
    void paintSwitch (juce::Graphics&, const AlignRow&, int index);
    void paintEmpty (juce::Graphics&);
    int rowAt (int y) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AlignTable)
};
