/*
 * Lays out and drives the alignment editor's main view: the constructor wires each control to an
 * AlignEditorHost call followed by refresh(), and a 100 ms timer calls refresh() again so that the
 * view follows the processor. refresh() takes a fresh AlignDisplay from the host and compares it
 * with the last one. It hands only what changed to the table, the selection strip and the detail
 * controls. It fetches the waveform excerpts of the selectable mics and their best shifts again
 * only when the display's change key, the hit or an unanswered row asks for it. paint() draws the
 * cached background, the header's three steps, the card, the hit line, the detail line and the
 * status box that status() works out from the same display.
 */
#include "editor/AlignEditorContent.h"

#include "editor/BestShift.h"
#include "editor/DisplayChanges.h"
#include "editor/EditorText.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace
{
    // Shown as the table's tooltip; it describes the columns and clicks the table handles.
    const char* const tableTip =
        "The mics, and how long to delay each one so that they all line up. Delay to add is in milliseconds, "
        "samples (at the project's rate) and the distance sound travels in that time. Phase: how well the mic adds "
        "up with the reference once it is delayed (100% would be perfect, the low end counts most). AP 95 Hz means "
        "a phase (all-pass) filter at that frequency goes with the mic, which turns its low end into line when a "
        "delay alone cannot (the arrow shows how much better it adds up with it); click it to switch the filter off "
        "for that mic. Match: how sure the measurement is (weak means the mic hears little of the reference: choose "
        "a mic closer to it as the reference). Polarity: FLIP means the mic is upside down compared with the "
        "reference. Click a mic's name to see its waveform against the reference's below; double-click it to "
        "measure everything against that mic instead. The arrows round the Match dots go through the other places "
        "the mic could be lined up (a ringing drum gives several that look alike: listen and choose). The small "
        "minus and plus beside the samples move the delay by hand, a sample at a time (ten with Shift), to "
        "fine-tune by ear. The Flip button turns that mic upside down in your music software (red FLIP? means it "
        "was found upside down). The Align switch plays that mic delayed by the amount shown, and turns it over "
        "too if it was found upside down. Result: once a mic is on, it is measured again as it now plays. A tick "
        "and a small number mean it is matched with the reference (the number is what is left, less than 0.1 ms); "
        "red means it is not.";

    // Nearest whole number, halves to the even neighbour.
    juce::int64 roundEven (double v)
    {
        // Under the default rounding mode, nearbyint sends halves to the even neighbour: 2.5 gives
        // 2 and 3.5 gives 4. Whole samples printed from a delay therefore do not drift upward on
        // exact halves.
        return (juce::int64) std::nearbyint (v);
    }

    // Keeps the flag in the button's property set and repaints only when the flag changes.
    // refresh() can call it on every tick, and an unchanged button is never repainted. A button
    // without the property reads as not quiet.
    void setQuiet (juce::Button& b, bool quiet)
    {
        if ((bool) b.getProperties()[family::quietProperty] != quiet)
        {
            b.getProperties().set (family::quietProperty, quiet);
            b.repaint();
        }
    }
}

//==============================================================================
AlignEditorContent::AlignEditorContent (AlignEditorHost& h)
    : host (h)
{
    lookAndFeel.setDark (false);
    afterSwitch.setSelected (1);
    viewSwitch.setSelected (0);
    moreButton.getProperties().set (family::quietProperty, true);
    // These four act as plain buttons. updateDetail() sets the flip button's toggle state from the
    // selected row, so a click never changes it directly.
    for (auto* b : { &flipButton, &minusButton, &plusButton, &fitButton })
        b->setClickingTogglesState (false);

    // The destructor sets this back to nullptr, so the member look-and-feel is never left attached
    // to the component.
    setLookAndFeel (&lookAndFeel);

    modeSwitch.setTooltip ("To the latest mic: every mic is delayed until it lines up with the mic that hears the sound "
                           "last. Every delay is zero or more, which is what a console can do. To the reference mic: "
                           "every mic is lined up with the reference; a mic that hears the sound later than the "
                           "reference would have to move earlier, shown as EARLIER (this plug-in can do that when you "
                           "press Apply; a console cannot).");
    // Index 0 is "to the latest mic"; refresh() maps display.toLatest back onto the same index.
    modeSwitch.onChange = [this] (int i) { host.setToLatest (i == 0); refresh(); };
    addAndMakeVisible (modeSwitch);

    copyButton.setTooltip ("Copy the list (mic, delay in ms, samples, distance, polarity) to the clipboard, to read "
                           "from or paste into your notes.");
    copyButton.onClick = [this] { copyList(); };
    addAndMakeVisible (copyButton);

    exportButton.setTooltip ("Print the aligned tracks: write every mic to a WAV file of its own with its delay, "
                             "polarity flip and phase filter applied for good (the mics that are switched on; the "
                             "others are written as recorded). Choose a folder and a new folder is made in it. All the "
                             "files start at the same moment of the project and are the same length, so drop them back "
                             "at that moment (the start is also in each file as its time stamp) and they line up "
                             "exactly. Your recordings are not changed.");
    exportButton.onClick = [this] { chooseExportFolder(); };
    addAndMakeVisible (exportButton);

    alignAllButton.setTooltip ("Line up every measured mic: this plug-in delays each track in your music software by "
                               "the amount shown (and turns over the ones found upside down), so you can hear the kit "
                               "aligned. A mic marked weak (one red dot) is left alone, because the measurement is not "
                               "trustworthy: switch it on yourself if you want it. It does not change your recordings, "
                               "and you can switch any mic back with its switch.");
    // Align all and Reset differ only in the flag sent; the host decides which mics it applies.
    alignAllButton.onClick = [this] { host.setApplyAll (true); refresh(); };
    addAndMakeVisible (alignAllButton);

    resetButton.setTooltip ("Put every mic back as it was recorded: no delays, no polarity flips.");
    resetButton.onClick = [this] { host.setApplyAll (false); refresh(); };
    addAndMakeVisible (resetButton);

    strip.setTooltip ("The reference mic's recording. Drag across a few hits of one drum (the kick, say) and only that "
                      "part is measured, so the other drums cannot confuse the answer: line up the kick mics from the "
                      "kick hits, then the snare mics from the snare hits. Click Align on a mic to keep the delay it "
                      "has at that moment; choosing another part afterwards does not move the mics already aligned. "
                      "Double-click to measure the whole recording again.");
    // The host stores the dragged range; the refresh() that follows picks up any new measurement
    // through the display's change key.
    strip.onSelection = [this] (double start, double end) { host.setSelection (start, end); refresh(); };
    addAndMakeVisible (strip);

    table.setTooltip (tableTip);
    table.onReference = [this] (const std::string& name) { host.setReference (name); refresh(); };
    table.onApply = [this] (const std::string& name, bool on) { host.setApply (name, on); refresh(); };
    // A newly chosen mic starts at its first hit. hitIndex then differs from lastFetchHit, so
    // refresh() fetches the excerpts again.
    table.onSelect = [this] (const std::string& name)
    {
        selectedMic = name;
        hitIndex = 0;
        refresh();
    };
    addAndMakeVisible (table);

    prevHitButton.setTooltip ("Show the previous hit of this mic in the little waveforms.");
    // Stepping back stops at hit 0. Stepping forward (below) is bounded by the hit count of the
    // excerpt last fetched. The changed hitIndex makes refresh() fetch for the new hit.
    prevHitButton.onClick = [this]
    {
        if (hitIndex > 0)
        {
            --hitIndex;
            refresh();
        }
    };
    addAndMakeVisible (prevHitButton);
    // The hit arrows stay hidden until More is pressed; resized() sets their visibility from
    // showMore.
    prevHitButton.setVisible (false);

    nextHitButton.setTooltip ("Show the next hit of this mic in the little waveforms.");
    nextHitButton.onClick = [this]
    {
        if (selectedOverlay.valid && hitIndex + 1 < selectedOverlay.hitCount)
        {
            ++hitIndex;
            refresh();
        }
    };
    addAndMakeVisible (nextHitButton);
    nextHitButton.setVisible (false);

    moreButton.setTooltip ("Show or hide the fine-tuning controls. You do not need them for most sessions.");
    // resized() lays out the hit arrows again, and through updateDetail() the trim and fit
    // controls, for the new showMore.
    moreButton.onClick = [this]
    {
        showMore = ! showMore;
        moreButton.setButtonText (showMore ? "Less" : "More");
        resized();
        repaint();
    };
    addAndMakeVisible (moreButton);

    viewSwitch.setTooltip ("Ripple: the sound spreads out from the middle and each mic is a dot, further out the later "
                           "it hears it; Align slides them to one ring. Waves: the mic's wave on top of the reference's.");
    // refresh() moves the table between stage mode and waveforms and shows the before/after switch
    // only in the waveform view. resized() follows.
    viewSwitch.onChange = [this] (int) { refresh(); resized(); repaint(); };
    addAndMakeVisible (viewSwitch);

    afterSwitch.setTooltip ("Switch every waveform between how the mics were recorded and how they play now (the mics "
                            "that are switched on are moved). When the orange wave sits on the dark one, the mic is "
                            "lined up with the reference.");
    afterSwitch.onChange = [this] (int) { refresh(); };
    addAndMakeVisible (afterSwitch);

    flipButton.setTooltip ("Turn this mic upside down in your music software. FLIP? beside a mic's name means it was "
                           "found upside down compared with the reference.");
    // Sends the opposite of the flip state in the last display snapshot. Two quick clicks
    // therefore give back the original only once the host's display has caught up.
    flipButton.onClick = [this]
    {
        if (const auto* row = selectedRow())
        {
            host.setFlip (row->name, ! row->flipped);
            refresh();
        }
    };
    addChildComponent (flipButton);

    // Sends an absolute trim, the row's current trim plus the step. With Shift the step is ten
    // times as large: a trim of 3 and Shift-plus sends 13.
    const auto nudge = [this] (int step)
    {
        if (const auto* row = selectedRow())
        {
            const int by = juce::ModifierKeys::getCurrentModifiers().isShiftDown() ? 10 * step : step;
            host.setTrim (row->name, row->trim + by);
            refresh();
        }
    };

    minusButton.setTooltip ("Move this mic's delay earlier by a sample (ten with Shift), to fine-tune by ear.");
    minusButton.onClick = [nudge] { nudge (-1); };
    addChildComponent (minusButton);

    plusButton.setTooltip ("Move this mic's delay later by a sample (ten with Shift), to fine-tune by ear.");
    plusButton.onClick = [nudge] { nudge (1); };
    addChildComponent (plusButton);

    handNumber.setTooltip ("The hand adjustment, in samples. Drag it up (later) or down (earlier) to move this mic's "
                           "delay by hand: two pixels for a sample, with Shift finer. Double-click to put it back to "
                           "zero. (The minus and plus beside it move a sample at a time.)");
    // The dragged number replaces the trim outright rather than adding to it.
    handNumber.onChange = [this] (int v)
    {
        if (const auto* row = selectedRow())
        {
            host.setTrim (row->name, v);
            refresh();
        }
    };
    addChildComponent (handNumber);

    fitButton.setTooltip ("Another place this mic could be lined up (a ringing drum gives several that look alike: "
                          "listen and choose).");
    // Cycles through the fits: with 3 choices, choice 2 goes back to 0. The max with 1 keeps the
    // modulo off zero when a row reports no choices; it then sends 0.
    fitButton.onClick = [this]
    {
        if (const auto* row = selectedRow())
        {
            host.setChoice (row->name, (row->choice + 1) % std::max (row->choiceCount, 1));
            refresh();
        }
    };
    addChildComponent (fitButton);

    // The theme and bypass switches leave their state to the timer, which follows the processor.
    themeButton.onClick = [this] { host.setDarkMode (! host.isDarkMode()); };
    addAndMakeVisible (themeButton);
    addAndMakeVisible (helpButton);
    // The toggle has already flipped its state when onClick runs, so the new state is what the
    // host receives.
    bypassStrip.toggle.onClick = [this] { host.setBypassed (bypassStrip.toggle.getToggleState()); };
    addAndMakeVisible (bypassStrip);

    // Set without notification, so the host is not called back with the value it just gave.
    bypassStrip.toggle.setToggleState (host.isBypassed(), juce::dontSendNotification);
    applyTheme (host.isDarkMode());
    family::noKeysOnButtons (*this);
    // The size triggers the first layout before refresh() loads the host's display. The timer then
    // polls every 100 ms.
    setSize (920, 766);
    refresh();
    startTimer (100);
}

AlignEditorContent::~AlignEditorContent()
{
    // Detaches the member look-and-feel before it is destroyed with the component.
    setLookAndFeel (nullptr);
}

void AlignEditorContent::applyTheme (bool dark)
{
    lookAndFeel.setDark (dark);
    // Tells this component and every child to pick up the new palette and repaint.
    sendLookAndFeelChange();
}

// Any row of that name, reference or unmeasured included; the first match wins. The buttons use it
// to send the row's name and its current flip, trim or choice.
const AlignRow* AlignEditorContent::selectedRow() const
{
    for (const auto& row : display.rows)
        if (row.name == selectedMic)
            return &row;
    return nullptr;
}

// Only a measured, non-reference row counts, the same rule as refresh()'s selectable. When names
// repeat, the last match is returned.
const AlignRow* AlignEditorContent::shownRow() const
{
    const AlignRow* shown = nullptr;
    for (const auto& row : display.rows)
        if (row.name == selectedMic && row.measured && ! row.isReference)
            shown = &row;
    return shown;
}

//==============================================================================
void AlignEditorContent::resized()
{
    // Layout from the window size. W is the inner width, b is the height left after 300 fixed
    // pixels, m is the view row (at most 28) and m2 is the detail row (at most 40). At 920 by 766,
    // b is 466, so the table sits at y 220 with height 466 - 28 - 40 - 10 = 388, and the detail
    // row starts at y 612.
    const int w = getWidth(), h = getHeight();
    const int W = std::max (w - 80, 0);
    const int b = std::max (h - 300, 0);
    const int m = std::min (b, 28);
    const int m2 = std::min (b - m, 40);

    themeButton.setBounds (w - 52, 20, 28, 28);
    helpButton.setBounds (w - 86, 20, 28, 28);
    bypassStrip.setBounds (0, h - 46, w, 46);
    modeSwitch.setBounds (24, 60, 300, 30);
    alignAllButton.setBounds (w - 128, 60, 104, 32);
    // The header buttons are placed right to left, each measured from the one to its right.
    exportButton.setBounds (alignAllButton.getX() - 158, 60, 150, 32);
    resetButton.setBounds (exportButton.getX() - 100, 60, 92, 32);
    copyButton.setBounds (resetButton.getX() - 100, 60, 92, 32);
    strip.setBounds (24, 100, w - 48, 64);
    statusArea = { 24, h - 94, w - 48, 36 };
    cardArea = { 24, 176, w - 48, h - 280 };
    viewRowArea = { 40, 186, W, m };
    detailArea = { 40, 186 + b - m2, W, m2 };
    table.setBounds (40, 192 + m, W, std::max (b - m - m2 - 10, 0));
    viewSwitch.setBounds (40, 186, 170, 28);
    afterSwitch.setBounds (222, 186, 200, 28);
    // The hit line between the arrows gets the room its longest text needs (hit 88 of 88 at 88:48.8).
    const int hitLineWidth = juce::roundToInt (familyFont (12.0f, true).getStringWidthFloat (hitLineText (87, 88, 5328.8))) + 4;
    // The arrows are right-aligned: next ends at the inner right edge, and prev sits left of the
    // hit line's width plus an 8-pixel gap.
    prevHitButton.setBounds (40 + W - 26 - 8 - hitLineWidth - 26, 189, 26, 22);
    prevHitButton.setVisible (showMore);
    nextHitButton.setBounds (40 + W - 26, 189, 26, 22);
    nextHitButton.setVisible (showMore);
    moreButton.setBounds (40 + W - 70, detailArea.getY() + 8, 70, 24);
    // More is offered only while bound to a host, since the detail controls need a host row.
    moreButton.setVisible (host.isBoundToHost());

    // Needs detailArea as set just above.
    updateDetail();
}

void AlignEditorContent::updateDetail()
{
    // Without a host there is no row, and every detail control is hidden below.
    const AlignRow* row = host.isBoundToHost() ? shownRow() : nullptr;
    const bool shown = row != nullptr;
    const bool fits = shown && row->choiceCount >= 2;

    // Another mic's name and figures. A click in the table may change nothing else the content
    // draws (the two mics' hit lines can read alike), so the detail line asks for its own repaint.
    if (const auto name = shown ? row->name : std::string(); name != detailShows)
    {
        detailShows = name;
        repaint (detailArea);
    }

    if (shown)
    {
        // Three states: already flipped, found upside down and not yet flipped ("Flip?"), or
        // plain.
        const juce::String flipText = row->flipped ? "Flipped" : (row->polarity < 0 ? "Flip?" : "Flip");
        if (flipButton.getButtonText() != flipText)
            flipButton.setButtonText (flipText);
        flipButton.setToggleState (row->flipped, juce::dontSendNotification);

        // Left alone while the user drags it, so the last display's trim does not fight the drag.
        if (! handNumber.dragging)
            handNumber.setValue (row->trim);
    }

    const int x = detailArea.getX();
    const int y = detailArea.getY() + 8;

    flipButton.setBounds (x + 330, y, 74, 24);
    flipButton.setVisible (shown);
    minusButton.setBounds (x + 410, y, 28, 24);
    minusButton.setVisible (shown && showMore);

    // u is a cursor moving left to right. With More: minus at 410, hand number at 444, plus at
    // 536, fit at 578 (offsets from x). Without More, plus and fit are hidden anyway.
    int u = showMore ? x + 444 : x + 410;
    handNumber.setBounds (u, y, 86, 24);
    handNumber.setVisible (shown && showMore);
    if (shown && showMore)
        u += 92;

    plusButton.setBounds (u, y, 28, 24);
    plusButton.setVisible (shown && showMore);
    u += showMore ? 42 : 8;

    // The text is updated only when there are fits to show. Otherwise the button keeps its old
    // text but stays hidden.
    if (fits)
    {
        const auto fitText = "Try another fit (" + juce::String (row->choice + 1) + " of " + juce::String (row->choiceCount) + ")";
        if (fitButton.getButtonText() != fitText)
            fitButton.setButtonText (fitText);
    }

    // As wide as its text needs (at most 190), so that it stays clear of More in a narrow window.
    const int fitWidth = juce::roundToInt (familyFont (13.0f, false).getStringWidthFloat (fitButton.getButtonText())) + 24;
    fitButton.setBounds (u, y, std::min (190, fitWidth), 24);
    fitButton.setVisible (shown && fits && showMore);
}

void AlignEditorContent::timerCallback()
{
    // Bypass and theme can change from the host side, so both are compared with the processor on
    // each tick.
    const bool bypassed = host.isBypassed();
    if (bypassStrip.toggle.getToggleState() != bypassed)
        bypassStrip.toggle.setToggleState (bypassed, juce::dontSendNotification);

    const bool dark = host.isDarkMode();
    if (dark != lookAndFeel.dark)
        applyTheme (dark);

    // copyList sets 30 ticks, so "Copied." lasts about three seconds of 100 ms ticks.
    if (flashTicks > 0 && --flashTicks == 0)
    {
        flashText.clear();
        repaint();
    }

    // Polls the host; refresh() repaints only what changed.
    refresh();
}

//==============================================================================
int AlignEditorContent::bestShift (const std::vector<float>& a, const std::vector<float>& b)
{
    return bestshift::search (a, b);
}

void AlignEditorContent::refresh()
{
    using displaychanges::sameDisplay;

    // Kept to spot a change in the number of rows, which needs a new layout.
    const auto previousRowCount = display.rows.size();
    auto latest = host.getDisplay();
    // Nothing is repainted for a copy that draws as the last one did: an idle editor costs nothing.
    const bool displayChanged = ! sameDisplay (latest, display);
    display = std::move (latest);
    if (display.rows.size() != previousRowCount && getWidth() > 0)
        resized();

    // Clamped to the switch's last label, so a switch with one label never selects past it.
    const int mode = std::min (modeSwitch.labels.size() - 1, display.toLatest ? 0 : 1);
    if (modeSwitch.selected != mode)
        modeSwitch.setSelected (mode);   // repaints it

    // Align all is quiet once something is applied, and also when unbound, where it could not
    // reach the host. Export is quiet until something is applied.
    setQuiet (alignAllButton, display.anyApplied || ! host.isBoundToHost());   // unbound, it would do nothing
    setQuiet (exportButton, ! display.anyApplied);
    setQuiet (resetButton, true);
    setQuiet (copyButton, true);

    // Only rows that shownRow() would show can be selected.
    const auto selectable = [] (const AlignRow& r) { return r.measured && ! r.isReference; };

    // When the selected mic is gone or no longer selectable, the first selectable row is chosen,
    // or none. The hit goes back to the first.
    if (std::none_of (display.rows.begin(), display.rows.end(),
                      [&] (const AlignRow& r) { return r.name == selectedMic && selectable (r); }))
    {
        const auto first = std::find_if (display.rows.begin(), display.rows.end(), selectable);
        selectedMic = first != display.rows.end() ? first->name : std::string();
        hitIndex = 0;
    }

    bool tableChanged = false;
    if (table.selectedName != selectedMic)
    {
        table.selectedName = selectedMic;
        tableChanged = true;
    }

    bool excerptsChanged = false;
    if (host.isBoundToHost())
    {
        // A row is answered when its excerpt is cached or came back invalid for this key and hit;
        // an invalid one is asked for again only when they change.
        const bool unanswered = std::any_of (display.rows.begin(), display.rows.end(), [&] (const AlignRow& r)
        {
            return selectable (r) && overlayCache.count (r.name) == 0 && invalidExcerpts.count (r.name) == 0;
        });

        // Fetches again on a new change key, a new hit, or a selectable row with neither an
        // excerpt nor a recorded failure.
        if (display.changeKey != lastFetchKey || hitIndex != lastFetchHit || unanswered)
        {
            lastFetchKey = display.changeKey;
            lastFetchHit = hitIndex;
            // The old excerpts are kept aside so that updateShifts() can compare against them. The
            // moved-from map is cleared before use.
            auto previous = std::move (overlayCache);
            overlayCache.clear();
            invalidExcerpts.clear();
            excerptsChanged = true;

            for (const auto& row : display.rows)
                if (selectable (row))
                {
                    auto overlay = host.getOverlay (row.name, hitIndex);
                    if (overlay.valid)
                        overlayCache[row.name] = std::move (overlay);
                    else
                        invalidExcerpts.insert (row.name);
                }

            updateShifts (previous);
        }
    }
    else if (! overlayCache.empty() || ! invalidExcerpts.empty())
    {
        overlayCache.clear();
        invalidExcerpts.clear();
        shiftCache.clear();
        excerptsChanged = true;
    }

    // Kept to tell whether the hit line above the table must be repainted.
    const auto previousOverlay = selectedOverlay;
    selectedOverlay = AlignOverlay {};
    if (const auto found = overlayCache.find (selectedMic); found != overlayCache.end())
    {
        selectedOverlay = found->second;
        // lastFetchHit follows the clamped index too, so the next refresh() sees no change of hit
        // and does not fetch again.
        hitIndex = lastFetchHit = selectedOverlay.hitIndex;   // the controller clamps the hit asked for
    }
    // The hit line between the arrows is all the content draws of the excerpt.
    const bool hitLineChanged = std::tie (previousOverlay.valid, previousOverlay.hitTime, previousOverlay.hitCount, previousOverlay.hitIndex)
                             != std::tie (selectedOverlay.valid, selectedOverlay.hitTime, selectedOverlay.hitCount, selectedOverlay.hitIndex);

    // The arrows follow the hit range of the excerpt on show.
    prevHitButton.setEnabled (selectedOverlay.valid && hitIndex > 0);
    nextHitButton.setEnabled (selectedOverlay.valid && hitIndex + 1 < selectedOverlay.hitCount);

    const bool stage = viewSwitch.selected == 0;
    if (table.stageMode != stage)
    {
        table.stageMode = stage;
        tableChanged = true;
    }
    // The before/after switch only matters for the waveform view.
    afterSwitch.setVisible (viewSwitch.selected == 1);

    // The excerpts (four waves each) and their shifts are handed over only when they were fetched again.
    if (excerptsChanged)
    {
        table.overlays = overlayCache;
        table.bestShifts = shiftCache;
        tableChanged = true;
    }

    // On a switch of before/after, every row glides to the new state. Starts are staggered by 2
    // per row (row 3 by 6) and run by the table's 33 ms timer.
    const bool after = afterSwitch.selected == 1;
    if (after != table.after)
    {
        for (size_t k = 0; k < table.display.rows.size(); ++k)
        {
            auto& glide = table.glides[table.display.rows[k].name];
            glide.target = after ? 1.0f : 0.0f;
            glide.delay = 2 * (int) k;
        }
        table.startTimer (33);
        tableChanged = true;
    }
    table.after = after;

    const bool bound = host.isBoundToHost();

    const auto& old = table.display.rows;
    for (size_t i = 0; i < display.rows.size(); ++i)
    {
        const auto& row = display.rows[i];
        // A row counts as applied before only if the table's old row at the same index has the
        // same name and was applied. A reordered row looks newly changed.
        const bool wasApplied = i < old.size() && old[i].name == row.name && old[i].applied;

        // Nothing animates for unchanged rows, or on the first display the table receives, such as
        // when the editor opens.
        if (wasApplied == row.applied || old.empty())
            continue;

        if (table.after)
        {
            // In the "after" view the row's wave glides between states, its start delayed by 3 per
            // row index.
            table.glides[row.name] = { row.applied ? 0.0f : 1.0f, row.applied ? 1.0f : 0.0f, 3 * (int) i };
            table.startTimer (33);
        }

        // The rings start only when a row switches on and none are already running.
        if (row.applied && table.rings.empty())
        {
            table.rings = { 0.0f, -0.22f };
            table.startTimer (33);
        }

        // The slide runs in either view, delayed by 4 per row index.
        table.slides[row.name] = { row.applied ? 0.0f : 1.0f, row.applied ? 1.0f : 0.0f, 4 * (int) i };
        table.startTimer (33);
    }

    // The table receives a new display only when it draws differently or the binding changed, and
    // then updates its scrolling for it.
    if (displayChanged || table.bound != bound)
    {
        table.display = display;
        table.bound = bound;
        table.updateScroll();
        tableChanged = true;
    }
    if (tableChanged)
        table.repaint();

    updateDetail();

    // Not replaced while the user drags, so the selection being drawn is not overwritten.
    if (! strip.dragging)
    {
        const bool stripChanged = ! displaychanges::sameStripView (strip.display, display);
        strip.display = display;
        if (stripChanged)
            strip.repaint();
    }

    // A busy status (kind 3) repaints only the status box on each tick, to move the pulse; any
    // other change repaints everything.
    if (displayChanged || bound != lastBound || hitLineChanged)
        repaint();
    else if (status().kind == 3)
        repaint (statusArea);   // only the busy bar's pulse moves
    lastBound = bound;
}

void AlignEditorContent::updateShifts (const std::map<std::string, AlignOverlay>& previous)
{
    // The shifts depend on the excerpts alone, so they are searched once per fetch, and only for
    // the pairs of waves that differ from the last fetch's (an Align click changes the played
    // waves of one mic).
    const auto previousShifts = std::move (shiftCache);
    shiftCache.clear();

    for (const auto& [name, o] : overlayCache)
    {
        const auto old = previous.find (name);
        const auto oldShifts = previousShifts.find (name);
        // A shift is reused only when both the old excerpt and its old shifts exist.
        const bool known = old != previous.end() && oldShifts != previousShifts.end();
        AlignTable::Shifts shifts;

        if (known && o.refRecorded == old->second.refRecorded && o.refPlayed == old->second.refPlayed)
            shifts.refShift = oldShifts->second.refShift;
        else
        {
            shifts.refShift = bestShift (o.refRecorded, o.refPlayed);
            // Counts the searches actually run.
            ++shiftSearches;
        }

        if (known && o.micRecorded == old->second.micRecorded && o.micPlayed == old->second.micPlayed)
            shifts.micShift = oldShifts->second.micShift;
        else
        {
            shifts.micShift = bestShift (o.micRecorded, o.micPlayed);
            ++shiftSearches;
        }

        shiftCache[name] = shifts;
    }
}

//==============================================================================
juce::String AlignEditorContent::hitLineText (int index, int count, double seconds)
{
    // Takes a zero-based index and shows it from one: resized() passes 87 and 88 for "hit 88 of
    // 88".
    return "Showing hit " + juce::String (index + 1) + " of " + juce::String (count) + " at "
         + SelectionStrip::timeText (seconds) + " (the little waveforms)";
}

juce::String AlignEditorContent::kiloHertzText (double sampleRate)
{
    // Whole kilohertz print without a decimal, others with one: 48000 gives "48" and 44100 gives
    // "44.1".
    if (std::floor (sampleRate / 1000.0) * 1000.0 != sampleRate)
        return juce::String (sampleRate / 1000.0, 1);
    return juce::String ((juce::int64) (sampleRate / 1000.0));
}

juce::String AlignEditorContent::clipboardText (const AlignDisplay& d)
{
    juce::String text;
    text << "MB Orlith, " << (d.toLatest ? "every mic delayed to meet the latest" : "every mic lined up with the reference")
         << " (samples at " << kiloHertzText (d.sampleRate) << " kHz)\n";

    // The lag of the latest mic, which every row's delay below is measured from.
    const double latest = AlignTable::latestLag (d);

    for (const auto& row : d.rows)
    {
        if (! row.measured)
        {
            text << row.label << "\tnot measured\n";
            continue;
        }

        // The delay in samples is printed as milliseconds, as whole samples rounded to even, and
        // as metres at 343 m/s: 480 samples at 48000 Hz give 10 ms and 3.43 m.
        const double total = AlignTable::delayOf (d, row, latest).samples;
        text << row.label << "\t" << AlignTable::msText (total / d.sampleRate * 1000.0) << "\t"
             << juce::String (roundEven (total)) << " samples\t"
             << editortext::fixed (std::abs (total) / d.sampleRate * 343.0, 2) << " m";

        if (row.polarity < 0)
            text << "\tflip polarity" << (row.flipped ? " (done in the plug-in)" : "");
        if (row.isReference)
            text << "\treference";
        text << "\n";
    }

    return text;
}

void AlignEditorContent::copyList()
{
    // Copies what the table shows, which can trail the latest display when it drew the same.
    juce::SystemClipboard::copyTextToClipboard (clipboardText (table.display));
    flashText = "Copied.";
    flashTicks = 30;
    repaint();
}

void AlignEditorContent::chooseExportFolder()
{
    // The chooser is a member because launchAsync returns at once and the chooser must live until
    // its callback runs.
    chooser = std::make_unique<juce::FileChooser> ("Choose where to put the aligned files (a new folder is made inside it)",
                                                   exportStartFolder(), juce::String(), true);
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                          [this] (const juce::FileChooser& fc) { folderChosen (fc.getResult()); });
}

juce::File AlignEditorContent::exportStartFolder()
{
    // A chooser opened at a folder that does not exist shows nothing and cannot be confirmed.
    const auto desktop = juce::File::getSpecialLocation (juce::File::userDesktopDirectory);
    return desktop.isDirectory() ? desktop : juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}

void AlignEditorContent::folderChosen (const juce::File& folder)
{
    // A cancelled chooser gives an empty File, and nothing is exported; refresh() runs either way
    // to show any export message.
    if (folder != juce::File())
        host.exportAligned (folder);
    refresh();
}

//==============================================================================
void AlignEditorContent::paint (juce::Graphics& g)
{
    // Back to front: background, header, card, hit line, detail line, status box.
    const auto& p = lookAndFeel.palette;
    paintBackground (g);

    paintHeader (g);

    g.setColour (p.card.withAlpha ((juce::uint8) 0x8c));
    g.fillRoundedRectangle (cardArea.toFloat(), 10.0f);
    g.setColour (p.textDim.withAlpha ((juce::uint8) (lookAndFeel.dark ? 0x38 : 0x33)));
    g.drawRoundedRectangle ((float) cardArea.getX() + 0.5f, (float) cardArea.getY() + 0.5f,
                            std::max ((float) cardArea.getWidth() - 1.0f, 0.0f),
                            std::max ((float) cardArea.getHeight() - 1.0f, 0.0f), 10.0f, 1.0f);

    // The hit line sits between the arrows, in the width resized() left for it.
    if (selectedOverlay.valid && showMore)
    {
        const int left = prevHitButton.getRight() + 4;
        g.setColour (p.textDim);
        g.setFont (familyFont (12.0f, true));
        g.drawText (hitLineText (selectedOverlay.hitIndex, selectedOverlay.hitCount, selectedOverlay.hitTime),
                    juce::Rectangle<int> (left, viewRowArea.getY(), nextHitButton.getX() - prevHitButton.getRight() - 8, 28),
                    juce::Justification::centred, true);
    }

    paintDetail (g);
    paintStatus (g);
}

void AlignEditorContent::paintBackground (juce::Graphics& g)
{
    const auto& p = lookAndFeel.palette;
    const auto gradient = [&] (juce::Graphics& target)
    {
        target.setGradientFill (juce::ColourGradient (p.background, 0.0f, 0.0f, p.backgroundLow, 0.0f, (float) getHeight(), false));
        target.fillAll();
    };

    // The gradient costs as much as the rest of a paint, so it is drawn once per size and palette
    // and then copied; where a pixel is not a pixel of the image (a scaled display), it is drawn.
    if (g.getInternalContext().getPhysicalPixelScaleFactor() != 1.0f || getWidth() <= 0 || getHeight() <= 0)
    {
        gradient (g);
        return;
    }

    // The image is rebuilt only when the size or either gradient colour changes.
    if (background.getWidth() != getWidth() || background.getHeight() != getHeight()
        || backgroundColours != std::make_pair (p.background, p.backgroundLow))
    {
        // No alpha channel is needed, since the gradient covers every pixel.
        background = juce::Image (juce::Image::RGB, getWidth(), getHeight(), false, juce::SoftwareImageType());
        juce::Graphics bg (background);
        gradient (bg);
        backgroundColours = { p.background, p.backgroundLow };
    }
    g.drawImageAt (background, 0, 0);
}

void AlignEditorContent::paintHeader (juce::Graphics& g)
{
    const auto& p = lookAndFeel.palette;
    const int W = getWidth();

    g.setColour (p.accent);
    g.fillEllipse (30.0f, 23.927275f, 15.709091f, 20.072727f);

    juce::Path leaf;
    leaf.startNewSubPath (37.854546f, 24.145454f);
    leaf.cubicTo (37.854546f, 21.309092f, 40.47273f, 20.0f, 43.30909f, 20.436363f);
    leaf.cubicTo (42.872726f, 23.272728f, 40.47273f, 24.8f, 37.854546f, 24.145454f);
    leaf.closeSubPath();
    g.setColour (juce::Colour (lookAndFeel.dark ? 0xff8fbd73 : 0xff6e9f57));
    g.fillPath (leaf);
    g.setColour (juce::Colour (lookAndFeel.dark ? 0xff6a9a52 : 0xff4f7a3c));
    g.drawLine (37.854546f, 24.145454f, 37.418182f, 21.745455f, 1.0f);

    g.setColour (p.text);
    g.setFont (familyFont (21.0f, true).withExtraKerningFactor (0.1f));
    g.drawText ("mb orlith", juce::Rectangle<int> (58, 18, 200, 28), juce::Justification::centredLeft, true);
    g.setColour (p.textDim);
    g.setFont (familyFont (11.0f, true));
    g.drawText ("marrowby audio", juce::Rectangle<int> (W - 298, 22, 200, 20), juce::Justification::centredRight, true);

    // measureState 3 with rows counts as measured. The steps run ready/waiting/waiting before a
    // measurement, done/ready/waiting after it, and done/done/ready once anything is applied.
    // Export is never marked done.
    enum class Step { done, ready, waiting };
    const bool measured = display.measureState == 3 && ! display.rows.empty();
    const bool aligned = measured && display.anyApplied;
    const Step steps[] {
        measured ? Step::done : Step::ready,
        aligned ? Step::done : (measured ? Step::ready : Step::waiting),
        aligned ? Step::ready : Step::waiting,
    };
    const char* const names[] { "1  Measured", "2  Aligned", "3  Export" };
    // The steps sit 116 pixels apart: a 96-pixel box and 20 pixels for the separator between
    // boxes.
    const int xs[] { W - 578, W - 462, W - 346 };

    g.setFont (familyFont (12.0f, true));

    for (int i = 0; i < 3; ++i)
    {
        const juce::Rectangle<float> box ((float) xs[i], 26.0f, 96.0f, 24.0f);

        switch (steps[i])
        {
            case Step::done:
                g.setColour (p.accent);
                g.fillRoundedRectangle (box, 12.0f);
                g.setColour (p.onAccent);
                break;
            case Step::ready:
                g.setColour (p.accent);
                g.drawRoundedRectangle (box.reduced (0.5f), 12.0f, 1.0f);
                break;
            case Step::waiting:
                g.setColour (p.textDim.withAlpha ((juce::uint8) 0x80));
                g.drawRoundedRectangle (box.reduced (0.5f), 12.0f, 1.0f);
                g.setColour (p.textDim);
                break;
        }

        g.drawText (names[i], box, juce::Justification::centred, true);

        // The separator goes only between boxes, not after the last.
        if (i < 2)
        {
            g.setColour (p.textDim.withAlpha ((juce::uint8) 0x99));
            g.drawText (juce::String::charToString ((juce::juce_wchar) 0x2192), juce::Rectangle<int> (xs[i] + 96, 26, 20, 24),
                        juce::Justification::centred, true);
        }
    }
}

void AlignEditorContent::paintDetail (juce::Graphics& g)
{
    const auto& p = lookAndFeel.palette;
    const auto area = detailArea;

    g.setColour (p.line.withAlpha ((juce::uint8) 0x80));
    g.fillRect ((float) area.getX(), (float) area.getY() - 2.0f, (float) area.getWidth(), 1.0f);

    const bool bound = host.isBoundToHost();
    const AlignRow* row = bound ? shownRow() : nullptr;

    // With no row to show, a hint is drawn when bound and nothing when unbound.
    if (row == nullptr)
    {
        if (bound)
        {
            g.setColour (p.textDim);
            g.setFont (familyFont (12.5f, true));
            g.drawText ("Click a mic to see its details. Double-click its name to make it the reference.", area,
                        juce::Justification::centredLeft, true);
        }
        return;
    }

    const auto nameFont = familyFont (14.0f, false);
    // The name's width is capped at 144, the same cap infoArea() uses, so the info always starts
    // just right of the name.
    const int n = std::min ((int) std::lround (nameFont.getStringWidthFloat (row->label)), 144);
    g.setColour (p.text);
    g.setFont (nameFont);
    g.drawText (row->label, juce::Rectangle<int> (area.getX(), area.getY(), n + 6, 40), juce::Justification::centredLeft, true);

    // Without More only the name is drawn.
    if (! showMore)
        return;

    const auto info = detailInfo (*row);

    // Wrapped between words onto up to three lines rather than cut with an ellipsis.
    g.setColour (p.textDim);
    g.setFont (familyFont (12.0f, true));
    g.drawFittedText (info, infoArea (*row), juce::Justification::centredLeft, 3, 1.0f);
}

juce::Rectangle<int> AlignEditorContent::infoArea (const AlignRow& row) const
{
    const int n = std::min ((int) std::lround (familyFont (14.0f, false).getStringWidthFloat (row.label)), 144);
    // Its width shrinks as the name grows, so the info always ends at 324 pixels from the detail
    // row's left edge, just before the flip button at 330.
    return { detailArea.getX() + n + 12, detailArea.getY(), 312 - n, 40 };
}

juce::String AlignEditorContent::detailInfo (const AlignRow& row) const
{
    // Such a row gets this sentence in place of figures.
    if (row.differentSound)
        return "hears a different sound from the reference: left alone";

    // Magnitudes only: the sign of an earlier delay is dropped. Confidence of 30 or more reads
    // "sure" and 12 or more "fairly sure", so 20 gives "fairly sure".
    const double total = AlignTable::delayOf (display, row, AlignTable::latestLag (display)).samples;
    const juce::String dot = juce::String::charToString ((juce::juce_wchar) 0x00b7);
    juce::String info;
    info << juce::String (std::abs (roundEven (total))) << " samples  " << dot << "  "
         << editortext::fixed (std::abs (total) / display.sampleRate * 343.0, 2) << " m"
         << "  " << dot << "  " << juce::String (roundEven (100.0 * (double) row.coherence)) << "% adds up"
         << "  " << dot << "  "
         << (row.confidence >= 30.0f ? "sure" : (row.confidence >= 12.0f ? "fairly sure" : "not sure"));

    // The place appears only when a fit other than the first is chosen.
    if (row.choiceCount >= 2 && row.choice > 0)
        info << "  " << dot << "  place " << (row.choice + 1) << " of " << row.choiceCount;

    return info;
}

// Kind 0 is a plain box, 1 the accent box with a tick, 2 the alert box, and 3 busy with a bar. The
// cases below override in order: progress replaces the main text, an export message then the
// second, a problem then the second and the kind, and a flash text the second last of all.
AlignEditorContent::Status AlignEditorContent::status() const
{
    Status st;
    auto& main = st.main;
    auto& second = st.second;
    auto& kind = st.kind;
    auto& bar = st.bar;

    if (host.isBoundToHost() && ! display.rows.empty())
    {
        juce::String ref;
        // The label of the last reference row; empty if no row is the reference.
        for (const auto& r : display.rows)
            if (r.isReference)
                ref = r.label;

        const juce::String dot = juce::String::charToString ((juce::juce_wchar) 0x00b7);
        const auto rate = "samples at " + kiloHertzText (display.sampleRate) + " kHz  " + dot + "  sound travels 343 m/s";
        bool calm = false;   // kinds 0 and 1 of the measured states, which may tell of different sounds

        // State 2 is measuring and state 1 is reading the tracks; both are busy.
        if (display.measureState == 2)
        {
            main = "Measuring against " + ref + "...";
            kind = 3;
        }
        else if (display.measureState == 1)
        {
            main = "Reading the recordings: " + juce::String (display.readyCount) + " of " + juce::String (display.trackCount) + "...";
            kind = 3;
        }
        else if (display.anyApplied)
        {
            if (display.checkingCount > 0)
            {
                main = "Checking that the mics are matched...";
                kind = 3;
            }
            else if (const int u = display.unmatchedCount; u > 0)
            {
                main = juce::String (u) + (u == 1 ? " mic is" : " mics are") + " not matched with " + ref + " yet (in red)";
                second = "try Align all again, or open More";
                kind = 2;
            }
            else if (const int m = display.matchedCount; m > 0)
            {
                main = "ALIGNED  " + dot + "  " + juce::String (m) + (m == 1 ? " mic matches " : " mics match ") + ref + " to within 0.1 ms";
                if (const int s = display.staleCount; s > 0)
                    second = juce::String (s) + (s == 1 ? " mic uses an older delay" : " mics use older delays") + ": Align all refreshes them";
                else
                    second = display.planHeard ? "playing that way now" : "press play to hear it";
                kind = 1;
                calm = true;
            }
            else
            {
                main = display.planHeard ? "Playing with the delays and flips on"
                                         : "Delays and flips are on in the host: press play to hear them";
                calm = true;
            }
        }
        else
        {
            main = "Measured against " + ref + ".  Press Align all to line the mics up.";
            second = rate;
            calm = true;
        }

        if (calm)
        {
            const auto d = (int) std::count_if (display.rows.begin(), display.rows.end(),
                                                [] (const AlignRow& r) { return r.measured && r.differentSound; });
            if (d > 0)
                second = juce::String (d) + (d == 1 ? " mic hears a different sound (another person?): left alone"
                                                    : " mics hear a different sound (other people?): left alone");
        }

        // A progress of zero or more means a job is running and its text replaces the main line.
        // During an export, the export message below takes the second line instead.
        if (display.progress >= 0.0f && ! display.exporting)
        {
            main = display.progressText + "   " + juce::String (roundEven (100.0 * (double) display.progress)) + "%";
            second = display.measureState == 1 ? juce::String() : juce::String ("you can keep working");
            bar = display.progress;
            kind = 3;
        }
        else if (display.measureState == 1 && display.trackCount > 0)
        {
            // While reading, the bar shows the share of tracks ready: 3 of 8 fills 0.375 of the
            // box.
            bar = (float) display.readyCount / (float) display.trackCount;
        }

        if (display.exportMessage.isNotEmpty())
        {
            second = display.exportMessage;
            if (display.exporting)
            {
                kind = 3;
                if (display.progress >= 0.0f)
                    bar = display.progress;
            }
            else
            {
                kind = display.exportFailed ? 2 : 1;
            }
        }

        if (display.problemText.isNotEmpty())
        {
            second = display.problemText;
            kind = 2;
        }
    }

    // The flash text wins even when unbound or with no rows.
    if (flashText.isNotEmpty())
        second = flashText;

    return st;
}

void AlignEditorContent::paintStatus (juce::Graphics& g)
{
    const auto& p = lookAndFeel.palette;
    const auto st = status();
    const auto& main = st.main;
    const auto& second = st.second;
    const int kind = st.kind;
    const float bar = st.bar;

    const auto box = statusArea.toFloat();

    if (kind == 1)
    {
        g.setColour (p.accent);
        g.fillRoundedRectangle (box, 10.0f);
    }
    else if (kind == 2)
    {
        g.setColour (p.alert.withAlpha ((juce::uint8) 0x29));
        g.fillRoundedRectangle (box, 10.0f);
        g.setColour (p.alert);
        g.drawRoundedRectangle (box.getX() + 0.5f, box.getY() + 0.5f, std::max (box.getWidth() - 1.0f, 0.0f),
                                std::max (box.getHeight() - 1.0f, 0.0f), 10.0f, 1.2f);
    }
    else
    {
        g.setColour (p.line.withAlpha ((juce::uint8) 0x73));
        g.fillRoundedRectangle (box, 10.0f);
    }

    // The busy bar is clipped to the rounded box and is at least 6 pixels wide. Its leading
    // 4-pixel edge pulses with a 1200 ms period, its alpha swinging between 0.35 and 0.75 of full
    // (89 to 191).
    if (kind == 3)
    {
        juce::Graphics::ScopedSaveState saved (g);
        juce::Path outline;
        outline.addRoundedRectangle (box, 10.0f);
        g.reduceClipRegion (outline);

        const auto t = juce::Time::getMillisecondCounter();
        const double pulse = std::sin (juce::MathConstants<double>::twoPi * (double) (t % 1200) / 1200.0);
        const float width = std::max (std::max (bar, 0.0f) * box.getWidth(), 6.0f);
        g.setColour (p.accent.withAlpha ((juce::uint8) 0x47));
        g.fillRect (box.getX(), box.getY(), width, box.getHeight());
        g.setColour (p.accent.withAlpha ((juce::uint8) juce::jlimit (0, 255, (int) std::lround ((0.35 + 0.4 * (0.5 + 0.5 * pulse)) * 255.0))));
        g.fillRect (box.getX() + width - 4.0f, box.getY(), 4.0f, box.getHeight());
    }

    const int x = statusArea.getX(), y = statusArea.getY(), w = statusArea.getWidth(), h = statusArea.getHeight();
    const int areaWidth = std::max (w - 28, 0);
    // A box too narrow for its margins gets an empty text area.
    juce::Rectangle<int> textArea (x + 14, y, areaWidth, areaWidth == 0 ? 0 : h);

    if (kind == 1)
    {
        const float cy = (float) y + (float) h / 2.0f;
        juce::Path tick;
        tick.startNewSubPath ((float) (x + 14), cy);
        tick.lineTo ((float) (x + 19), cy + 5.0f);
        tick.lineTo ((float) (x + 28), cy - 6.0f);
        g.setColour (p.onAccent);
        g.strokePath (tick, juce::PathStrokeType (2.8f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        // The tick takes 24 pixels of the text area, or all of it when narrower.
        textArea.removeFromLeft (std::min (textArea.getWidth(), 24));
    }

    const auto secondFont = familyFont (11.5f, true);
    // The second text gets its own width plus 8, up to half the area; the main text is trimmed by
    // that share.
    const int share = second.isEmpty() ? 0
                    : std::min ((int) std::lround (secondFont.getStringWidthFloat (second)) + 8, textArea.getWidth() / 2);

    g.setColour (kind == 1 ? p.onAccent : (kind == 2 ? p.alert : p.textDim));
    // Short main texts in the ticked or alert box get the larger font.
    g.setFont (familyFont (main.length() < 96 && (kind == 1 || kind == 2) ? 14.0f : 12.0f, false));
    g.drawText (main, textArea.withTrimmedRight (share), juce::Justification::centredLeft, true);

    if (second.isNotEmpty())
    {
        // A flash text shows in the accent colour unless the box is the accent box.
        g.setColour (kind == 1 ? p.onAccent.withAlpha ((juce::uint8) 0xd9) : (second == flashText ? p.accent : p.textDim));
        g.setFont (secondFont);
        // Kept to its share, so that a long sentence (an export's) never runs over the main text: it
        // wraps between words onto as many lines as the box holds, and ends in an ellipsis only
        // beyond them. A text that fits its share lands where it would in the whole area.
        const int lines = std::max (1, (int) ((float) textArea.getHeight() / secondFont.getHeight()));
        g.drawFittedText (second, textArea.withTrimmedLeft (textArea.getWidth() - share),
                          juce::Justification::centredRight, lines, 1.0f);
    }
}
