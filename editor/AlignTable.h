#pragma once

#include "plugin/AlignDisplay.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

// The microphone table: one row per microphone of the display, shown either as the "Ripple" stage
// with a compact list or as "Waves" lanes with before-and-after excerpts. It draws only the copies
// its owner hands it and reports clicks through three callbacks; a 33 ms timer of its own steps
// the cross-fades, slides and ripples that the owner sets going.
class AlignTable : public juce::Component,
                   public juce::SettableTooltipClient,
                   public juce::Timer,
                   private juce::ScrollBar::Listener
{
public:
    struct StageDot
    {
        std::string name;
        float x = 0.0f, y = 0.0f;
        juce::Rectangle<float> label;   // where its label was drawn; empty when it gave way to another
        juce::Line<float> guide;        // its line from the latest circle
    };

    // Where the last paint put the texts and marks of a Waves lane (table coordinates; empty when
    // not drawn), so that layouts can be checked for anything covering anything else.
    struct LaneMarks
    {
        juce::Rectangle<float> name, tag, delay, bar, dot;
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

    AlignTable();
    ~AlignTable() override = default;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    void paintLanes (juce::Graphics&);
    void paintStage (juce::Graphics&);

    // Milliseconds with two decimals and " ms"; the minus sign in front below -0.005 ms.
    static juce::String msText (double ms);

    // Drum-family order of a microphone's label: kick 0, snare 1, toms 2, cymbals 3, overheads 4,
    // room 5, anything else 6.
    static int micFamilyRank (const juce::String& label);

    // Geometry shared by painting and hit testing. When the rows do not fit at their smallest
    // height they scroll under the header: rowTop is where row i is drawn now.
    int rowHeight() const;
    int stageWidth() const;
    int rowTop (int index) const;
    int scrollRange() const;
    // Shows the rows from offset pixels down (clamped to the range); the scroll bar follows.
    void scrollTo (int offset);
    // Keeps the scroll within range after the rows or the size changed; called with every new display.
    void updateScroll();

    // The delay the system would add to row i (samples, then milliseconds), by the plan's rule.
    struct Delay
    {
        double samples = 0.0;
        double ms = 0.0;
        bool negative = false;
    };

    // The path of a wave stroke over the box: sample i of N at x = box x + box width * (i + shift) / (N - 1),
    // its value times k (clamped to -1..1) up from the middle line over 0.92 of half the box height.
    // Samples that fall into one pixel column give at most two points, their extremes in order, so
    // the stroke looks as through every sample and costs what the screen can show; with
    // everySample, one point per sample.
    static juce::Path wavePath (const std::vector<float>& wave, size_t N, float k, float shift,
                                juce::Rectangle<float> box, bool everySample = false);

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
    std::vector<LaneMarks> laneMarks;
    juce::Rectangle<float> soundLabel;   // where "the sound" was drawn; empty when dots left it no room
    int scroll = 0;
    juce::ScrollBar scrollBar { true };
    // Each lane's strokes are drawn once into an image of their own and that image is blitted until
    // any stroke changes; off, every paint fills the strokes straight into the table.
    bool keepWaveLayers = true;

private:
    // A wave as last drawn in a row: its path and the outlines of its strokes by thickness.
    struct StrokedWave
    {
        std::vector<float> wave;
        size_t N = 0;
        float k = 0.0f, shift = 0.0f, scale = 0.0f;
        juce::Rectangle<float> box;
        juce::Path path;
        std::map<float, juce::Path> outlines;
        unsigned version = 0;   // new with every rebuild, so that a layer can tell it changed
    };
    // By row name and wave: 0 and 1 the reference's recorded and played, 2 and 3 the mic's.
    std::map<std::pair<std::string, int>, StrokedWave> strokedWaves;
    unsigned strokedWaveVersions = 0;

    // One fill of a kept outline: which wave (slot and version), its thickness and its colour.
    struct WaveStroke
    {
        int slot = 0;
        unsigned version = 0;
        float thickness = 0.0f;
        juce::uint32 argb = 0;
        bool operator== (const WaveStroke& o) const
        {
            return slot == o.slot && version == o.version && thickness == o.thickness && argb == o.argb;
        }
    };
    // A lane's strokes rendered on a transparent image whose top left lies at origin.
    struct WaveLayer
    {
        std::vector<WaveStroke> strokes;
        juce::Image image;
        juce::Point<int> origin;
    };
    std::map<std::string, WaveLayer> waveLayers;

    void scrollBarMoved (juce::ScrollBar*, double newRangeStart) override;
    void paintRippleRows (juce::Graphics&);
    void paintWavesHeader (juce::Graphics&);
    void paintWaveLane (juce::Graphics&, int index, double latest, double maxMs);
    void paintWaves (juce::Graphics&, const AlignRow&, const AlignOverlay&, int y0, bool compact, float g);
    void paintSwitch (juce::Graphics&, const AlignRow&, int index);
    void paintEmpty (juce::Graphics&);
    int rowAt (int y) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AlignTable)
};
