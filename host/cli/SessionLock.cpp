#include "SessionLock.h"

#include "host/Component.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host::cli
{

std::string SessionLock::lockPathOf (const std::string& path)
{
    const auto slash = path.find_last_of ('/');
    const auto folder = slash == std::string::npos ? std::string() : path.substr (0, slash + 1);
    const auto name = slash == std::string::npos ? path : path.substr (slash + 1);
    // A name the disk takes, whatever the session's: a long one is cut (never inside a UTF-8
    // character) and told apart from others cut alike by a hash of the whole.
    const auto longest = pathconf (folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    const size_t limit = longest > 0 ? (size_t) longest : 255;
    if (name.size() + 6 <= limit)
        return folder + "." + name + ".lock";
    char hash[24];
    std::snprintf (hash, sizeof hash, ".%016llx", (unsigned long long) std::hash<std::string> {} (name));
    size_t keep = limit > 6 + 17 ? limit - 6 - 17 : 0;
    while (keep > 0 && ((unsigned char) name[keep] & 0xc0) == 0x80)
        --keep;
    return folder + "." + name.substr (0, keep) + hash + ".lock";
}

SessionLock::SessionLock (const std::string& path)
{
    // A file of its own, not the session: the session is replaced by a rename when it is stored,
    // and a lock on the file it replaced would let the next run in early. Beside the file itself
    // when the session is a link to it, as it is stored through the link.
    char resolved[PATH_MAX];
    lockPath = lockPathOf (realpath (path.c_str(), resolved) != nullptr ? std::string (resolved) : path);
    for (;;)
    {
        descriptor = open (lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (descriptor < 0)
            throw Error ("Cannot hold the session " + path + " for this run: its lock " + lockPath + " cannot be opened ("
                         + std::strerror (errno) + ").");
        int error = 0;
        while (flock (descriptor, LOCK_EX | LOCK_NB) != 0)
            if ((error = errno) != EINTR)
                break;
        if (error != 0 && error != EINTR)
        {
            close (descriptor);
            descriptor = -1;
            if (error == EWOULDBLOCK)
                throw Error ("The session " + path + " is in use by another run of orlith-host: nothing was done; run "
                             "this again when that run has ended.");
            throw Error ("Cannot hold the session " + path + " for this run: its lock " + lockPath + " cannot be taken ("
                         + std::strerror (error) + ").");
        }
        // The run that held it removes the lock file as it ends: a lock taken on the file it
        // removed holds nothing, so it is taken again on the one the name stands for now.
        struct stat held {}, named {};
        if (fstat (descriptor, &held) == 0 && lstat (lockPath.c_str(), &named) == 0 && held.st_dev == named.st_dev
            && held.st_ino == named.st_ino)
            return;
        close (descriptor);
        descriptor = -1;
    }
}

SessionLock::~SessionLock()
{
    // Removed while it is still held, so that no run ever holds a lock on a removed file alone.
    if (descriptor >= 0)
    {
        unlink (lockPath.c_str());
        close (descriptor);
    }
}

} // namespace host::cli
