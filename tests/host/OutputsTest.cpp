// The pieces behind "what is the person's stays theirs": temporaries of the run's own, output and
// session checks, folders taken back, and a progress line that fits the terminal.

#include "FakeDisk.h"
#include "Files.h"
#include "Outputs.h"
#include "Progress.h"
#include "TempFolder.h"

#include "host/AudioFile.h"
#include "host/Component.h"
#include "host/TemporaryFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <climits>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace host::cli;

//==============================================================================
// Every fsync of this test program, with the name and size of what it made durable: a temporary's
// promise (its bytes on the disk before it takes its name, the name on the disk after) shows only
// in these calls. This definition takes the place of the C library's for the whole program.
namespace
{
struct Synced
{
    std::string path;
    long long size = 0;
};

std::vector<Synced> syncedFiles;

// When set, every fsync fails with it, as on a disk that reports a write error (EIO) only there.
int syncFailure = 0;
}

extern "C" int fsync (int fd)
{
    char path[PATH_MAX] = {};
    const auto n = ::readlink (("/proc/self/fd/" + std::to_string (fd)).c_str(), path, sizeof (path) - 1);
    struct stat info {};
    syncedFiles.push_back ({ n > 0 ? std::string (path, (size_t) n) : std::string(),
                             ::fstat (fd, &info) == 0 ? (long long) info.st_size : -1 });
    if (syncFailure != 0)
    {
        errno = syncFailure;
        return -1;
    }
    return (int) ::syscall (SYS_fsync, fd);
}

namespace
{
struct Folder : TempFolder
{
    Folder() : TempFolder ("outputs") {}

    std::vector<std::string> names() const
    {
        std::vector<std::string> found;
        if (DIR* d = opendir (path.c_str()))
        {
            while (auto* e = readdir (d))
                if (std::string (e->d_name) != "." && std::string (e->d_name) != "..")
                    found.push_back (e->d_name);
            closedir (d);
        }
        std::sort (found.begin(), found.end());
        return found;
    }
};

void writeBytes (const std::string& path, const std::string& bytes)
{
    std::ofstream (path, std::ios::binary) << bytes;
}

std::string readBytes (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    return std::string ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
}

std::string sentenceOf (const std::function<void()>& f)
{
    try
    {
        f();
    }
    catch (const host::Error& e)
    {
        return e.what();
    }
    return {};
}
}

TEST (Temporaries, FilesNamedLikeTheOldTemporariesAreLeftAlone)
{
    Folder dir;
    writeBytes (dir / "take1.partial", "a recording");
    writeBytes (dir / "take1.wav.partial", "another");
    writeTextFile (dir / "take1", "session");
    host::writeAudioFile (dir / "take1.wav", { { 0.5f, -0.5f } }, 48000.0);
    EXPECT_EQ (readBytes (dir / "take1"), "session");
    EXPECT_EQ (readBytes (dir / "take1.partial"), "a recording");
    EXPECT_EQ (readBytes (dir / "take1.wav.partial"), "another");
    EXPECT_EQ (dir.names(), (std::vector<std::string> { "take1", "take1.partial", "take1.wav", "take1.wav.partial" }));
}

TEST (Temporaries, AFailedOrStoppedWriteRemovesOnlyItsOwnTemporary)
{
    Folder dir;
    writeBytes (dir / "out.wav.partial", "the person's");
    writeBytes (dir / "out.wav", "an earlier file");
    {
        host::TemporaryFile file (dir / "out.wav");
        ASSERT_TRUE (file.isOpen());
        EXPECT_NE (file.path(), dir / "out.wav.partial");
        const auto sentence = sentenceOf ([&] { host::writeAudioInto (file, { std::vector<float> (200000, 0.1f) }, 48000.0,
                                                                      [] { return true; }); });
        EXPECT_EQ (sentence, "Writing the audio file " + (dir / "out.wav") + " was stopped.");
    }
    EXPECT_EQ (dir.names(), (std::vector<std::string> { "out.wav", "out.wav.partial" }));
    EXPECT_EQ (readBytes (dir / "out.wav"), "an earlier file");
    EXPECT_EQ (readBytes (dir / "out.wav.partial"), "the person's");
}

// What a bounce, the JSON and the session are written through: a power cut never leaves the name
// standing for fewer bytes than were written, nor the name lost once the run said it was written.
TEST (Temporaries, TheBytesAreOnTheDiskBeforeTheNameAndTheNameAfter)
{
    Folder dir;
    host::TemporaryFile file (dir / "kit.json");
    ASSERT_TRUE (file.isOpen());
    const auto temporary = file.path();
    const int fd = file.releaseDescriptor();
    ASSERT_EQ (write (fd, "12345", 5), 5);
    close (fd);
    syncedFiles.clear();
    ASSERT_TRUE (file.putInPlace()) << std::strerror (file.error());

    ASSERT_EQ (syncedFiles.size(), 2u);
    EXPECT_EQ (syncedFiles[0].path, temporary) << "the file was not synced under its temporary name, before the rename";
    EXPECT_EQ (syncedFiles[0].size, 5);
    EXPECT_EQ (syncedFiles[1].path, dir.path) << "the folder was not synced after the rename";
    EXPECT_EQ (readBytes (dir / "kit.json"), "12345");
}

TEST (Temporaries, EachIsNewAndOnlyThePlacedOneStays)
{
    Folder dir;
    {
        host::TemporaryFile a (dir / "x.json"), b (dir / "x.json");
        ASSERT_TRUE (a.isOpen());
        ASSERT_TRUE (b.isOpen());
        EXPECT_NE (a.path(), b.path());
        EXPECT_EQ (dir.names().size(), 2u);
        EXPECT_FALSE (std::ifstream (dir / "x.json").good());
        ASSERT_EQ (write (b.releaseDescriptor(), "ab", 2), 2);
        EXPECT_TRUE (b.putInPlace());
        b.discard();   // once in place, nothing is taken back
    }
    EXPECT_EQ (dir.names(), (std::vector<std::string> { "x.json" }));
    EXPECT_EQ (readBytes (dir / "x.json"), "ab");
}

// A placed file that is taken back (a failed bounce undone) goes only while its name still stands
// for it: a file another program put there since, or wrote there over it, stays; also one written
// within the step of time the disk keeps (FAT32: two seconds), and one of as many bytes a second
// later (then the time is all that tells it).
TEST (Temporaries, AWithdrawalRemovesOnlyTheRunsOwnFile)
{
    Folder dir;
    enum Time { asWritten, asPlaced, aSecondLater };
    struct Case { const char* since; bool replaced; const char* bytes; Time time; };
    for (const auto& c : { Case { "nothing", false, nullptr, asWritten },
                           Case { "replaced", true, "notes of another program", asWritten },
                           Case { "written over", false, "notes of another program", asWritten },
                           Case { "written over within the disk's step of time", false, "notes of another program", asPlaced },
                           Case { "written over as long, a second later", false, "54321", aSecondLater } })
    {
        SCOPED_TRACE (c.since);
        const auto name = dir / (std::string (c.since) + ".wav");
        host::TemporaryFile file (name);
        const int descriptor = file.releaseDescriptor();
        ASSERT_EQ (write (descriptor, "12345", 5), 5);
        ASSERT_EQ (close (descriptor), 0);
        ASSERT_TRUE (file.putInPlace (false)) << std::strerror (file.error());
        struct stat placed {};
        ASSERT_EQ (stat (name.c_str(), &placed), 0);
        if (c.replaced)
            std::remove (name.c_str());
        if (c.bytes != nullptr)
            writeBytes (name, c.bytes);
        if (c.time != asWritten)
        {
            const struct timespec times[2] { placed.st_atim, { placed.st_mtim.tv_sec + (c.time == aSecondLater ? 1 : 0),
                                                               placed.st_mtim.tv_nsec } };
            ASSERT_EQ (utimensat (AT_FDCWD, name.c_str(), times, 0), 0);
        }
        file.withdraw();
        struct stat there {};
        EXPECT_EQ (lstat (name.c_str(), &there) == 0, c.bytes != nullptr);
        if (c.bytes != nullptr)
            EXPECT_EQ (readBytes (name), c.bytes);
    }
}

TEST (Temporaries, TextWritesThroughALinkToAFile)
{
    Folder dir;
    writeBytes (dir / "real.json", "old");
    ASSERT_EQ (symlink ((dir / "real.json").c_str(), (dir / "link.json").c_str()), 0);
    writeTextFile (dir / "link.json", "new");
    struct stat info {};
    ASSERT_EQ (lstat ((dir / "link.json").c_str(), &info), 0);
    EXPECT_TRUE (S_ISLNK (info.st_mode));
    EXPECT_EQ (readBytes (dir / "real.json"), "new");
}

TEST (Temporaries, AnyNameTheFileSystemTakesCanBeWrittenAndItsTemporaryFitsBesideIt)
{
    Folder dir;
    const auto longest = (size_t) pathconf (dir.path.c_str(), _PC_NAME_MAX);
    ASSERT_GT (longest, 20u);
    // Plain, and with two-byte characters across the place where the temporary's name is cut.
    for (const auto& name : { std::string (longest, 's'), std::string (1, 's') + [&] {
                                  std::string e;
                                  while (e.size() + 2 < longest)
                                      e += "\xc3\xa9";
                                  return e; }() })
    {
        SCOPED_TRACE (name.size());
        host::TemporaryFile file (dir / name);
        ASSERT_TRUE (file.isOpen()) << std::strerror (file.error());
        const auto own = file.path().substr (file.path().find_last_of ('/') + 1);
        EXPECT_LE (own.size(), longest);
        EXPECT_EQ (own.substr (0, 2), "." + name.substr (0, 1));
        EXPECT_EQ (own.substr (own.size() - 8), ".partial");
        // Whole characters only: no byte of a cut "é" before the random part.
        const auto stem = own.substr (1, own.size() - 18);
        EXPECT_EQ (name.compare (0, stem.size(), stem), 0);
        EXPECT_TRUE (stem.size() == name.size() || (stem.back() & 0xc0) != 0xc0) << stem;
        ASSERT_TRUE (file.putInPlace()) << std::strerror (file.error());
        EXPECT_EQ (dir.names(), (std::vector<std::string> { name }));
        std::remove ((dir / name).c_str());
    }
}

TEST (Temporaries, ARewriteKeepsTheFilesModeOwnerAndGroup)
{
    Folder dir;
    struct Case { mode_t mode; bool otherOwner; };
    for (const auto& c : { Case { 0600, false }, Case { 0640, true }, Case { 0604, false } })
    {
        SCOPED_TRACE (c.mode);
        const auto path = dir / "kit.orls";
        writeBytes (path, "old");
        ASSERT_EQ (chmod (path.c_str(), c.mode), 0);
        // Only root can give a file away; others check the mode alone.
        const bool givenAway = c.otherOwner && geteuid() == 0 && chown (path.c_str(), 4321, 4322) == 0;
        writeTextFile (path, "new");
        struct stat info {};
        ASSERT_EQ (stat (path.c_str(), &info), 0);
        EXPECT_EQ (info.st_mode & 07777, c.mode);
        if (givenAway)
        {
            EXPECT_EQ (info.st_uid, 4321u);
            EXPECT_EQ (info.st_gid, 4322u);
        }
        EXPECT_EQ (readBytes (path), "new");
    }
    // A new file gets the usual mode.
    const auto previous = umask (022);
    writeTextFile (dir / "new.json", "{}");
    umask (previous);
    struct stat info {};
    ASSERT_EQ (stat ((dir / "new.json").c_str(), &info), 0);
    EXPECT_EQ (info.st_mode & 07777, 0644u);
}

TEST (OutputChecks, NamesLongerThanTheFileSystemTakesAreFound)
{
    Folder dir;
    const auto longest = (size_t) pathconf (dir.path.c_str(), _PC_NAME_MAX);
    const std::string fits (longest, 'n'), over (longest + 1, 'n');
    struct Case { std::string path; size_t spare; bool fine; };
    const Case cases[] = {
        { dir / fits, 0, true }, { dir / over, 0, false },
        // Within folders that do not exist yet, judged by the nearest one that does.
        { dir / ("new/deeper/" + fits), 0, true }, { dir / ("new/deeper/" + over), 0, false },
        { fits, 0, true }, { over, 0, false },
        // Room kept for a writer's temporary beside it.
        { dir / std::string (longest - 13, 'p'), 13, true }, { dir / std::string (longest - 12, 'p'), 13, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path.size());
        const auto found = nameTooLong (c.path, c.spare);
        EXPECT_EQ (! found.has_value(), c.fine);
        if (found)
        {
            EXPECT_EQ (found->bytes, c.path.size() - (c.path.find_last_of ('/') == std::string::npos ? 0 : c.path.find_last_of ('/') + 1));
            EXPECT_EQ (found->room, longest - c.spare);
        }
    }
}

TEST (OutputChecks, ANewFolderNeverTakesOneThatIsThere)
{
    Folder dir;
    MadeFolders made;
    EXPECT_EQ (makeNewFolder (dir / "demo", "recordings", made.list()), dir / "demo/recordings");
    writeBytes (dir / "demo/recordings/Tom.wav", "the person's");
    EXPECT_EQ (makeNewFolder (dir / "demo", "recordings", made.list()), dir / "demo/recordings (2)");
    writeBytes (dir / "demo/recordings (3)", "a file of that name");
    EXPECT_EQ (makeNewFolder (dir / "demo", "recordings", made.list()), dir / "demo/recordings (4)");
    EXPECT_EQ (readBytes (dir / "demo/recordings/Tom.wav"), "the person's");
    EXPECT_EQ (made.list()->size(), 4u);
}

TEST (OutputChecks, OnlyRegularFilesOrNewNamesMayBeWritten)
{
    Folder dir;
    writeBytes (dir / "file", "x");
    mkfifo ((dir / "fifo").c_str(), 0666);
    symlink ("/dev/null", (dir / "null").c_str());
    symlink ((dir / "file").c_str(), (dir / "file-link").c_str());
    symlink ("/dev/stdout", (dir / "stdout").c_str());

    struct Case { std::string path; bool fine; };
    const Case cases[] = {
        { "-", true }, { "", true }, { dir / "new.json", true }, { dir / "file", true }, { dir / "file-link", true },
        { dir.path, false }, { dir / "missing/", false }, { "/dev/null", false }, { dir / "null", false },
        { dir / "fifo", false },
        // Whatever standard output is (a terminal, a pipe, a regular file), never through its name.
        { "/dev/stdout", false }, { "/proc/self/fd/1", false }, { dir / "stdout", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (outputFault ("--json", c.path).empty(), c.fine) << c.path;
}

// With standard output a regular file, only the path's links tell that it leads there: each of
// these ways to it is refused, relative links and linked folders included.
TEST (OutputChecks, EveryWayToStandardOutputIsRefusedWhenItIsAFile)
{
    Folder dir;
    // The folder lies two levels below the root, so "../.." from it is the root.
    ASSERT_EQ (dir.path.rfind ("/tmp/", 0), 0u);
    ASSERT_EQ (symlink ("../../dev/stdout", (dir / "relative").c_str()), 0);
    ASSERT_EQ (symlink ("relative", (dir / "via-relative").c_str()), 0);
    ASSERT_EQ (symlink ("../../proc/self/fd/1", (dir / "relative-fd").c_str()), 0);
    ASSERT_EQ (symlink ("/dev", (dir / "devices").c_str()), 0);
    ASSERT_EQ (symlink ("/proc/self/fd", (dir / "streams").c_str()), 0);
    ASSERT_EQ (symlink ("../..", (dir / "root").c_str()), 0);
    writeBytes (dir / "file", "x");
    ASSERT_EQ (symlink ("file", (dir / "file-link").c_str()), 0);

    std::fflush (stdout);
    const int saved = dup (1);
    const int file = open ((dir / "stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    ASSERT_GE (saved, 0);
    ASSERT_GE (file, 0);
    ASSERT_EQ (dup2 (file, 1), 1);
    close (file);

    struct Case { std::string path; bool fine; };
    const Case cases[] = {
        { dir / "relative", false }, { dir / "via-relative", false }, { dir / "relative-fd", false },
        { dir / "devices/stdout", false }, { dir / "streams/1", false }, { dir / "root/dev/stdout", false },
        { dir / "root/proc/self/fd/1", false }, { dir / "../../dev/stdout", false },
        // Links to a file of the person's are written through.
        { dir / "file-link", true }, { dir / "../" + dir.path.substr (5) + "/file-link", true },
    };
    std::vector<std::string> wrong;
    for (const auto& c : cases)
        if (outputFault ("--json", c.path).empty() != c.fine)
            wrong.push_back (c.path);
    dup2 (saved, 1);
    close (saved);
    EXPECT_TRUE (wrong.empty()) << ::testing::PrintToString (wrong);
}

TEST (OutputChecks, ASessionIsARegularFileOfSensibleSize)
{
    Folder dir;
    writeBytes (dir / "good", "session bytes");
    mkfifo ((dir / "fifo").c_str(), 0666);
    writeBytes (dir / "big", "");
    ASSERT_EQ (truncate ((dir / "big").c_str(), longestSessionFile + 1), 0);

    EXPECT_EQ (sentenceOf ([&] { checkSessionFile (dir / "missing"); }), "");
    EXPECT_EQ (sentenceOf ([&] { checkSessionFile (dir / "good"); }), "");
    EXPECT_EQ (readSessionFile (dir / "good"), "session bytes");
    const auto notAFile = "The session " + (dir / "fifo") + " is not a regular file: give a session file.";
    EXPECT_EQ (sentenceOf ([&] { checkSessionFile (dir / "fifo"); }), notAFile);
    // Reading it does not wait for a writer.
    EXPECT_EQ (sentenceOf ([&] { readSessionFile (dir / "fifo"); }), notAFile);
    EXPECT_EQ (sentenceOf ([&] { readSessionFile ("/dev/zero"); }), "The session /dev/zero is not a regular file: give a session file.");
    const auto tooBig = "The session " + (dir / "big") + " is larger than 64 MB: it is not an MB Orlith session.";
    EXPECT_EQ (sentenceOf ([&] { checkSessionFile (dir / "big"); }), tooBig);
    EXPECT_EQ (sentenceOf ([&] { readSessionFile (dir / "big"); }), tooBig);
}

TEST (OutputChecks, FoldersARunMadeAreTakenBackWhenEmpty)
{
    Folder dir;
    {
        MadeFolders made;
        prepareOutputFolder (dir / "a/b/c", made.list());
        prepareOutputFolder (dir / "d/e", made.list());
        writeBytes (dir / "d/e/kept.wav", "x");
        EXPECT_EQ (made.list()->size(), 5u);
    }
    EXPECT_EQ (dir.names(), (std::vector<std::string> { "d" }));
    {
        MadeFolders made;
        prepareOutputFolder (dir / "f/g", made.list());
        made.keep();
    }
    EXPECT_EQ (dir.names(), (std::vector<std::string> { "d", "f" }));
}

TEST (ProgressLine, FitsTheTerminalWithoutWrapping)
{
    struct Case { std::string line; size_t columns; std::string shown; };
    const Case cases[] = {
        { "Reading the recordings 40%", 80, "Reading the recordings 40%" },
        { "Measuring: Matching Snare Bottom with Overhead 37%", 40, "Measuring: Matching Snare Bottom wit..." },
        { "0123456789", 11, "0123456789" },
        { "0123456789", 10, "012345..." },
        { "0123456789", 3, "01" },
        // Characters, not bytes: "é" and "−" each take one column.
        { "Listening to Caf\xc3\xa9 \xe2\x88\x92 Tom", 24, "Listening to Caf\xc3\xa9 \xe2\x88\x92 Tom" },
        { "Listening to Caf\xc3\xa9\xc3\xa9\xc3\xa9 room", 20, "Listening to Caf..." },
        { "Listening to \xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 18, "Listening to \xc3\xa9..." },
    };
    for (const auto& c : cases)
        EXPECT_EQ (fitToColumns (c.line, c.columns), c.shown) << c.line << " in " << c.columns;
}

// Bytes the disk could not keep never take the name: the write fails, its temporary goes, and
// an earlier file at the name stays as it was.
TEST (Temporaries, ASyncThatFailsGivesTheNameToNothing)
{
    Folder dir;
    for (const bool earlier : { false, true })
    {
        SCOPED_TRACE (earlier ? "over an earlier file" : "a new file");
        std::remove ((dir / "kit.json").c_str());
        if (earlier)
            writeBytes (dir / "kit.json", "earlier");
        const auto before = dir.names();
        syncedFiles.clear();
        syncFailure = EIO;
        const auto sentence = sentenceOf ([&] { writeTextFile (dir / "kit.json", "{ \"new\": true }"); });
        syncFailure = 0;
        EXPECT_FALSE (syncedFiles.empty()) << "nothing was synced";
        EXPECT_EQ (sentence, "Cannot put " + (dir / "kit.json") + " in place: " + std::strerror (EIO) + ".");
        EXPECT_EQ (dir.names(), before);
        EXPECT_EQ (readBytes (dir / "kit.json"), earlier ? "earlier" : "");
    }
}

// FAT32 and exFAT hold no name with : * ? " < > | or \ in it, each driver saying so with an errno
// of its own; the names a run would make for an output (its folders too) are tried there first,
// and nothing that is there is touched, nor anything left.
TEST (OutputChecks, ANameTheDiskRefusesIsFound)
{
    struct Case { std::string path; bool folder; std::optional<RefusedName> refused; };
    const Case cases[] = {
        { "/m/o/kit: take1.json", false, RefusedName { "/m/o", "kit: take1.json" } },
        { "/m/o/a|b.png", false, RefusedName { "/m/o", "a|b.png" } },
        { "/m/o/new/deeper/a*b.orls", false, RefusedName { "/m/o/new/deeper", "a*b.orls" } },
        { "/m/o/x:y/deeper/kit.json", false, RefusedName { "/m/o", "x:y" } },
        { "/m/o/a?b", true, RefusedName { "/m/o", "a?b" } },
        { "/m/o/kit.json", false, std::nullopt },
        { "/m/o/new/deeper/kit.json", false, std::nullopt },
        { "/m/o/aligned/", true, std::nullopt },
    };
    for (const int driverError : { ENOENT, EPERM, EINVAL })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.path + " " + std::strerror (driverError));
            FakeDisk stick ({ true, ":*?\"<>|\\", driverError });
            stick.add ("/m/o/earlier.json");
            const auto before = stick.held;
            const auto found = refusedName (c.path, c.folder, stick);
            ASSERT_EQ (found.has_value(), c.refused.has_value());
            if (found)
            {
                EXPECT_EQ (found->folder, c.refused->folder);
                EXPECT_EQ (found->name, c.refused->name);
            }
            EXPECT_EQ (stick.held, before) << "a probe was left, or something that was there was touched";
            // Tried as what the run makes: the last name a file, or with folder, a folder.
            ASSERT_FALSE (stick.makes.empty());
            if (! c.refused || c.refused->name == c.path.substr (c.path.rfind ('/') + 1))
                EXPECT_EQ (stick.makes.back().second, c.folder);
        }

    // A name that is there is the disk's already: nothing is made to try it.
    FakeDisk stick ({ true, ":", ENOENT });
    stick.add ("/m/o/earlier.json");
    EXPECT_FALSE (refusedName ("/m/o/EARLIER.JSON", false, stick));
    EXPECT_FALSE (refusedName ("/m/o", true, stick));
    EXPECT_TRUE (stick.makes.empty());

    // Where nothing can be made, or the disk fails after the probe's folder, it is not the name:
    // writing says what it is.
    for (const auto& rules : { FakeDisk::Rules { true, ":", ENOENT, EACCES, 0 }, FakeDisk::Rules { true, ":", ENOENT, ENOSPC, 1 },
                               FakeDisk::Rules { true, ":", ENOENT, EIO, 1 } })
    {
        FakeDisk failing (rules);
        failing.add ("/m/o", true);
        const auto before = failing.held;
        EXPECT_FALSE (refusedName ("/m/o/kit: take1.json", false, failing)) << std::strerror (rules.failure);
        EXPECT_EQ (failing.held, before);
    }
}

// A disk that takes every name: no fault, and it is left exactly as it was.
TEST (OutputChecks, TryingNamesOnADiskThatTakesThemLeavesItAsItWas)
{
    Folder dir;
    writeBytes (dir / "earlier.json", "the person's");
    for (const auto& [path, folder] : { std::make_pair (dir / "kit: take1.json", false), std::make_pair (dir / "new/deeper/a|b.png", false),
                                        std::make_pair (dir / "earlier.json", false), std::make_pair (dir / "out/a:b", true) })
    {
        EXPECT_FALSE (refusedName (path, folder)) << path;
        EXPECT_EQ (refusedNameFault ("--json", path, folder), "") << path;
    }
    EXPECT_EQ (dir.names(), (std::vector<std::string> { "earlier.json" }));
    EXPECT_EQ (readBytes (dir / "earlier.json"), "the person's");
}
