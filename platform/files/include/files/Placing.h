#pragma once

// A complete file takes its final name only where no name is, on every disk a person carries,
// and a file is known again only by what the disk tells of it. Used by the plug-in's export and
// by every file the host writes under a new name.

#include <optional>
#include <string>

namespace files
{

/** A file as the disk tells of it: enough to know it again at a name. Device and inode alone do
    not do on every disk: a FAT driver (exFAT, FAT32) keeps the inode number of a name's spelling
    when another program replaces the file through another spelling, and a freed inode number is
    given to the next new file. Its size and last change then tell, as far as the disk keeps them. */
struct Identity
{
    unsigned long long device = 0, inode = 0;
    long long size = -1;
    long long modifiedSeconds = 0;
    unsigned modifiedNanoseconds = 0;
    bool regular = false;

    bool operator== (const Identity& o) const
    {
        return device == o.device && inode == o.inode && size == o.size && modifiedSeconds == o.modifiedSeconds
            && modifiedNanoseconds == o.modifiedNanoseconds && regular == o.regular;
    }
    bool operator!= (const Identity& o) const { return ! (*this == o); }
};

/** The file open on the descriptor, asked of the disk itself (no cached answer where the disk
    can give a fresh one); nothing when it cannot tell (errno says why). */
std::optional<Identity> identityOf (int descriptor);

/** What stands at the name itself (a link is not followed), asked as identityOf asks. */
std::optional<Identity> identityAt (const std::string& path);

/** Removes the name while it still stands for that file, and nothing else; true when removed.
    A file another program put at the name meanwhile stays. */
bool removeIfStill (const std::string& path, const Identity& file);

/** Gives the complete file `from` the name `to` only where no name is, however late another
    program put one there, and never leaves less than the whole file under `to`. Returns 0, or the
    disk's errno: EEXIST when something is (or came) at the name, which is then left as it is.
    A disk that cannot rename without replacing gets a second name by a link, and the first goes.
    A disk that can do neither (exFAT, FAT32) has the name claimed by an exclusive create of an
    empty file, which the complete file is renamed over while the claim is still this run's own;
    when that rename fails, the claim goes again. */
int placeWithoutReplacing (const std::string& from, const std::string& to);

} // namespace files
