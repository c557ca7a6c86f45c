#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <cstddef>

// Guards between outside bytes and the framework's XML parser. That parser trusts its text to be
// valid UTF-8: on other bytes it reads past its buffer or loops for ever. The settings files are
// written by other programs and by hand, so they are checked before the parser sees them; an
// unreadable file counts as absent and every key takes its default.
namespace family
{
    // Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF, no cut-off sequence).
    bool isValidUtf8 (const void* data, size_t size);

    // Text the framework's XML parser can take: valid UTF-8, no processing instruction ("<?")
    // but the declaration at the very start (the parser loops for ever on one inside an element),
    // and only the five predefined entities and whole character references (it reads past its text
    // after a cut-off reference or in the text of any other entity).
    bool isParsableXmlText (const void* data, size_t size);

    // A settings file holds a few keys; a file larger than this is not one.
    inline constexpr juce::int64 maxSettingsFileBytes = 1 << 20;

    // True when the file is absent, or is a regular file of at most maxSettingsFileBytes of valid
    // UTF-8 without zero bytes.
    bool isReadableSettingsFile (const juce::File& file);

    // The file a reader opens a juce::PropertiesFile on: the options' file when it is readable,
    // otherwise no file, so the reader sees no keys and nothing is written to the unreadable one.
    // Open as juce::PropertiesFile (settingsFileToRead (options), options).
    juce::File settingsFileToRead (const juce::PropertiesFile::Options& options);

    // For a writer, before it opens the options' file: an unreadable file counts as absent, so it is
    // removed and the writer saves a fresh file with its own key.
    void removeUnreadableSettings (const juce::PropertiesFile::Options& options);
}
