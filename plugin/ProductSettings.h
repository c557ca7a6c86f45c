#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_graphics/juce_graphics.h>

// The product's own settings file (folder "Quorvane", application "Orlith"): the editor's size.
namespace revazuzuvaroz
{
inline constexpr const char* widthKey = "windowWidth3";
inline constexpr const char* heightKey = "windowHeight3";
inline constexpr int defaultWidth = 920;
inline constexpr int defaultHeight = 766;

// The options of the product file; open it with juce::PropertiesFile(options()).
juce::PropertiesFile::Options options();

// The editor's stored size (x = width, y = height), each the default when absent; a file that
// cannot be read counts as absent. Reads only.
juce::Point<int> loadSize();

// Writes the editor's size (x = width, y = height) and saves at once.
void saveSize(juce::Point<int> size);
} // namespace revazuzuvaroz
