#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <cstddef>

// Guards between outside bytes and the framework's readers. Its XML parser trusts its text to be
// valid UTF-8 (on other bytes it reads past its buffer or loops for ever) and loops for ever on a
// processing instruction inside an element; its binary reader hands on whatever strings it finds,
// and a save parses every value as XML again. The settings files are written by other programs and
// by hand, so they are checked before any of that sees them. A reader takes a refused file as
// absent; a writer sets it aside and never writes over it.
namespace family
{
    // Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF, no cut-off sequence).
    bool isValidUtf8 (const void* data, size_t size);

    // Text the framework's XML parser can take: valid UTF-8; before the root element only what the
    // parser skips there (a byte-order mark, white space, comments, processing instructions); then
    // either plain text (such as "Rock & Roll": no element starts, so the parser reads no further)
    // or, from the root element on, no processing instruction ("<?"), at most maxXmlTags "<" (the
    // parser recurses once per level of nesting, and a deep enough document overflows the stack),
    // and only the five predefined entities and whole character references (it reads past its text
    // after a cut-off reference, and parses the text of any other entity again, past its end).
    bool isParsableXmlText (const void* data, size_t size);

    inline constexpr int maxXmlTags = 4096;

    // A settings file holds a few keys; a file larger than this (or a compressed one that expands
    // to more) is not one.
    inline constexpr juce::int64 maxSettingsFileBytes = 1 << 20;

    // True when the file is absent, or is a regular file of at most maxSettingsFileBytes that the
    // framework reads safely and whose values a save can write again: parsable XML text, or the
    // framework's binary form ("PROP") or compressed binary form ("CPRP") holding UTF-8 keys and
    // values that are parsable XML text.
    bool isReadableSettingsFile (const juce::File& file);

    // The file a reader opens a juce::PropertiesFile on: the options' file when it is readable,
    // otherwise no file, so the reader sees no keys and nothing is written to the unreadable one.
    // Open as juce::PropertiesFile (settingsFileToRead (options), options).
    juce::File settingsFileToRead (const juce::PropertiesFile::Options& options);

    // The name a refused settings file is moved to: "Plugins.settings.unreadable" beside it.
    juce::File setAsideFileFor (const juce::File& settingsFile);

    // For a writer, before it opens the options' file. A regular file there that the guard refuses
    // or the framework cannot read is moved to setAsideFileFor (replacing an older one) and one line
    // says so in the settings log, so the writer starts a fresh file and the user's bytes survive.
    // False when such a file could not be moved: then the writer must not save.
    bool setAsideUnreadableSettings (const juce::PropertiesFile::Options& options);

    // Where setAsideUnreadableSettings reports: the product installs its log writer (message
    // thread). Nothing is reported until then.
    void setSettingsLog (void (*write) (const juce::String& line));
}
