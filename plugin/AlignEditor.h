#pragma once

// The plug-in window: a shell around the editor content, resizable with a corner within
// 900 x 520 .. 2400 x 1600, opening at the size kept in the product settings file and keeping its
// size there when it closes.

#include "editor/AlignEditorContent.h"

#include <ara/PlugIn.h>
#include <juce_audio_processors/juce_audio_processors.h>

class AlignProcessor;

class AlignEditor : public juce::AudioProcessorEditor,
                    public ara::EditorExtension
{
public:
    explicit AlignEditor (AlignProcessor& owner);
    ~AlignEditor() override;

    void resized() override;

    // What a click on a mic's name in the table does, for a host without a pointer: that mic's
    // details are shown (the reference and a mic not measured are passed over, as on screen).
    // Returns the name of the mic shown then, empty when none.
    std::string selectMic (const std::string& name);

    static constexpr int minWidth = 900, minHeight = 520, maxWidth = 2400, maxHeight = 1600;

private:
    AlignEditorContent content;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AlignEditor)
};
