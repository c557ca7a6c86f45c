#pragma once

// What a run writes and the session it reads, checked before any work: an output is a regular
// file or does not exist yet, a session is a regular file of sensible size, and the folders a run
// makes are taken back when it fails.

#include "Files.h"

#include "host/Component.h"

#include <cstdint>
#include <optional>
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

/** A file name longer than can be written in its folder. */
struct NameTooLong
{
    size_t bytes = 0;   // the name's length
    size_t room = 0;    // the most that can be written there
};

/** Whether the path's file name is longer than the file system of its folder (or of the nearest
    folder of the path that exists) takes (NAME_MAX), less spare bytes that a writer's temporary
    named after it needs beside it. */
std::optional<NameTooLong> nameTooLong (const std::string& path, size_t spare = 0);

/** The bytes that the editor's picture writer adds to the picture's name for its temporary. */
inline constexpr size_t pictureTemporaryBytes = 13;

/** The bytes that a writer's hidden temporary (".NAME.xxxxxxxx.partial", see TemporaryFile) adds
    to the name of the file it becomes. */
inline constexpr size_t textTemporaryBytes = 18;

/** The longest whole path that the system takes (PATH_MAX less its closing zero). */
size_t longestPath();

/** The length of the path of the temporary written beside path: extra bytes more than the path,
    the name kept within the longest name of its folder's file system as the writer keeps it. */
size_t temporaryPathBytes (const std::string& path, size_t extra);

/** The fault of an output given with that option whose whole path, or its temporary's, is longer
    than the system takes, as one sentence, or empty ("-" and "" are fine). */
std::string pathLengthFault (const std::string& option, const std::string& path);

/** The fault of an output's name given with that option (--json, --session, --editor-png) that
    is longer than can be written in its folder, as one sentence, or empty ("-" and "" are fine). */
std::string nameLengthFault (const std::string& option, const std::string& path);

/** A name that a disk refuses to hold: the folder it would be made in, and the name. */
struct RefusedName
{
    std::string folder;
    std::string name;
};

/** The first name of the path that its disk refuses (":" and the like on FAT32 and exFAT), found
    by trying each name that is not there yet on that disk: the file's (or with folder, the
    folder's) and those of the folders a run would make for it. Every name is tried inside a
    hidden folder of this process's own, made where no name is and removed with all it holds at
    once, so nothing that is there is touched and no name of the path is taken even for a moment.
    None when every name is there already, when all can be made, or when the disk fails for
    another reason (the folder cannot be written, the disk is full): writing says so then. */
std::optional<RefusedName> refusedName (const std::string& path, bool folder = false, Disk& disk = systemDisk());

/** The fault of an output (--json, --session, --editor-png; with folder, --out) given with that
    option whose name, or that of a folder a run would make for it, its disk refuses, as one
    sentence naming the characters such disks refuse, or empty ("-" and "" are fine). */
std::string refusedNameFault (const std::string& option, const std::string& path, bool folder = false);

/** Throws host::Error with one sentence unless the session is absent or a regular file of at most
    longestSessionFile bytes. */
void checkSessionFile (const std::string& path);

/** The session's bytes, checked as checkSessionFile does on the file it opens (a FIFO is never
    waited on, a device never read); throws host::Error with one sentence. */
std::string readSessionFile (const std::string& path);

/** What readSessionFile throws when the disk refuses to open or read the session (not when it is
    not a regular file or too large): reason is the system's errno. */
class SessionNotRead : public Error
{
public:
    SessionNotRead (const std::string& message, int why) : Error (message), reason (why) {}
    int reason;
};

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
