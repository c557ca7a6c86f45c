/*
 * Builds the options every settings file of the family uses and keeps the light/dark choice in
 * three places: the processor's state tree, a cached flag and the family file. The legacy
 * product's file is only ever read, as a fallback.
 */
#include "plugin/ThemeState.h"

#include "family/SettingsFile.h"

juce::PropertiesFile::Options ThemeState::options(const juce::String& folderName,
                                                  const juce::String& applicationName)
{
    juce::PropertiesFile::Options o;
    o.applicationName = applicationName;
    o.filenameSuffix = ".settings";
    o.folderName = folderName;
    o.osxLibrarySubFolder = "Application Support";
    o.commonToAllUsers = false;
    o.ignoreCaseOfKeyNames = false;
    o.doNotSave = false;
    // Never waited for: every writer saves at once.
    o.millisecondsBeforeSaving = 3000;
    o.storageFormat = juce::PropertiesFile::storeAsXML;
    o.processLock = nullptr;
    return o;
}

bool ThemeState::readSavedDark()
{
    using namespace theme_files;
    // Declared in this order so that the legacy file closes first. A file that cannot be read
    // counts as absent and is left as it is.
    const auto familyOptions = options(familyFolder, familyApplication);
    const auto legacyOptions = options(legacyFolder, legacyApplication);
    const juce::PropertiesFile familyFile(family::settingsFileToRead(familyOptions), familyOptions);
    const juce::PropertiesFile legacyFile(family::settingsFileToRead(legacyOptions), legacyOptions);

    // The legacy value serves only as the default, so a family file holding the key wins even when
    // it says false.
    const bool legacyDark = legacyFile.getBoolValue(darkKey, false);
    return familyFile.getBoolValue(darkKey, legacyDark);
}

bool ThemeState::isDark() const
{
    // A tree without the key, such as one restored from a state block that lacks it, falls back to
    // the cached flag.
    if (tree != nullptr && tree->hasProperty(theme_files::darkKey))
        return static_cast<bool>(tree->getProperty(theme_files::darkKey));
    return dark;
}

void ThemeState::setDark(bool shouldBeDark)
{
    using namespace theme_files;
    if (tree != nullptr && tree->isValid())
        tree->setProperty(darkKey, shouldBeDark, nullptr);

    dark = shouldBeDark;

    // When no file can be opened for writing, the choice still holds for this process through the
    // tree and the cached flag.
    if (const auto familyFile = family::openSettingsToWrite(options(familyFolder, familyApplication)))
    {
        familyFile->setValue(darkKey, shouldBeDark);
        familyFile->save();
    }
}
