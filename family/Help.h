#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_gui_basics/juce_gui_basics.h>

// The small round "?" button that switches pop-up help on and off for every product of the family.
class HelpButton : public juce::Button
{
public:
    HelpButton();

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HelpButton)
};

namespace family
{
    // The options of the family-wide settings file (folder "Quorvane", application "Plugins").
    juce::PropertiesFile::Options helpSettingsOptions();

    // The family's "help" flag (true when absent). Cached: the file is read again only when the
    // last read is more than 500 ms old, so painting and tooltips may ask as often as they like.
    bool helpOn();

    // Prints one line per visible control (slider, button, combo box or tooltip client of at least
    // 4 x 4 px) below component, with its type, position, size, text and help text, to stdout.
    void auditTooltips (juce::Component& component, int depth);

    // The tooltip window of a product's editor: shows tips only while help is on, except the tip of
    // the help button itself. It lives inside its parent (the editor content), not on the desktop.
    class HelpTooltipWindow : public juce::TooltipWindow
    {
    public:
        explicit HelpTooltipWindow (juce::Component* editorContent);
        ~HelpTooltipWindow() override;

        juce::String getTipFor (juce::Component&) override;

        // Prints the help-text audit of the editor content once, 120 ms after the window is made,
        // when the environment variable MB_TIPS exists.
        class Auditor : public juce::Timer
        {
        public:
            explicit Auditor (juce::Component* contentToAudit);
            void timerCallback() override;

        private:
            juce::Component::SafePointer<juce::Component> content;
        };

        Auditor auditor;

    protected:
        // The framework's own answer (foreground process, no button down, not blocked by a modal).
        virtual juce::String frameworkTipFor (juce::Component&);

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HelpTooltipWindow)
    };

    namespace testing
    {
        // Replaces the millisecond counter behind helpOn (nullptr restores the system's).
        void setMillisecondClock (juce::uint32 (*clock)());
        // Returns helpOn to its never-read state.
        void forgetHelpCache();
    }
}
