#include "files/Placing.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace files
{

namespace
{
    // Forced past any cache: a network disk or a FUSE driver (exFAT, FAT32) otherwise answers
    // from what the kernel last heard, which need not be what another program did through
    // another spelling of the name (those drivers ignore case).
    std::optional<Identity> identityFrom (int folder, const char* path, int flags)
    {
        struct statx info {};
        if (statx (folder, path, flags | AT_STATX_FORCE_SYNC, STATX_TYPE | STATX_INO | STATX_SIZE | STATX_MTIME, &info) == 0)
            return Identity { (unsigned long long) makedev (info.stx_dev_major, info.stx_dev_minor),
                              (unsigned long long) info.stx_ino, (long long) info.stx_size,
                              (long long) info.stx_mtime.tv_sec, info.stx_mtime.tv_nsec, S_ISREG (info.stx_mode) };
        if (errno != ENOSYS)
            return std::nullopt;
        // A kernel without statx.
        struct stat old {};
        if ((*path == '\0' ? fstat (folder, &old) : lstat (path, &old)) != 0)
            return std::nullopt;
        return Identity { (unsigned long long) old.st_dev, (unsigned long long) old.st_ino, (long long) old.st_size,
                          (long long) old.st_mtim.tv_sec, (unsigned) old.st_mtim.tv_nsec, S_ISREG (old.st_mode) };
    }

    // The disk has no way to give a second name or to rename without replacing: the name is
    // claimed by an exclusive create, which fails wherever any name is (on a disk that ignores
    // case, any spelling of it), and the complete file is renamed over that claim while it is
    // still this run's own empty file. A kill or a power cut between the two leaves the empty
    // claim at the name, never part of the file.
    int placeOverOwnClaim (const std::string& from, const std::string& to)
    {
        const int claim = open (to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (claim < 0)
            return errno;
        // Known by what the disk tells of the descriptor and of the name: a FAT driver gives each
        // spelling of a name its own inode number, so only the name as given can be compared.
        const auto claimed = identityOf (claim);
        int error = claimed ? 0 : errno;
        const auto there = identityAt (to);
        if (error == 0 && ! there)
            error = errno;
        // Closed before the rename: a FUSE driver keeps a file renamed over while open under a
        // hidden name of its own instead of removing it.
        close (claim);
        if (error != 0)
            return error;
        // Written into or replaced meanwhile: another program's file now, and left as it is.
        if (! claimed->regular || claimed->size != 0 || *there != *claimed)
            return EEXIST;
        if (std::rename (from.c_str(), to.c_str()) == 0)
            return 0;
        error = errno;
        removeIfStill (to, *claimed);
        return error;
    }
}

std::optional<Identity> identityOf (int descriptor)
{
    return identityFrom (descriptor, "", AT_EMPTY_PATH);
}

std::optional<Identity> identityAt (const std::string& path)
{
    return identityFrom (AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW);
}

bool removeIfStill (const std::string& path, const Identity& file)
{
    const auto there = identityAt (path);
    return there && *there == file && unlink (path.c_str()) == 0;
}

int placeWithoutReplacing (const std::string& from, const std::string& to)
{
    if (renameat2 (AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return errno;
    // A second name is refused where a name exists too; then the first name goes.
    if (link (from.c_str(), to.c_str()) == 0)
    {
        unlink (from.c_str());
        return 0;
    }
    if (errno != EPERM && errno != ENOSYS && errno != EOPNOTSUPP)
        return errno;
    return placeOverOwnClaim (from, to);
}

} // namespace files
