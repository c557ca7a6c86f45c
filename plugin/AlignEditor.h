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

    static constexpr int minWidth = 900, minHeight = 520, maxWidth = 2400, maxHeight = 1600;

private:
    AlignEditorContent content;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AlignEditor)
};
