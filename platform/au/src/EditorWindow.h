#pragma once

// The top-level window an instance's editor opens in: where it opens, its frame and its size rules.

#include "Placement.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <optional>

namespace au
{
    /** The instance owns the window and the editor; the window only shows it. */
    class EditorWindow final : public juce::DocumentWindow
    {
    public:
        EditorWindow (juce::AudioProcessorEditor& editorToShow, const juce::String& title, std::function<void()> closeRequested);
        ~EditorWindow() override;

        void closeButtonPressed() override;
        void moved() override;
        void resized() override;
        void childBoundsChanged (juce::Component* child) override;

    private:
        void keepEditorLimits();
        std::optional<placement::Frame> juceKnownFrame();
        void paintOverChildren (juce::Graphics& g) override;
        void place (placement::Frame frame, bool onlyWhenOutside = false);
        void noteSize();

        juce::Component::SafePointer<juce::AudioProcessorEditor> editor;
        juce::Point<int> keptSize;
        placement::Limits editorLimits;
        bool fitting = false, limitsSet = false, replaced = false;
        placement::Frame limitsFrame, placedFrame;
        bool retryPosted = false;
        juce::uint32 lastDrag = 0, lastPaint = 0;
        std::function<void()> onCloseRequested;
    };
}
