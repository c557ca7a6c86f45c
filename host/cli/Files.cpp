#include "Files.h"

#include "host/Component.h"
#include "host/TemporaryFile.h"
#include "host/TrackNames.h"

#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <locale.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

namespace host::cli
{

namespace
{
    std::string reasonOf (int error)
    {
        switch (error)
        {
            case EACCES:
            case EPERM:  return "permission denied";
            case EROFS:  return "the disk is read-only";
            case ENOSPC: return "the disk is full";
            case ENOTDIR: return "part of the path is not a folder";
            default:     return std::strerror (error);
        }
    }

    // Checks one recording before libsndfile sees it, so that each fault gets its own sentence.
    void checkFile (const std::string& path)
    {
        struct stat info {};
        if (stat (path.c_str(), &info) != 0)
        {
            if (errno == ENOENT)
                throw Error ("Cannot find the recording " + path + ".");
            throw Error ("Cannot open the recording " + path + ": " + reasonOf (errno) + ".");
        }
        if (S_ISDIR (info.st_mode))
            throw Error (path + " is a folder, not a recording.");
        if (! S_ISREG (info.st_mode))
            throw Error (path + " is not a regular file.");

        const int fd = open (path.c_str(), O_RDONLY);
        if (fd < 0)
            throw Error ("Cannot open the recording " + path + ": " + reasonOf (errno) + ".");
        close (fd);
        if (info.st_size == 0)
            throw Error ("The recording " + path + " is an empty file.");
    }

    std::string hz (double rate)
    {
        char buffer[32];
        std::snprintf (buffer, sizeof buffer, "%g Hz", rate);
        return buffer;
    }
}

std::vector<std::shared_ptr<const AudioSource>> readRecordings (const std::vector<std::string>& paths)
{
    if (paths.empty())
        throw Error ("Give the recordings to work on (audio files, one per microphone).");

    // Mics that share a file name (one folder per mic) must still be told apart.
    const auto names = trackNames (paths);
    std::vector<std::shared_ptr<const AudioSource>> recordings;
    std::vector<std::string> used;
    for (size_t i = 0; i < paths.size(); ++i)
    {
        const auto& path = paths[i];
        checkFile (path);
        // One file as two microphones would be measured against itself.
        for (auto& earlier : used)
            if (sameFile (earlier, path))
                throw Error ("The recordings " + earlier + " and " + path + " are the same file: give each recording once.");

        SF_INFO info {};
        SNDFILE* probe = sf_open (path.c_str(), SFM_READ, &info);
        if (probe == nullptr)
        {
            // Removed since it was looked at: said as a later read of it says it.
            if (struct stat now {}; stat (path.c_str(), &now) != 0)
                throw Error ("Cannot read the audio file " + path + ": " + std::strerror (errno) + ".");
            throw Error (path + " is not an audio file that can be read (WAV, AIFF, FLAC, Ogg and other formats libsndfile knows).");
        }
        sf_close (probe);
        if (info.frames <= 0)
            throw Error ("The recording " + path + " holds no audio.");

        auto file = openAudioFileSource (path, names[i]);
        if (! recordings.empty() && file->sampleRate() != recordings.front()->sampleRate())
            throw Error ("The recordings must share one sample rate: " + used.front() + " is at "
                         + hz (recordings.front()->sampleRate()) + ", " + path + " at " + hz (file->sampleRate()) + ".");
        recordings.push_back (std::move (file));
        used.push_back (path);
    }
    return recordings;
}

namespace
{
    // The folder and its missing parents, as mkdir -p makes them.
    void makeFolders (const std::string& folder, std::vector<std::string>* made)
    {
        struct stat info {};
        if (stat (folder.c_str(), &info) == 0)
        {
            if (! S_ISDIR (info.st_mode))
                throw Error ("Cannot write to " + folder + ": it is a file, not a folder.");
            return;
        }
        for (size_t at = 1; at != std::string::npos;)
        {
            at = folder.find ('/', at);
            const auto part = folder.substr (0, at);
            if (at != std::string::npos)
                ++at;
            if (part.empty() || stat (part.c_str(), &info) == 0)
                continue;
            if (mkdir (part.c_str(), 0777) == 0)
            {
                if (made != nullptr)
                    made->push_back (part);
            }
            else if (errno != EEXIST)
                throw Error ("Cannot make the folder " + folder + ": " + reasonOf (errno) + ".");
        }
    }
}

void prepareOutputFolder (const std::string& folder, std::vector<std::string>* made)
{
    if (folder.empty())
        throw Error ("Give a folder for the files.");
    makeFolders (folder, made);

    // access() does not see read-only mounts or every permission rule: make a file to be sure.
    auto probe = joinPath (folder, ".orlith-host-probe-XXXXXX");
    std::vector<char> name (probe.begin(), probe.end());
    name.push_back ('\0');
    const int fd = mkstemp (name.data());
    if (fd < 0)
        throw Error ("Cannot write to the folder " + folder + ": " + reasonOf (errno) + ".");
    close (fd);
    unlink (name.data());
}

std::string makeNewFolder (const std::string& parent, const std::string& name, std::vector<std::string>* made)
{
    makeFolders (parent, made);
    for (int n = 1; n <= 999; ++n)
    {
        // An exclusive mkdir claims the name: a folder that exists is never taken.
        const auto folder = joinPath (parent, n == 1 ? name : name + " (" + std::to_string (n) + ")");
        if (mkdir (folder.c_str(), 0777) == 0)
        {
            if (made != nullptr)
                made->push_back (folder);
            return folder;
        }
        if (errno != EEXIST)
            throw Error ("Cannot make the folder " + folder + ": " + reasonOf (errno) + ".");
    }
    throw Error ("Cannot make a new folder " + name + " in " + parent + ": 999 of that name are there already.");
}

void writeTextFile (const std::string& path, const std::string& text)
{
    // A link to a file is written through, so that the link stays the person's.
    std::string target = path;
    struct stat link {}, info {};
    char resolved[PATH_MAX];
    if (lstat (path.c_str(), &link) == 0 && S_ISLNK (link.st_mode) && stat (path.c_str(), &info) == 0
        && S_ISREG (info.st_mode) && realpath (path.c_str(), resolved) != nullptr)
        target = resolved;

    TemporaryFile file (target);
    if (! file.isOpen())
        throw Error ("Cannot write " + path + ": " + reasonOf (file.error()) + ".");
    const int fd = file.releaseDescriptor();
    size_t done = 0;
    while (done < text.size())
    {
        const auto n = write (fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            const int error = n < 0 ? errno : ENOSPC;
            close (fd);
            throw Error ("Cannot write " + path + ": " + reasonOf (error) + ".");
        }
        done += (size_t) n;
    }
    if (close (fd) != 0)
        throw Error ("Cannot write " + path + ": " + reasonOf (errno) + ".");
    if (! file.putInPlace())
        throw Error (file.isPlaced() ? path + " was written, but its folder could not be synced to the disk ("
                                       + reasonOf (file.error()) + "): its name may not be on the disk."
                                     : "Cannot put " + path + " in place: " + reasonOf (file.error()) + ".");
}

std::string readBinaryFile (const std::string& path)
{
    std::FILE* f = std::fopen (path.c_str(), "rb");
    if (f == nullptr)
        throw Error ("Cannot read " + path + ": " + reasonOf (errno) + ".");
    std::string bytes;
    char buffer[65536];
    size_t n = 0;
    while ((n = std::fread (buffer, 1, sizeof buffer, f)) > 0)
        bytes.append (buffer, n);
    const bool failed = std::ferror (f) != 0;
    std::fclose (f);
    if (failed)
        throw Error ("Cannot read " + path + ".");
    return bytes;
}

bool fileExists (const std::string& path)
{
    struct stat info {};
    return stat (path.c_str(), &info) == 0;
}

namespace
{
    class SystemDisk : public Disk
    {
    public:
        std::optional<std::pair<uint64_t, uint64_t>> identity (const std::string& path) const override
        {
            struct stat info {};
            if (stat (path.c_str(), &info) != 0)
                return std::nullopt;
            return std::make_pair ((uint64_t) info.st_dev, (uint64_t) info.st_ino);
        }

        std::string resolved (const std::string& path) const override
        {
            namespace fs = std::filesystem;
            std::error_code error;
            const auto where = fs::weakly_canonical (fs::absolute (path, error), error);
            return error ? std::string() : where.string();
        }

        bool has (const std::string& path) const override
        {
            struct stat info {};
            return lstat (path.c_str(), &info) == 0;
        }

        std::vector<std::string> names (const std::string& folder) const override
        {
            return folderNames (folder);
        }

        int make (const std::string& path, bool folder) override
        {
            if (folder)
                return mkdir (path.c_str(), 0700) == 0 ? 0 : errno;
            const int fd = open (path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0)
                return errno;
            close (fd);
            return 0;
        }

        void remove (const std::string& path, bool folder) override
        {
            if (folder)
                rmdir (path.c_str());
            else
                unlink (path.c_str());
        }
    };

    // The folder a path's last name is in ("." for a bare name).
    std::string folderOf (const std::string& path)
    {
        const auto slash = path.find_last_of ('/');
        if (slash == std::string::npos)
            return ".";
        const auto end = path.find_last_not_of ('/', slash);
        return end == std::string::npos ? std::string ("/") : path.substr (0, end + 1);
    }

    std::vector<std::string> partsOf (const std::string& path)
    {
        std::vector<std::string> parts;
        for (size_t at = 0; at < path.size();)
        {
            const auto slash = std::min (path.find ('/', at), path.size());
            if (slash > at)
                parts.push_back (path.substr (at, slash - at));
            at = slash + 1;
        }
        return parts;
    }

    // Each character as a disk that ignores case compares it: ASCII and, through the C library's
    // Unicode tables, the rest (exFAT takes "É" for "é"). Bytes that are not UTF-8 stay as they are.
    std::string foldedCase (const std::string& text)
    {
        static const locale_t unicode = newlocale (LC_CTYPE_MASK, "C.UTF-8", (locale_t) 0);
        std::string folded;
        for (size_t i = 0; i < text.size();)
        {
            const auto lead = (unsigned char) text[i];
            const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3 : (lead >> 3) == 0x1e ? 4 : 0;
            bool whole = length > 0 && i + length <= text.size();
            uint32_t c = length == 1 ? lead : length == 2 ? (lead & 0x1fu) : length == 3 ? (lead & 0x0fu) : (lead & 0x07u);
            for (size_t k = 1; whole && k < length; ++k)
            {
                const auto next = (unsigned char) text[i + k];
                whole = (next & 0xc0) == 0x80;
                c = (c << 6) | (next & 0x3fu);
            }
            if (! whole)
            {
                folded += text[i++];
                continue;
            }
            if (c < 0x80)
                c = (uint32_t) std::tolower ((int) c);
            else if (unicode != (locale_t) 0)
                c = (uint32_t) towlower_l (towupper_l ((wint_t) c, unicode), unicode);
            if (c < 0x80)
                folded += (char) c;
            else if (c < 0x800)
                folded += { (char) (0xc0 | (c >> 6)), (char) (0x80 | (c & 0x3f)) };
            else if (c < 0x10000)
                folded += { (char) (0xe0 | (c >> 12)), (char) (0x80 | ((c >> 6) & 0x3f)), (char) (0x80 | (c & 0x3f)) };
            else
                folded += { (char) (0xf0 | (c >> 18)), (char) (0x80 | ((c >> 12) & 0x3f)), (char) (0x80 | ((c >> 6) & 0x3f)),
                            (char) (0x80 | (c & 0x3f)) };
            i += length;
        }
        return folded;
    }

    std::string swappedCase (std::string name)
    {
        for (auto& c : name)
            if (c >= 'a' && c <= 'z')
                c = (char) (c - 'a' + 'A');
            else if (c >= 'A' && c <= 'Z')
                c = (char) (c - 'A' + 'a');
        return name;
    }

    bool holds (const std::vector<std::string>& names, const std::string& name)
    {
        return std::find (names.begin(), names.end(), name) != names.end();
    }
}

std::string randomLetters (size_t count)
{
    static std::atomic<unsigned> counter { 0 };
    static const unsigned seed = std::random_device{}();
    std::mt19937 generator (seed ^ (unsigned) getpid() ^ (counter++ * 2654435761u));
    std::string letters;
    for (size_t i = 0; i < count; ++i)
        letters += (char) ('a' + generator() % 26);
    return letters;
}

Disk& systemDisk()
{
    static SystemDisk disk;
    return disk;
}

bool ignoresCase (const std::string& folder, Disk& disk)
{
    // A name the folder holds, looked up in its other case: found although the folder does not
    // hold that spelling, the disk ignored the case. This touches nothing.
    const auto held = disk.names (folder);
    for (auto& name : held)
    {
        const auto other = swappedCase (name);
        if (other == name)
            continue;
        if (holds (held, other))
            return false;   // both spellings are there: two files
        return disk.has (joinPath (folder, other));
    }
    // A folder with no such name: a probe of the run's own, made only where no name is, is looked
    // up by its other case and removed at once. Where nothing can be made, nothing will be written
    // either, so the names are taken as two.
    for (int attempt = 0; attempt < 16; ++attempt)
    {
        const auto probe = ".orlith-host-case-" + randomLetters (10);
        const int error = disk.make (joinPath (folder, probe), false);
        if (error == EEXIST)
            continue;
        if (error != 0)
            return false;
        const bool found = disk.has (joinPath (folder, swappedCase (probe)));
        disk.remove (joinPath (folder, probe), false);
        return found;
    }
    return false;
}

bool sameFile (const std::string& a, const std::string& b, Disk& disk)
{
    const auto identityA = disk.identity (a), identityB = disk.identity (b);
    if (identityA && identityB && *identityA == *identityB)
        return true;
    const auto whereA = disk.resolved (a), whereB = disk.resolved (b);
    if (whereA.empty() || whereB.empty())
        return false;
    if (whereA == whereB)
        return true;
    if (foldedCase (whereA) != foldedCase (whereB))
        return false;

    // Spelt alike but for case. A disk that ignores case may still give each spelling an inode
    // number of its own (FAT32 and exFAT through FUSE do), so it is asked name by name, from the
    // root down, what it holds.
    const auto partsA = partsOf (whereA), partsB = partsOf (whereB);
    if (partsA.size() != partsB.size())
        return false;
    std::string folder = "/";
    for (size_t i = 0; i < partsA.size(); ++i)
    {
        auto name = partsA[i];
        if (partsA[i] != partsB[i])
        {
            const bool hasA = disk.has (joinPath (folder, partsA[i])), hasB = disk.has (joinPath (folder, partsB[i]));
            if (! hasA && ! hasB)
            {
                // Neither is there yet: they would be one when the disk they would be made on,
                // that of the nearest folder that is there, ignores case.
                auto there = folder;
                while (there != "/" && ! disk.has (there))
                    there = folderOf (there);
                return ignoresCase (there, disk);
            }
            if (hasA != hasB)
                return false;   // the disk finds only one of the spellings
            const auto held = disk.names (folder);
            const bool holdsA = holds (held, partsA[i]), holdsB = holds (held, partsB[i]);
            if (holdsA && holdsB)
                return false;   // two names that differ by case, both held: two files
            // Found by a spelling the folder does not hold: the disk ignored its case.
            name = holdsB ? partsB[i] : partsA[i];
        }
        folder = joinPath (folder, name);
    }
    return true;
}

bool isFolder (const std::string& path)
{
    struct stat info {};
    return stat (path.c_str(), &info) == 0 && S_ISDIR (info.st_mode);
}

std::vector<std::string> folderNames (const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator i (folder, error), end; ! error && i != end; i.increment (error))
        names.push_back (i->path().filename().string());
    std::sort (names.begin(), names.end());
    return names;
}

std::string joinPath (const std::string& folder, const std::string& name)
{
    if (folder.empty())
        return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

WrittenFiles::~WrittenFiles()
{
    for (auto& path : paths)
        std::remove (path.c_str());
}

} // namespace host::cli
