#pragma once

#include <juce_data_structures/juce_data_structures.h>

// The processor's light/dark choice. The state tree's "darkMode" (set by this class or restored
// with the host's state block) decides; without it the flag read from the settings files does.
// Message thread only.
struct ThemeState
{
    juce::ValueTree* tree = nullptr; // the processor's state tree; not owned
    bool dark = false;               // cached flag, read from the settings files at construction

    // Options shared by every settings file of the family: XML, per user, case-sensitive keys,
    // no inter-process lock. Open with juce::PropertiesFile(options(folder, application)).
    static juce::PropertiesFile::Options options(const juce::String& folderName,
                                                 const juce::String& applicationName);

    // The family file's "darkMode", defaulting to the legacy product's "darkMode" (itself false
    // when absent), so a user who never switched the theme in this family inherits the old choice.
    // Reads only; writes nothing.
    static bool readSavedDark();

    // A theme state on the processor's tree with the flag read from the settings files, for the
    // processor's constructor. The tree is not touched.
    static ThemeState load(juce::ValueTree& stateTree) { return {&stateTree, readSavedDark()}; }

    bool isDark() const;

    // Sets the tree's flag, the cached flag and the family file (so later instances start with it).
    void setDark(bool shouldBeDark);
};

namespace theme_files
{
inline constexpr const char* familyFolder = "Quorvane";
inline constexpr const char* familyApplication = "Plugins";
inline constexpr const char* legacyFolder = "Vrell";
inline constexpr const char* legacyApplication = "Vrell";
inline constexpr const char* darkKey = "darkMode";
} // namespace theme_files
