#include "host/TemporaryFile.h"

#include "files/Placing.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace host
{

namespace
{
    constexpr int suffixBytes = 8;
    const std::string ending = ".partial";

    std::string randomSuffix()
    {
        static std::atomic<unsigned> counter { 0 };
        static const unsigned seed = std::random_device{}();
        std::mt19937 generator (seed ^ (unsigned) getpid() ^ (counter++ * 2654435761u));
        const char* const letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        std::string suffix;
        for (int i = 0; i < suffixBytes; ++i)
            suffix += letters[generator() % 62];
        return suffix;
    }

    // The final name, cut (never inside a UTF-8 character) so that "." + it + "." + the suffix +
    // ".partial" fits the folder's longest name: any name the file system takes can be written.
    std::string temporaryStem (const std::string& folder, const std::string& name)
    {
        const auto longest = pathconf (folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
        const size_t limit = longest > 0 ? (size_t) longest : 255;
        const size_t extra = 2 + (size_t) suffixBytes + ending.size();
        if (name.size() + extra <= limit)
            return name;
        size_t keep = limit > extra ? limit - extra : 0;
        while (keep > 0 && ((unsigned char) name[keep] & 0xc0) == 0x80)
            --keep;
        return name.substr (0, keep);
    }

    // Waits until what the path names is on the disk (a file's bytes, a folder's names), as the
    // export does before and after each rename.
    bool syncToDisk (const std::string& path)
    {
        const int fd = open (path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        const bool synced = fsync (fd) == 0;
        const int error = errno;
        close (fd);
        errno = error;
        return synced;
    }

    // A rewrite keeps the file's permissions, and its owner and group where this process may set
    // them (as root; otherwise the group when the user is in it). Set before anything is written,
    // so the new content is never more readable than the old.
    void takePermissionsOf (const std::string& path, int descriptor)
    {
        struct stat old {};
        if (stat (path.c_str(), &old) != 0 || ! S_ISREG (old.st_mode))
            return;
        if (fchown (descriptor, old.st_uid, old.st_gid) != 0 && errno == EPERM)
            (void) ! fchown (descriptor, (uid_t) -1, old.st_gid);
        fchmod (descriptor, old.st_mode & 07777);
    }
}

TemporaryFile::TemporaryFile (std::string finalPath)
    : destination (std::move (finalPath))
{
    const auto slash = destination.find_last_of ('/');
    const auto folder = slash == std::string::npos ? std::string() : destination.substr (0, slash + 1);
    const auto name = slash == std::string::npos ? destination : destination.substr (slash + 1);

    // Hidden, and named after the file it becomes so that a left-over one can be recognised.
    const auto stem = temporaryStem (folder, name);
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        auto candidate = folder + "." + stem + "." + randomSuffix() + ending;
        // O_EXCL: a name that exists already, file or link, is never opened.
        descriptor = open (candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor >= 0)
        {
            takePermissionsOf (destination, descriptor);
            temporaryPath = std::move (candidate);
            exists = true;
            return;
        }
        lastError = errno;
        if (lastError != EEXIST)
            return;
    }
}

TemporaryFile::~TemporaryFile()
{
    discard();
}

int TemporaryFile::releaseDescriptor() noexcept
{
    const int d = descriptor;
    descriptor = -1;
    return d;
}

bool TemporaryFile::putInPlace (bool replacing)
{
    if (descriptor >= 0 && close (releaseDescriptor()) != 0)
    {
        lastError = errno;
        discard();
        return false;
    }
    // On the disk before it takes its name, and the name on the disk after: a power cut never
    // leaves the name standing for fewer bytes than were written. Known by what the disk tells of
    // it just before, so that a withdrawal finds it again.
    int error = exists ? 0 : lastError != 0 ? lastError : EBADF;
    std::optional<files::Identity> own;
    if (error == 0 && ! syncToDisk (temporaryPath))
        error = errno;
    if (error == 0 && ! (own = files::identityAt (temporaryPath)))
        error = errno;
    if (error == 0)
        error = replacing ? (std::rename (temporaryPath.c_str(), destination.c_str()) == 0 ? 0 : errno)
                          : files::placeWithoutReplacing (temporaryPath, destination);
    if (error != 0)
    {
        lastError = error;
        discard();
        return false;
    }
    // The rename may give the name a time of its own (fusefat keeps the claim's): known as it
    // stands now while it is still this file by everything else the disk tells.
    placedAs = *own;
    if (const auto now = files::identityAt (destination); now && now->device == own->device && now->inode == own->inode
                                                          && now->size == own->size && now->regular)
        placedAs = *now;
    exists = false;
    placed = true;
    // A name that may not be on the disk is a failure too: the caller says so.
    const auto slash = destination.find_last_of ('/');
    if (! syncToDisk (slash == std::string::npos ? std::string (".") : slash == 0 ? std::string ("/") : destination.substr (0, slash)))
    {
        lastError = errno;
        return false;
    }
    return true;
}

void TemporaryFile::withdraw() noexcept
{
    if (! placed)
        return;
    placed = false;
    // Only while the name still stands for this run's file: another program may have put its own
    // there since.
    files::removeIfStill (destination, placedAs);
}

void TemporaryFile::discard() noexcept
{
    if (descriptor >= 0)
        close (releaseDescriptor());
    if (exists)
        unlink (temporaryPath.c_str());
    exists = false;
}

} // namespace host
