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

    int width = revazuzuvaroz::defaultWidth, height = revazuzuvaroz::defaultHeight;
    {
        const juce::PropertiesFile file (revazuzuvaroz::options());
        width = file.getIntValue (revazuzuvaroz::widthKey, revazuzuvaroz::defaultWidth);
        height = file.getIntValue (revazuzuvaroz::heightKey, revazuzuvaroz::defaultHeight);
    }
    setSize (juce::jlimit (minWidth, maxWidth, width), juce::jlimit (minHeight, maxHeight, height));
}

AlignEditor::~AlignEditor()
{
    revazuzuvaroz::saveSize ({ getWidth(), getHeight() });
}

void AlignEditor::resized()
{
    content.setBounds (0, 0, getWidth(), getHeight());
}
