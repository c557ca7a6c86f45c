// Writes the fuzz targets' seed inputs with the system's own writers:
//   make_fuzz_seeds <folder>   makes <folder>/archive_record, settings_files and state_block.

#include "FuzzHome.h"

#include "family/Help.h"
#include "plugin/AlignProcessor.h"
#include "plugin/AlignSettings.h"
#include "plugin/ProductSettings.h"
#include "plugin/ThemeState.h"

#include <iostream>

namespace
{
// The folder is created before each write; if the write fails, the path is printed and the
// remaining seeds are still written.
void put (const juce::File& folder, const juce::String& name, const juce::MemoryBlock& bytes)
{
    folder.createDirectory();
    if (! folder.getChildFile (name).replaceWithData (bytes.getData(), bytes.getSize()))
        std::cerr << "cannot write " << folder.getChildFile (name).getFullPathName() << "\n";
}

// Writes one settings record into memory and returns its bytes.
juce::MemoryBlock record (const ruduriru::UserSettings& s, bool toLatest)
{
    juce::MemoryOutputStream out;
    ruduriru::writeSettingsRecord (out, s, toLatest);
    return out.getMemoryBlock();
}

juce::MemoryBlock contents (const juce::File& file)
{
    juce::MemoryBlock b;
    file.loadFileAsData (b);
    return b;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: make_fuzz_seeds <folder>\n";
        return 2;
    }
    const juce::File out = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    // Setting HOME to a temporary folder must come before any writer runs, so the theme, size and
    // help files land there instead of the real home.
    fuzzHome();
    juce::ScopedJuceInitialiser_GUI gui;

    // The archive record: empty, and with every kind of entry.
    const auto archive = out.getChildFile ("archive_record");
    // A default UserSettings written with toLatest true gives the smallest record.
    put (archive, "empty", record ({}, true));
    ruduriru::UserSettings s;
    s.referenceName = "Kick In";
    s.appliedMics = { "Snare Top", "OH L", "OH R" };
    s.flippedMics = { "Snare Bottom" };
    s.trims = { { "Snare Top", -12 }, { "OH L", 5000 } };
    s.pinnedDelays = { { "Snare Top", 42 }, { "OH L", -7 }, { "OH R", 0 } };
    s.choices = { { "OH R", 2 } };
    s.allPassOff = { "OH L" };
    s.pinnedAllPass = { { "Snare Top", { 2300.0, 0.9, 48000.0 } } };
    s.selectionStart = 1.5;
    s.selectionEnd = 4.25;
    // This seed is written with toLatest false, so the two seeds between them cover both values of
    // toLatest.
    put (archive, "full", record (s, false));

    // The settings files as the writers leave them.
    const auto settings = out.getChildFile ("settings_files");
    ThemeState theme;
    theme.setDark (true);
    revazuzuvaroz::saveSize ({ 1200, 800 });
    {
        juce::PropertiesFile help (family::helpSettingsOptions());
        help.setValue ("help", false);
    }
    put (settings, "family", contents (family::helpSettingsOptions().getDefaultFile()));
    put (settings, "product", contents (revazuzuvaroz::options().getDefaultFile()));

    // The processor's state block, before and after a theme switch.
    const auto state = out.getChildFile ("state_block");
    AlignProcessor processor;
    juce::MemoryBlock block;
    // The first block holds the processor's state untouched; the second is taken after setDarkMode
    // changes it.
    processor.getStateInformation (block);
    put (state, "light", block);
    processor.setDarkMode (true);
    processor.getStateInformation (block);
    put (state, "switched", block);
    return 0;
}
