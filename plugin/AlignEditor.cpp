/*
 * Builds the plug-in window around the editor content, opens it at the stored size kept within the
 * limits, and stores its size on close. It passes a mic selection through the table's own click
 * handler, so a selection made without a pointer behaves like a click.
 */
#include "plugin/AlignEditor.h"

#include "plugin/AlignProcessor.h"
#include "plugin/ProductSettings.h"

#include <algorithm>

AlignEditor::AlignEditor (AlignProcessor& owner)
    : juce::AudioProcessorEditor (owner),
      ara::EditorExtension (owner),
      content (owner)
{
    addAndMakeVisible (content);
    setResizable (true, true);
    setResizeLimits (minWidth, minHeight, maxWidth, maxHeight);

    const auto size = revazuzuvaroz::loadSize();
    // A stored size outside the limits is clamped, so the window still opens between 900 x 520 and
    // 2400 x 1600.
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

std::string AlignEditor::selectMic (const std::string& name)
{
    // Only a row the table shows takes a click, and never the reference's.
    const auto& rows = content.table.display.rows;
    const bool clickable = content.table.bound
                        && std::any_of (rows.begin(), rows.end(), [&] (const AlignRow& r) { return r.name == name && ! r.isReference; });
    if (clickable && content.table.onSelect)
        content.table.onSelect (name);
    // Returns the content's selection even when the click was refused, so an ignored name leaves
    // the earlier mic shown.
    return content.selectedMic;
}
