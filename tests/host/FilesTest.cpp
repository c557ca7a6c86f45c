#include "FakeDisk.h"
#include "Files.h"
#include "TempFolder.h"

#include "host/Component.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace host::cli;

namespace
{
void writeBytes (const std::string& path, const std::string& bytes)
{
    std::ofstream (path, std::ios::binary) << bytes;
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
    return "(no error)";
}

bool running_as_root() { return geteuid() == 0; }
}

TEST (Files, EachBadRecordingGetsItsSentence)
{
    TempFolder dir ("files");
    const std::vector<float> hit { 0.0f, 1.0f, 0.5f };
    host::writeAudioFile (dir / "a48.wav", { hit }, 48000.0);
    host::writeAudioFile (dir / "b44.wav", { hit }, 44100.0);
    host::writeAudioFile (dir / "silent0.wav", { {} }, 48000.0);
    writeBytes (dir / "notes.wav", "these are my notes, not audio\n");
    writeBytes (dir / "zero.wav", "");
    writeBytes (dir / "locked.wav", "RIFF");
    chmod ((dir / "locked.wav").c_str(), 0);

    struct Case
    {
        std::vector<std::string> files;
        std::string sentence;
    };
    std::vector<Case> cases {
        { {}, "Give the recordings to work on" },
        { { dir / "missing.wav" }, "Cannot find the recording " + (dir / "missing.wav") + "." },
        { { dir.path }, dir.path + " is a folder, not a recording." },
        { { dir / "notes.wav" }, dir / "notes.wav" + " is not an audio file that can be read" },
        { { dir / "zero.wav" }, "The recording " + (dir / "zero.wav") + " is an empty file." },
        { { dir / "silent0.wav" }, "The recording " + (dir / "silent0.wav") + " holds no audio." },
        { { dir / "a48.wav", dir / "b44.wav" }, "The recordings must share one sample rate: " + (dir / "a48.wav")
                                                 + " is at 48000 Hz, " + (dir / "b44.wav") + " at 44100 Hz." },
        { { dir / "a48.wav", dir.path + "/./a48.wav" }, "The recordings " + (dir / "a48.wav") + " and " + dir.path
                                                         + "/./a48.wav are the same file: give each recording once." },
    };
    if (! running_as_root())
        cases.push_back ({ { dir / "locked.wav" }, "Cannot open the recording " + (dir / "locked.wav") + ": permission denied." });

    for (auto& c : cases)
    {
        const auto sentence = sentenceOf ([&] { readRecordings (c.files); });
        EXPECT_EQ (sentence.rfind (c.sentence, 0), 0u) << sentence;
        EXPECT_EQ (std::count (sentence.begin(), sentence.end(), '\n'), 0) << sentence;
    }

    mkdir ((dir / "copy").c_str(), 0777);
    host::writeAudioFile (dir / "copy/a48.wav", { hit }, 48000.0);
    const auto good = readRecordings ({ dir / "a48.wav", dir / "copy/a48.wav" });
    ASSERT_EQ (good.size(), 2u);
    // Each by the shortest end of its path that the other does not have.
    EXPECT_EQ (good[0]->name(), dir.path.substr (dir.path.rfind ('/') + 1) + "/a48");
    EXPECT_EQ (good[1]->name(), "copy/a48");
    ASSERT_EQ (good[0]->frameCount(), (int64_t) hit.size());
    std::vector<float> samples (hit.size());
    float* into = samples.data();
    EXPECT_TRUE (good[0]->makeReader()->read (0, (int64_t) hit.size(), &into));
    EXPECT_EQ (samples, hit);
}

TEST (Files, OutputFoldersAreMadeOrRefused)
{
    TempFolder dir ("files");
    prepareOutputFolder (dir / "new/deeper");
    struct stat info {};
    ASSERT_EQ (stat ((dir / "new/deeper").c_str(), &info), 0);
    EXPECT_TRUE (S_ISDIR (info.st_mode));

    writeBytes (dir / "plain", "x");
    EXPECT_EQ (sentenceOf ([&] { prepareOutputFolder (dir / "plain"); }),
               "Cannot write to " + (dir / "plain") + ": it is a file, not a folder.");
    EXPECT_EQ (sentenceOf ([&] { prepareOutputFolder (dir / "plain/below"); }).rfind ("Cannot make the folder " + (dir / "plain/below"), 0), 0u);

    if (! running_as_root())
    {
        mkdir ((dir / "locked").c_str(), 0555);
        EXPECT_EQ (sentenceOf ([&] { prepareOutputFolder (dir / "locked"); }),
                   "Cannot write to the folder " + (dir / "locked") + ": permission denied.");
    }
    // Nothing is left of the probe.
    prepareOutputFolder (dir.path);
    EXPECT_EQ (std::system (("test -z \"$(ls -A '" + (dir / "new/deeper") + "')\"").c_str()), 0);
}

TEST (Files, TextFilesAppearWholeOrNotAtAll)
{
    TempFolder dir ("files");
    writeTextFile (dir / "m.json", "{}\n");
    std::ifstream in (dir / "m.json");
    std::string text ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    EXPECT_EQ (text, "{}\n");
    EXPECT_FALSE (fileExists (dir / "m.json.partial"));

    EXPECT_NE (sentenceOf ([&] { writeTextFile (dir / "no/such/folder.json", "{}"); }), "(no error)");
    EXPECT_FALSE (fileExists (dir / "no"));

    {
        WrittenFiles written;
        writeTextFile (dir / "a.txt", "a");
        written.add (dir / "a.txt");
    }
    EXPECT_FALSE (fileExists (dir / "a.txt"));
    {
        WrittenFiles written;
        writeTextFile (dir / "b.txt", "b");
        written.add (dir / "b.txt");
        written.keep();
    }
    EXPECT_TRUE (fileExists (dir / "b.txt"));
}

// A full disk, as a file size limit in a child process (writes beyond it fail with EFBIG): the
// audio file is refused in one clean sentence and nothing is left behind, whether the header or
// the samples cannot be written.
TEST (Files, AudioFileOnAFullDiskLeavesNothingAndSaysSoOnce)
{
    TempFolder dir ("files");
    const auto path = dir / "01 Kick bounced.wav";
    for (const long room : { 16L, 4096L })
    {
        SCOPED_TRACE (room);
        int pipeEnds[2];
        ASSERT_EQ (pipe (pipeEnds), 0);
        const pid_t child = fork();
        ASSERT_GE (child, 0);
        if (child == 0)
        {
            close (pipeEnds[0]);
            signal (SIGXFSZ, SIG_IGN);
            const struct rlimit limit { (rlim_t) room, (rlim_t) room };
            setrlimit (RLIMIT_FSIZE, &limit);
            const auto sentence = sentenceOf ([&] { host::writeAudioFile (path, { std::vector<float> (100000, 0.25f) }, 48000.0); });
            const auto written = write (pipeEnds[1], sentence.data(), sentence.size());
            _exit (written == (ssize_t) sentence.size() ? 0 : 1);
        }
        close (pipeEnds[1]);
        std::string sentence;
        char buffer[512];
        for (ssize_t n; (n = read (pipeEnds[0], buffer, sizeof buffer)) > 0;)
            sentence.append (buffer, (size_t) n);
        close (pipeEnds[0]);
        int status = 0;
        waitpid (child, &status, 0);
        ASSERT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0);

        EXPECT_NE (sentence.find (path), std::string::npos) << sentence;
        EXPECT_EQ (sentence.back(), '.') << sentence;
        EXPECT_EQ (sentence.find (".."), std::string::npos) << sentence;
        EXPECT_EQ (sentence.find (" : "), std::string::npos) << sentence;
        EXPECT_FALSE (fileExists (path));
        EXPECT_FALSE (fileExists (path + ".partial")) << sentence;
    }
}

// What a folder held before the export is looked up among these names by halving, so they must
// come sorted whatever order the disk keeps them in.
TEST (Files, AFoldersNamesComeSorted)
{
    TempFolder dir ("files");
    std::vector<std::string> names { ".01.partial", "MB Orlith bounce 2020-01-01 00.00.00" };
    for (int year = 2099; year > 2000; year -= 3)
        names.push_back ("MB Orlith " + std::to_string (year) + "-06-01 12.00.00");
    for (auto& name : names)
        ASSERT_EQ (mkdir ((dir / name).c_str(), 0777), 0) << name;
    std::sort (names.begin(), names.end());
    EXPECT_EQ (folderNames (dir.path), names);
    EXPECT_TRUE (folderNames (dir / "missing").empty());
}

// A disk that ignores case, as FAT32 and exFAT do, with an inode number for each spelling as their
// FUSE drivers give: an output spelt in another case than a recording, or than another output, is
// that file. A disk that keeps case apart holds each spelling as a file of its own.
TEST (Files, OneFileHoweverItsCaseIsSpelt)
{
    FakeDisk stick ({ true }), ext4 ({ false });
    for (auto* disk : { &stick, &ext4 })
    {
        disk->add ("/m/case/Tom.wav");
        disk->add ("/m/case/Tom\xc3\xa9.wav");
        disk->add ("/m/o/notes.txt");
        disk->add ("/m/empty", true);
        disk->add ("/m/digits/123");
    }
    struct Case { std::string a, b; bool onTheStick, onExt4; };
    const Case cases[] = {
        { "/m/case/TOM.WAV", "/m/case/Tom.wav", true, false },
        { "/m/case/tom.wav", "/m/case/Tom.wav", true, false },
        { "/m/CASE/TOM.WAV", "/m/case/Tom.wav", true, false },
        { "/m/CASE/tom.wav", "/m/Case/TOM.wav", true, false },
        { "/m/case/TOM\xc3\x89.WAV", "/m/case/Tom\xc3\xa9.wav", true, false },
        // Neither is there yet: the folder they would be made in tells, by a name it holds, by a
        // probe where it holds none, or the nearest folder that is there.
        { "/m/o/KIT.orls", "/m/o/kit.orls", true, false },
        { "/m/empty/KIT.orls", "/m/empty/kit.orls", true, false },
        { "/m/digits/KIT.orls", "/m/digits/kit.orls", true, false },
        { "/m/new/deeper/KIT.orls", "/m/NEW/deeper/kit.orls", true, false },
        { "/m/new/deeper/KIT.orls", "/m/new/deeper/kit.orls", true, false },
        { "/m/case/tom.json", "/m/case/Tom.wav", false, false },
        { "/m/case/Tom.wav", "/m/case/Tom2.wav", false, false },
        { "/m/o/kit.orls", "/m/case/kit.orls", false, false },
        { "/m/case/Tom.wav", "/m/case/Tom.wav", true, true },
    };
    const auto stickBefore = stick.held, ext4Before = ext4.held;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.a + " and " + c.b);
        EXPECT_EQ (sameFile (c.a, c.b, stick), c.onTheStick);
        EXPECT_EQ (sameFile (c.b, c.a, stick), c.onTheStick);
        EXPECT_EQ (sameFile (c.a, c.b, ext4), c.onExt4);
    }
    EXPECT_EQ (stick.held, stickBefore) << "a probe was left, or something that was there was touched";
    EXPECT_EQ (ext4.held, ext4Before);

    // Both spellings held: two files, whatever they are called.
    ext4.add ("/m/case/TOM.WAV");
    EXPECT_FALSE (sameFile ("/m/case/TOM.WAV", "/m/case/Tom.wav", ext4));
    EXPECT_FALSE (ignoresCase ("/m/case", ext4));
    EXPECT_TRUE (ignoresCase ("/m/empty", stick));
    EXPECT_FALSE (ignoresCase ("/m/empty", ext4));
    // A folder in which nothing can be made takes nothing of this run's either.
    FakeDisk full ({ true, "", 0, ENOSPC, 0 });
    full.add ("/m/empty", true);
    EXPECT_FALSE (ignoresCase ("/m/empty", full));
}

// This machine's own disk keeps case apart: every spelling may be used, and nothing is left of
// asking it.
TEST (Files, EverySpellingIsAFileOfItsOwnOnADiskThatKeepsCase)
{
    TempFolder dir ("files");
    writeBytes (dir / "Tom.wav", "a recording");
    mkdir ((dir / "empty").c_str(), 0777);
    EXPECT_TRUE (sameFile (dir / "Tom.wav", dir.path + "/./Tom.wav"));
    EXPECT_FALSE (sameFile (dir / "TOM.WAV", dir / "Tom.wav"));
    EXPECT_FALSE (sameFile (dir / "KIT.orls", dir / "kit.orls"));
    EXPECT_FALSE (sameFile (dir / "empty/KIT.orls", dir / "empty/kit.orls"));
    EXPECT_FALSE (sameFile (dir / "new/KIT.orls", dir / "NEW/kit.orls"));
    EXPECT_EQ (folderNames (dir.path), (std::vector<std::string> { "Tom.wav", "empty" }));
    EXPECT_TRUE (folderNames (dir / "empty").empty());
}
