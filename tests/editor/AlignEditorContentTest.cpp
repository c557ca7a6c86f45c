/*
 * Tests the align editor's content component against a FakeHost, which records each command it
 * receives as a line of text and serves a display and excerpts by mic name. The areas covered are
 * the clipboard and status texts, the best-shift search, the buttons, the polling of display and
 * excerpts, the layout, painting, and which areas each change repaints. A test edits the host's
 * display and then calls refresh or timerCallback, because the content reads the host only then.
 * Repaint checks install a RepaintProbe as the content's cached image and collect the areas it is
 * told to invalidate. Pixel checks render the component and compare colours with the look and
 * feel's palette.
 */
#include "EditorTestSupport.h"

#include "editor/AlignEditorContent.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <sstream>

using namespace editortest;

namespace
{
    // The Unicode minus sign. The clipboard puts it before a negative millisecond figure, while
    // the sample count of the same line keeps an ASCII hyphen (see the reference-mode clipboard
    // test).
    const juce::String minus = juce::String::charToString ((juce::juce_wchar) 0x2212);

    // A measured row whose label is the name plus " mic". The default confidence of 80 is far
    // above the 20 and 29.9 that the clipboard test treats as not sure enough, so these rows count
    // when the latest lag is chosen.
    AlignRow row (const char* name, double lag, float confidence = 80.0f)
    {
        AlignRow r;
        r.name = name;
        r.label = juce::String (name) + " mic";
        r.measured = true;
        r.lag = lag;
        r.confidence = confidence;
        return r;
    }

    // A reference row: lag 0, confidence 99 and isReference set.
    AlignRow reference (const char* name)
    {
        auto r = row (name, 0.0, 99.0f);
        r.isReference = true;
        return r;
    }

    // Three mics: Kick as the reference, Snare at lag -24 and OH at lag -96. measureState 3 is the
    // measured state the status tests read, all three tracks are ready, and changeKey is 11. Tests
    // that want excerpts fetched move the key away from 11.
    AlignDisplay kit()
    {
        AlignDisplay d;
        d.measureState = 3;
        d.trackCount = d.readyCount = 3;
        d.changeKey = 11;
        d.rows = { reference ("Kick"), row ("Snare", -24.0), row ("OH", -96.0) };
        return d;
    }

    // Zeros up to sample at, then a sine that decays with a time constant of 200 samples. At the
    // default length of 2880 (60 ms at 48 kHz) the event has room on both sides; an at past the
    // end gives all zeros.
    std::vector<float> burst (int at, int length = 2880)
    {
        std::vector<float> v ((size_t) length, 0.0f);
        for (int i = at; i < length; ++i)
        {
            const float t = (float) (i - at);
            v[(size_t) i] = std::exp (-t / 200.0f) * std::sin (t * 0.05f);
        }
        return v;
    }

    // Both reference waves are the same burst at 1056. The recorded mic burst starts micLate
    // samples before the played one, so bestShift (micRecorded, micPlayed) finds micLate and the
    // reference pair finds 0. Four hits by default, so the hit arrows have somewhere to go.
    AlignOverlay excerpt (int micLate, int hits = 4)
    {
        AlignOverlay o;
        o.valid = true;
        o.refRecorded = o.refPlayed = burst (1056);
        o.micRecorded = burst (1056 - micLate);
        o.micPlayed = burst (1056);
        o.pairRecordedDb = -0.8;
        o.pairAlignedDb = 2.1;
        o.startTime = 2.0;
        o.hitTime = 2.022;
        o.hitCount = hits;
        return o;
    }

    // Paints only area of c into a picture of that area: the children outside it are left out.
    juce::Image renderArea (juce::Component& c, juce::Rectangle<int> area, juce::Colour background)
    {
        // std::max keeps an empty area from asking for an image with no pixels.
        juce::Image image (juce::Image::ARGB, std::max (area.getWidth(), 1), std::max (area.getHeight(), 1), true,
                           juce::SoftwareImageType());
        juce::Graphics g (image);
        // Filled first, so pixels the component leaves transparent read as the given background.
        g.fillAll (background);
        // Moving the origin by minus the area's position puts the area's top-left at the image's
        // (0, 0), and whatever lies outside it is clipped away.
        g.setOrigin (-area.getPosition());
        c.paintEntireComponent (g, false);
        return image;
    }

    struct ContentFixture
    {
        // Defaults to the measured kit and a bound host. The constructor sets up the host before
        // it builds the content, so the content's first read sees this display.
        explicit ContentFixture (AlignDisplay d = kit(), bool bound = true)
        {
            host.display = std::move (d);
            host.bound = bound;
            // host is declared before content, so it is built before the content that is given it
            // and destroyed after it.
            content = std::make_unique<AlignEditorContent> (host);
            content->setVisible (true);
            // Whatever the content asks the host for while it is being built is dropped, so every
            // test sees only the calls it causes.
            host.calls.clear();
        }

        // Some tests hold shift down through the global modifiers; resetting them here keeps that
        // from reaching the next test.
        ~ContentFixture() { juce::ModifierKeys::currentModifiers = {}; }

        // The recorded calls that do not start with prefix. rfind with position 0 matches only at
        // the start. Tests pass "getOverlay" to drop the excerpt fetches that polling adds to the
        // commands.
        std::vector<std::string> callsWithout (const char* prefix) const
        {
            std::vector<std::string> out;
            for (const auto& c : host.calls)
                if (c.rfind (prefix, 0) != 0)
                    out.push_back (c);
            return out;
        }

        FakeHost host;
        std::unique_ptr<AlignEditorContent> content;
    };
}

//==============================================================================
TEST (EditorClipboard, HeaderGivesTheModeAndTheRate)
{
    // A default display is in the to-latest mode at 48 kHz.
    AlignDisplay d;
    EXPECT_EQ (AlignEditorContent::clipboardText (d), "MB Orlith, every mic delayed to meet the latest (samples at 48 kHz)\n");

    // In reference mode the header changes, and a 44100 rate reads as 44.1.
    d.toLatest = false;
    d.sampleRate = 44100.0;
    EXPECT_EQ (AlignEditorContent::clipboardText (d), "MB Orlith, every mic lined up with the reference (samples at 44.1 kHz)\n");

    // Whole kilohertz drop the decimal: 96000 gives "96", 88200 gives "88.2".
    EXPECT_EQ (AlignEditorContent::kiloHertzText (96000.0), "96");
    EXPECT_EQ (AlignEditorContent::kiloHertzText (88200.0), "88.2");
}

TEST (EditorClipboard, OneLinePerRowWithDelayInMillisecondsSamplesAndMetres)
{
    // OH's polarity is -1 and it is already flipped, so its line adds that the flip is done in the
    // plug-in.
    auto d = kit();
    d.rows[2].polarity = -1;
    d.rows[2].flipped = true;
    auto late = row ("Room", 48.0);          // later than the latest: no negative delay in this mode
    d.rows.push_back (late);
    // An unmeasured row gets "not measured" in place of its figures.
    auto quiet = row ("Vox", 0.0);
    quiet.measured = false;
    d.rows.push_back (quiet);

    // Room's lag of 48 is the latest, so each delay is 48 minus the lag. Kick 48, Snare 72, OH 144
    // and Room 0. At 48 kHz and 343 m/s, 72 samples give 1.50 ms and 0.5145 m, printed as 0.51.
    EXPECT_EQ (AlignEditorContent::clipboardText (d),
               "MB Orlith, every mic delayed to meet the latest (samples at 48 kHz)\n"
               "Kick mic\t1.00 ms\t48 samples\t0.34 m\treference\n"
               "Snare mic\t1.50 ms\t72 samples\t0.51 m\n"
               "OH mic\t3.00 ms\t144 samples\t1.03 m\tflip polarity (done in the plug-in)\n"
               "Room mic\t0.00 ms\t0 samples\t0.00 m\n"
               "Vox mic\tnot measured\n");
}

TEST (EditorClipboard, ReferenceModeNegativeDelaysAndPinnedDelays)
{
    // Reference mode: the delay is minus the lag unless a delay is pinned.
    auto d = kit();
    d.toLatest = false;
    d.rows[1].lag = 2.5;                      // heard after the reference: moved earlier
    // OH has a pinned delay of 100 with a trim of -3, so its figures come from 97 samples and not
    // from its lag of -96.
    d.rows[2].applied = true;
    d.rows[2].hasAppliedDelay = true;
    d.rows[2].appliedDelay = 100;
    d.rows[2].trim = -3;
    d.rows[2].polarity = -1;

    // Snare: the sample count rounds -2.5 to -2, but the milliseconds (0.052) and metres (0.018)
    // come from 2.5 itself. OH: 97 samples give 2.0208 ms and 0.693 m. Its polarity is -1 but it
    // is not flipped, so the line asks for a flip without the plug-in note.
    const auto text = AlignEditorContent::clipboardText (d);
    EXPECT_TRUE (text.contains ("Snare mic\t" + minus + "0.05 ms\t-2 samples\t0.02 m\n")) << text;   // -2.5 to even
    EXPECT_TRUE (text.contains ("OH mic\t2.02 ms\t97 samples\t0.69 m\tflip polarity\n")) << text;
}

TEST (EditorClipboard, NoQualifyingMicMeansTheLatestLagIsZero)
{
    AlignDisplay d;
    d.rows = { row ("A", -10.0, 20.0f), row ("B", 30.0, 29.9f) };   // none sure enough, no reference
    // With no row sure enough the latest lag is 0. A's delay is 0 - (-10) = 10 samples (0.208 ms,
    // 0.0715 m). B's -30 is held at 0.
    EXPECT_EQ (AlignEditorContent::clipboardText (d),
               "MB Orlith, every mic delayed to meet the latest (samples at 48 kHz)\n"
               "A mic\t0.21 ms\t10 samples\t0.07 m\n"
               "B mic\t0.00 ms\t0 samples\t0.00 m\n");
}

//==============================================================================
TEST (EditorBestShift, FindsTheLagOfTheEventAndIsZeroWhenItCannotTell)
{
    // The result is where the second wave's event lies against the first's: a burst 7 samples
    // later gives 7, one 10 samples earlier gives -10.
    EXPECT_EQ (AlignEditorContent::bestShift (burst (1000), burst (1007)), 7);
    EXPECT_EQ (AlignEditorContent::bestShift (burst (1000), burst (990)), -10);
    // A silent first wave gives nothing to match against, so the answer is 0.
    EXPECT_EQ (AlignEditorContent::bestShift (std::vector<float> (2880, 0.0f), burst (990)), 0);   // silence
    EXPECT_EQ (AlignEditorContent::bestShift (burst (2, 7), burst (4, 7)), 0);                      // too short
    // Waves of different lengths are not compared at all.
    EXPECT_EQ (AlignEditorContent::bestShift (burst (1000), burst (1007, 2000)), 0);               // lengths differ

    // Equal waves: the full overlap beats every shifted one.
    const std::vector<float> ones (9, 1.0f);
    EXPECT_EQ (AlignEditorContent::bestShift (ones, ones), 0);
}

//==============================================================================
TEST (EditorCommands, ButtonsSendOneCallEach)
{
    // Each control sends exactly one command. Picking entry 1 of the mode switch turns the
    // to-latest mode off, and the strip's selection is sent with three decimals.
    ContentFixture f;
    auto& c = *f.content;

    click (c.alignAllButton);
    click (c.resetButton);
    c.modeSwitch.userPicked (1);
    c.strip.onSelection (1.5, 4.0);
    c.table.onApply ("OH", true);
    c.table.onReference ("Snare");

    EXPECT_EQ (f.callsWithout ("getOverlay"),
               (std::vector<std::string> { "setApplyAll 1", "setApplyAll 0", "setToLatest 0", "setSelection 1.500 4.000",
                                           "setApply OH 1", "setReference Snare" }));
}

TEST (EditorCommands, DetailLineCommandsNameTheSelectedMic)
{
    // OH starts with a trim of 5 and is on fit choice 2 of 3. The fit button reads "3 of 3"
    // because it counts from one.
    auto d = kit();
    d.rows[2].trim = 5;
    d.rows[2].choiceCount = 3;
    d.rows[2].choice = 2;
    ContentFixture f (d);
    auto& c = *f.content;

    c.table.onSelect ("OH");
    EXPECT_EQ (c.selectedMic, "OH");
    click (c.moreButton);   // show the fine-tuning controls
    // Fatal, because the buttons below are only shown with the fine-tuning controls.
    ASSERT_TRUE (c.showMore);
    EXPECT_TRUE (c.plusButton.isVisible());
    EXPECT_TRUE (c.fitButton.isVisible());
    EXPECT_EQ (c.fitButton.getButtonText(), "Try another fit (3 of 3)");
    // Clearing here keeps only the calls made by the clicks below.
    f.host.calls.clear();

    // Each step starts from the display's trim of 5 and not from the value last sent: plus gives 6
    // and minus gives 4. With shift held the step is 10: 15 and -5. The flip asks for the opposite
    // of flipped (1). The fit moves from choice 2 to 0, past the last of the 3. The number field
    // sends its value as it stands.
    click (c.plusButton);
    click (c.minusButton);
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys (juce::ModifierKeys::shiftModifier);
    click (c.plusButton);
    click (c.minusButton);
    juce::ModifierKeys::currentModifiers = {};
    click (c.flipButton);
    click (c.fitButton);
    c.handNumber.onChange (-7);

    EXPECT_EQ (f.callsWithout ("getOverlay"),
               (std::vector<std::string> { "setTrim OH 6", "setTrim OH 4", "setTrim OH 15", "setTrim OH -5",
                                           "setFlip OH 1", "setChoice OH 0", "setTrim OH -7" }));
    EXPECT_FALSE (c.flipButton.getToggleState());   // its state follows the display, not the click
}

TEST (EditorCommands, DetailCommandsForAVanishedMicDoNothing)
{
    ContentFixture f;
    auto& c = *f.content;
    // A selection no row carries any more.
    c.selectedMic = "Gone";
    // The callbacks are run directly, so nothing hangs on whether the controls are shown.
    c.fitButton.onClick();
    c.flipButton.onClick();
    c.handNumber.onChange (3);
    EXPECT_TRUE (f.host.calls.empty());
}

TEST (EditorCommands, FolderChoiceExportsOnlyAFolder)
{
    ContentFixture f;
    // A chooser that returns no file exports nothing.
    f.content->folderChosen (juce::File());
    EXPECT_TRUE (f.callsWithout ("getOverlay").empty());
    f.content->folderChosen (juce::File ("/tmp/mixes"));
    EXPECT_EQ (f.callsWithout ("getOverlay"), std::vector<std::string> { "exportAligned /tmp/mixes" });
}

// Starts in HOME, or on its Desktop when that is a folder.
TEST (EditorCommands, TheFolderChooserOpensOnTheDesktopOrWithoutOneAtHome)
{
    // HOME points at an empty folder for the test's length.
    struct TemporaryHome
    {
        // The members, folder among them, are set before this body runs, so folder is found under
        // the old HOME before HOME is pointed at it.
        TemporaryHome()
        {
            folder.createDirectory();
            ::setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
        }
        ~TemporaryHome()
        {
            // Puts back the HOME the test started with, or none if it had none, and then removes
            // the folder.
            if (was != nullptr)
                ::setenv ("HOME", previous.c_str(), 1);
            else
                ::unsetenv ("HOME");
            folder.deleteRecursively();
        }
        // Read before the constructor changes HOME. Only its null-ness is used later; previous
        // keeps a copy of the text.
        const char* const was = std::getenv ("HOME");
        const std::string previous = was != nullptr ? was : "";
        // Inside the test program's own fresh home, so that no other program shares it.
        const juce::File folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("bare home");
    } home;
    const auto desktop = home.folder.getChildFile ("Desktop");

    // A system without a desktop folder; a file where it would be; then a desktop folder.
    EXPECT_EQ (AlignEditorContent::exportStartFolder().getFullPathName(), home.folder.getFullPathName());
    // A plain file named Desktop is not taken either.
    ASSERT_TRUE (desktop.create());
    EXPECT_EQ (AlignEditorContent::exportStartFolder().getFullPathName(), home.folder.getFullPathName());
    // Once Desktop is a real folder, the chooser starts there.
    ASSERT_TRUE (desktop.deleteFile() && desktop.createDirectory());
    EXPECT_EQ (AlignEditorContent::exportStartFolder().getFullPathName(), desktop.getFullPathName());
}

TEST (EditorCommands, ThemeAndBypassFollowTheProcessorOnTheNextTick)
{
    ContentFixture f;
    auto& c = *f.content;

    // The click asks the host to turn dark; the content's own look and feel changes only when a
    // tick reads the host.
    click (c.themeButton);
    EXPECT_TRUE (f.host.dark);
    EXPECT_FALSE (c.lookAndFeel.dark);   // not before the timer
    c.timerCallback();
    EXPECT_TRUE (c.lookAndFeel.dark);

    // Bypass is read from the host on each tick in the same way.
    f.host.bypassed = true;
    c.timerCallback();
    EXPECT_TRUE (c.bypassStrip.toggle.getToggleState());
}

//==============================================================================
TEST (EditorPolling, SelectsTheFirstMeasuredMicAndFetchesExcerptsOncePerChange)
{
    // Kick is the reference, so the first measured mic other than it, Snare, is selected. Every
    // measured non-reference mic is fetched at hit 0.
    auto d = kit();
    ContentFixture f (d);
    f.host.overlays["Snare"] = excerpt (24);
    f.host.overlays["OH"] = excerpt (96);
    // A key other than the 11 the content was built with, so its excerpts count as out of date.
    f.host.display.changeKey = 10;   // the excerpts' material came in with a new key
    auto& c = *f.content;

    c.refresh();
    EXPECT_EQ (c.selectedMic, "Snare");
    EXPECT_EQ (c.table.selectedName, "Snare");
    EXPECT_EQ (f.host.calls, (std::vector<std::string> { "getOverlay Snare 0", "getOverlay OH 0" }));
    EXPECT_TRUE (c.selectedOverlay.valid);
    // Found from OH's excerpt: its recorded mic wave lies 96 samples from its played one, and the
    // reference pair matches exactly.
    EXPECT_EQ (c.table.bestShifts["OH"].micShift, 96);
    EXPECT_EQ (c.table.bestShifts["OH"].refShift, 0);

    f.host.calls.clear();
    c.refresh();
    EXPECT_TRUE (f.host.calls.empty());   // same change key, same hit, full cache

    // Only a new key brings back the fetch of both mics.
    f.host.display.changeKey = 12;
    c.refresh();
    EXPECT_EQ (f.host.calls.size(), 2u);
}

TEST (EditorPolling, HitArrowsStopAtTheEndsAndTheControllerClampsTheHit)
{
    ContentFixture f;
    // Snare's excerpt has only 2 hits, so hit 1 is its last.
    f.host.overlays["Snare"] = excerpt (24, 2);
    f.host.display.changeKey = 10;
    auto& c = *f.content;
    c.refresh();

    // At hit 0 there is no previous hit; at hit 1 there is no next, and a further click leaves the
    // hit where it is.
    EXPECT_FALSE (c.prevHitButton.isEnabled());
    EXPECT_TRUE (c.nextHitButton.isEnabled());
    c.nextHitButton.onClick();
    EXPECT_EQ (c.hitIndex, 1);
    EXPECT_FALSE (c.nextHitButton.isEnabled());
    c.nextHitButton.onClick();
    EXPECT_EQ (c.hitIndex, 1);

    // After the refresh the shown hit and the hit last fetched are both 1, the last of Snare's two
    // hits.
    c.hitIndex = 7;   // more than the mic has: the excerpt's own hit number wins
    c.refresh();
    EXPECT_EQ (c.hitIndex, 1);
    EXPECT_EQ (c.lastFetchHit, 1);
}

TEST (EditorPolling, ReferenceChangeMovesTheSelectionAndUnboundEmptiesTheCache)
{
    ContentFixture f;
    f.host.overlays["Snare"] = excerpt (24);
    f.host.overlays["OH"] = excerpt (96);
    auto& c = *f.content;
    // OH is selected by hand before it turns into the reference.
    c.table.onSelect ("OH");
    c.hitIndex = 0;

    f.host.display.rows[0].isReference = false;
    f.host.display.rows[2].isReference = true;   // OH became the reference
    // The reference cannot stay selected. The selection moves to Kick, now the first measured mic
    // other than the reference, and the hit goes back to 0.
    c.refresh();
    EXPECT_EQ (c.selectedMic, "Kick");
    EXPECT_EQ (c.hitIndex, 0);

    // Unbound: the excerpt cache is emptied and nothing is fetched.
    f.host.bound = false;
    f.host.calls.clear();
    c.refresh();
    EXPECT_TRUE (c.overlayCache.empty());
    EXPECT_TRUE (f.host.calls.empty());
    EXPECT_FALSE (c.table.bound);
    EXPECT_FALSE (c.flipButton.isVisible());
}

TEST (EditorPolling, NoRowsNothingSelectedNothingFetched)
{
    // No rows: no mic to select or fetch, and both hit arrows stay off.
    ContentFixture f (AlignDisplay {});
    auto& c = *f.content;
    c.refresh();
    EXPECT_TRUE (c.selectedMic.empty());
    EXPECT_FALSE (c.prevHitButton.isEnabled());
    EXPECT_FALSE (c.nextHitButton.isEnabled());
    EXPECT_FALSE (c.flipButton.isVisible());
    EXPECT_TRUE (f.host.calls.empty());
}

TEST (EditorPolling, AlignSwitchStartsGlideSlideAndRipples)
{
    ContentFixture f;
    auto& c = *f.content;
    c.refresh();
    // Stopping the table's timer freezes its animation, so the start values below are read before
    // any step changes them.
    c.table.stopTimer();

    // OH turns applied, which starts its glide from 0 towards 1 along with the slide and the rings
    // checked below.
    f.host.display.rows[2].applied = true;
    c.refresh();
    EXPECT_FLOAT_EQ (c.table.glides["OH"].value, 0.0f);
    EXPECT_FLOAT_EQ (c.table.glides["OH"].target, 1.0f);
    EXPECT_EQ (c.table.glides["OH"].delay, 6);
    EXPECT_EQ (c.table.slides["OH"].delay, 8);
    EXPECT_EQ (c.table.rings, (std::vector<float> { 0.0f, -0.22f }));
    EXPECT_TRUE (c.table.isTimerRunning());
}

TEST (EditorLayout, ShortWindowsLeaveTheTableNoHeight)
{
    ContentFixture f;
    // At 300 px high the table and the detail line get no height at all.
    f.content->setSize (900, 300);
    EXPECT_EQ (f.content->table.getHeight(), 0);
    EXPECT_EQ (f.content->detailArea.getHeight(), 0);
    // At 920 by 766, the default size the paint tests' pixel coordinates assume, the table has 40
    // px on each side. Align all sits 24 px from the right edge and the copy button 358 px to its
    // left.
    f.content->setSize (920, 766);
    EXPECT_EQ (f.content->table.getBounds(), juce::Rectangle<int> (40, 220, 840, 388));
    EXPECT_EQ (f.content->alignAllButton.getBounds(), juce::Rectangle<int> (792, 60, 104, 32));
    EXPECT_EQ (f.content->copyButton.getX(), 792 - 158 - 100 - 100);
}

TEST (EditorPaint, PicturesInBothPalettes)
{
    for (bool dark : { false, true })
    {
        // Snare is applied and checked with status 2; one match, with the plan heard.
        auto d = kit();
        d.rows[1].applied = true;
        d.rows[1].checkStatus = 2;
        d.anyApplied = true;
        d.matchedCount = 1;
        d.planHeard = true;
        // 1200 points, the envelopeSize of the track list's overview: a decay of 12 points
        // repeated every 100 points.
        auto env = std::make_shared<std::vector<float>> (1200);
        for (size_t i = 0; i < env->size(); ++i)
            (*env)[i] = std::exp (-(float) (i % 100) / 12.0f);
        d.referenceEnvelope = env;
        d.spanEnd = 60.0;
        ContentFixture f (d);
        f.host.dark = dark;
        f.host.overlays["Snare"] = excerpt (24);
        f.host.overlays["OH"] = excerpt (96);
        auto& c = *f.content;
        // The tick takes the host's palette; the view switch gives Ripple in light and Waves in
        // dark, so both views are pictured.
        c.timerCallback();
        click (c.moreButton);
        c.viewSwitch.userPicked (dark ? 1 : 0);

        const auto image = render (c, juce::Colours::black);
        EXPECT_TRUE (saveArtefact (image, dark ? "editor-dark" : "editor-light"));
        // The good-news status box is filled with the accent.
        EXPECT_TRUE (near (image.getPixelAt (460, 766 - 94 + 4), c.lookAndFeel.palette.accent, 3));
    }
}

TEST (EditorCommands, CopyListFlashesForThirtyTicks)
{
    ContentFixture f;
    auto& c = *f.content;
    // Copying is done in the editor: no command reaches the host, only the flash text.
    click (c.copyButton);
    EXPECT_EQ (c.flashText, "Copied.");
    EXPECT_TRUE (f.callsWithout ("getOverlay").empty());

    // The flash stays for 29 ticks and goes on the 30th.
    for (int i = 0; i < 29; ++i)
        c.timerCallback();
    EXPECT_EQ (c.flashText, "Copied.");
    c.timerCallback();
    EXPECT_TRUE (c.flashText.isEmpty());
}

//==============================================================================
namespace
{
    // The middle dot that separates the parts of the status and detail texts.
    const juce::String dot = juce::String::charToString ((juce::juce_wchar) 0x00b7);

    // A fresh fixture for each status. The Status is returned by value, so it outlives the
    // fixture.
    AlignEditorContent::Status statusOf (AlignDisplay d, bool bound = true, const juce::String& flash = {})
    {
        ContentFixture f (std::move (d), bound);
        f.content->flashText = flash;
        return f.content->status();
    }
}

TEST (EditorStatus, MeasuredNothingAppliedInvitesAlignAll)
{
    auto d = kit();
    d.sampleRate = 44100.0;
    // Kind 0 is the plain box; a bar of -1 is what this idle state reports.
    const auto s = statusOf (d);
    EXPECT_EQ (s.main, "Measured against Kick mic.  Press Align all to line the mics up.");
    // 44100 reads as 44.1 here as in the clipboard header.
    EXPECT_EQ (s.second, "samples at 44.1 kHz  " + dot + "  sound travels 343 m/s");
    EXPECT_EQ (s.kind, 0);
    EXPECT_EQ (s.bar, -1.0f);
}

TEST (EditorStatus, UnboundIsAnEmptyPlainBox)
{
    // Unbound, both texts are empty whatever the display holds.
    const auto s = statusOf (kit(), false);
    EXPECT_TRUE (s.main.isEmpty());
    EXPECT_TRUE (s.second.isEmpty());
    EXPECT_EQ (s.kind, 0);
}

TEST (EditorStatus, StatesOfTheAlignment)
{
    struct Case
    {
        const char* what;
        void (*setUp) (AlignDisplay&);
        juce::String main, second;
        int kind;
    };

    // Kinds seen here: 3 while reading, measuring or checking; 2 for a mismatch, a failed export
    // or a problem; 1 for ALIGNED; 0 for the invitation to play. "different sound" has two stale
    // mics, yet its second line names the different sound and not the stale ones. A problem text
    // takes the second line even from an export that did not fail.
    const Case cases[] {
        { "reading", [] (AlignDisplay& d) { d.measureState = 1; d.readyCount = 1; },
          "Reading the recordings: 1 of 3...", "", 3 },
        { "measuring", [] (AlignDisplay& d) { d.measureState = 2; },
          "Measuring against Kick mic...", "", 3 },
        { "checking", [] (AlignDisplay& d) { d.anyApplied = true; d.checkingCount = 1; },
          "Checking that the mics are matched...", "", 3 },
        { "not matched", [] (AlignDisplay& d) { d.anyApplied = true; d.unmatchedCount = 1; d.matchedCount = 1; },
          "1 mic is not matched with Kick mic yet (in red)", "try Align all again, or open More", 2 },
        { "matched, stale", [] (AlignDisplay& d) { d.anyApplied = true; d.matchedCount = 2; d.staleCount = 1; },
          "ALIGNED  " + dot + "  2 mics match Kick mic to within 0.1 ms", "1 mic uses an older delay: Align all refreshes them", 1 },
        { "matched, different sound", [] (AlignDisplay& d)
          { d.anyApplied = true; d.matchedCount = 1; d.staleCount = 2; d.rows[2].differentSound = true; },
          "ALIGNED  " + dot + "  1 mic matches Kick mic to within 0.1 ms",
          "1 mic hears a different sound (another person?): left alone", 1 },
        { "applied, unheard", [] (AlignDisplay& d) { d.anyApplied = true; },
          "Delays and flips are on in the host: press play to hear them", "", 0 },
        { "progress", [] (AlignDisplay& d) { d.measureState = 2; d.progress = 0.125f; d.progressText = "Measuring: Listening to OH"; },
          "Measuring: Listening to OH   12%", "you can keep working", 3 },   // 12.5 % to even
        { "failed export", [] (AlignDisplay& d) { d.exportMessage = "The folder cannot be written."; d.exportFailed = true; },
          "Measured against Kick mic.  Press Align all to line the mics up.", "The folder cannot be written.", 2 },
        { "problem beats export", [] (AlignDisplay& d)
          { d.exportMessage = "Exported."; d.problemText = "The recordings are too long."; },
          "Measured against Kick mic.  Press Align all to line the mics up.", "The recordings are too long.", 2 },
    };

    for (const auto& c : cases)
    {
        auto d = kit();
        c.setUp (d);
        // Each case starts from the measured kit and changes only what its set-up touches.
        const auto s = statusOf (d);
        EXPECT_EQ (s.main, c.main) << c.what;
        EXPECT_EQ (s.second, c.second) << c.what;
        EXPECT_EQ (s.kind, c.kind) << c.what;
    }
}

TEST (EditorStatus, FlashWinsTheSecondTextButLeavesTheKind)
{
    // The failed export gives kind 2; the copy flash then takes the second text, and the kind
    // stays 2.
    auto d = kit();
    d.exportMessage = "Could not write.";
    d.exportFailed = true;
    const auto s = statusOf (d, true, "Copied.");
    EXPECT_EQ (s.second, "Copied.");
    EXPECT_EQ (s.kind, 2);
}

TEST (EditorDetail, InformationTextRoundsHalvesToEven)
{
    struct Case { double lag; int trim; float coherence; float confidence; int choice; juce::String text; };
    // In reference mode the delay is minus the lag, and the detail line shows its size without a
    // sign. 2.5 rounds to 2 and 3.5 to 4; -20 with a trim of -4 gives 16, which is 0.114 m.
    // Coherence 0.875 gives 88%, 0.125 gives 12%. Confidence 30 is sure, 29.9 fairly sure, 11 not
    // sure. Choice 1 of 3 reads place 2 of 3; choice 0 adds no place.
    const Case cases[] {
        { 2.5, 0, 0.875f, 30.0f, 0, "2 samples  " + dot + "  0.02 m  " + dot + "  88% adds up  " + dot + "  sure" },
        { 3.5, 0, 0.5f, 29.9f, 0, "4 samples  " + dot + "  0.03 m  " + dot + "  50% adds up  " + dot + "  fairly sure" },
        { -20.0, -4, 0.125f, 11.0f, 1,
          "16 samples  " + dot + "  0.11 m  " + dot + "  12% adds up  " + dot + "  not sure  " + dot + "  place 2 of 3" },
    };

    for (const auto& c : cases)
    {
        auto d = kit();
        d.toLatest = false;   // the delay is minus the lag
        auto& r = d.rows[1];
        r.lag = c.lag;
        r.trim = c.trim;
        r.coherence = c.coherence;
        r.confidence = c.confidence;
        r.choiceCount = 3;
        r.choice = c.choice;
        ContentFixture f (d);
        // Reads the content's own copy of the display, which it took while being built.
        EXPECT_EQ (f.content->detailInfo (f.content->display.rows[1]), c.text) << c.lag;
    }
}

TEST (EditorPaint, StepsFollowTheMeasurement)
{
    // Unbound, only the first step is ready. Measured, the first is done and the second ready.
    // Applied, the first two are done and the third ready.
    struct Case { bool bound; bool applied; int step1, step2, step3; };   // 0 done, 1 ready, 2 waiting
    const Case cases[] { { false, false, 1, 2, 2 }, { true, false, 0, 1, 2 }, { true, true, 0, 0, 1 } };

    for (const auto& c : cases)
    {
        auto d = c.bound ? kit() : AlignDisplay {};
        d.anyApplied = c.applied;
        ContentFixture f (d, c.bound);
        const auto image = render (*f.content, juce::Colours::black);
        const auto& p = f.content->lookAndFeel.palette;
        const int W = 920;
        // The three step boxes, 116 px apart, the same boxes the repaint test maps at y 26 with a
        // height of 24.
        const int xs[] { W - 578, W - 462, W - 346 };
        const int states[] { c.step1, c.step2, c.step3 };

        for (int i = 0; i < 3; ++i)
        {
            // A point inside the box, clear of its text, and one on its left outline.
            const auto inside = image.getPixelAt (xs[i] + 8, 38);
            const auto edge = image.getPixelAt (xs[i], 38);
            if (states[i] == 0)
            {
                EXPECT_TRUE (near (inside, p.accent, 3)) << "step " << i + 1;
            }
            else
            {
                // Anything not done must be far from the accent. The red minus blue of its outline
                // then tells ready from waiting.
                EXPECT_FALSE (near (inside, p.accent, 40)) << "step " << i + 1;
                // Orange outline when ready, grey when waiting: only orange pulls red far above blue.
                const int warmth = (int) edge.getRed() - (int) edge.getBlue();
                if (states[i] == 1)
                    EXPECT_GT (warmth, 40) << "step " << i + 1;
                else
                    EXPECT_LT (warmth, 30) << "step " << i + 1;
            }
        }
    }
}

TEST (EditorPaint, ALongSecondTextNeverRunsOverTheMainText)
{
    // Two export sentences longer than half the box: the left half, where the main text stands,
    // must look the same with either, so neither sentence reaches into it.
    juce::Image images[2];
    juce::Rectangle<int> box;
    const juce::String sentences[] {
        "Wrote 5 files to MB Orlith 2026-12-16 14.08.52. Start them all at 0:00.000 of the project. 1 mic was not aligned.",
        "Wrote 9 files to MB Orlith 2027-01-02 03.04.05. Start them all at 1:05.500 of the project. 2 mics were not aligned." };

    for (int i = 0; i < 2; ++i)
    {
        auto d = kit();
        d.anyApplied = true;
        d.matchedCount = 2;
        d.exportMessage = sentences[i];
        ContentFixture f (d);
        f.content->timerCallback();
        images[i] = render (*f.content, juce::Colours::black);
        box = f.content->statusArea;
    }

    ASSERT_FALSE (box.isEmpty());
    // The middle of the box once 14 px are taken off each side.
    const int leftHalfEnd = box.getX() + 14 + (box.getWidth() - 28) / 2;
    int differing = 0;

    // Any pixel that differs on the left would mean the second text changed something there.
    for (int y = box.getY(); y < box.getBottom(); ++y)
        for (int x = box.getX(); x < leftHalfEnd; ++x)
            if (images[0].getPixelAt (x, y) != images[1].getPixelAt (x, y))
                ++differing;

    EXPECT_EQ (differing, 0);

    // The sentences are drawn at all: the right half differs between the two.
    int rightDiffering = 0;
    for (int y = box.getY(); y < box.getBottom(); ++y)
        for (int x = leftHalfEnd; x < box.getRight(); ++x)
            if (images[0].getPixelAt (x, y) != images[1].getPixelAt (x, y))
                ++rightDiffering;

    // More than 20 differing pixels on the right show that the sentences are drawn there at all.
    EXPECT_GT (rightDiffering, 20);
}

TEST (EditorPaint, AnExportSentenceIsDrawnWholeInTheNarrowestAndTheDefaultWindow)
{
    // The sentence is drawn whole when its last character shows: one that differs there gives
    // another picture, where a sentence cut before its end would show the same ellipsis.
    struct Case
    {
        const char* what;
        juce::String sentence;
        bool failed;
    };
    const Case cases[] {
        { "the longest success", "Wrote 32 files to MB Orlith 2026-12-17 03.19.27 (2). Start them all at -12:34.567 of the "
                                 "project. 31 mics were not aligned.", false },
        { "a failure naming a file", "Could not write /home/someone/Music/Sessions/MB Orlith 2026-12-17 03.19.27/"
                                     "12 Overhead Right aligned.wav (is the disk full?).", true },
    };

    // 900 px, the narrowest width the test name speaks of, and 920, the default.
    for (const int width : { 920, 900 })
        for (const auto& k : cases)
        {
            SCOPED_TRACE (juce::String (width) + " px, " + k.what);
            juce::Image images[2];   // of the status box and 8 px around it

            for (int i = 0; i < 2; ++i)
            {
                auto d = kit();
                d.anyApplied = true;
                d.matchedCount = 2;
                // Only the last character differs, "." or "!".
                d.exportMessage = k.sentence.dropLastCharacters (1) + (i == 0 ? "." : "!");
                d.exportFailed = k.failed;
                ContentFixture f (d);
                f.content->setSize (width, 766);
                f.content->timerCallback();
                // Fatal, so the pictures are compared only when the sentence really is the second
                // text.
                ASSERT_EQ (f.content->status().second, d.exportMessage);
                // The status box with 8 px of margin, so ink that runs past the box also counts.
                images[i] = renderArea (*f.content, f.content->statusArea.expanded (8), juce::Colours::black);
            }

            int differing = 0;
            for (int y = 0; y < images[0].getHeight(); ++y)
                for (int x = 0; x < images[0].getWidth(); ++x)
                    differing += images[0].getPixelAt (x, y) != images[1].getPixelAt (x, y) ? 1 : 0;
            // More than 3 differing pixels mean the last character was drawn. A cut sentence would
            // end in the same ellipsis in both pictures.
            EXPECT_GT (differing, 3);

            if (width == 920)
                saveArtefact (images[0], juce::String ("status-") + (k.failed ? "failed" : "exported"));
        }
}

TEST (EditorPolling, BestShiftsAreSearchedOncePerFetchAndEveryPollHandsOnTheSameResult)
{
    ContentFixture f;
    f.host.overlays["Snare"] = excerpt (24);
    f.host.overlays["OH"] = excerpt (96);
    auto& c = *f.content;

    // What bestShift gives on the host's own waves, worked out apart from the content.
    const auto expected = [&] (const char* name)
    {
        const auto& o = f.host.overlays[name];
        return std::make_pair (AlignEditorContent::bestShift (o.refRecorded, o.refPlayed),
                               AlignEditorContent::bestShift (o.micRecorded, o.micPlayed));
    };
    const auto shown = [&] (const char* name)
    {
        const auto s = c.table.bestShifts.at (name);
        return std::make_pair (s.refShift, s.micShift);
    };

    // shiftSearches counts every bestShift search the content runs.
    const int before = c.shiftSearches;
    f.host.display.changeKey = 10;
    // Two excerpts, each with a reference pair and a mic pair: 4 searches.
    c.refresh();   // fetches both excerpts: two pairs of waves each
    EXPECT_EQ (c.shiftSearches - before, 4);

    for (int poll = 0; poll < 5; ++poll)
    {
        c.timerCallback();
        EXPECT_EQ (shown ("Snare"), expected ("Snare"));
        EXPECT_EQ (shown ("OH"), expected ("OH"));
        EXPECT_EQ (c.table.overlays.size(), 2u);
    }
    EXPECT_EQ (c.shiftSearches - before, 4);   // polls without a new fetch search nothing

    // The excerpts come again but with the same waves, so the stored shifts are handed on and
    // nothing is searched.
    f.host.display.changeKey = 12;              // fetched again, the same waves: nothing to search
    c.refresh();
    EXPECT_EQ (c.shiftSearches - before, 4);
    EXPECT_EQ (shown ("Snare"), expected ("Snare"));
    EXPECT_EQ (shown ("OH"), expected ("OH"));

    f.host.overlays["OH"] = excerpt (40);       // another recorded wave for OH: only that pair is searched
    f.host.display.changeKey = 13;
    c.refresh();
    // Only OH's mic pair differs from what was searched before: one search more, and its shift is
    // now 40. Snare is unchanged.
    EXPECT_EQ (c.shiftSearches - before, 5);
    EXPECT_EQ (shown ("OH"), expected ("OH"));
    EXPECT_EQ (shown ("OH").second, 40);
    EXPECT_EQ (shown ("Snare"), expected ("Snare"));
}

TEST (EditorCommands, AnUnboundEditorDoesNotPutAlignAllForward)
{
    // Unbound, Align all is marked with the quiet property.
    ContentFixture unbound (kit(), false);
    EXPECT_TRUE ((bool) unbound.content->alignAllButton.getProperties()[family::quietProperty]);

    ContentFixture bound;   // measured, nothing applied: Align all is the next step
    EXPECT_FALSE ((bool) bound.content->alignAllButton.getProperties()[family::quietProperty]);
}

TEST (EditorDetail, TheInformationTextWrapsBetweenWordsInsteadOfBeingCut)
{
    auto d = kit();
    auto& r = d.rows[1];
    // A long label with a trim of 1234, low confidence and fit 4 of 4 makes the information text
    // too wide for one line.
    r.label = "Overhead Left Far Condenser";   // a name as wide as the detail line allows
    r.trim = 1234;
    r.confidence = 20.0f;
    r.choiceCount = 4;
    r.choice = 3;
    ContentFixture f (d);
    auto& c = *f.content;
    c.moreButton.onClick();
    ASSERT_TRUE (c.showMore);

    const auto& shown = c.display.rows[1];
    const auto area = c.infoArea (shown);
    const auto font = familyFont (12.0f, true);
    // Fatal, because the wrapping checks mean nothing if the text fits on one line.
    ASSERT_GT (font.getStringWidthFloat (c.detailInfo (shown)), (float) area.getWidth());   // one line cannot hold it

    const auto image = render (c, c.lookAndFeel.palette.background);
    int first = -1, last = -1;
    // Each pixel row of the info area with ink near textDim counts. first and last are the top and
    // bottom rows of text.
    for (int y = area.getY(); y < area.getBottom(); ++y)
        if (anyNear (image, { area.getX(), y, area.getWidth(), 1 }, c.lookAndFeel.palette.textDim, 24))
        {
            first = first < 0 ? y : first;
            last = y;
        }

    // Ink on more than one line, and the last words ("of 4") on the last line, not an ellipsis.
    ASSERT_GE (first, 0);
    // A spread of more than one text height plus 4 px means at least two lines of text.
    EXPECT_GT (last - first, (int) font.getHeight() + 4);

    // Lays the text out in the same font and area, on at most three lines with a minimum scale of
    // 1, so nothing is squeezed. Its last glyphs must be "of 4" and not an ellipsis.
    juce::GlyphArrangement lines;
    lines.addFittedText (font, c.detailInfo (shown), (float) area.getX(), (float) area.getY(), (float) area.getWidth(),
                         (float) area.getHeight(), juce::Justification::centredLeft, 3, 1.0f);
    juce::String drawn;
    for (int i = 0; i < lines.getNumGlyphs(); ++i)
        drawn << juce::String::charToString (lines.getGlyph (i).getCharacter());
    EXPECT_TRUE (drawn.endsWith ("of 4")) << drawn;
}

TEST (EditorPolling, AnInvalidExcerptIsAskedForAgainOnlyWhenTheKeyOrTheHitChanges)
{
    auto d = kit();
    // Tom is not measured, so it is never fetched.
    d.rows.push_back (row ("Tom", -40.0));
    d.rows.back().measured = false;          // never asked for: not measured
    ContentFixture f (d);
    f.host.overlays["Snare"] = excerpt (24);  // OH has no excerpt (no strong hits, say)
    f.host.display.changeKey = 12;
    auto& c = *f.content;

    // OH is still asked for, though the host has no excerpt for it.
    c.refresh();
    EXPECT_EQ (f.host.calls, (std::vector<std::string> { "getOverlay Snare 0", "getOverlay OH 0" }));

    f.host.calls.clear();
    // Five polls under the same key ask for nothing: OH's empty answer is remembered.
    for (int poll = 0; poll < 5; ++poll)
        c.timerCallback();
    EXPECT_TRUE (f.host.calls.empty());       // remembered as invalid for this key and hit

    // A new key brings back the fetch of both mics.
    f.host.display.changeKey = 13;
    c.refresh();
    EXPECT_EQ (f.host.calls.size(), 2u);

    // A mic that turns up measured under the same key has not been answered yet: it is asked for.
    f.host.calls.clear();
    f.host.display.rows.back().measured = true;
    // Tom turning measured brings a fetch of all three mics, Snare and OH included. A further
    // refresh with nothing changed asks for none.
    c.refresh();
    EXPECT_EQ (f.host.calls, (std::vector<std::string> { "getOverlay Snare 0", "getOverlay OH 0", "getOverlay Tom 0" }));
    f.host.calls.clear();
    c.refresh();
    EXPECT_TRUE (f.host.calls.empty());
}

TEST (EditorPolling, NewExcerptsArriveWithTheirShifts)
{
    ContentFixture f;
    f.host.overlays["Snare"] = excerpt (24);
    f.host.overlays["OH"] = excerpt (96);
    f.host.display.changeKey = 12;
    auto& c = *f.content;
    c.refresh();
    EXPECT_EQ (c.table.bestShifts.at ("OH").micShift, 96);

    // Under key 13 the new OH excerpt reaches the table whole, with its shift of 40, while Snare
    // keeps 24.
    f.host.overlays["OH"] = excerpt (40);
    f.host.display.changeKey = 13;
    c.refresh();
    EXPECT_EQ (c.table.overlays.at ("OH").micRecorded, f.host.overlays["OH"].micRecorded);
    EXPECT_EQ (c.table.bestShifts.at ("OH").micShift, 40);
    EXPECT_EQ (c.table.bestShifts.at ("Snare").micShift, 24);
}

namespace
{
    // Stands in for the content's cached image to catch every area that it or a child asks to repaint.
    struct RepaintProbe : juce::CachedComponentImage
    {
        // Every area asked for, in order, until a test clears it.
        std::vector<juce::Rectangle<int>> areas;

        void paint (juce::Graphics&) override {}
        // Invalidating everything is recorded as a square 1048576 px wide from the origin, so
        // covered() counts it as covering any area of the content.
        bool invalidateAll() override { areas.push_back ({ 0, 0, 1 << 20, 1 << 20 }); return false; }
        bool invalidate (const juce::Rectangle<int>& area) override { areas.push_back (area); return false; }
        void releaseResources() override {}
    };
}

TEST (EditorPolling, AnIdleRefreshRepaintsNothingInEitherView)
{
    ContentFixture f;
    f.host.overlays["Snare"] = excerpt (24);
    f.host.overlays["OH"] = excerpt (96);
    f.host.display.changeKey = 12;
    auto& c = *f.content;
    c.refresh();

    for (const int view : { 0, 1 })
    {
        SCOPED_TRACE (view == 0 ? "Ripple" : "Waves");
        // Setting the switch and firing its callback is how the view is changed here: 0 is Ripple,
        // 1 Waves.
        c.viewSwitch.setSelected (view);
        c.viewSwitch.onChange (view);
        c.refresh();

        auto* probe = new RepaintProbe();
        // The probe is made with new and handed to the content. The nullptr call at the end takes
        // it off again.
        c.setCachedComponentImage (probe);
        probe->areas.clear();   // installing it repaints once
        for (int poll = 0; poll < 10; ++poll)
            c.timerCallback();
        // gtest builds this message only when the check fails, when areas has at least one entry,
        // so front() is reached only then.
        EXPECT_TRUE (probe->areas.empty()) << probe->areas.size() << " repaints, the first " << probe->areas.front().toString();

        // Each kind of change is drawn: a setting of a row, the selection, the export's sentence.
        using Change = std::function<void (AlignDisplay&)>;
        // Each change must be drawn on the next tick, and not again on the tick after it.
        for (const auto& change : { Change ([] (AlignDisplay& d) { d.rows[1].trim = 3; }),
                                    Change ([] (AlignDisplay& d) { d.selectionEnd = 2.0; d.hasSelection = true; }),
                                    Change ([] (AlignDisplay& d) { d.exportMessage = "Written."; }) })
        {
            change (f.host.display);
            probe->areas.clear();
            c.timerCallback();
            EXPECT_FALSE (probe->areas.empty());
            probe->areas.clear();
            c.timerCallback();
            EXPECT_TRUE (probe->areas.empty());
        }
        c.setCachedComponentImage (nullptr);
        // Puts back the kit and the key already fetched, so the next view starts from the same
        // state.
        f.host.display = kit();
        f.host.display.changeKey = 12;
        c.refresh();
    }
}

TEST (EditorPolling, WhileBusyATickRepaintsOnlyTheStatusBox)
{
    auto d = kit();
    // A progress of 0.4 makes the status busy.
    d.progress = 0.4f;
    d.progressText = "Measuring";
    ContentFixture f (d);
    auto& c = *f.content;
    c.refresh();

    auto* probe = new RepaintProbe();
    c.setCachedComponentImage (probe);
    for (int poll = 0; poll < 3; ++poll)
    {
        probe->areas.clear();
        c.timerCallback();
        // Exactly one area per tick, the status box, however many ticks pass.
        ASSERT_EQ (probe->areas.size(), 1u);   // the pulse of the busy bar
        EXPECT_EQ (probe->areas[0], c.statusArea);
    }
    c.setCachedComponentImage (nullptr);
}

namespace
{
    // Whether the areas asked for cover the whole of area (a repaint of all of the content covers everything).
    bool covered (const std::vector<juce::Rectangle<int>>& areas, juce::Rectangle<int> area)
    {
        // RectangleList merges the areas, so an area that several smaller ones cover together
        // still counts as covered.
        juce::RectangleList<int> list;
        for (const auto& a : areas)
            list.add (a);
        return list.containsRectangle (area);
    }

    std::string listed (const std::vector<juce::Rectangle<int>>& areas)
    {
        std::string out;
        for (const auto& a : areas)
            out += (out.empty() ? "" : ", ") + a.toString().toStdString();
        // "none" tells an empty list apart in the failure messages.
        return out.empty() ? "none" : out;
    }

    // Where the hit line stands between the hit arrows.
    juce::Rectangle<int> hitLineArea (const AlignEditorContent& c)
    {
        // From 4 px right of the previous-hit arrow to 4 px left of the next one, across the top
        // 28 px of the view row.
        const int left = c.prevHitButton.getRight() + 4;
        return { left, c.viewRowArea.getY(), c.nextHitButton.getX() - left - 4, 28 };
    }
}

TEST (EditorPolling, ChoosingAnotherMicRepaintsTheDetailLineAndAnotherHitTheHitLine)
{
    // Snare is shown. When OH is clicked in the Waves lanes, whatever OH's excerpt holds, the detail
    // line must be drawn again with OH's name and figures, and the hit line when OH's hit reads
    // otherwise; the hit arrow moves the hit line alone.
    struct Case
    {
        const char* what;
        std::function<void (AlignOverlay&)> change;   // OH's excerpt from Snare's
        bool clickOH;                                  // else the next hit of Snare
        bool hitLineMoves;
    };
    const Case cases[] {
        { "OH, the same hit (time, count and number)", [] (AlignOverlay&) {}, true, false },
        { "OH, a hit at another time", [] (AlignOverlay& o) { o.hitTime = 3.5; }, true, true },
        { "OH, another number of hits", [] (AlignOverlay& o) { o.hitCount = 7; }, true, true },
        { "OH, no excerpt", [] (AlignOverlay& o) { o.valid = false; }, true, true },
        { "the next hit, at the same time", [] (AlignOverlay&) {}, false, true },
    };

    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.what);
        ContentFixture f;
        // Snare and OH get the same excerpt; each case then changes OH's copy.
        f.host.overlays["Snare"] = f.host.overlays["OH"] = excerpt (24);
        k.change (f.host.overlays["OH"]);
        // The host simply has no excerpt for OH, the way the polling tests model a mic without
        // one.
        if (! f.host.overlays["OH"].valid)
            f.host.overlays.erase ("OH");
        f.host.display.changeKey = 12;
        auto& c = *f.content;
        c.moreButton.onClick();   // the hit line is shown with the fine-tuning controls
        // The Waves view.
        c.viewSwitch.userPicked (1);
        c.refresh();
        ASSERT_EQ (c.selectedMic, "Snare");

        auto* probe = new RepaintProbe();
        c.setCachedComponentImage (probe);
        probe->areas.clear();
        if (k.clickOH)
        {
            const int ohRow = 2;
            // A press on the middle of the OH row at x 400, called through the juce::Component
            // base.
            static_cast<juce::Component&> (c.table).mouseDown (mouse (c.table, { 400.0f, (float) (c.table.rowTop (ohRow) + c.table.rowHeight() / 2) }));
            ASSERT_EQ (c.selectedMic, "OH");
            EXPECT_TRUE (covered (probe->areas, c.detailArea)) << "repainted: " << listed (probe->areas);
            EXPECT_TRUE (covered (probe->areas, c.table.getBounds())) << "repainted: " << listed (probe->areas);   // its highlight
        }
        else
        {
            // The next hit of Snare: only the hit changes, not the mic.
            click (c.nextHitButton);
            ASSERT_EQ (c.selectedOverlay.hitIndex, 1);
        }

        if (k.hitLineMoves)
        {
            EXPECT_TRUE (covered (probe->areas, hitLineArea (c))) << "repainted: " << listed (probe->areas);
        }
        c.setCachedComponentImage (nullptr);
    }
}

namespace
{
    // What a change of one field of the display must have drawn again.
    enum Drawn { tableArea = 1, stripArea = 2, statusBox = 4, stepBoxes = 8, detailLine = 16 };

    // The field's name, how to change it, how to read it as text for comparison, and the areas it
    // must repaint.
    struct FieldChange
    {
        std::string field;
        std::function<void (AlignDisplay&)> change;
        std::function<std::string (const AlignDisplay&)> read;
        int drawn;
    };

    // Text through the stream; a bool reads as 1 or 0.
    template <typename T>
    std::string textOf (const T& v)
    {
        std::ostringstream out;
        out << v;
        return out.str();
    }

    std::string textOf (const juce::String& s) { return s.toStdString(); }
    // A pointer reads as its address, so a new envelope differs even if its values were the same.
    std::string textOf (const std::shared_ptr<const std::vector<float>>& p) { return textOf ((const void*) p.get()); }

    template <typename T, typename V>
    FieldChange displayField (const char* name, T AlignDisplay::*member, V value, int drawn)
    {
        // The value is cast to the field's type, so a string literal becomes a juce::String and an
        // int becomes a double.
        return { name, [member, value] (AlignDisplay& d) { d.*member = (T) value; },
                 [member] (const AlignDisplay& d) { return textOf (d.*member); }, drawn };
    }

    // A field of the row the detail line shows.
    template <typename T, typename V>
    FieldChange rowField (const char* name, T AlignRow::*member, V value, int drawn)
    {
        // Row 1, Snare, is the row the detail line shows.
        return { std::string ("row.") + name, [member, value] (AlignDisplay& d) { d.rows[1].*member = (T) value; },
                 [member] (const AlignDisplay& d) { return textOf (d.rows[1].*member); }, drawn };
    }
}

TEST (EditorPolling, EachFieldOfTheDisplayRepaintsWhereItIsDrawnAndReachesTheTable)
{
    // Snare is shown in the detail line with its information (More is open) and has fits.
    auto base = kit();
    // Fits give the detail line its choice text, so changes to choiceCount and choice have
    // something to redraw.
    base.rows[1].choiceCount = 3;

    const FieldChange changes[] {
        // measureState 2 is the measuring state of the status tests: the step boxes, the status
        // and the table all follow it.
        displayField ("measureState", &AlignDisplay::measureState, 2, stepBoxes | statusBox | tableArea),
        displayField ("trackCount", &AlignDisplay::trackCount, 4, statusBox),
        displayField ("readyCount", &AlignDisplay::readyCount, 2, statusBox),
        displayField ("sampleRate", &AlignDisplay::sampleRate, 44100.0, tableArea | detailLine | statusBox),
        displayField ("toLatest", &AlignDisplay::toLatest, false, tableArea | detailLine),
        displayField ("problemText", &AlignDisplay::problemText, "The recordings are too long.", statusBox),
        displayField ("anyApplied", &AlignDisplay::anyApplied, true, stepBoxes | statusBox),
        displayField ("progress", &AlignDisplay::progress, 0.5f, statusBox),
        displayField ("progressText", &AlignDisplay::progressText, "Measuring", statusBox),
        displayField ("staleCount", &AlignDisplay::staleCount, 1, statusBox),
        displayField ("changeKey", &AlignDisplay::changeKey, 12, tableArea),   // the excerpts are fetched again
        displayField ("exporting", &AlignDisplay::exporting, true, statusBox),
        displayField ("exportMessage", &AlignDisplay::exportMessage, "Written.", statusBox),
        displayField ("exportFailed", &AlignDisplay::exportFailed, true, statusBox),
        displayField ("referenceEnvelope", &AlignDisplay::referenceEnvelope,
                      std::make_shared<const std::vector<float>> (1200, 0.5f), stripArea),
        displayField ("spanStart", &AlignDisplay::spanStart, 1.0, stripArea),
        displayField ("spanEnd", &AlignDisplay::spanEnd, 10.0, stripArea),
        displayField ("hasSelection", &AlignDisplay::hasSelection, true, stripArea),
        displayField ("selectionStart", &AlignDisplay::selectionStart, 1.5, stripArea),
        displayField ("selectionEnd", &AlignDisplay::selectionEnd, 2.0, stripArea),
        displayField ("planHeard", &AlignDisplay::planHeard, true, statusBox),
        displayField ("matchedCount", &AlignDisplay::matchedCount, 2, statusBox),
        displayField ("unmatchedCount", &AlignDisplay::unmatchedCount, 1, statusBox),
        displayField ("checkingCount", &AlignDisplay::checkingCount, 1, statusBox),
        { "rows (one more)", [] (AlignDisplay& d) { d.rows.push_back (row ("Tom", -40.0)); },
          [] (const AlignDisplay& d) { return textOf (d.rows.size()); }, tableArea },

        rowField ("name", &AlignRow::name, "Snare 2", tableArea | detailLine),
        rowField ("label", &AlignRow::label, "Snare top", tableArea | detailLine),
        rowField ("isReference", &AlignRow::isReference, true, tableArea | detailLine | statusBox),
        rowField ("measured", &AlignRow::measured, false, tableArea | detailLine),
        rowField ("lag", &AlignRow::lag, -30.0, tableArea | detailLine),
        rowField ("confidence", &AlignRow::confidence, 20.0f, tableArea | detailLine),
        rowField ("polarity", &AlignRow::polarity, -1, tableArea),
        rowField ("applied", &AlignRow::applied, true, tableArea),
        rowField ("flipped", &AlignRow::flipped, true, tableArea),
        rowField ("trim", &AlignRow::trim, 3, tableArea | detailLine),
        rowField ("choiceCount", &AlignRow::choiceCount, 4, detailLine),
        rowField ("choice", &AlignRow::choice, 1, detailLine),
        // Not drawn, but the table's copy is the display the clipboard is made from.
        rowField ("hasAllPass", &AlignRow::hasAllPass, true, tableArea),
        rowField ("allPassOn", &AlignRow::allPassOn, false, tableArea),
        rowField ("allPassFrequency", &AlignRow::allPassFrequency, 95.0, tableArea),
        rowField ("allPassQ", &AlignRow::allPassQ, 1.3, tableArea),
        rowField ("stale", &AlignRow::stale, true, tableArea),
        rowField ("coherence", &AlignRow::coherence, 0.93f, detailLine),
        rowField ("differentSound", &AlignRow::differentSound, true, tableArea | detailLine | statusBox),
        rowField ("played", &AlignRow::played, false, tableArea),
        rowField ("hasAppliedDelay", &AlignRow::hasAppliedDelay, true, tableArea | detailLine),
        rowField ("appliedDelay", &AlignRow::appliedDelay, 10, tableArea | detailLine),
        rowField ("checkStatus", &AlignRow::checkStatus, 2, tableArea),
        rowField ("checkLag", &AlignRow::checkLag, 3.0, tableArea),
        rowField ("checkPolarity", &AlignRow::checkPolarity, -1, tableArea),
    };

    ContentFixture f (base);
    f.host.overlays["Snare"] = excerpt (24);
    f.host.overlays["OH"] = excerpt (96);
    auto& c = *f.content;
    c.moreButton.onClick();
    c.refresh();
    ASSERT_EQ (c.selectedMic, "Snare");

    const int W = c.getWidth();
    // The stepBoxes rectangle spans the three 96 px boxes and their two 20 px gaps, from the x the
    // step test reads.
    const std::pair<int, juce::Rectangle<int>> areas[] {
        { tableArea, c.table.getBounds() }, { stripArea, c.strip.getBounds() }, { statusBox, c.statusArea },
        { stepBoxes, { W - 578, 26, 3 * 96 + 2 * 20, 24 } }, { detailLine, c.detailArea } };
    const char* const areaNames[] { "the table", "the strip", "the status box", "the steps", "the detail line" };

    auto* probe = new RepaintProbe();
    c.setCachedComponentImage (probe);

    for (const auto& k : changes)
    {
        SCOPED_TRACE (k.field);
        // Back to base, and a tick, so that the content's copy matches base before each change.
        f.host.display = base;
        c.timerCallback();
        k.change (f.host.display);
        // Fatal, so that no entry passes by changing a field to the value it already has.
        ASSERT_NE (k.read (f.host.display), k.read (base)) << "the change changes nothing";

        probe->areas.clear();
        c.timerCallback();
        for (size_t a = 0; a < std::size (areas); ++a)
            if ((k.drawn & areas[a].first) != 0)
            {
                EXPECT_TRUE (covered (probe->areas, areas[a].second)) << areaNames[a] << " is not repainted; repainted: "
                                                                      << listed (probe->areas);
            }
        // Every field, drawn or not, must reach the table's copy of the display.
        EXPECT_EQ (k.read (c.table.display), k.read (f.host.display)) << "the table's copy";

        // Drawn once: the next poll repaints nothing (but the pulse of a busy status box).
        probe->areas.clear();
        c.timerCallback();
        const auto busy = std::vector<juce::Rectangle<int>> { c.statusArea };
        // Only a busy status, kind 3, may go on repainting, and then only its box.
        EXPECT_TRUE (probe->areas.empty() || (c.status().kind == 3 && probe->areas == busy)) << listed (probe->areas);
    }
    c.setCachedComponentImage (nullptr);
}

TEST (EditorPaint, TurningTheThemeRepaintsTheWindowAndRedrawsTheKeptBackground)
{
    ContentFixture f;
    auto& c = *f.content;
    const int H = c.getHeight();

    // The left margin, clear of every child, shows the palette's gradient from top to bottom.
    const auto expectBackground = [&]
    {
        // The left 8 px of the content, top to bottom, with no child drawn in them.
        const auto image = renderArea (c, { 0, 0, 8, H }, juce::Colours::black);
        const auto& p = c.lookAndFeel.palette;
        for (const int y : { 4, H / 2, H - 100 })
            EXPECT_TRUE (near (image.getPixelAt (4, y), p.background.interpolatedWith (p.backgroundLow, (float) y / (float) H), 3))
                << "at y " << y;
    };

    expectBackground();   // drawn and kept in the light palette
    for (const bool dark : { true, false })
    {
        SCOPED_TRACE (dark ? "turned dark" : "turned light again");
        auto* probe = new RepaintProbe();
        c.setCachedComponentImage (probe);
        probe->areas.clear();
        // Turning the host's theme takes effect on the next tick; that tick must repaint the whole
        // window, and the background kept before must then be drawn again in the new palette.
        f.host.dark = dark;
        c.timerCallback();
        ASSERT_EQ (c.lookAndFeel.dark, dark);
        EXPECT_TRUE (covered (probe->areas, c.getLocalBounds())) << listed (probe->areas);
        c.setCachedComponentImage (nullptr);
        expectBackground();
    }
}
