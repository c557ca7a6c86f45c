#include "Files.h"

#include "host/Component.h"
#include "host/TemporaryFile.h"
#include "host/TrackNames.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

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

bool sameFile (const std::string& a, const std::string& b)
{
    namespace fs = std::filesystem;
    std::error_code error;
    if (fs::exists (a, error) && fs::exists (b, error))
        return fs::equivalent (a, b, error);
    const auto whereA = fs::weakly_canonical (fs::absolute (a, error), error);
    const auto whereB = fs::weakly_canonical (fs::absolute (b, error), error);
    return ! error && whereA == whereB;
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
