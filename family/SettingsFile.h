#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <cstddef>
#include <memory>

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
    // or, from the root element on, no processing instruction ("<?"), elements nested at most
    // maxXmlDepth deep (the parser recurses once per level, and a deep enough document overflows
    // the stack), and only the five predefined entities and whole character references (it reads
    // past its text after a cut-off reference, and parses the text of any other entity again, past
    // its end).
    bool isParsableXmlText (const void* data, size_t size);

    // The parser takes about 300 bytes of stack per level (2 KB in the sanitizer build), so this
    // stays well within a message thread's stack. A value may go two levels less deep: a save writes
    // it inside the root element and its VALUE.
    inline constexpr int maxXmlDepth = 2048;

    // A settings file holds a few keys: its bytes, not counting the spaces that indent its lines
    // (a save indents each level of a nested value by two more, so a value 1,500 levels deep is
    // written as 4.5 MB), are at most this; for a binary form, all of its bytes (expanded).
    inline constexpr juce::int64 maxSettingsFileBytes = 1 << 20;

    // What is read of a settings file at most, indentation included.
    inline constexpr juce::int64 maxSettingsFileBytesIndented = 64 << 20;

    // True when the file is absent, or is a regular file within the sizes above that the framework
    // reads safely and whose values a save can write again: parsable XML text, or the framework's
    // binary form ("PROP") or compressed binary form ("CPRP") holding UTF-8 keys and values that
    // are parsable XML text. Through a symbolic link, the file it leads to.
    bool isReadableSettingsFile (const juce::File& file);

    // The file a reader opens a juce::PropertiesFile on: the options' file when it is readable,
    // otherwise no file, so the reader sees no keys and nothing is written to the unreadable one.
    // Open as juce::PropertiesFile (settingsFileToRead (options), options).
    juce::File settingsFileToRead (const juce::PropertiesFile::Options& options);

    // The names a refused settings file is moved to beside it: "Plugins.settings.unreadable", then
    // "Plugins.settings (2).unreadable" and so on; an earlier one is never replaced.
    juce::File setAsideFileFor (const juce::File& settingsFile, int number = 1);

    // The options' settings file opened for a writer, guarded as the readers are. Through a symbolic
    // link it is the file the link leads to (the link stays). A regular file there that the guard
    // refuses or the framework cannot read is first moved to the next free setAsideFileFor name and
    // one line says so in the settings log, so the writer starts a fresh file and the user's bytes
    // survive. Null when the file must not be written: something other than a regular file is there
    // (a pipe would block the opening for ever), or a refused file could not be moved.
    std::unique_ptr<juce::PropertiesFile> openSettingsToWrite (const juce::PropertiesFile::Options& options);

    // Where openSettingsToWrite reports a file set aside: the product installs its log writer
    // (message thread). Nothing is reported until then.
    void setSettingsLog (void (*write) (const juce::String& line));
}
