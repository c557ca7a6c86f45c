// The three per-user settings files as the plug-in reads them: the theme (family and legacy file),
// the help flag (family file) and the editor's size (product file). Each input is written to all
// three; reading must end, stay in bounds and leave the files as they are.

#include "FuzzHome.h"

#include "family/Help.h"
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
    return 0;
}
