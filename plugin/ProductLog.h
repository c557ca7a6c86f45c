#pragma once

#include <juce_core/juce_core.h>

// The product log: "Library/Logs/Orlith/orlith.log" under the user's home folder.
namespace dididere
{
// Appends one line "H:MM:SS  message" ending in CR LF; every LF inside the message becomes CR LF.
// Safe from any thread except the audio thread (it touches the file system). Never fails loudly:
// a line that cannot be written is dropped.
void write(const juce::String& message);

// The log file for the current user (where write puts its lines).
juce::File logFile();

// Past this size the file is deleted before the next line is written.
inline constexpr juce::int64 maxLogBytes = 409600;
} // namespace dididere
