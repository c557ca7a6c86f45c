// The editor laid out at sizes from 900 x 520 to 2400 x 1600 with 1 to 32 mics, in both views and
// both themes, with the fine-tuning controls shown and hidden: nothing that can be clicked or read
// covers anything else, every row's Align switch can be scrolled to and clicked, and no control's
// text is cut.

#include "EditorTestSupport.h"

#include "editor/AlignEditorContent.h"

#include <sstream>

using namespace editortest;

namespace
{
    // Twelve labels, used in turn. From the 13th mic on a number is added: mic 13 reads "Kick Out
    // 2" and mic 25 reads "Kick Out 3".
    const char* const labels[] { "Kick In", "Kick Out", "Snare Top", "Snare Bottom", "Hi Hat", "Rack Tom",
                                 "Floor Tom", "Overhead Left", "Overhead Right", "Room Mono", "Ride", "Room Far" };

    // A measured kit of n mics with every kind of row: flipped, upside down, weak, unmatched, aligned.
    // The first mic after the reference, the one shown in the detail line, has a long name, a large
    // hand adjustment and the last of four fits, so the detail line's texts are at their longest.
    AlignDisplay kitOf (int n)
    {
        AlignDisplay d;
        d.measureState = 3;
        // Every mic counts as a track and as ready, so the kit looks fully measured.
        d.trackCount = d.readyCount = n;
        d.changeKey = 1;

        for (int i = 0; i < n; ++i)
        {
            AlignRow r;
            r.name = "m" + std::to_string (i);
            r.label = juce::String (labels[i % 12]) + (i >= 12 ? " " + juce::String (i / 12 + 1) : juce::String());
            r.measured = r.played = true;
            r.isReference = i == 0;
            // The reference gets no lag. Every other mic gets a negative lag from -5 to -704: mic
            // 1 gets -42, mic 2 gets -79, mic 19 gets -(703 % 700) - 5 = -8.
            r.lag = i == 0 ? 0.0 : -(double) ((37 * i) % 700) - 5.0;
            r.confidence = 80.0f;
            r.coherence = 0.93f;

            // The kind of row repeats every six mics. Mics 0, 6, 12 and so on keep the defaults,
            // and mic 0 is also the reference.
            switch (i % 6)
            {
                case 1: r.polarity = -1; r.flipped = true; break;
                case 2: r.polarity = -1; break;
                case 3: r.confidence = 8.0f; break;
                case 4: r.checkStatus = 3; break;
                case 5: r.applied = true; r.checkStatus = 2; break;
                default: break;
            }

            // This comes after the switch, so mic 1 stays flipped from case 1 and only its label,
            // trim and fit are replaced.
            if (i == 1)
            {
                r.label = "Overhead Left Far Condenser";
                r.trim = 1234;
                r.choiceCount = 4;
                r.choice = 3;
            }

            d.rows.push_back (r);
        }

        return d;
    }

    AlignOverlay shortExcerpt()
    {
        AlignOverlay o;
        o.valid = true;
        // All four waveforms are the same 16 samples of 0.25. The hit index is left as built;
        // FakeHost::getOverlay sets it from the requested hit, within the four hits.
        o.refRecorded = o.refPlayed = o.micRecorded = o.micPlayed = std::vector<float> (16, 0.25f);
        o.startTime = 65.28;
        o.hitTime = 65.3;
        o.hitCount = 4;
        return o;
    }

    // Pairs a child's address with the name that fault lines print.
    struct Named
    {
        const juce::Component* c;
        const char* name;
    };

    // Matches by address. A visible child not in the list is still checked but shows up as
    // "another child".
    std::string nameOf (const AlignEditorContent& e, const juce::Component* c)
    {
        const Named known[] {
            { &e.modeSwitch, "mode switch" }, { &e.copyButton, "Copy list" }, { &e.exportButton, "Export" },
            { &e.alignAllButton, "Align all" }, { &e.resetButton, "Reset all" }, { &e.strip, "strip" },
            { &e.table, "table" }, { &e.prevHitButton, "<" }, { &e.nextHitButton, ">" },
            { &e.afterSwitch, "Before/After" }, { &e.viewSwitch, "Ripple/Waves" }, { &e.moreButton, "More" },
            { &e.flipButton, "Flip" }, { &e.minusButton, "-" }, { &e.plusButton, "+" }, { &e.fitButton, "fit" },
            { &e.handNumber, "hand number" }, { &e.themeButton, "theme" }, { &e.helpButton, "help" },
            { &e.bypassStrip, "bypass strip" },
        };
        for (const auto& k : known)
            if (k.c == c)
                return k.name;
        return "another child";
    }

    // Rectangles are printed in JUCE's own text form so a fault line shows the exact box.
    std::string str (juce::Rectangle<float> r) { return r.toString().toStdString(); }

    // Whether text, broken between words, fits in width on at most lines lines.
    bool fitsInLines (const juce::Font& font, const juce::String& text, float width, int lines)
    {
        // Splitting on spaces and dropping empty tokens means runs of spaces do not count as
        // words.
        juce::StringArray words;
        words.addTokens (text, " ", "");
        words.removeEmptyStrings();
        // Lines are filled greedily. Empty text uses one line and fits whenever `lines` is at
        // least 1. A single word wider than the width fails at once, whatever `lines` allows.
        int used = 1;
        juce::String line;
        for (const auto& word : words)
        {
            const auto longer = line.isEmpty() ? word : line + " " + word;
            if (font.getStringWidthFloat (longer) <= width)
                line = longer;
            else if (font.getStringWidthFloat (word) > width)
                return false;
            else
            {
                line = word;
                ++used;
            }
        }
        return used <= lines;
    }

    // Everything the editor shows now, checked; each fault is one line of the answer.
    std::vector<std::string> faults (AlignEditorContent& e, FakeHost& host)
    {
        std::vector<std::string> out;
        const auto fault = [&out] (const std::string& s) { out.push_back (s); };

        // Boxes that take clicks or carry words: the visible children, the hit line and the information text.
        std::vector<std::pair<std::string, juce::Rectangle<float>>> boxes;
        // Only direct children are listed. Controls nested inside a child, such as the bypass
        // strip's toggle, are checked only through their parent's box.
        for (auto* child : e.getChildren())
            if (child->isVisible())
                boxes.emplace_back (nameOf (e, child), child->getBounds().toFloat());

        // The hit line is text, not a child, so its box is worked out here. It is centred in the
        // gap between the < and > buttons, 4 px in from each, at y 193 and 14 px tall. For
        // example, with a 120 px gap the room is 112; an 80 px text then starts 16 px into that
        // room. Text wider than the room is reported and its box is cut to the room.
        if (e.selectedOverlay.valid && e.showMore)
        {
            const auto font = familyFont (12.0f, true);
            const auto text = AlignEditorContent::hitLineText (e.selectedOverlay.hitIndex, e.selectedOverlay.hitCount,
                                                               e.selectedOverlay.hitTime);
            const float left = (float) e.prevHitButton.getRight() + 4.0f;
            const float room = (float) (e.nextHitButton.getX() - e.prevHitButton.getRight() - 8);
            const float width = font.getStringWidthFloat (text);
            if (width > room)
                fault ("the hit line needs " + std::to_string (width) + " px, has " + std::to_string (room));
            boxes.emplace_back ("hit line", juce::Rectangle<float> (left + std::max (room - width, 0.0f) / 2.0f, 193.0f,
                                                                    std::min (width, room), 14.0f));
        }

        // The loop does not stop early, so the last match wins. Row names from kitOf are unique,
        // so at most one row matches. The reference and unmeasured rows have no detail line.
        const AlignRow* shown = nullptr;
        for (const auto& r : e.display.rows)
            if (r.name == e.selectedMic && r.measured && ! r.isReference)
                shown = &r;

        if (shown != nullptr && e.showMore)
        {
            const auto area = e.infoArea (*shown).toFloat();
            if (! fitsInLines (familyFont (12.0f, true), e.detailInfo (*shown), area.getWidth(), 3))
                fault ("the detail information does not fit its three lines: " + e.detailInfo (*shown).toStdString());
            boxes.emplace_back ("detail information", area);
        }

        // Each pair of boxes is tested once (b starts after a). Every box must also lie wholly
        // inside the editor.
        for (size_t a = 0; a < boxes.size(); ++a)
        {
            if (! e.getLocalBounds().toFloat().contains (boxes[a].second))
                fault (boxes[a].first + " " + str (boxes[a].second) + " leaves the window");
            for (size_t b = a + 1; b < boxes.size(); ++b)
                if (boxes[a].second.intersects (boxes[b].second))
                    fault (boxes[a].first + " " + str (boxes[a].second) + " overlaps " + boxes[b].first + " " + str (boxes[b].second));
        }

        // Control texts, measured with the font each control draws them in, against the room it gives them.
        const auto tooWide = [&] (const juce::Component& c, const juce::String& text, float size, float room)
        {
            if (c.isVisible() && familyFont (size, false).getStringWidthFloat (text) > room)
                fault (nameOf (e, &c) + ": \"" + text.toStdString() + "\" is cut at " + std::to_string (room) + " px");
        };
        for (auto* b : { &e.copyButton, &e.exportButton, &e.alignAllButton, &e.resetButton, &e.prevHitButton,
                         &e.nextHitButton, &e.moreButton })
            tooWide (*b, b->getButtonText(), 13.0f, (float) b->getWidth());
        // The fine-tuning buttons are given 2 px less than their width.
        for (auto* b : { &e.flipButton, &e.minusButton, &e.plusButton, &e.fitButton })
            tooWide (*b, b->getButtonText(), 13.0f, (float) b->getWidth() - 2.0f);
        // A switch shares its width, less 2 px, equally among its labels, and each label loses 4
        // px more. For example, 182 px with two labels leaves (180 / 2) - 4 = 86 px per label.
        for (auto* s : { &e.modeSwitch, &e.afterSwitch, &e.viewSwitch })
            for (const auto& label : s->labels)
                tooWide (*s, label, 12.0f, ((float) s->getWidth() - 2.0f) / (float) s->labels.size() - 4.0f);
        tooWide (e.handNumber, HandNumber::textFor (e.handNumber.value), 13.0f, (float) e.handNumber.getWidth());
        if (e.bypassStrip.isVisible())
            tooWide (e.bypassStrip.toggle, "Bypass", 13.0f, (float) e.bypassStrip.toggle.getWidth() - 2.0f);

        // Every row's Align switch: scrolled to with the scroll bar, fully in view, and it takes the click.
        auto& t = e.table;
        // Row height and table size are read once. They do not change while the table scrolls.
        const int rh = t.rowHeight(), W = t.getWidth(), H = t.getHeight();
        for (int i = 0; i < (int) e.display.rows.size(); ++i)
        {
            // Scrolls so row i sits roughly in the middle below the top 30 px. With H 400 and rh
            // 32, the row's top aims at 30 + (400 - 38 - 32) / 2 = 195. The synchronous
            // notification lets the table take the new scroll before rowTop is read again below.
            // Near the ends the scroll bar's range limits how far this can go, so first and last
            // rows stay off-centre.
            t.scrollBar.setCurrentRangeStart (t.scroll + t.rowTop (i) - 30 - std::max (0, (H - 38 - rh) / 2), juce::sendNotificationSync);
            // The switch is expected 58 px in from the right edge, 38 x 20, centred on the row's
            // middle.
            const juce::Rectangle<float> toggle ((float) (W - 58), (float) (t.rowTop (i) + rh / 2 - 10), 38.0f, 20.0f);
            // The switch must be below the top 30 px, above the table's bottom and clear of a
            // visible scroll bar. Otherwise a click cannot be trusted to land on it, so the row is
            // reported and not clicked.
            if (toggle.getY() < 30.0f || toggle.getBottom() > (float) H || (t.scrollBar.isVisible() && toggle.intersects (t.scrollBar.getBounds().toFloat())))
            {
                fault ("row " + std::to_string (i) + "'s Align switch " + str (toggle) + " cannot be brought into view");
                continue;
            }

            // Cleared first so the first recorded command is the one this click caused.
            host.calls.clear();
            // Called through Component, so the table's own mouseDown override is reached by
            // virtual dispatch, with a synthetic press at the switch's centre.
            static_cast<juce::Component&> (t).mouseDown (mouse (t, toggle.getCentre()));
            const auto& row = e.display.rows[(size_t) i];
            // A click asks for the opposite of the row's applied state. Row 5, already applied,
            // must send "setApply m5 0".
            const auto expected = "setApply " + row.name + " " + std::to_string (! row.applied);
            if (host.calls.empty() || host.calls.front() != expected)
                fault ("a click on row " + std::to_string (i) + "'s Align switch does not reach it");
        }

        // What the table drew: lane texts and marks apart, labels clear of their lines, "the sound" clear of the dots.
        // Painted into one column as high as the table: the table skips the lanes outside the area
        // being painted, and every lane crosses that column.
        juce::Image scratch (juce::Image::SingleChannel, 1, std::max (t.getHeight(), 1), true, juce::SoftwareImageType());
        {
            // The Graphics is scoped so it is released before the checks below read laneMarks and
            // stageDots, which are filled during this paint.
            juce::Graphics g (scratch);
            t.paint (g);
        }

        // The four parts of a lane are compared pairwise. Empty rectangles are parts the lane did
        // not draw and are skipped.
        for (size_t i = 0; i < t.laneMarks.size(); ++i)
        {
            const auto& m = t.laneMarks[i];
            const std::pair<const char*, juce::Rectangle<float>> parts[] { { "name", m.name }, { "tag", m.tag },
                                                                            { "delay", m.delay }, { "dot", m.dot } };
            const auto lane = "lane " + std::to_string (i) + ": ";
            for (size_t a = 0; a < 4; ++a)
                for (size_t b = a + 1; b < 4; ++b)
                    if (! parts[a].second.isEmpty() && ! parts[b].second.isEmpty() && parts[a].second.intersects (parts[b].second))
                        fault (lane + parts[a].first + " " + str (parts[a].second) + " overlaps " + parts[b].first + " " + str (parts[b].second));
            // The bar is checked only against the name and the tag; it may run behind the delay
            // text and the dot.
            for (const auto& part : { parts[0], parts[1] })
                if (! m.bar.isEmpty() && ! part.second.isEmpty() && m.bar.intersects (part.second))
                    fault (lane + "the bar " + str (m.bar) + " lies behind the " + part.first + " " + str (part.second));
        }

        // The guide line is sampled at 101 evenly spaced points. The label is grown 1.5 px on each
        // side, so a line that merely grazes it also counts. One struck point is enough, hence the
        // break.
        for (const auto& dot : t.stageDots)
        {
            if (! dot.label.isEmpty())
                for (int k = 0; k <= 100; ++k)
                    if (dot.label.expanded (1.5f).contains (dot.guide.getPointAlongLineProportionally ((float) k / 100.0f)))
                    {
                        fault ("the label of " + dot.name + " " + str (dot.label) + " is struck by its line");
                        break;
                    }

            // The nearest point of the label's box to the dot's centre must be at least 12 px
            // away. A centre inside the box gives 0 and always fails.
            if (! t.soundLabel.isEmpty()
                && t.soundLabel.getConstrainedPoint ({ dot.x, dot.y }).getDistanceFrom ({ dot.x, dot.y }) < 12.0f)
                fault ("\"the sound\" " + str (t.soundLabel) + " is covered by the dot of " + dot.name);
        }

        return out;
    }
}

TEST (EditorLayout, EverySizeMicCountViewAndThemeKeepsControlsApartReachableAndUncut)
{
    // Widths run from the smallest window, 900 px, to 2400 px, and include 919 px.
    const int widths[] { 900, 919, 1100, 1500, 2400 };
    const int heights[] { 520, 640, 900, 1600 };
    int checked = 0, stages = 0, lanes = 0;

    // A fresh host and editor for each mic count. Theme, view and More then carry over from one
    // configuration to the next.
    for (const int mics : { 1, 5, 12, 32 })
    {
        FakeHost host;
        host.display = kitOf (mics);
        // A single mic is only the reference, which has no detail line, so only larger kits get an
        // excerpt for mic 1.
        if (mics > 1)
            host.overlays["m1"] = shortExcerpt();
        AlignEditorContent e (host);
        // With the timer stopped, the editor reads the host only when timerCallback is called by
        // hand, as on the next lines.
        e.stopTimer();

        for (const bool dark : { false, true })
            for (const int view : { 0, 1 })
                for (const bool more : { false, true })
                {
                    host.dark = dark;
                    e.timerCallback();
                    // Switched only when the state differs: userPicked and onClick act on the
                    // current state, and More is a toggle.
                    if (e.viewSwitch.selected != view)
                        e.viewSwitch.userPicked (view);
                    if (e.showMore != more)
                        e.moreButton.onClick();

                    for (const int w : widths)
                        for (const int h : heights)
                        {
                            // Resized, then refreshed, so the checks see the layout for this size.
                            e.setSize (w, h);
                            e.refresh();
                            const auto found = faults (e, host);
                            std::ostringstream where;
                            where << w << "x" << h << ", " << mics << " mics, " << (view == 0 ? "Ripple" : "Waves")
                                  << (dark ? ", dark" : ", light") << (more ? ", More open" : "");
                            for (const auto& f : found)
                                ADD_FAILURE() << where.str() << ": " << f;
                            // By returning here, later configurations never run, so the counts
                            // below fall short. That is acceptable because the failures are
                            // already recorded.
                            if (! found.empty())
                                return;   // one configuration's faults are enough to read
                            ++checked;
                            // Counts configurations in which stage dots or named lanes were drawn.
                            // This shows that the checks of stages and lanes ran on something.
                            stages += e.table.stageDots.empty() ? 0 : 1;
                            lanes += std::any_of (e.table.laneMarks.begin(), e.table.laneMarks.end(),
                                                  [] (const AlignTable::LaneMarks& m) { return ! m.name.isEmpty(); }) ? 1 : 0;
                        }
                }
    }

    // Four mic counts × two themes × two views × More closed and open × five widths × four heights
    // = 640 configurations.
    EXPECT_EQ (checked, 4 * 2 * 2 * 2 * 5 * 4);
    EXPECT_GT (stages, 0);   // the checks of the stage and of the lanes did run
    EXPECT_GT (lanes, 0);
}

TEST (EditorLayout, PicturesOfTheSmallestWindowAndOfACrowdedTable)
{
    // Each case is painted from a fresh host and editor, with mic 1's excerpt always present;
    // every case has at least five mics.
    struct Case { int w, h, mics, view; bool dark; const char* name; };
    const Case cases[] {
        { 900, 520, 5, 0, false, "editor-900x520-5mics-ripple" },
        { 900, 520, 5, 1, true, "editor-900x520-5mics-waves-dark" },
        { 1100, 900, 32, 1, false, "editor-1100x900-32mics-waves" },
        { 1500, 900, 12, 0, true, "editor-1500x900-12mics-ripple-dark" },
    };

    for (const auto& k : cases)
    {
        FakeHost host;
        host.display = kitOf (k.mics);
        host.overlays["m1"] = shortExcerpt();
        host.dark = k.dark;
        AlignEditorContent e (host);
        e.stopTimer();
        e.timerCallback();
        e.viewSwitch.userPicked (k.view);
        // More is clicked once, and the window is sized only after the view and More are set.
        e.moreButton.onClick();
        e.setSize (k.w, k.h);
        e.refresh();
        // scrollRange is passed as the scroll target to show the last rows, where a crowded table
        // is fullest.
        e.table.scrollTo (e.table.scrollRange());   // the last rows, scrolled to
        // The editor is rendered over the palette's background and saved under the case's name. A
        // failed save fails the test.
        EXPECT_TRUE (saveArtefact (render (e, e.lookAndFeel.palette.background), k.name)) << k.name;
    }
}
