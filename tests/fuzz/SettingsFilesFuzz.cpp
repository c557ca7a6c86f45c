// The three per-user settings files as the plug-in reads and writes them: the theme (family and
// legacy file), the help flag (family file) and the editor's size (product file). Each input is
// written to all three; reading must end, stay in bounds and leave the files as they are. Then the
// writers run (a save parses every value again): they must end too, set a refused file aside whole,
// keep a read one's keys, and never touch the legacy file.

#include "FuzzHome.h"

#include "family/Help.h"
#include "family/SettingsFile.h"
#include "plugin/ProductSettings.h"
#include "plugin/ThemeState.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{
const juce::File& file (int i)
{
    static const juce::File files[] = {
        ThemeState::options (theme_files::familyFolder, theme_files::familyApplication).getDefaultFile(),
        ThemeState::options (theme_files::legacyFolder, theme_files::legacyApplication).getDefaultFile(),
        revazuzuvaroz::options().getDefaultFile(),
    };
    return files[i];
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    fuzzHome();
    for (int i = 0; i < 3; ++i)
        file (i).getParentDirectory().createDirectory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    for (int i = 0; i < 3; ++i)
        if (! file (i).replaceWithData (data, size))
            std::abort();

    (void) ThemeState::readSavedDark();
    family::testing::forgetHelpCache();
    (void) family::helpOn();
    (void) revazuzuvaroz::loadSize();

    // Readers never write. (An empty input leaves no file: the framework deletes it instead.)
    for (int i = 0; i < 3; ++i)
    {
        juce::MemoryBlock now;
        file (i).loadFileAsData (now);
        if (now.getSize() != size || (size > 0 && std::memcmp (now.getData(), data, size) != 0))
            std::abort();
    }

    const bool familyRead = family::isReadableSettingsFile (file (0));
    const auto keysBefore = familyRead ? juce::PropertiesFile (file (0), ThemeState::options (theme_files::familyFolder, theme_files::familyApplication))
                                             .getAllProperties().size()
                                       : 0;
    ThemeState theme;
    theme.setDark (true);
    revazuzuvaroz::saveSize ({ 1001, 601 });

    for (int i : { 0, 2 })
    {
        const auto aside = family::setAsideFileFor (file (i));
        if (aside.exists())
        {
            juce::MemoryBlock kept;
            aside.loadFileAsData (kept);
            if (kept.getSize() != size || (size > 0 && std::memcmp (kept.getData(), data, size) != 0))
                std::abort();
            aside.deleteFile();
        }
    }

    // A family file that was read keeps every key and gains at most the one written.
    juce::PropertiesFile written (file (0), ThemeState::options (theme_files::familyFolder, theme_files::familyApplication));
    if (familyRead && keysBefore > 0 && written.getAllProperties().size() < keysBefore)
        std::abort();
    if (! written.getBoolValue (theme_files::darkKey, false) || revazuzuvaroz::loadSize() != juce::Point<int> (1001, 601))
        std::abort();

    juce::MemoryBlock legacy;
    file (1).loadFileAsData (legacy);
    if (legacy.getSize() != size || (size > 0 && std::memcmp (legacy.getData(), data, size) != 0))
        std::abort();
    return 0;
}
