#pragma once

// The plug-in's settings record as orlith-host keeps it in a session file, checked byte by byte
// before the plug-in sees it: the plug-in restores whatever part of a record it can, so a damaged
// file would be half restored and then overwritten. No JUCE here.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace host::cli
{

/** A good record: the plug-in's settings, each microphone's under its name. */
struct SessionRecord
{
    int version = 0;
    bool toLatest = true;
    std::string reference;
    std::set<std::string> applied, flipped, allPassOff;
    std::map<std::string, int32_t> trims, choices;
    double selectionStart = 0.0, selectionEnd = 0.0;
    std::map<std::string, int64_t> pinnedDelays;
    std::map<std::string, std::pair<double, double>> pinnedAllPass;   // frequency, q

    /** Every microphone that any of its settings names. */
    std::set<std::string> names() const;
};

/** Longest name taken: far beyond any file name a track is named after. */
inline constexpr size_t longestSessionName = 4096;

/** The record in bytes [from, end), exactly as the plug-in writes it, of a version it reads (1 to
    6): every field present for the version and nothing after, lists in ascending order of unique
    names, flags 0 or 1, finite numbers, and trims, choices and the selection within what the
    plug-in's setters allow. Empty when not. */
std::optional<SessionRecord> readSessionRecord (const std::string& bytes, size_t from = 0);

/** The bytes of the record as the plug-in writes a record of its version: what readSessionRecord
    read, written again, is the same bytes. */
std::string sessionRecordBytes (const SessionRecord& record);

/** The record with the settings of each name in renamed (old to new) kept under its new name. A
    new name must be one that the record does not hold. */
SessionRecord renamedSessionRecord (const SessionRecord& record, const std::map<std::string, std::string>& renamed);

} // namespace host::cli
