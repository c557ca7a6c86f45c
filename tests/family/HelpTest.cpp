/*
 * Tests the family help feature: a help flag kept in a shared settings file, the on/off button
 * that toggles and draws it, the tooltip window that hides tips while help is off, and the audit
 * that prints every visible control with its tip. helpOn caches the flag and reads the file again
 * only once the cache is more than 500 ms old, so the fixture swaps in a fake millisecond clock
 * and drops the cache before and after each test. Tests that write the file mid-test call
 * forgetHelpCache so the next helpOn reads the new contents instead of waiting for the clock.
 */
#include "TestSupport.h"

#include "family/FamilyLookAndFeel.h"
#include "family/Help.h"
#include "family/SettingsFile.h"

#include <cstdlib>

using namespace familytest;

// The editor-like root of the audit tests; its type name appears in the audit's header.
class AuditContent : public juce::Component
{
};

namespace
{
    // Time reported by the fake clock; SetUp starts it at 1000, and tests move it to stay inside
    // or step past the cache window.
    juce::uint32 fakeNow = 0;
    juce::uint32 fakeClock() { return fakeNow; }

    // Built from the same options the help code uses, so the tests read and write exactly the file
    // helpOn consults.
    juce::File settingsFile() { return family::helpSettingsOptions().getDefaultFile(); }

    void writeSettings (const juce::String& values)
    {
        // The folder is created first because SetUp and TearDown delete it.
        settingsFile().getParentDirectory().createDirectory();
        ASSERT_TRUE (settingsFile().replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                                                     + values + "</PROPERTIES>\n"));
    }

    void writeHelp (const juce::String& text)
    {
        // Replaces the whole file, so any other keys are lost; the text goes into the attribute as
        // given.
        writeSettings ("  <VALUE name=\"help\" val=\"" + text + "\"/>\n");
    }

    // The text stored for key in the family file, or "<absent>".
    juce::String stored (const juce::String& key)
    {
        // Parses the file directly, not through a properties object, so a missing file, an
        // unparseable file and a missing key all give "<absent>".
        if (auto xml = juce::XmlDocument::parse (settingsFile()))
            for (auto* e : xml->getChildWithTagNameIterator ("VALUE"))
                if (e->getStringAttribute ("name") == key)
                    return e->getStringAttribute ("val");

        return "<absent>";
    }

    class HelpTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // Each test starts with no file at all, which helpOn reads as help on.
            settingsFile().getParentDirectory().deleteRecursively();
            family::testing::setMillisecondClock (&fakeClock);
            family::testing::forgetHelpCache();
            fakeNow = 1000;
        }

        void TearDown() override
        {
            // Undoes SetUp: the clock hook is cleared, the cache dropped, and the folder removed
            // so no file outlives the test.
            family::testing::setMillisecondClock (nullptr);
            family::testing::forgetHelpCache();
            settingsFile().getParentDirectory().deleteRecursively();
        }
    };
}

// Pins every option field, including the 3000 ms save delay and XML storage, and where the file
// lands: Quorvane/Plugins.settings under HOME.
TEST_F (HelpTest, FamilyFileOptions)
{
    const auto o = family::helpSettingsOptions();
    EXPECT_EQ (o.applicationName, "Plugins");
    EXPECT_EQ (o.folderName, "Quorvane");
    EXPECT_EQ (o.filenameSuffix, ".settings");
    EXPECT_EQ (o.osxLibrarySubFolder, "Application Support");
    EXPECT_FALSE (o.commonToAllUsers);
    EXPECT_FALSE (o.ignoreCaseOfKeyNames);
    EXPECT_FALSE (o.doNotSave);
    EXPECT_EQ (o.millisecondsBeforeSaving, 3000);
    EXPECT_EQ (o.storageFormat, juce::PropertiesFile::storeAsXML);
    EXPECT_EQ (o.processLock, nullptr);

    // Below the (test's own) home folder; on Linux the framework leaves out "Library/Application Support".
    const juce::File home (std::getenv ("HOME"));
    EXPECT_TRUE (settingsFile().isAChildOf (home));
    EXPECT_EQ (settingsFile().getFileName(), "Plugins.settings");
    EXPECT_EQ (settingsFile().getParentDirectory().getFileName(), "Quorvane");
}

// The cache was dropped in SetUp, so the first call reads the file even at time 10, earlier than
// SetUp's 1000.
TEST_F (HelpTest, FirstQuestionReadsTheFileHoweverEarly)
{
    writeHelp ("0");
    fakeNow = 10;
    EXPECT_FALSE (family::helpOn());
}

// Trace: the first read at 1000 caches "on". At 1500 the age is 500, not over the limit, so the
// cached value stays; at 1501 it is 501 and "0" is read. That read is stamped 1501, so 2001 still
// gives off and 2002 reads "1".
TEST_F (HelpTest, FileIsReadAgainOnlyWhenTheCacheIsOlderThan500ms)
{
    EXPECT_TRUE (family::helpOn());   // no file: help on

    writeHelp ("0");
    fakeNow = 1500;
    EXPECT_TRUE (family::helpOn());   // 500 ms: still the cached value
    fakeNow = 1501;
    EXPECT_FALSE (family::helpOn());  // 501 ms: read again

    writeHelp ("1");
    fakeNow = 2001;
    EXPECT_FALSE (family::helpOn());
    fakeNow = 2002;
    EXPECT_TRUE (family::helpOn());
}

TEST_F (HelpTest, CounterWrapIsHarmless)
{
    // 0xFFFFFF00u + 500u wraps to 244; 244 − 0xFFFFFF00 taken modulo 2^32 is 500, so the age is
    // still within the window, and 245 gives 501.
    fakeNow = 0xFFFFFF00u;
    EXPECT_TRUE (family::helpOn());

    writeHelp ("0");
    fakeNow = 0xFFFFFF00u + 500u;   // wrapped past zero
    EXPECT_TRUE (family::helpOn());
    fakeNow = 0xFFFFFF00u + 501u;
    EXPECT_FALSE (family::helpOn());
}

TEST_F (HelpTest, FlagTextsAndBrokenFiles)
{
    struct Case { const char* contents; bool expected; };
    // The cases expect nonzero numbers on, 0 and "yes" off, and a key with the wrong case or no
    // help key on.
    const Case cases[] {
        { "  <VALUE name=\"help\" val=\"1\"/>\n", true },
        { "  <VALUE name=\"help\" val=\"0\"/>\n", false },
        { "  <VALUE name=\"help\" val=\"2\"/>\n", true },
        { "  <VALUE name=\"help\" val=\"-1\"/>\n", true },
        { "  <VALUE name=\"help\" val=\"yes\"/>\n", false },
        { "  <VALUE name=\"Help\" val=\"0\"/>\n", true },          // keys are case-sensitive
        { "  <VALUE name=\"darkMode\" val=\"1\"/>\n", true },      // absent: on
    };

    for (const auto& c : cases)
    {
        // The clock does not move in this loop, so only dropping the cache makes each case read
        // its own file.
        family::testing::forgetHelpCache();
        writeSettings (c.contents);
        EXPECT_EQ (family::helpOn(), c.expected) << c.contents;
    }

    family::testing::forgetHelpCache();
    // Text that is not XML at all is expected to fall back to help on.
    ASSERT_TRUE (settingsFile().replaceWithText ("this is not a settings file"));
    EXPECT_TRUE (family::helpOn());
}

//==============================================================================
TEST_F (HelpTest, ClickWritesTheInvertedFlagAndRefreshesAtOnce)
{
    // Unrelated keys are written first so the click can be shown to keep them.
    writeSettings ("  <VALUE name=\"darkMode\" val=\"1\"/>\n  <VALUE name=\"other\" val=\"kept\"/>\n");
    FamilyLookAndFeel laf;
    HelpButton button;
    button.setLookAndFeel (&laf);
    button.setBounds (0, 0, 28, 28);
    button.setVisible (true);
    const auto& p = laf.palette;

    EXPECT_TRUE (family::helpOn());
    // Pixel (7, 14) is inside the circle, left of the mark: accent fill while on, background while
    // off.
    EXPECT_TRUE (near (render (button, p.background).getPixelAt (7, 14), p.accent));

    click (button);   // the clock has not moved: only the click's own refresh can show the change
    // No help key was present, so the first click writes the inverse of the default on, which is
    // 0.
    EXPECT_EQ (stored ("help"), "0");
    EXPECT_EQ (stored ("darkMode"), "1");
    EXPECT_EQ (stored ("other"), "kept");
    EXPECT_FALSE (family::helpOn());
    EXPECT_TRUE (near (render (button, p.background).getPixelAt (7, 14), p.background));

    click (button);
    EXPECT_EQ (stored ("help"), "1");
    EXPECT_TRUE (family::helpOn());
    EXPECT_TRUE (near (render (button, p.background).getPixelAt (7, 14), p.accent));

    button.setLookAndFeel (nullptr);
}

TEST_F (HelpTest, ClickSetsAnUnreadableFileAsideAndWritesAFreshOne)
{
    // A zero byte: no XML text the parser may see.
    const std::string bad ("<PROPERTIES>\0<VALUE name=\"other\" val=\"1\"/></PROPERTIES>", 52);
    // The explicit length keeps the bytes after the zero in the string; the set-aside copy must
    // match them byte for byte.
    ASSERT_TRUE (settingsFile().getParentDirectory().createDirectory());
    ASSERT_TRUE (settingsFile().replaceWithData (bad.data(), bad.size()));
    HelpButton button;
    button.setBounds (0, 0, 28, 28);
    button.setVisible (true);

    // With an unreadable file, the click is expected to move the old bytes to setAsideFileFor's
    // path and write a new file holding help 0.
    click (button);
    EXPECT_EQ (stored ("help"), "0");
    EXPECT_FALSE (family::helpOn());
    juce::MemoryBlock aside;
    ASSERT_TRUE (family::setAsideFileFor (settingsFile()).loadFileAsData (aside));
    EXPECT_EQ (std::string (static_cast<const char*> (aside.getData()), aside.getSize()), bad);
}

// A save that fails must not flip the flag in memory: helpOn still reports the absent key, which
// is on.
TEST_F (HelpTest, FailedSaveLeavesTheStoredStateShowing)
{
    ASSERT_TRUE (settingsFile().createDirectory());   // a folder where the file should be: unsavable
    HelpButton button;
    button.setBounds (0, 0, 28, 28);
    button.setVisible (true);

    click (button);
    EXPECT_TRUE (family::helpOn());
}

TEST_F (HelpTest, ButtonDrawsFilledWhenOnOutlinedWhenOff)
{
    for (bool dark : { false, true })
    {
        FamilyLookAndFeel laf;
        laf.setDark (dark);
        const auto& p = laf.palette;
        HelpButton button;
        button.setLookAndFeel (&laf);
        button.setBounds (0, 0, 28, 28);
        // The region expected to hold the question mark; textIn checks it against the fill and ink
        // colours.
        const juce::Rectangle<int> markArea { 9, 7, 10, 14 };

        family::testing::forgetHelpCache();
        writeHelp ("1");
        auto image = render (button, p.background);
        EXPECT_TRUE (near (image.getPixelAt (7, 14), p.accent));
        EXPECT_TRUE (textIn (image, markArea, p.accent, p.onAccent));

        family::testing::forgetHelpCache();
        writeHelp ("0");
        for (auto state : { juce::Button::buttonNormal, juce::Button::buttonOver, juce::Button::buttonDown })
        {
            button.setState (state);
            // While off, the ring and mark use dim text in the normal state and full text when
            // hovered or pressed.
            const auto ink = state == juce::Button::buttonNormal ? p.textDim : p.text;
            image = render (button, p.background);
            EXPECT_TRUE (near (image.getPixelAt (7, 14), p.background)) << state;
            EXPECT_TRUE (inked (image, 14, 5, p.background, ink)) << state;   // top of the ring
            EXPECT_TRUE (textIn (image, markArea, p.background, ink)) << state;
        }

        button.setLookAndFeel (nullptr);
    }
}

TEST_F (HelpTest, NarrowButtonClipsTheCircleInsteadOfMovingIt)
{
    FamilyLookAndFeel laf;
    HelpButton button;
    button.setLookAndFeel (&laf);
    // The button is only 10 px wide but 28 high; the circle is expected to keep its size and be
    // clipped.
    button.setBounds (0, 0, 10, 28);
    const auto image = render (button, laf.palette.background);

    // The circle's box starts at x = -4: (0, 6) lies inside it; a circle moved to x = 0 would miss it.
    EXPECT_TRUE (inked (image, 0, 6, laf.palette.background, laf.palette.accent, 0.5f));
    // Right edge at mid-height is still accent, because the circle continues past the button's
    // bounds.
    EXPECT_TRUE (near (image.getPixelAt (9, 14), laf.palette.accent));
    button.setLookAndFeel (nullptr);
}

//==============================================================================
namespace
{
    // The tooltip window with the framework's own conditions (a foreground process, which a headless
    // test is not) replaced by the plain tooltip of the component.
    struct ProbeTooltipWindow : public family::HelpTooltipWindow
    {
        using family::HelpTooltipWindow::HelpTooltipWindow;

        // Returns the component's own tooltip if it is a TooltipClient and an empty string
        // otherwise; getTipFor applies the help rules on top of it.
        juce::String frameworkTipFor (juce::Component& c) override
        {
            auto* client = dynamic_cast<juce::TooltipClient*> (&c);
            return client != nullptr ? client->getTooltip() : juce::String();
        }
    };
}

// The window is expected to be a child of the content, not a window of its own on the desktop.
TEST_F (HelpTest, TooltipWindowLivesInsideTheContent)
{
    AuditContent content;
    family::HelpTooltipWindow window (&content);
    EXPECT_EQ (window.getParentComponent(), &content);
    EXPECT_FALSE (window.isOnDesktop());
}

// With help off, the control's tip is expected to be empty, while the HelpButton keeps its own
// tip.
TEST_F (HelpTest, TipsShowOnlyWhileHelpIsOnExceptTheHelpButtonsOwn)
{
    AuditContent content;
    ProbeTooltipWindow window (&content);
    juce::TextButton control ("Go");
    control.setTooltip ("Starts it");
    HelpButton help;
    juce::Component plain;

    EXPECT_EQ (window.getTipFor (control), "Starts it");
    EXPECT_EQ (window.getTipFor (help), "Pop-up help: on or off");
    EXPECT_EQ (window.getTipFor (plain), "");

    writeHelp ("0");
    family::testing::forgetHelpCache();
    EXPECT_EQ (window.getTipFor (control), "");
    EXPECT_EQ (window.getTipFor (help), "Pop-up help: on or off");
}

//==============================================================================
namespace
{
    // A small editor: listed controls, a hidden, a thin and a flat one, a plain panel (not listed, its
    // children are), a tiny and a hidden panel (skipped with their children), a slider (its parts not
    // listed) and a button with a button inside.
    struct AuditTree
    {
        // In the expected listing, status at height 4 appears while thin and flat at 3 px are left
        // out, and the tiny 3x3 panel drops its child too. Controls added with addChildComponent
        // stay hidden.
        AuditTree()
        {
            content.setBounds (0, 0, 400, 300);
            add (content, go, { 10, 20, 80, 24 });
            go.setTooltip ("Starts it");
            add (content, mute, { 100, 20, 80, 24 });
            add (content, help, { 360, 5, 28, 28 });
            content.addChildComponent (hidden);
            hidden.setBounds (10, 60, 80, 24);
            hidden.setTooltip ("never listed");
            add (content, thin, { 100, 60, 3, 24 });
            thin.setTooltip ("never listed");
            add (content, flat, { 200, 60, 80, 3 });
            flat.setTooltip ("never listed");

            add (content, panel, { 10, 100, 300, 80 });
            add (panel, flip, { 5, 6, 60, 24 });
            flip.setTooltip ("Flips it");
            add (panel, status, { 70, 6, 100, 4 });
            status.setTooltip ("Status");
            add (panel, tiny, { 0, 0, 3, 3 });
            add (tiny, inTiny, { 0, 0, 40, 20 });
            inTiny.setTooltip ("never listed");

            content.addChildComponent (hiddenPanel);
            hiddenPanel.setBounds (10, 250, 100, 40);
            add (hiddenPanel, inHidden, { 0, 0, 40, 20 });
            inHidden.setTooltip ("never listed");

            add (content, slider, { 10, 200, 200, 24 });
            add (content, outer, { 220, 20, 120, 40 });
            outer.setTooltip ("Outer tip");
            add (outer, inner, { 4, 4, 50, 20 });
        }

        // Shows the child before setting its bounds; the audit skips controls that are not
        // visible.
        static void add (juce::Component& parent, juce::Component& child, juce::Rectangle<int> bounds)
        {
            parent.addAndMakeVisible (child);
            child.setBounds (bounds);
        }

        AuditContent content;
        juce::TextButton go { "Go" }, mute { "Mute" }, hidden { "Hidden" }, thin { "Thin" }, flat { "Flat" };
        HelpButton help;
        juce::Component panel, tiny, hiddenPanel;
        juce::ToggleButton flip { "Flip" };
        juce::Label status { "status", "Ready" };
        juce::TextButton inTiny { "In tiny" }, inHidden { "In hidden" };
        juce::Slider slider { juce::Slider::LinearHorizontal, juce::Slider::TextBoxLeft };
        juce::TextButton outer { "Outer" }, inner { "Inner" };
    };

    // Each row gives the type name, x and y relative to the parent, the size, the button text in
    // brackets (empty for the label and the slider), then the tip or NO HELP TEXT. Children are
    // indented two spaces, and the unlisted panel adds no level of its own.
    const char* const expectedAudit =
        "N4juce10TextButtonE            10,  20  80x24  [Go]  Starts it\n"
        "N4juce10TextButtonE           100,  20  80x24  [Mute]  NO HELP TEXT\n"
        "10HelpButton                  360,   5  28x28  [help]  Pop-up help: on or off\n"
        "  N4juce12ToggleButtonE           5,   6  60x24  [Flip]  Flips it\n"
        "  N4juce5LabelE                  70,   6  100x4  []  Status\n"
        "N4juce6SliderE                 10, 200  200x24  []  NO HELP TEXT\n"
        "N4juce10TextButtonE           220,  20  120x40  [Outer]  Outer tip\n"
        "  N4juce10TextButtonE             4,   4  50x20  [Inner]  NO HELP TEXT\n";
}

TEST_F (HelpTest, AuditListsVisibleControlsWithTypePositionTextAndTip)
{
    AuditTree tree;
    ASSERT_GT (tree.slider.getNumChildComponents(), 0);   // its text box exists and is skipped

    ::testing::internal::CaptureStdout();
    // Depth 0 means no indent. Flushing stdout before taking the capture makes sure buffered
    // output is included.
    family::auditTooltips (tree.content, 0);
    std::fflush (stdout);
    EXPECT_EQ (::testing::internal::GetCapturedStdout(), expectedAudit);
}

TEST_F (HelpTest, AuditorRunsOnceWhenMbTipsExists)
{
    AuditTree tree;

    // Cleared first, so a value set in the environment that runs the tests cannot start the
    // auditor.
    unsetenv ("MB_TIPS");
    {
        family::HelpTooltipWindow window (&tree.content);
        EXPECT_FALSE (window.auditor.isTimerRunning());
    }

    setenv ("MB_TIPS", "", 1);   // exists, though empty
    family::HelpTooltipWindow window (&tree.content);
    // Cleared right after construction; the timer still runs, so the variable is only checked when
    // the window is built.
    unsetenv ("MB_TIPS");
    EXPECT_TRUE (window.auditor.isTimerRunning());
    EXPECT_EQ (window.auditor.getTimerInterval(), 120);

    ::testing::internal::CaptureStdout();
    // The callback is called directly instead of waiting 120 ms. It prints a header with the
    // content's type name and size, then the listing, and stops its timer.
    window.auditor.timerCallback();
    const auto printed = ::testing::internal::GetCapturedStdout();

    EXPECT_FALSE (window.auditor.isTimerRunning());
    EXPECT_EQ (printed, std::string ("--- help text audit of 12AuditContent (400x300)\n") + expectedAudit);
}

// The content is destroyed before the timer fires; the test expects no output and a stopped timer.
TEST_F (HelpTest, AuditorOfAContentThatHasGonePrintsNothing)
{
    auto content = std::make_unique<AuditContent>();
    setenv ("MB_TIPS", "1", 1);
    family::HelpTooltipWindow window (content.get());
    unsetenv ("MB_TIPS");
    content.reset();

    ::testing::internal::CaptureStdout();
    window.auditor.timerCallback();
    EXPECT_EQ (::testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE (window.auditor.isTimerRunning());
}

// Renders a reference image at 3x scale for each palette: an on button, then off and hovered-off
// buttons.
TEST_F (HelpTest, HelpButtonArtefacts)
{
    for (bool dark : { false, true })
    {
        FamilyLookAndFeel laf;
        laf.setDark (dark);
        juce::Component sheet;
        sheet.setLookAndFeel (&laf);
        sheet.setBounds (0, 0, 96, 40);
        HelpButton on, off, offOver;
        sheet.addAndMakeVisible (on);
        on.setBounds (4, 6, 28, 28);

        family::testing::forgetHelpCache();
        writeHelp ("1");
        // 96x40 at 3x scale makes a 288x120 image; the scale transform lets the sheet paint in its
        // own units.
        juce::Image image (juce::Image::ARGB, 96 * 3, 40 * 3, true, juce::SoftwareImageType());
        {
            juce::Graphics g (image);
            g.fillAll (laf.palette.background);
            g.addTransform (juce::AffineTransform::scale (3.0f));
            sheet.paintEntireComponent (g, false);

            // The cache is dropped and the file rewritten between the two passes so the second
            // pass draws off-state buttons. The plain sheet paints nothing of its own, so the
            // first button's pixels stay in the image.
            family::testing::forgetHelpCache();
            writeHelp ("0");
            sheet.removeChildComponent (&on);
            sheet.addAndMakeVisible (off);
            sheet.addAndMakeVisible (offOver);
            off.setBounds (34, 6, 28, 28);
            offOver.setBounds (64, 6, 28, 28);
            offOver.setState (juce::Button::buttonOver);
            sheet.paintEntireComponent (g, false);
        }

        // The artefact name ends in -dark or -light to match the palette.
        EXPECT_TRUE (saveArtefact (image, juce::String ("help-button") + (dark ? "-dark" : "-light")));
        sheet.setLookAndFeel (nullptr);
    }
}
