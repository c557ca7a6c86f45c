#pragma once

// What orlith-host reads and writes: recordings checked one by one with a clear sentence for
// each fault, output folders checked before any work starts, and files that appear only when
// complete.

#include "host/AudioSource.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace host::cli
{

/** Opens the recordings, to be read on demand; throws host::Error with one sentence for a
    missing, unreadable, non-audio or empty file, a file given twice, or for recordings of
    different sample rates. Each gets a distinct track name (see trackNames). */
std::vector<std::shared_ptr<const AudioSource>> readRecordings (const std::vector<std::string>& paths);

/** Makes the folder (and its parents) when missing and checks that files can be made in it;
    throws host::Error with one sentence when not. The folders it makes are added to made. */
void prepareOutputFolder (const std::string& folder, std::vector<std::string>* made = nullptr);

/** Makes a folder of this run's own inside parent (made with its parents when missing): name, or
    when that exists, "name (2)", "name (3)"... so that nothing there is ever written over. Returns
    its path; throws host::Error with one sentence. The folders it makes are added to made. */
std::string makeNewFolder (const std::string& parent, const std::string& name, std::vector<std::string>* made = nullptr);

/** Writes text to a file that appears only when complete (written into a temporary of its own
    beside it, then renamed; a link to a file is written through); throws host::Error. */
void writeTextFile (const std::string& path, const std::string& text);

/** The whole file; throws host::Error naming the file when it cannot be read. */
std::string readBinaryFile (const std::string& path);

bool fileExists (const std::string& path);

/** What the checks of a run's names ask of a disk: the system's disks, or a disk of a test's own. */
class Disk
{
public:
    virtual ~Disk() = default;
    /** The device and inode number of what the path names (links followed), when it is there. */
    virtual std::optional<std::pair<uint64_t, uint64_t>> identity (const std::string& path) const = 0;
    /** The path made absolute, with its links, "." and ".." resolved as far as it exists. */
    virtual std::string resolved (const std::string& path) const = 0;
    /** Whether a name is there (a link itself, not followed). */
    virtual bool has (const std::string& path) const = 0;
    /** The names the folder holds, spelt as it keeps them (not . and ..). */
    virtual std::vector<std::string> names (const std::string& folder) const = 0;
    /** Makes an empty file or folder where no name is, never taking one that is there: 0, or the
        system's errno. */
    virtual int make (const std::string& path, bool folder) = 0;
    /** Removes a file or folder that make made. */
    virtual void remove (const std::string& path, bool folder) = 0;
};

/** Lower-case letters at random, for the names of this process's own probes. */
std::string randomLetters (size_t count);

/** The disks as this process reaches them. */
Disk& systemDisk();

/** Whether the two paths name one file on disk, however they are spelt: followed through links
    and compared by device and inode, and, where a disk ignores case (FAT32 and exFAT, which give
    each spelling an inode number of its own), by the names its folders hold. Paths that do not
    exist yet compare by where they would be. */
bool sameFile (const std::string& a, const std::string& b, Disk& disk = systemDisk());

/** Whether the folder's disk ignores case: two names in it that differ only by case would be one
    file. Asked of the disk, never guessed from its type; a probe it may make is removed at once. */
bool ignoresCase (const std::string& folder, Disk& disk = systemDisk());
bool isFolder (const std::string& path);
std::string joinPath (const std::string& folder, const std::string& name);
/** The names in a folder (not . and ..), sorted; none when it cannot be read. */
std::vector<std::string> folderNames (const std::string& folder);

/** Removes the files when destroyed unless kept: so that a run that fails leaves none of them. */
class WrittenFiles
{
public:
    ~WrittenFiles();
    void add (const std::string& path) { paths.push_back (path); }
    void keep() { paths.clear(); }
    const std::vector<std::string>& list() const noexcept { return paths; }

private:
    std::vector<std::string> paths;
};

} // namespace host::cli
