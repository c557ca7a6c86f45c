#pragma once

// A file written beside its final name and renamed over it when complete. Its own name is made
// for this run alone and created exclusively, so no one's file is ever truncated, renamed away or
// removed in its place; only what this run created is removed. It is hidden and named after the
// final name (".NAME.xxxxxxxx.partial", NAME shortened where the file system's longest name asks),
// and it takes the permissions of the file it replaces before anything is written into it.

#include "files/Placing.h"

#include <string>

namespace host
{

class TemporaryFile
{
public:
    /** Creates the temporary in the final path's folder; see isOpen() and error(). */
    explicit TemporaryFile (std::string finalPath);
    /** Closes it and removes it, unless it was put in place. */
    ~TemporaryFile();
    TemporaryFile (const TemporaryFile&) = delete;
    TemporaryFile& operator= (const TemporaryFile&) = delete;

    bool isOpen() const noexcept { return descriptor >= 0; }
    /** The errno of the failed creation or the failed rename. */
    int error() const noexcept { return lastError; }
    const std::string& path() const noexcept { return temporaryPath; }
    const std::string& finalPath() const noexcept { return destination; }

    /** Hands the open descriptor to a writer that closes it itself. */
    int releaseDescriptor() noexcept;

    /** Closes it (when still held), waits until its bytes are on the disk, renames it to the
        final path and waits until the folder's new name is on the disk too; false (see error())
        when closing, syncing or renaming fails, the temporary then removed. Unless replacing,
        a name that exists (another program's file put there meanwhile) is never replaced, on any
        disk (files::placeWithoutReplacing): EEXIST then. */
    bool putInPlace (bool replacing = true);

    /** Whether it took its final name, also when the folder's sync failed after that. */
    bool isPlaced() const noexcept { return placed; }

    /** Removes the file it put at its final name, when that name still stands for it (the same
        file on the same disk, as long as it was placed). */
    void withdraw() noexcept;

    /** Closes and removes it now (as the destructor does). */
    void discard() noexcept;

private:
    std::string destination;
    std::string temporaryPath;
    int descriptor = -1;
    int lastError = 0;
    bool exists = false;
    bool placed = false;
    files::Identity placedAs;   // what it was just before it took its name, to know it again there
};

} // namespace host
