#include "plugin/ProductSettings.h"

#include "plugin/ThemeState.h"

namespace revazuzuvaroz
{
juce::PropertiesFile::Options options()
{
    return ThemeState::options("Quorvane", "Orlith");
}

void saveSize(juce::Point<int> size)
{
    juce::PropertiesFile file(options());
    file.setValue(widthKey, size.x);
    file.setValue(heightKey, size.y);
    file.save();
}
} // namespace revazuzuvaroz
