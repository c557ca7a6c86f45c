#include "plugin/AlignEditor.h"

#include "plugin/AlignProcessor.h"
#include "plugin/ProductSettings.h"

AlignEditor::AlignEditor (AlignProcessor& owner)
    : juce::AudioProcessorEditor (owner),
      ara::EditorExtension (owner),
      content (owner)
{
    addAndMakeVisible (content);
    setResizable (true, true);
    setResizeLimits (minWidth, minHeight, maxWidth, maxHeight);

    const auto size = revazuzuvaroz::loadSize();
    setSize (juce::jlimit (minWidth, maxWidth, size.x), juce::jlimit (minHeight, maxHeight, size.y));
}

AlignEditor::~AlignEditor()
{
    revazuzuvaroz::saveSize ({ getWidth(), getHeight() });
}

void AlignEditor::resized()
{
    content.setBounds (0, 0, getWidth(), getHeight());
}
