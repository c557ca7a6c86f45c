#pragma once

// What a run writes and the session it reads, checked before any work: an output is a regular
// file or does not exist yet, a session is a regular file of sensible size, and the folders a run
// makes are taken back when it fails.

#include <cstdint>
#include <string>
#include <vector>

namespace host::cli
{

/** Largest session file read: far beyond any real session, far below what a device would give. */
inline constexpr int64_t longestSessionFile = int64_t (64) << 20;

/** The fault of an output path given with that option, as one sentence, or empty when it may be
    written: "-" (standard output), a path that does not exist yet, or a regular file (also
    through a link), never one reached through /dev or /proc. */
std::string outputFault (const std::string& option, const std::string& path);

/** Throws host::Error with one sentence unless the session is absent or a regular file of at most
    longestSessionFile bytes. */
void checkSessionFile (const std::string& path);

/** The session's bytes, checked as checkSessionFile does on the file it opens (a FIFO is never
    waited on, a device never read); throws host::Error with one sentence. */
std::string readSessionFile (const std::string& path);

/** Folders that this run made, removed again when it fails (each only while it is empty). */
class MadeFolders
{
public:
    ~MadeFolders();
    std::vector<std::string>* list() noexcept { return &made; }
    void keep() noexcept { made.clear(); }

private:
    std::vector<std::string> made;
};

} // namespace host::cli
