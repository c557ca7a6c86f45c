/*
 * Reads and writes the editor's width and height in the product's own settings file, opened with
 * the family's shared options. Loading never writes, and saving stores both keys together and
 * saves at once.
 */
#include "plugin/ProductSettings.h"

#include "plugin/ThemeState.h"

#include "family/SettingsFile.h"

namespace revazuzuvaroz
{
juce::PropertiesFile::Options options()
{
    return ThemeState::options("Quorvane", "Orlith");
}

juce::Point<int> loadSize()
{
    const auto o = options();
    const juce::PropertiesFile file(family::settingsFileToRead(o), o);
    return {file.getIntValue(widthKey, defaultWidth), file.getIntValue(heightKey, defaultHeight)};
}

void saveSize(juce::Point<int> size)
{
    if (const auto file = family::openSettingsToWrite(options()))
    {
        file->setValue(widthKey, size.x);
        file->setValue(heightKey, size.y);
        file->save();
    }
}
} // namespace revazuzuvaroz
