#pragma once

// The top-level window an instance's editor opens in: where it opens, its frame, its size rules
// and the desktop's scale.

#include "Placement.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <optional>

namespace au
{
    /** The instance owns the window and the editor; the window only shows it, drawn at the
        desktop's scale. The editor keeps its own units: its size, its limits and the size it
        keeps for its next window are in them; the window, its frame and the desktop are in the
        screen's pixels. */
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
        class ScaledEditor;

        void keepEditorLimits();
        std::optional<placement::Frame> juceKnownFrame();
        void place (placement::Frame frame, bool onlyWhenOutside = false);
        void noteSize();
        placement::Limits windowLimits() const;

        juce::Component::SafePointer<juce::AudioProcessorEditor> editor;
        juce::Point<int> keptSize;
        placement::Limits editorLimits;
        double scale = 1.0;
        std::unique_ptr<ScaledEditor> scaled;
        bool fitting = false, limitsSet = false, replaced = false;
        placement::Frame limitsFrame, placedFrame;
        bool retryPosted = false;
        juce::uint32 lastDrag = 0;
        std::function<void()> onCloseRequested;
    };
}
