#include "Outputs.h"

#include "host/Component.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host::cli
{

namespace
{
    bool isSystemPath (const std::string& path)
    {
        return path.rfind ("/dev/", 0) == 0 || path.rfind ("/proc/", 0) == 0;
    }

    // The path with its folder spelt as the system reaches it (links and "..", "." resolved) and
    // its last name kept, since that name may be a link itself or not exist yet.
    std::string withRealFolder (const std::string& path)
    {
        const auto slash = path.find_last_of ('/');
        const auto name = slash == std::string::npos ? path : path.substr (slash + 1);
        const auto folder = slash == std::string::npos ? std::string (".") : slash == 0 ? std::string ("/") : path.substr (0, slash);
        char resolved[PATH_MAX];
        if (name == "." || name == "..")
            return realpath (path.c_str(), resolved) != nullptr ? std::string (resolved) : path;
        if (realpath (folder.c_str(), resolved) == nullptr)
            return path;
        const std::string real (resolved);
        return (real == "/" ? std::string() : real) + "/" + name;
    }

    // /dev/stdout and its kind lead through /proc to whatever a stream of the program is, a
    // regular file too; writing there would replace that file under the stream ("-" is the way).
    // Every step is looked at where it really lies, so a relative link or a linked folder cannot
    // hide the way through /dev or /proc.
    bool leadsIntoTheSystem (const std::string& path)
    {
        std::string current = path;
        for (int hop = 0; hop < 40; ++hop)
        {
            current = withRealFolder (current);
            if (isSystemPath (current))
                return true;
            char target[4096];
            const auto n = readlink (current.c_str(), target, sizeof target - 1);
            if (n <= 0)
                return false;
            const std::string next (target, (size_t) n);
            const auto slash = current.find_last_of ('/');
            current = next[0] == '/' || slash == std::string::npos ? next : current.substr (0, slash + 1) + next;
        }
        return false;
    }
}

std::string outputFault (const std::string& option, const std::string& path)
{
    if (path.empty() || path == "-")
        return {};
    struct stat info {};
    const bool folder = path.back() == '/' || (stat (path.c_str(), &info) == 0 && S_ISDIR (info.st_mode));
    if (folder)
        return option + " " + path + " is a folder: give the name of a file.";
    if ((stat (path.c_str(), &info) == 0 && ! S_ISREG (info.st_mode)) || leadsIntoTheSystem (path))
        return option + " " + path + " is not a regular file (a device, a pipe or a socket): give the name of a file.";
    return {};
}

std::optional<NameTooLong> nameTooLong (const std::string& path, size_t spare)
{
    const auto slash = path.find_last_of ('/');
    const auto name = slash == std::string::npos ? path : path.substr (slash + 1);

    // The nearest folder that exists tells the file system the file will be made on.
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr (0, slash);
    struct stat info {};
    while (stat (folder.c_str(), &info) != 0 || ! S_ISDIR (info.st_mode))
    {
        const auto up = folder.find_last_of ('/');
        if (folder == "." || folder == "/")
            break;
        folder = up == std::string::npos ? "." : up == 0 ? "/" : folder.substr (0, up);
    }
    const auto limit = pathconf (folder.c_str(), _PC_NAME_MAX);
    const size_t longest = limit > 0 ? (size_t) limit : 255;
    const size_t room = longest > spare ? longest - spare : 0;
    if (name.size() <= room)
        return std::nullopt;
    return NameTooLong { name.size(), room };
}

size_t longestPath()
{
    return PATH_MAX - 1;
}

size_t temporaryPathBytes (const std::string& path, size_t extra)
{
    const auto slash = path.find_last_of ('/');
    const size_t name = slash == std::string::npos ? path.size() : path.size() - slash - 1;
    const auto tooLong = nameTooLong (path.substr (0, path.size() - name) + std::string (name + extra, 'x'));
    const size_t kept = tooLong ? tooLong->room : name + extra;
    return path.size() - name + std::max (kept, name);
}

std::string pathLengthFault (const std::string& option, const std::string& path)
{
    if (path.empty() || path == "-")
        return {};
    const auto extra = option == "--editor-png" ? pictureTemporaryBytes : textTemporaryBytes;
    const auto bytes = temporaryPathBytes (path, extra);
    if (bytes <= longestPath())
        return {};
    return option + " " + path.substr (0, 60) + "... is a path of " + std::to_string (path.size()) + " bytes, and the "
         + "temporary written beside it would have one of " + std::to_string (bytes) + ", more than the "
         + std::to_string (longestPath()) + " the system takes: give a shorter path.";
}

std::string nameLengthFault (const std::string& option, const std::string& path)
{
    if (path.empty() || path == "-")
        return {};
    const auto tooLong = nameTooLong (path, option == "--editor-png" ? pictureTemporaryBytes : 0);
    if (! tooLong)
        return {};
    return option + " " + path + " has a name of " + std::to_string (tooLong->bytes) + " bytes, and at most "
         + std::to_string (tooLong->room) + " can be written there: give a shorter name.";
}

namespace
{
    // Errors that, in a folder this process has just made, only the name can have caused: the
    // kernel's FAT and exFAT drivers answer EINVAL, exfat-fuse ENOENT, fusefat EPERM, a disk that
    // cannot spell the name's bytes EILSEQ. Others (a full disk, an input/output error) are the
    // disk's, and writing reports them with its reason.
    bool refusesTheName (int error)
    {
        return error == EINVAL || error == ENOENT || error == EPERM || error == EACCES || error == EILSEQ;
    }

    std::string withoutTrailingSlashes (std::string path)
    {
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        return path;
    }
}

std::optional<RefusedName> refusedName (const std::string& path, bool folder, Disk& disk)
{
    // The names of the path that are not there yet, and the nearest folder that is.
    std::vector<std::string> missing;
    auto there = withoutTrailingSlashes (path);
    while (! there.empty() && there != "/" && there != "." && ! disk.has (there))
    {
        const auto slash = there.find_last_of ('/');
        missing.insert (missing.begin(), slash == std::string::npos ? there : there.substr (slash + 1));
        there = slash == std::string::npos ? std::string (".") : withoutTrailingSlashes (there.substr (0, std::max<size_t> (1, slash)));
    }
    if (missing.empty())
        return std::nullopt;

    // A hidden folder of this process's own beside them, made where no name is: what it cannot
    // make, the folder refuses whatever its name, and that is not the name's fault.
    std::string probe;
    for (int attempt = 0; probe.empty(); ++attempt)
    {
        const auto candidate = joinPath (there, ".orlith-host-probe-" + randomLetters (10));
        const int error = disk.make (candidate, true);
        if (error == 0)
            probe = candidate;
        else if (error != EEXIST || attempt == 16)
            return std::nullopt;
    }

    // Each missing name in turn, as a folder, then the file, made inside the probe as the run
    // would make them; removed again, deepest first.
    std::vector<std::pair<std::string, bool>> made { { probe, true } };
    std::optional<RefusedName> refused;
    auto inside = probe, outside = there;
    for (size_t i = 0; i < missing.size(); ++i)
    {
        const bool isFolder = folder || i + 1 < missing.size();
        const auto next = joinPath (inside, missing[i]);
        if (const int error = disk.make (next, isFolder); error != 0)
        {
            if (refusesTheName (error))
                refused = RefusedName { outside, missing[i] };
            break;
        }
        made.emplace_back (next, isFolder);
        inside = next;
        outside = joinPath (outside, missing[i]);
    }
    for (auto it = made.rbegin(); it != made.rend(); ++it)
        disk.remove (it->first, it->second);
    return refused;
}

std::string refusedNameFault (const std::string& option, const std::string& path, bool folder)
{
    if (path.empty() || path == "-")
        return {};
    const auto refused = refusedName (path, folder);
    if (! refused)
        return {};
    return option + " " + path + " cannot be " + (folder ? "made" : "written") + ": its disk refuses the name \""
         + refused->name + "\" (disks such as FAT32 and exFAT take no name with : * ? \" < > | or \\ in it): give "
         + "another name.";
}

namespace
{
    std::string sizeFault (const std::string& path)
    {
        return "The session " + path + " is larger than " + std::to_string (longestSessionFile >> 20)
             + " MB: it is not an MB Orlith session.";
    }

    std::string kindFault (const std::string& path)
    {
        return "The session " + path + " is not a regular file: give a session file.";
    }
}

void checkSessionFile (const std::string& path)
{
    struct stat info {};
    if (path.empty() || stat (path.c_str(), &info) != 0)
        return;   // absent: it is made after the run
    if (! S_ISREG (info.st_mode))
        throw Error (kindFault (path));
    if (info.st_size > longestSessionFile)
        throw Error (sizeFault (path));
}

std::string readSessionFile (const std::string& path)
{
    // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
    const int fd = open (path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
    {
        const int error = errno;
        throw SessionNotRead ("Cannot read the session " + path + ": " + std::strerror (error) + ".", error);
    }
    struct stat info {};
    if (fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode))
    {
        close (fd);
        throw Error (kindFault (path));
    }
    if (info.st_size > longestSessionFile)
    {
        close (fd);
        throw Error (sizeFault (path));
    }

    std::string bytes;
    char buffer[65536];
    for (;;)
    {
        const auto n = read (fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            const int error = errno;
            close (fd);
            throw SessionNotRead ("Cannot read the session " + path + ": " + std::strerror (error) + ".", error);
        }
        if (n == 0)
            break;
        bytes.append (buffer, (size_t) n);
        if ((int64_t) bytes.size() > longestSessionFile)
        {
            close (fd);
            throw Error (sizeFault (path));
        }
    }
    close (fd);
    return bytes;
}

MadeFolders::~MadeFolders()
{
    // Deepest first; rmdir leaves a folder that holds anything.
    for (auto it = made.rbegin(); it != made.rend(); ++it)
        rmdir (it->c_str());
}

} // namespace host::cli
