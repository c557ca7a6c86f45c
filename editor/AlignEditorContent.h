#pragma once

#include "editor/AlignTable.h"
#include "editor/SelectionStrip.h"
#include "family/FamilyLookAndFeel.h"
#include "family/Help.h"
#include "family/Widgets.h"
#include "plugin/AlignEditorHost.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

// The whole content of the plug-in's window: header, mode switch, commands, selection strip,
// microphone table, detail line, status box and bypass strip. It holds only copies of what the
// processor's AlignEditorHost returns and polls it every 100 ms; every gesture becomes one call.
class AlignEditorContent : public juce::Component,
                           public juce::Timer
{
public:
    explicit AlignEditorContent (AlignEditorHost& host);
    ~AlignEditorContent() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    // Takes a new display and brings every child up to date.
    void refresh();
    // Texts, states, visibility and bounds of the detail line's controls.
    void updateDetail();

    // The microphone list as the clipboard gets it.
    static juce::String clipboardText (const AlignDisplay&);
    // "48" or "44.1": kHz with one decimal only when the rate is not a whole number of kHz.
    static juce::String kiloHertzText (double sampleRate);
    // The whole-sample shift that best lines b up with a (positive: b's event lies later).
    static int bestShift (const std::vector<float>& a, const std::vector<float>& b);

    // The status box's texts: kind 0 plain, 1 good news, 2 trouble, 3 busy; bar -1 when no progress is known.
    struct Status
    {
        juce::String main, second;
        int kind = 0;
        float bar = -1.0f;
    };

    Status status() const;
    // The detail line's information about a row (shown while "More" is on) and where it goes.
    juce::String detailInfo (const AlignRow&) const;
    juce::Rectangle<int> infoArea (const AlignRow&) const;
    // "Showing hit 2 of 4 at 1:05.3 (the little waveforms)", between the hit arrows.
    static juce::String hitLineText (int index, int count, double seconds);

    // Where the export folder chooser opens: the desktop, or the home folder on a system without one.
    static juce::File exportStartFolder();
    // What the export folder chooser does once the user has chosen (or cancelled with an empty file).
    void folderChosen (const juce::File& folder);

    AlignEditorHost& host;
    FamilyLookAndFeel lookAndFeel;
    family::HelpTooltipWindow tooltipWindow { this };
    SegmentedSwitch modeSwitch { { "To the latest mic", "To the reference mic" } };
    juce::TextButton copyButton { "Copy list" };
    juce::TextButton exportButton { "Export aligned..." };
    std::unique_ptr<juce::FileChooser> chooser;
    juce::TextButton alignAllButton { "Align all" };
    juce::TextButton resetButton { "Reset all" };
    SelectionStrip strip;
    AlignTable table;
    juce::TextButton prevHitButton { "<" };
    juce::TextButton nextHitButton { ">" };
    SegmentedSwitch afterSwitch { { "Before", "After" } };
    SegmentedSwitch viewSwitch { { "Ripple", "Waves" } };
    juce::TextButton moreButton { "More" };
    bool showMore = false;
    juce::ToggleButton flipButton { "Flip" };
    juce::ToggleButton minusButton { "-" };
    juce::ToggleButton plusButton { "+" };
    juce::ToggleButton fitButton { ">" };
    HandNumber handNumber;
    juce::Rectangle<int> detailArea;
    juce::Rectangle<int> viewRowArea;
    std::map<std::string, AlignOverlay> overlayCache;
    std::set<std::string> invalidExcerpts;                  // rows whose excerpt came back invalid at the last fetch
    std::map<std::string, AlignTable::Shifts> shiftCache;   // best shifts of overlayCache, found once per fetch
    int shiftSearches = 0;                                  // pairs of waves searched for their best shift so far
    std::string selectedMic;
    int hitIndex = 0;
    juce::int64 lastFetchKey = -1;
    int lastFetchHit = -1;
    AlignOverlay selectedOverlay;
    ThemeButton themeButton;
    family::BypassStrip bypassStrip;
    HelpButton helpButton;
    AlignDisplay display;
    juce::Rectangle<int> cardArea;
    juce::Rectangle<int> statusArea;
    juce::String flashText;
    int flashTicks = 0;

private:
    // Fills shiftCache for overlayCache, searching only the pairs of waves not in `previous`.
    void updateShifts (const std::map<std::string, AlignOverlay>& previous);

    // The first row named selectedMic, for the detail line's commands; null when it has gone.
    const AlignRow* selectedRow() const;
    // The last measured, non-reference row named selectedMic: the one the detail line shows.
    const AlignRow* shownRow() const;
    void copyList();
    void chooseExportFolder();
    void applyTheme (bool dark);

    void paintBackground (juce::Graphics&);
    void paintHeader (juce::Graphics&);
    void paintDetail (juce::Graphics&);
    void paintStatus (juce::Graphics&);

    bool lastBound = false;                       // isBoundToHost at the last refresh
    std::string detailShows;                      // the row the detail line was last laid out for; empty for none
    juce::Image background;                       // the background gradient at the content's size
    std::pair<juce::Colour, juce::Colour> backgroundColours;   // the palette colours it was drawn in

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AlignEditorContent)
};
