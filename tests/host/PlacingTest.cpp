// Files a person trusts on a failing disk: a bounce placed whole or not at all, a finished name
// never put over a file that appeared meanwhile, one run at a time on a session, the disk's own
// reason when the session cannot be read, a folder's failed sync that fails the run, and the
// bounce's progress counted. The disk fails through a preloaded shim (FaultShim.c).

#include "EndToEndSupport.h"

#include "DemoRecording.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <dirent.h>
#include <fnmatch.h>
#include <map>
#include <regex>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#if ! defined (ORLITH_REAL_COMPONENT) || ! defined (ORLITH_FAULT_SHIM)
TEST (Placing, NeedsThePlugInAndTheShim)
{
    GTEST_SKIP() << "the MB Orlith component or the fault shim is not part of this build";
}
#else

using e2e::TempFolder;

namespace
{
const std::string component = ORLITH_REAL_COMPONENT;

using Faults = std::vector<std::pair<std::string, std::string>>;

// A disk that keeps one name per file: neither a rename without replacing nor a second name
// (exFAT, FAT32 through their FUSE drivers); a rename over a file keeps that file's time (fusefat).
const Faults oneNamePerFile { { "ORLITH_FAULT_NO_RENAMEAT2", "1" }, { "ORLITH_FAULT_NO_LINK", "1" },
                              { "ORLITH_FAULT_RENAME_KEEPS_TIME", "1" } };

Faults operator+ (Faults a, const Faults& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

// The shim and its settings for the runs started while this lives.
struct FailingDisk
{
    explicit FailingDisk (const Faults& faults)
    {
        setenv ("LD_PRELOAD", ORLITH_FAULT_SHIM, 1);
        for (auto& [name, value] : faults)
        {
            setenv (name.c_str(), value.c_str(), 1);
            names.push_back (name);
        }
    }
    ~FailingDisk()
    {
        unsetenv ("LD_PRELOAD");
        for (auto& name : names)
            unsetenv (name.c_str());
    }
    std::vector<std::string> names;
};

// Every file under a folder with its bytes, and every folder (ending in '/'), by relative path.
void gather (const std::string& root, const std::string& relative, std::map<std::string, std::string>& into)
{
    DIR* d = opendir ((root + "/" + relative).c_str());
    if (d == nullptr)
        return;
    while (auto* e = readdir (d))
    {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        const auto path = relative.empty() ? name : relative + "/" + name;
        struct stat info {};
        lstat ((root + "/" + path).c_str(), &info);
        if (S_ISDIR (info.st_mode))
        {
            into[path + "/"] = {};
            gather (root, path, into);
        }
        else
            into[path] = e2e::readText (root + "/" + path);
    }
    closedir (d);
}

bool exists (const std::string& path)
{
    struct stat info {};
    return lstat (path.c_str(), &info) == 0;
}

std::map<std::string, std::string> tree (const std::string& root)
{
    std::map<std::string, std::string> found;
    gather (root, {}, found);
    return found;
}

struct Placing : ::testing::Test
{
    TempFolder dir;
    std::vector<std::string> files, names;

    void SetUp() override
    {
        mkdir ((dir / "rec").c_str(), 0777);
        mkdir ((dir / "work").c_str(), 0777);
        for (auto& track : host::demo::makeDrumRecording (48000.0, 1.5).tracks)
        {
            files.push_back (dir / ("rec/" + track.name + ".wav"));
            names.push_back (track.name);
            host::writeAudioFile (files.back(), track.channels, track.sampleRate);
        }
    }

    std::vector<std::string> with (std::vector<std::string> arguments) const
    {
        arguments.insert (arguments.end(), { "-q", "--component", component });
        arguments.insert (arguments.end(), files.begin(), files.end());
        return arguments;
    }

    static void writeBytes (const std::string& path, const std::string& bytes)
    {
        FILE* f = std::fopen (path.c_str(), "wb");
        ASSERT_NE (f, nullptr);
        std::fwrite (bytes.data(), 1, bytes.size(), f);
        std::fclose (f);
    }

    // What the person had in the working folder before: an earlier bounce, notes, a JSON.
    void fillWork()
    {
        mkdir ((dir / "work/out").c_str(), 0777);
        mkdir ((dir / "work/out/MB Orlith bounce 2020-01-01 10.00.00").c_str(), 0777);
        writeBytes (dir / "work/out/MB Orlith bounce 2020-01-01 10.00.00/01 Overhead bounced.wav", "an earlier bounce");
        writeBytes (dir / "work/out/notes.txt", "notes");
        mkdir ((dir / "work/j").c_str(), 0777);
        writeBytes (dir / "work/j/kit.json", "{ \"earlier\": true }\n");
    }

    std::string numbered (size_t t, const std::string& ending) const
    {
        return (t < 9 ? "0" : "") + std::to_string (t + 1) + " " + names[t] + ending;
    }
};

// The one folder in out that was not there before.
std::string newFolderIn (const std::string& out, const std::map<std::string, std::string>& before, const std::string& prefix)
{
    for (auto& name : e2e::list (out))
        if (before.count (name + "/") == 0 && before.count ("out/" + name + "/") == 0 && name.rfind (prefix, 0) == 0)
            return out + "/" + name;
    return {};
}
} // namespace

//==============================================================================
// Whatever fails while the bounce puts its files in place (a file's sync, a rename, the folder's
// sync after a file took its name), the files already placed and the new folder go: --out, the
// JSON and the session are as they were, byte for byte.
namespace
{
struct PlacingFault { Faults faults; const char* reason; };

const std::string bounceFolderPattern = "*/MB Orlith bounce 20[0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9].[0-9][0-9].[0-9][0-9]";

void expectBounceUndoneWhole (Placing& test, const std::vector<PlacingFault>& cases)
{
    test.fillWork();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.faults.back().second);
        const auto before = tree (test.dir / "work");
        e2e::Result r;
        {
            FailingDisk disk (c.faults);
            r = e2e::run (test.with ({ "bounce", "--out", test.dir / "work/out", "--json", test.dir / "work/j/kit.json",
                                       "--session", test.dir / "work/s/kit.orls" }));
        }
        EXPECT_EQ (r.exitCode, 1) << r.err;
        EXPECT_TRUE (std::regex_search (r.err, std::regex ("^orlith-host: Cannot put the bounced file .*/MB Orlith bounce [^/]*/0[1-5] "
                                                           "[A-Za-z ]+ bounced\\.wav in place: " + std::string (c.reason) + "\\.\n$")))
            << r.err;
        EXPECT_EQ (tree (test.dir / "work"), before);
    }
}

// Another program's file put at a finished name while the run works is never replaced, by the
// bounce nor by the export, whether the disk renames without replacing, only links, or can do
// neither and the name is claimed first; nor when the other program writes into that claim.
void expectNameNeverReplaced (Placing& test, const std::string& command)
{
    mkdir ((test.dir / "work/out").c_str(), 0777);
    const auto ending = command == "bounce" ? std::string (" bounced.wav") : std::string (" aligned.wav");
    const auto third = "*/" + test.numbered (2, ending);
    struct Disk { const char* name; Faults faults; };
    std::vector<Disk> disks { { "renames without replacing", { { "ORLITH_FAULT_PLANT", third } } },
                              { "only links", { { "ORLITH_FAULT_PLANT", third }, { "ORLITH_FAULT_NO_RENAMEAT2", "1" } } },
                              { "one name per file", oneNamePerFile + Faults { { "ORLITH_FAULT_PLANT", third } } } };
    // The claim is checked by the one rule that the export's files take their names by too.
    if (command == "bounce")
        disks.push_back ({ "one name per file, the claim written into", oneNamePerFile + Faults { { "ORLITH_FAULT_CLAIM_WRITTEN", third } } });
    for (const auto& d : disks)
    {
        SCOPED_TRACE (command + " on a disk that " + d.name);
        const auto before = tree (test.dir / "work");
        e2e::Result r;
        {
            FailingDisk disk (d.faults);
            r = e2e::run (test.with ({ command, "--out", test.dir / "work/out" }));
        }
        EXPECT_EQ (r.exitCode, 1) << r.err;
        const auto folder = newFolderIn (test.dir / "work/out", before, command == "bounce" ? "MB Orlith bounce" : "MB Orlith ");
        ASSERT_FALSE (folder.empty()) << r.err;
        const auto planted = folder + "/" + test.numbered (2, ending);
        EXPECT_EQ (e2e::readText (planted), "notes of another program\n");
        if (command == "bounce")
        {
            EXPECT_EQ (r.err, "orlith-host: Cannot put the bounced file " + planted + " in place: something else was put "
                              "there while the bounce ran.\n");
            // The files it had placed are taken back; the other program's stays, and so its folder.
            EXPECT_EQ (e2e::list (folder), (std::vector<std::string> { test.numbered (2, ending) }));
        }
        else
        {
            EXPECT_EQ (r.err, "orlith-host: Could not write " + planted + ": something else was put there while the "
                              "export ran.\n");
            // The export keeps the files it completed before the failure.
            EXPECT_EQ (e2e::list (folder), (std::vector<std::string> { test.numbered (0, ending), test.numbered (1, ending),
                                                                       test.numbered (2, ending) }));
        }
    }
}
} // namespace

TEST_F (Placing, ABounceWhoseFileCannotTakeItsNameIsUndoneWhole)
{
    const auto third = "*/" + numbered (2, " bounced.wav");
    expectBounceUndoneWhole (*this, { { { { "ORLITH_FAULT_FSYNC", "*/." + numbered (2, " bounced.wav") + ".*.partial:EIO:1" } }, "Input/output error" },
                                      { { { "ORLITH_FAULT_RENAME", third + ":EXDEV:1" } }, "Invalid cross-device link" },
                                      // The rename over the name it claimed (after the refused
                                      // rename without replacing and the refused link): the claim goes too.
                                      { oneNamePerFile + Faults { { "ORLITH_FAULT_RENAME", third + ":EIO:3" } }, "Input/output error" } });
}

TEST_F (Placing, ABounceWhoseFolderCannotBeSyncedIsUndoneWhole)
{
    // After the second file took its name, and after the last.
    expectBounceUndoneWhole (*this, { { { { "ORLITH_FAULT_FSYNC", bounceFolderPattern + ":EIO:2" } }, "Input/output error" },
                                      { { { "ORLITH_FAULT_FSYNC", bounceFolderPattern + ":EIO:5" } }, "Input/output error" } });
}

TEST_F (Placing, TheBounceNeverReplacesANamePutThereMeanwhile)
{
    expectNameNeverReplaced (*this, "bounce");
}

TEST_F (Placing, TheExportNeverReplacesANamePutThereMeanwhile)
{
    expectNameNeverReplaced (*this, "align");
}

//==============================================================================
// On a disk that keeps one name per file (exFAT, FAT32), whose driver also puts a write that goes
// back into a file of a sector or less at its end (fusefat), the demo's recordings, its export and
// a bounce all take their names, whole and as on any other disk, and nothing else is left.
TEST_F (Placing, OnADiskThatKeepsOneNamePerFileEveryFileTakesItsNameWhole)
{
    const auto stick = oneNamePerFile + Faults { { "ORLITH_FAULT_TINY_REWRITE", "*" } };
    e2e::Result demoRun, bounceRun;
    {
        FailingDisk disk (stick);
        demoRun = e2e::run ({ "demo", "-q", "--out", dir / "work/d", "--component", component });
        bounceRun = e2e::run (with ({ "bounce", "--out", dir / "work/b" }));
    }
    // The demo's measurement of its own recordings read back is within its known values.
    EXPECT_EQ (demoRun.exitCode, 0) << demoRun.err;
    const auto made = host::demo::makeDrumRecording();
    ASSERT_EQ (e2e::list (dir / "work/d/recordings").size(), made.tracks.size());
    for (const auto& track : made.tracks)
        EXPECT_TRUE (host::readAudioFile (dir / ("work/d/recordings/" + track.name + ".wav")).channels == track.channels) << track.name;
    const auto exports = e2e::list (dir / "work/d");
    ASSERT_EQ (exports.size(), 2u);   // the recordings and the export's dated folder
    std::vector<std::string> aligned;
    for (const auto& name : e2e::list (dir / "work/d/" + exports[0]))
    {
        aligned.push_back (name.substr (3));
        EXPECT_GT (e2e::framesOf (dir / "work/d/" + exports[0] + "/" + name), (int64_t) made.tracks.front().channels.front().size());
    }
    std::sort (aligned.begin(), aligned.end());
    EXPECT_EQ (aligned, (std::vector<std::string> { "Kick In aligned.wav", "Overhead aligned.wav", "Snare Bottom aligned.wav",
                                                    "Snare Top aligned.wav", "Tom aligned.wav" }));

    EXPECT_EQ (bounceRun.exitCode, 0) << bounceRun.err;
    const auto bounces = e2e::bounceFolders (dir / "work/b");
    ASSERT_EQ (bounces.size(), 1u);
    std::vector<std::string> bounced;
    for (size_t t = 0; t < names.size(); ++t)
        bounced.push_back (numbered (t, " bounced.wav"));
    EXPECT_EQ (e2e::list (bounces[0]), bounced);
    // Read whole, and no sample far louder than the loudest recording: a header put among the
    // samples reads as values of thousands.
    float loudest = 0.0f;
    for (const auto& track : host::demo::makeDrumRecording (48000.0, 1.5).tracks)
        for (const auto& channel : track.channels)
            for (const float x : channel)
                loudest = std::max (loudest, std::abs (x));
    for (const auto& name : bounced)
    {
        const auto file = host::readAudioFile (bounces[0] + "/" + name);
        for (const auto& channel : file.channels)
            EXPECT_TRUE (std::all_of (channel.begin(), channel.end(), [&] (float x) { return std::abs (x) <= 4.0f * loudest; })) << name;
    }
}

// The demo's recordings go into a new folder and each takes only a name where none is, on such a
// disk too: a file another program put at one of them meanwhile stays, and the demo ends there.
TEST_F (Placing, TheDemosRecordingsNeverReplaceANamePutThereMeanwhile)
{
    e2e::Result r;
    {
        FailingDisk disk (oneNamePerFile + Faults { { "ORLITH_FAULT_PLANT", "*/recordings/Snare Top.wav" } });
        r = e2e::run ({ "demo", "-q", "--out", dir / "work/d", "--component", component });
    }
    EXPECT_EQ (r.exitCode, 1);
    const auto planted = dir / "work/d/recordings/Snare Top.wav";
    EXPECT_EQ (r.err, "orlith-host: Cannot put the audio file in place at " + planted + ": something else was put there "
                      "meanwhile.\n");
    EXPECT_EQ (e2e::readText (planted), "notes of another program\n");
}

//==============================================================================
// Two runs on one session: the second says so in one sentence before it measures and touches
// nothing; the first stores its settings.
TEST_F (Placing, OneRunAtATimeOnASession)
{
    mkdir ((dir / "work/s").c_str(), 0777);
    const auto session = dir / "work/s/kit.orls";
    ASSERT_EQ (e2e::run (with ({ "measure", "--session", session })).exitCode, 0);
    const auto sessionBefore = e2e::readText (session);

    // The first run holds the session while its JSON's sync is slowed.
    std::unique_ptr<e2e::Running> first;
    {
        FailingDisk disk (Faults { { "ORLITH_FAULT_SLOW_FSYNC", "*/.first.json.*.partial:8000" } });
        first = std::make_unique<e2e::Running> (with ({ "align", "--session", session, "--trim", names[1] + "=3", "--out",
                                                        dir / "work/outA", "--json", dir / "work/first.json" }));
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (120);
    auto writingJson = [&]
    {
        for (auto& name : e2e::list (dir / "work"))
            if (fnmatch (".first.json.*.partial", name.c_str(), 0) == 0)
                return true;
        return false;
    };
    while (! writingJson() && first->alive() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    ASSERT_TRUE (writingJson());

    const auto second = e2e::run (with ({ "align", "--session", session, "--flip", names[4], "--out", dir / "work/outB",
                                         "--json", dir / "work/second.json" }));
    EXPECT_EQ (second.exitCode, 1);
    EXPECT_EQ (second.err, "orlith-host: The session " + session + " is in use by another run of orlith-host: nothing was "
                           "done; run this again when that run has ended.\n");
    EXPECT_EQ (e2e::readText (session), sessionBefore);
    EXPECT_FALSE (exists (dir / "work/outB"));
    EXPECT_FALSE (exists (dir / "work/second.json"));

    const auto r = first->finish();
    EXPECT_EQ (r.exitCode, 0) << r.err;
    EXPECT_NE (e2e::readText (session), sessionBefore);
    EXPECT_NE (e2e::readText (dir / "work/first.json").find ("\"trim\": 3"), std::string::npos);

    // Once it has ended the next run takes the session and starts from what it stored.
    const auto third = e2e::run (with ({ "measure", "--session", session, "--json", "-" }));
    EXPECT_EQ (third.exitCode, 0) << third.err;
    EXPECT_NE (third.out.find ("\"trim\": 3"), std::string::npos);
}

//==============================================================================
// A session that cannot be read again before the settings are stored over it is named with the
// disk's reason; it is left as it was.
TEST_F (Placing, ASessionThatCannotBeReadIsNamedWithTheDisksReason)
{
    mkdir ((dir / "work/s").c_str(), 0777);
    const auto session = dir / "work/s/kit.orls";
    ASSERT_EQ (e2e::run (with ({ "measure", "--session", session })).exitCode, 0);
    const auto sessionBefore = e2e::readText (session);
    struct Case { const char* variable; const char* fault; const char* reason; };
    // The run reads the session twice at its start (its bytes, then the end), and once before it stores.
    for (const auto& c : { Case { "ORLITH_FAULT_READ", "*/kit.orls:EIO:3", "Input/output error" },
                           Case { "ORLITH_FAULT_OPEN", "*/kit.orls:EMFILE:2", "Too many open files" } })
    {
        SCOPED_TRACE (c.fault);
        e2e::Result r;
        {
            FailingDisk disk (Faults { { c.variable, c.fault } });
            r = e2e::run (with ({ "measure", "--session", session, "--trim", names[1] + "=7" }));
        }
        EXPECT_EQ (r.exitCode, 1);
        EXPECT_EQ (r.err, "orlith-host: The session " + session + " could not be read again before the settings were stored "
                          "over it (" + c.reason + "): it was left as it is, and the settings were not stored.\n");
        EXPECT_EQ (e2e::readText (session), sessionBefore);
    }
}

// The folder's sync after the JSON or the session took its name fails the run: the name may not be
// on the disk.
TEST_F (Placing, AFolderWhoseSyncFailsFailsTheRun)
{
    mkdir ((dir / "work/j").c_str(), 0777);
    mkdir ((dir / "work/s").c_str(), 0777);
    const auto json = dir / "work/j/kit.json", session = dir / "work/s/kit.orls";
    struct Case { std::string folder; std::string named; bool sessionStored; };
    for (const auto& c : { Case { dir / "work/j", json, false }, Case { dir / "work/s", session, true } })
    {
        SCOPED_TRACE (c.folder);
        e2e::Result r;
        {
            FailingDisk disk (Faults { { "ORLITH_FAULT_FSYNC", c.folder + ":EIO:1" } });
            r = e2e::run (with ({ "measure", "--json", json, "--session", session }));
        }
        EXPECT_EQ (r.exitCode, 1);
        EXPECT_EQ (r.err, "orlith-host: " + c.named + " was written, but its folder could not be synced to the disk "
                          "(Input/output error): its name may not be on the disk.\n");
        // The session is stored after the JSON: a JSON that failed so leaves it unwritten.
        EXPECT_EQ (exists (session), c.sessionStored);
        std::remove (json.c_str());
        std::remove (session.c_str());
    }
}

//==============================================================================
// The bounce's progress line counts, as the export's does.
TEST_F (Placing, TheBouncesProgressCounts)
{
    if (! e2e::terminalsAvailable())
        GTEST_SKIP() << "no pseudo-terminals here";
    auto arguments = with ({ "bounce", "--out", dir / "work" });
    arguments.erase (std::find (arguments.begin(), arguments.end(), "-q"));
    const auto r = e2e::runInTerminal (arguments, 200);
    EXPECT_EQ (r.exitCode, 0) << r.out;
    std::set<int> shown;
    const std::regex percent ("Rendering the tracks\\.\\.\\. ([0-9]+)%");
    for (std::sregex_iterator i (r.out.begin(), r.out.end(), percent), end; i != end; ++i)
        shown.insert (std::stoi ((*i)[1]));
    EXPECT_GE (shown.size(), 5u) << r.out;
    EXPECT_EQ (shown.count (100), 1u) << r.out;
    EXPECT_EQ (r.out.find ("Rendering the tracks\r"), std::string::npos);
}

//==============================================================================
// A name the disk refuses (FAT32 and exFAT hold no ":" and the like, exfat-fuse saying so with
// ENOENT, fusefat with EPERM), of an output or of a folder the run would make for it, is found
// before anything is read or measured: exit 2, one sentence, and the working folder as it was,
// earlier files byte for byte and no probe of the run's left.
TEST_F (Placing, ANameTheDiskRefusesIsFoundBeforeTheWork)
{
    fillWork();
    writeBytes (dir / "work/s.orls", "an earlier session");
    const auto before = tree (dir / "work");
    const auto refuses = [] (const std::string& option, const std::string& path, const std::string& name)
    {
        return "orlith-host: " + option + " " + path + " cannot be " + (option == "--out" ? "made" : "written")
             + ": its disk refuses the name \"" + name + "\" (disks such as FAT32 and exFAT take no name with "
             + ": * ? \" < > | or \\ in it): give another name.\n";
    };
    struct Case { std::vector<std::string> arguments; std::string sentence; };
    const Case cases[] = {
        { { "measure", "--json", dir / "work/j/kit: take1.json" }, refuses ("--json", dir / "work/j/kit: take1.json", "kit: take1.json") },
        { { "align", "--out", dir / "work/out", "--session", dir / "work/s.orls", "--json", dir / "work/x:y/kit.json" },
          refuses ("--json", dir / "work/x:y/kit.json", "x:y") },
        { { "measure", "--session", dir / "work/new/kit: take1.orls" }, refuses ("--session", dir / "work/new/kit: take1.orls", "kit: take1.orls") },
        { { "measure", "--editor-png", dir / "work/j/a|b.png" }, refuses ("--editor-png", dir / "work/j/a|b.png", "a|b.png") },
        { { "bounce", "--out", dir / "work/a|b" }, refuses ("--out", dir / "work/a|b", "a|b") },
        { { "align", "--out", dir / "work/out/x:y", "--json", dir / "work/j/kit.json" }, refuses ("--out", dir / "work/out/x:y", "x:y") },
    };
    for (const std::string error : { "ENOENT", "EPERM" })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.arguments[0] + " " + c.arguments[2] + " " + error);
            e2e::Result r;
            {
                FailingDisk disk (Faults { { "ORLITH_FAULT_OPEN", "*[|:]*:" + error + ":0" }, { "ORLITH_FAULT_MKDIR", "*[|:]*:" + error + ":0" } });
                r = e2e::run (with (c.arguments));
            }
            EXPECT_EQ (r.exitCode, 2);
            EXPECT_EQ (r.err, c.sentence);
            EXPECT_EQ (r.out, "");
            EXPECT_EQ (tree (dir / "work"), before);
        }
}

#endif
