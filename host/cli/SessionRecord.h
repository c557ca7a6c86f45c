#pragma once

// The plug-in's settings record as orlith-host keeps it in a session file, checked byte by byte
// before the plug-in sees it: the plug-in restores whatever part of a record it can, so a damaged
// file would be half restored and then overwritten. No JUCE here.

#include <optional>
#include <set>
#include <string>

namespace host::cli
{

/** What a good record speaks of. */
struct SessionRecord
{
    int version = 0;
    std::set<std::string> names;   // every microphone that any of its settings names
};

/** Longest name taken: far beyond any file name a track is named after. */
inline constexpr size_t longestSessionName = 4096;

/** The record in bytes [from, end), exactly as the plug-in writes it, of a version it reads (1 to
    6): every field present for the version and nothing after, lists in ascending order of unique
    names, flags 0 or 1, finite numbers, and trims, choices and the selection within what the
    plug-in's setters allow. Empty when not. */
std::optional<SessionRecord> readSessionRecord (const std::string& bytes, size_t from = 0);

} // namespace host::cli
