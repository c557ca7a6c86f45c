/*
 * Keeps a process-wide cached copy of the family's "help" flag from the shared settings file and
 * uses it to decide what the editor's tooltip window shows. helpOn reads the file at most once per
 * 500 ms and serves the cached value in between. The help button writes the opposite of the
 * current flag, then reads the file back into the same cache. HelpTooltipWindow passes framework
 * tips through only while help is on, except for the help button's own tip. It can also print an
 * audit of every control's help text to stdout.
 */
#include "family/Help.h"

#include "family/FamilyLookAndFeel.h"
#include "family/SettingsFile.h"

#include <cstdio>
#include <cstdlib>
#include <typeinfo>

namespace
{
    constexpr const char* helpKey = "help";

    // The help flag's cache, shared by every editor of the process (message thread only).
    bool cached = true;
    juce::uint32 lastRead = 0;   // 0: never read
    // Swapped by testing::setMillisecondClock so the 500 ms window can be driven by a fake clock.
    juce::uint32 (*millisecondClock)() = &juce::Time::getMillisecondCounter;

    bool readHelpFlag()
    {
        const auto options = family::helpSettingsOptions();
        // settingsFileToRead gives an empty File when the file on disk fails the checks in
        // SettingsFile.cpp, so a damaged file is not handed to the parser here.
        const juce::PropertiesFile file (family::settingsFileToRead (options), options);
        return file.getBoolValue (helpKey, true);
    }
}

namespace family
{
    juce::PropertiesFile::Options helpSettingsOptions()
    {
        juce::PropertiesFile::Options o;
        o.applicationName = "Plugins";
        o.filenameSuffix = ".settings";
        o.folderName = "Quorvane";
        o.osxLibrarySubFolder = "Application Support";
        o.commonToAllUsers = false;
        o.ignoreCaseOfKeyNames = false;
        o.doNotSave = false;
        o.millisecondsBeforeSaving = 3000;
        o.storageFormat = juce::PropertiesFile::storeAsXML;
        o.processLock = nullptr;
        return o;
    }

    bool helpOn()
    {
        const juce::uint32 now = millisecondClock();

        // Unsigned subtraction survives counter wrap: lastRead 4294967000 and now 200 give 496,
        // which is still within the window.
        if (lastRead != 0 && (juce::uint32) (now - lastRead) <= 500)
            return cached;

        cached = readHelpFlag();
        lastRead = now;
        return cached;
    }

    namespace testing
    {
        void setMillisecondClock (juce::uint32 (*clock)())
        {
            millisecondClock = clock != nullptr ? clock : &juce::Time::getMillisecondCounter;
        }

        void forgetHelpCache()
        {
            cached = true;
            lastRead = 0;
        }
    }

    void auditTooltips (juce::Component& component, int depth)
    {
        for (auto* child : component.getChildren())
        {
            // Skipping here also skips the whole subtree, so the children of hidden or tiny
            // components are never audited.
            if (! child->isVisible() || child->getWidth() < 4 || child->getHeight() < 4)
                continue;

            auto* tooltipClient = dynamic_cast<juce::TooltipClient*> (child);
            auto* button = dynamic_cast<juce::Button*> (child);
            const bool isControl = dynamic_cast<juce::Slider*> (child) != nullptr
                                || button != nullptr
                                || dynamic_cast<juce::ComboBox*> (child) != nullptr
                                || tooltipClient != nullptr;

            if (isControl)
            {
                // Only tooltip clients have text, so a slider or combo box that is not one always
                // prints NO HELP TEXT.
                const juce::String tip = tooltipClient != nullptr ? tooltipClient->getTooltip() : juce::String();

                // The parts of a slider (its text box, its buttons) are not controls of their own.
                if (tip.isEmpty() && dynamic_cast<juce::Slider*> (child->getParentComponent()) != nullptr)
                    continue;

                const juce::String indent = juce::String::repeatedString ("  ", depth);
                const juce::String text = button != nullptr ? button->getButtonText() : juce::String();

                // The typeid name is implementation-defined and may be a mangled name.
                std::printf ("%s%-28s %4d,%4d  %dx%d  [%s]  %s\n",
                             indent.toRawUTF8(), typeid (*child).name(),
                             child->getX(), child->getY(), child->getWidth(), child->getHeight(),
                             text.toRawUTF8(), tip.isEmpty() ? "NO HELP TEXT" : tip.toRawUTF8());
            }

            // Controls are descended into as well; depth adds two spaces of indent per level.
            auditTooltips (*child, depth + 1);
        }
    }

    //==============================================================================
    HelpTooltipWindow::HelpTooltipWindow (juce::Component* editorContent)
        : juce::TooltipWindow (editorContent, 700),
          auditor (editorContent)
    {
        // Only the variable's presence matters; any value, even an empty one, starts the audit.
        if (std::getenv ("MB_TIPS") != nullptr)
            auditor.startTimer (120);
    }

    HelpTooltipWindow::~HelpTooltipWindow() = default;

    juce::String HelpTooltipWindow::getTipFor (juce::Component& c)
    {
        // The help button's tip is kept even when help is off, so the way to turn help back on
        // stays discoverable.
        if (helpOn() || dynamic_cast<HelpButton*> (&c) != nullptr)
            return frameworkTipFor (c);

        return {};
    }

    juce::String HelpTooltipWindow::frameworkTipFor (juce::Component& c)
    {
        return juce::TooltipWindow::getTipFor (c);
    }

    HelpTooltipWindow::Auditor::Auditor (juce::Component* contentToAudit)
        : content (contentToAudit)
    {
    }

    void HelpTooltipWindow::Auditor::timerCallback()
    {
        // Stopping first makes the audit a one-shot.
        stopTimer();

        // The SafePointer goes null if the content was deleted before the timer fired.
        if (content == nullptr)
            return;

        auto& c = *content.getComponent();
        std::printf ("--- help text audit of %s (%dx%d)\n", typeid (c).name(), c.getWidth(), c.getHeight());
        auditTooltips (c, 0);
        std::fflush (stdout);
    }
}

//==============================================================================
HelpButton::HelpButton()
    : juce::Button ("help")
{
    setTooltip ("Pop-up help: on or off");
    setWantsKeyboardFocus (false);

    onClick = [this]
    {
        const bool wasOn = family::helpOn();

        // This is null when the path is a link loop, is not a regular file, or cannot be set
        // aside; nothing is written then.
        if (const auto file = family::openSettingsToWrite (family::helpSettingsOptions()))
        {
            file->setValue (helpKey, ! wasOn);
            // Saving now, rather than after the 3000 ms delay in the options, lets the read below
            // see the new value.
            file->saveIfNeeded();
        }

        // Read back what the file really holds, so a failed save shows the stored state.
        cached = readHelpFlag();
        // Stamping the read time keeps paints and tooltips on this value for the next 500 ms.
        lastRead = millisecondClock();
        repaint();
    };
}

void HelpButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto& p = familyPalette (*this);
    const bool on = family::helpOn();

    // This centres the 18 px circle; for example, a width of 24 gives x = 3.
    const float x = (float) (getWidth() - 18) / 2.0f;
    const float y = (float) (getHeight() - 18) / 2.0f;

    if (on)
    {
        g.setColour (p.accent);
        g.fillEllipse (x, y, 18.0f, 18.0f);
        g.setColour (p.onAccent);
    }
    else
    {
        g.setColour (highlighted || down ? p.text : p.textDim);
        // The 0.75 inset is half the 1.5 px stroke, which keeps the outline inside the 18 px box.
        g.drawEllipse (x + 0.75f, y + 0.75f, 16.5f, 16.5f, 1.5f);
    }

    g.setFont (familyFont (13.0f, false));
    g.drawText ("?", juce::Rectangle<int> (juce::roundToInt (x), juce::roundToInt (y), 18, 18),
                juce::Justification::centred, true);
}
