// What is the person's stays theirs: files beside the outputs, an earlier bounce, outputs that are
// devices or one another, sessions that are not files, folders the run made, and a stop while
// files are being written.

#include "EndToEndSupport.h"

#include "DemoRecording.h"
#include "Json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

#ifndef ORLITH_REAL_COMPONENT
// When the build defines no component path, the whole suite is reported as one skipped test
// instead of running end to end.
TEST (OwnFiles, NeedsThePlugIn)
{
    GTEST_SKIP() << "the MB Orlith component is not part of this build";
}
#else

using e2e::TempFolder;

namespace
{
// The component path comes from the build definition, and `with` passes it to every run through
// --component.
const std::string component = ORLITH_REAL_COMPONENT;

// Each test gets its own fresh TempFolder. Paths are built with `dir / "name"`, which yields a
// string that can be passed straight to the command line.
struct OwnFiles : ::testing::Test
{
    TempFolder dir;

    // The demo kit of that length in dir/rec, the Overhead in stereo when asked.
    std::vector<std::string> writeKit (double seconds, bool stereoOverhead = false)
    {
        // The result of mkdir is ignored, so calling writeKit a second time, as the stop test
        // does, reuses rec and writes over the same recording paths.
        mkdir ((dir / "rec").c_str(), 0777);
        std::vector<std::string> files;
        for (auto& track : host::demo::makeDrumRecording (48000.0, seconds).tracks)
        {
            // Each track's name becomes its file name, for example rec/Overhead.wav. The returned
            // list keeps the order of the demo's tracks.
            files.push_back (dir / ("rec/" + track.name + ".wav"));
            auto channels = track.channels;
            if (stereoOverhead && track.name == "Overhead")
                channels.push_back (channels.front());
            host::writeAudioFile (files.back(), channels, track.sampleRate);
        }
        return files;
    }

    // The options come first, then the quiet flag and the component, and the recording paths last,
    // so any caller's options are placed before the files.
    static std::vector<std::string> with (std::vector<std::string> arguments, const std::vector<std::string>& files)
    {
        arguments.insert (arguments.end(), { "-q", "--component", component });
        arguments.insert (arguments.end(), files.begin(), files.end());
        return arguments;
    }

    static void writeBytes (const std::string& path, const std::string& bytes)
    {
        // The temporary stream is flushed and closed at the end of this statement, so the bytes
        // are on disk when the next line runs.
        std::ofstream (path, std::ios::binary) << bytes;
    }

    // lstat is used instead of stat, so a symbolic link counts as present even when its target is
    // missing.
    static bool exists (const std::string& path)
    {
        struct stat info {};
        return lstat (path.c_str(), &info) == 0;
    }

    // Standard error must be exactly one prefixed line ending in a newline; any extra line or
    // progress text fails the check.
    static void expectOneLine (const e2e::Result& r, int exitCode, const std::string& sentence)
    {
        EXPECT_EQ (r.exitCode, exitCode) << r.err;
        EXPECT_EQ (r.err, "orlith-host: " + sentence + "\n");
    }
};

// The name needs at least one byte before the suffix. "take1.partial" (13 bytes) is true, and
// ".partial" alone (8 bytes) is false.
bool isTemporary (const std::string& name)
{
    return name.size() > 8 && name.compare (name.size() - 8, 8, ".partial") == 0;
}
}

TEST_F (OwnFiles, AFileNamedLikeATemporaryIsNeverTouched)
{
    // A recording called take1.partial and a session called take1; a JSON file beside one that
    // ends in .partial.
    auto files = writeKit (3.0);
    // The fifth recording is given a name that ends like a temporary, beside a session named
    // take1. A run that swept up names ending in .partial would delete or replace it.
    const auto take = dir / "rec/take1.partial";
    std::rename (files[4].c_str(), take.c_str());
    files[4] = take;
    writeBytes (dir / "m.json.partial", "the person's notes");
    const auto recording = e2e::readText (take);

    const auto r = e2e::run (with ({ "measure", "--session", dir / "take1", "--json", dir / "m.json" }, files));
    ASSERT_EQ (r.exitCode, 0) << r.err;
    EXPECT_EQ (e2e::readText (take), recording);
    EXPECT_EQ (e2e::readText (dir / "m.json.partial"), "the person's notes");
    // The listing shows that the run added only m.json and take1, and left no temporary of its own
    // beside them.
    EXPECT_EQ (e2e::list (dir.path), (std::vector<std::string> { "m.json", "m.json.partial", "rec", "take1" }));
}

TEST_F (OwnFiles, EachBounceGoesIntoANewFolderOfItsOwnAndReplacesNothing)
{
    // --out holds what a bounce's files would have met there: a person's read-only file and a
    // folder at this kit's names, and the bounce of a bigger kit whose 03-06 this one lacks.
    auto files = writeKit (2.0);
    // Only the first two tracks are kept, so the bounce writes "01 Overhead" and "02 Kick In", the
    // same numbers as the files already in --out.
    files.resize (2);   // Overhead, Kick In
    const auto out = dir / "out";
    mkdir (out.c_str(), 0777);
    writeBytes (out + "/01 Overhead bounced.wav", "the person's");
    // The file is made read-only, so a run that tried to write in place over it would fail rather
    // than silently replace it.
    chmod ((out + "/01 Overhead bounced.wav").c_str(), 0444);
    // A folder holding the second bounced name checks that the run never needs that name free at
    // the top level of --out.
    mkdir ((out + "/02 Kick In bounced.wav").c_str(), 0777);
    for (const char* name : { "03 Snare Top bounced.wav", "04 Snare Bottom bounced.wav", "05 Tom bounced.wav", "06 Room bounced.wav" })
        writeBytes (out + "/" + name, "another kit's");
    const auto before = e2e::list (out);

    std::vector<std::string> made;
    // Two runs prove that the second bounce also gets a folder of its own, rather than reusing or
    // emptying the first one's.
    for (int run = 0; run < 2; ++run)
    {
        SCOPED_TRACE (run);
        const auto r = e2e::run (with ({ "bounce", "--out", out }, files));
        ASSERT_EQ (r.exitCode, 0) << r.err;
        auto folders = e2e::bounceFolders (out);
        // Each run must add exactly one folder: after run 0 there is one, after run 1 there are
        // two.
        ASSERT_EQ (folders.size(), made.size() + 1);
        // Removing the folders seen in earlier runs leaves only the one this run made.
        for (auto& f : made)
            folders.erase (std::remove (folders.begin(), folders.end(), f), folders.end());
        ASSERT_EQ (folders.size(), 1u);
        made.push_back (folders[0]);
        EXPECT_NE (r.out.find ("Bounced 2 files into the new folder " + made.back() + ", starting at "), std::string::npos) << r.out;
        EXPECT_EQ (e2e::list (made.back()), (std::vector<std::string> { "01 Overhead bounced.wav", "02 Kick In bounced.wav" }));
        // Both bounced files must have the same frame count, so the shorter-looking Kick In is
        // padded to the length of the bounce.
        EXPECT_EQ (e2e::framesOf (made.back() + "/02 Kick In bounced.wav"), e2e::framesOf (made.back() + "/01 Overhead bounced.wav"));
        EXPECT_GT (e2e::framesOf (made.back() + "/01 Overhead bounced.wav"), 0);
    }
    // Everything that was there stays as it was.
    auto now = e2e::list (out);
    for (auto& f : made)
        now.erase (std::remove (now.begin(), now.end(), f.substr (out.size() + 1)), now.end());
    EXPECT_EQ (now, before);
    EXPECT_EQ (e2e::readText (out + "/01 Overhead bounced.wav"), "the person's");
    EXPECT_EQ (e2e::readText (out + "/06 Room bounced.wav"), "another kit's");
}

TEST_F (OwnFiles, AFailedBounceKeepsTheFilesOfAnEarlierOne)
{
    // The second file (the stereo Overhead, twice the size) does not fit on the disk; the first
    // would. The earlier bounce's files stay as they were, and the new folder goes.
    auto files = writeKit (3.0, true);
    // After the swap, the small mono Kick In is written first and the doubled Overhead second, so
    // the failure comes after one file is already complete.
    std::swap (files[0], files[1]);   // Kick In first, Overhead second
    mkdir ((dir / "out").c_str(), 0777);
    writeBytes (dir / "out/01 Kick In bounced.wav", "an earlier bounce");
    writeBytes (dir / "out/02 Overhead bounced.wav", "an earlier bounce too");
    const auto before = e2e::list (dir / "out");

    // The limit given to this run is meant to leave room for the first file but not the second,
    // per the comment above.
    const auto r = e2e::run (with ({ "bounce", "--out", dir / "out" }, files), 800000);
    EXPECT_EQ (r.exitCode, 1) << r.err;
    const auto writing = r.err.find ("/02 Overhead bounced.wav");
    // Calling rfind with position 0 tests for a prefix: the error must open by naming a file
    // inside the new bounce folder, not in --out itself.
    EXPECT_EQ (r.err.rfind ("orlith-host: Writing the audio file " + dir / "out/MB Orlith bounce ", 0), 0u) << r.err;
    EXPECT_NE (writing, std::string::npos) << r.err;
    // The listing is unchanged, so the new folder and the file already completed in it were both
    // removed.
    EXPECT_EQ (e2e::list (dir / "out"), before);
    EXPECT_EQ (e2e::readText (dir / "out/01 Kick In bounced.wav"), "an earlier bounce");
    EXPECT_EQ (e2e::readText (dir / "out/02 Overhead bounced.wav"), "an earlier bounce too");
}

TEST_F (OwnFiles, OutputsThatAreNotFilesOrAreOneAnotherAreRefused)
{
    // Devices of the test's own only: a program that gets this wrong must not replace the system's.
    const auto files = writeKit (2.0);
    mkdir ((dir / "folder").c_str(), 0777);
    mkfifo ((dir / "fifo").c_str(), 0666);
    symlink ((dir / "fifo").c_str(), (dir / "fifo-link").c_str());
    // Creating a character device needs root. Without it `device` is false, and the cases for the
    // device are left out.
    const bool device = mknod ((dir / "null").c_str(), S_IFCHR | 0666, makedev (1, 3)) == 0;   // root only
    writeBytes (dir / "same.json", "kept");
    auto expected = std::vector<std::string> { "fifo", "fifo-link", "folder", "rec", "same.json" };
    if (device)
        expected.insert (expected.begin() + 3, "null");

    struct Case { const char* command; std::vector<std::string> options; std::string sentence; };
    std::vector<Case> cases {
        { "align", { "--json", dir / "folder" }, "--json " + dir / "folder" + " is a folder: give the name of a file." },
        { "measure", { "--json", dir / "new/" }, "--json " + dir / "new/" + " is a folder: give the name of a file." },
        { "align", { "--editor-png", dir / "folder" }, "--editor-png " + dir / "folder" + " is a folder: give the name of a file." },
        { "bounce", { "--json", dir / "fifo-link" }, "--json " + dir / "fifo-link" + " is not a regular file (a device, a pipe or a socket): give the name of a file." },
        { "measure", { "--editor-png", dir / "fifo" }, "--editor-png " + dir / "fifo" + " is not a regular file (a device, a pipe or a socket): give the name of a file." },
        { "align", { "--json", dir / "same.json", "--editor-png", dir / "./same.json" },
          "--json " + dir / "same.json" + " and --editor-png " + dir / "./same.json" + " name one file: give each its own." },
    };
    if (device)
        cases.push_back ({ "align", { "--json", dir / "null" }, "--json " + dir / "null"
                           + " is not a regular file (a device, a pipe or a socket): give the name of a file." });
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.sentence);
        // Every case also gives --out and --session. The listing check below proves that the
        // refusal comes before either of them is created.
        auto arguments = std::vector<std::string> { c.command, "--out", dir / "out", "--session", dir / "s.orls" };
        arguments.insert (arguments.end(), c.options.begin(), c.options.end());
        // Exit code 2 separates these refusals of the arguments from the failures at run time,
        // which exit with 1.
        expectOneLine (e2e::run (with (arguments, files)), 2, c.sentence);
        EXPECT_EQ (e2e::list (dir.path), expected);
        // "kept" is still the content after every case, so no case opened same.json for writing
        // before refusing.
        EXPECT_EQ (e2e::readText (dir / "same.json"), "kept");
    }
    struct stat info {};
    if (device)
    {
        EXPECT_EQ (lstat ((dir / "null").c_str(), &info), 0);
        EXPECT_TRUE (S_ISCHR (info.st_mode));
    }
    // The FIFO must still be a FIFO, so no run replaced it with a regular file.
    EXPECT_EQ (lstat ((dir / "fifo").c_str(), &info), 0);
    EXPECT_TRUE (S_ISFIFO (info.st_mode));
}

TEST_F (OwnFiles, ASessionThatIsNotAFileIsRefusedAtOnce)
{
    const auto files = writeKit (2.0);
    mkfifo ((dir / "fifo").c_str(), 0666);
    const auto big = dir / "big.orls";
    writeBytes (big, "x");
    // Shifting 65 left by 20 gives 65 MiB, just over the 64 MB limit. truncate extends the file as
    // a sparse file, so it uses no disk space.
    ASSERT_EQ (truncate (big.c_str(), (off_t) 65 << 20), 0);   // sparse: takes no room

    struct Case { std::string session; std::string sentence; };
    // Opening a FIFO with no writer can block, and /dev/zero never ends. Each case is therefore
    // run in the background and watched, so that a hang shows as a failed assertion.
    const Case cases[] = {
        { dir / "fifo", "The session " + dir / "fifo" + " is not a regular file: give a session file." },
        { "/dev/zero", "The session /dev/zero is not a regular file: give a session file." },
        { big, "The session " + big + " is larger than 64 MB: it is not an MB Orlith session." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.session);
        e2e::Running running (with ({ "align", "--out", dir / "out", "--session", c.session }, files));
        // The 60-second deadline bounds the poll. Checking every 20 ms lets a quick refusal finish
        // almost at once.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
        while (running.alive() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        ASSERT_FALSE (running.alive()) << "still waiting on the session";
        expectOneLine (running.finish(), 1, c.sentence);
        // No --out folder was made, so the check on the session happens before anything is
        // written.
        EXPECT_FALSE (exists (dir / "out"));
    }
}

TEST_F (OwnFiles, ASelectionOutsideEveryRecordingIsRefused)
{
    const auto files = writeKit (2.0);
    // The recordings are 2 s long, so a selection from 5 s to 7 s touches none of them and is
    // refused with exit 1.
    expectOneLine (e2e::run (with ({ "measure", "--selection", "5:7" }, files)), 1,
                   "The selection 5:7 lies after the end of every recording (the longest ends at 2.000 s).");
    // A selection from 1 s to 7 s overlaps every recording, so it is accepted even though it runs
    // past their end.
    const auto inside = e2e::run (with ({ "measure", "--selection", "1:7" }, files));
    EXPECT_EQ (inside.exitCode, 0) << inside.err;
}

TEST_F (OwnFiles, AFailedAlignLeavesNoFolderItMade)
{
    const auto files = writeKit (3.0);
    // Room for less than one exported file.
    const auto r = e2e::run (with ({ "align", "--out", dir / "new/sub", "--json", dir / "made/m.json" }, files), 300000);
    EXPECT_EQ (r.exitCode, 1) << r.err;
    // Only rec remains, so every folder the failed run made, at any depth, was removed again.
    EXPECT_EQ (e2e::list (dir.path), (std::vector<std::string> { "rec" }));

    // A folder that was there before stays.
    mkdir ((dir / "there").c_str(), 0777);
    // Here only "sub" is new. The cleanup must stop at "there", which was present before the run.
    EXPECT_EQ (e2e::run (with ({ "align", "--out", dir / "there/sub" }, files), 300000).exitCode, 1);
    EXPECT_EQ (e2e::list (dir.path), (std::vector<std::string> { "rec", "there" }));
    EXPECT_TRUE (e2e::list (dir / "there").empty());
}

TEST_F (OwnFiles, DelaysKeptFromAnotherTakeAreNamed)
{
    const auto files = writeKit (3.0);
    const auto session = dir / "kit.orls";
    auto r = e2e::run (with ({ "align", "--out", dir / "out", "--session", session }, files));
    ASSERT_EQ (r.exitCode, 0) << r.err;
    // A first align that stores the session reports nothing on standard error.
    EXPECT_EQ (r.err, "");

    // The same session on the same take: nothing to say.
    r = e2e::run (with ({ "measure", "--session", session }, files));
    ASSERT_EQ (r.exitCode, 0) << r.err;
    EXPECT_EQ (r.err, "");

    // A new take of the same names in which the top snare mic sits 24 samples later.
    mkdir ((dir / "take2").c_str(), 0777);
    std::vector<std::string> take2;
    for (auto& track : host::demo::makeDrumRecording (48000.0, 3.0).tracks)
    {
        auto channels = track.channels;
        if (track.name == "Snare Top")
            for (auto& c : channels)
            {
                // Inserting 24 zeros at the start and dropping the last 24 samples delays the
                // snare by 24 samples while keeping the length. With 144000 samples the length
                // stays 144000.
                c.insert (c.begin(), 24, 0.0f);
                c.resize (c.size() - 24);
            }
        take2.push_back (dir / ("take2/" + track.name + ".wav"));
        host::writeAudioFile (take2.back(), channels, track.sampleRate);
    }
    // The session still holds the delays measured on the first take, so measuring take2 must warn
    // about Snare Top alone.
    r = e2e::run (with ({ "measure", "--session", session }, take2));
    ASSERT_EQ (r.exitCode, 0) << r.err;
    EXPECT_EQ (r.err, "orlith-host: The delays kept for Snare Top no longer agree with this measurement (the session may come "
                      "from another take or other recordings, or from these measured over another --selection): they are "
                      "applied as kept; to take this measurement's values, align them again (align --mic NAME for each).\n");

    // What the line says to do takes the new take's delay: nothing is left to say.
    r = e2e::run (with ({ "align", "--out", dir / "out2", "--session", session, "--mic", "Snare Top" }, take2));
    ASSERT_EQ (r.exitCode, 0) << r.err;
    EXPECT_EQ (r.err, "");
}

TEST_F (OwnFiles, EveryNameTheRunWritesIsCheckedBeforeMeasuring)
{
    // Three mics; the third's name makes "03 NAME aligned.wav" one byte longer than the disk takes.
    const auto longest = (size_t) pathconf (dir.path.c_str(), _PC_NAME_MAX);
    auto files = writeKit (2.0);
    files.resize (3);
    // The name has longest-14 x's. "03 " plus those plus " aligned.wav" (12 bytes) comes to
    // longest+1, so with 255 it is 241 x's and a 256-byte exported name.
    const auto longName = dir / ("rec/" + std::string (longest - 14, 'x') + ".wav");
    std::rename (files[2].c_str(), longName.c_str());
    files[2] = longName;
    const auto out = dir / "out";
    mkdir (out.c_str(), 0777);
    // An earlier bounce sits in out, and every case checks that it is untouched byte for byte.
    writeBytes (out + "/01 Overhead bounced.wav", "an earlier bounce");
    const auto session = dir / "s.orls";
    const auto tooLong = [&] (const std::string& what, size_t bytes, size_t room, const std::string& where, const std::string& remedy)
    {
        return what + " has a name of " + std::to_string (bytes) + " bytes, and at most " + std::to_string (room)
             + " can be written " + where + ": give " + remedy + ".";
    };
    const auto exported = "03 " + std::string (longest - 14, 'x');

    // A path of that many bytes in folders that do not exist yet, every name within the longest.
    const auto deep = [&] (size_t bytes)
    {
        auto path = dir.path;
        while (path.size() < bytes)
        {
            // Each step adds a slash and at most 200 bytes. When 201 bytes are left it takes 199,
            // so the next step has 1 byte left and adds "/d". Taking 200 would have left 0 bytes,
            // a slash with an empty name after it.
            const auto left = bytes - path.size() - 1;     // never leaving one byte for a name of none
            path += "/" + std::string (left > 200 ? (left == 201 ? 199 : 200) : left, 'd');
        }
        return path;
    };
    // Deep paths are shortened in messages to their first 60 bytes followed by "...".
    const auto shown = [] (const std::string& path) { return path.substr (0, 60) + "..."; };
    // Every deep folder is one the run would have to create. Each path is checked against the
    // 4095-byte limit before anything is made.
    const auto deepOut = deep (4050), deepBounce = deep (4020), deepJson = deep (4079);
    // A path of more bytes than the system takes: the export's dated folder and file inside --out,
    // the hidden temporary of --json or of a bounced file beside it.
    const auto pathTooLong = [&] (const std::string& what, const std::string& folder, size_t bytes)
    {
        return what + " would have a path of " + std::to_string (bytes) + " bytes in " + shown (folder)
             + ", more than the 4095 the system takes: give a shorter --out folder.";
    };

    struct Case { std::vector<std::string> arguments; std::string sentence; };
    // Cases use only the first two recordings where the long third name would trigger its own
    // refusal before the check being tested.
    const Case cases[] = {
        { with ({ "align", "--out", dir / "new" }, files),
          "The exported file \"" + exported + " aligned.wav\" would have a name of " + std::to_string (longest + 1)
          + " bytes, and at most " + std::to_string (longest) + " can be written in " + dir / "new" + ": give the recording a shorter file name." },
        { with ({ "bounce", "--out", dir / "new" }, files),
          "The bounced file \"" + exported + " bounced.wav\" would have a name of " + std::to_string (longest + 1)
          + " bytes, and at most " + std::to_string (longest) + " can be written in " + dir / "new" + ": give the recording a shorter file name." },
        { with ({ "measure", "--session", dir / std::string (longest + 1, 's') }, { files[0], files[1] }),
          tooLong ("--session " + dir / std::string (longest + 1, 's'), longest + 1, longest, "there", "a shorter name") },
        { with ({ "align", "--out", deepOut }, { files[0], files[1] }),
          pathTooLong ("The exported file \"01 Overhead aligned.wav\"", deepOut, 4050 + 1 + 35 + 1 + 23) },
        { with ({ "bounce", "--out", deepBounce }, { files[0], files[1] }),
          pathTooLong ("The bounced file \"01 Overhead bounced.wav\"", deepBounce, 4020 + 1 + 42 + 1 + 23 + 18) },
        { with ({ "measure", "--json", deepJson }, { files[0], files[1] }),
          "--json " + shown (deepJson) + " is a path of 4079 bytes, and the temporary written beside it would have one of "
          "4097, more than the 4095 the system takes: give a shorter path." },
        // The picture's writer puts a temporary of a longer name beside it.
        { with ({ "measure", "--editor-png", dir / std::string (longest - 12, 'p') }, { files[0], files[1] }),
          tooLong ("--editor-png " + dir / std::string (longest - 12, 'p'), longest - 12, longest - 13, "there", "a shorter name") },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.sentence);
        const auto r = e2e::run (c.arguments);
        expectOneLine (r, 2, c.sentence);
        EXPECT_EQ (r.out, "");
        // After every refusal the top level still holds only out and rec, so no deep folder,
        // session or temporary was left behind.
        EXPECT_EQ (e2e::list (dir.path), (std::vector<std::string> { "out", "rec" }));
        EXPECT_EQ (e2e::list (out), (std::vector<std::string> { "01 Overhead bounced.wav" }));
        EXPECT_EQ (e2e::readText (out + "/01 Overhead bounced.wav"), "an earlier bounce");
    }

    // Names as long as the disk takes are written: a session's temporary is named to fit beside it.
    const auto json = dir / std::string (longest, 'j');
    const auto longSession = dir / std::string (longest, 's');
    // Both names are exactly the longest allowed. The run must succeed, so the session's temporary
    // name has to fit beside a name that leaves no spare bytes.
    const auto r = e2e::run (with ({ "measure", "--session", longSession, "--json", json }, { files[0], files[1] }));
    EXPECT_EQ (r.exitCode, 0) << r.err;
    EXPECT_EQ (e2e::readText (longSession).rfind ("MB Orlith session (orlith-host)\n", 0), 0u);
    EXPECT_NE (e2e::readText (json).find ("\"microphones\""), std::string::npos);
    // No temporary remains next to the two long names.
    EXPECT_EQ (e2e::list (dir.path), (std::vector<std::string> { std::string (longest, 'j'), "out", "rec", std::string (longest, 's') }));
}

TEST_F (OwnFiles, ARewriteKeepsTheFilesModeOwnerAndGroup)
{
    auto files = writeKit (2.0);
    files.resize (2);
    const auto session = dir / "kit.orls", json = dir / "kit.json";
    // The bytes after the header are written as they stand; the check after the run only needs
    // them to differ from what the run stores.
    const auto sessionBefore = std::string ("MB Orlith session (orlith-host)\n") + std::string ("\1\0\0\0\1Overhead\0\0\0\0\0", 18);
    writeBytes (session, sessionBefore);
    writeBytes (json, "{}");
    for (auto* path : { &session, &json })
        ASSERT_EQ (chmod (path->c_str(), 0600), 0);
    // Only root may give a file to another user; otherwise the mode is checked alone.
    const bool givenAway = geteuid() == 0 && chown (session.c_str(), 4321, 4322) == 0 && chown (json.c_str(), 4321, 4322) == 0;

    // --flip changes a stored setting, so the session is really rewritten and not left as it was.
    const auto r = e2e::run (with ({ "measure", "--session", session, "--json", json, "--flip", "Kick In" }, files));
    ASSERT_EQ (r.exitCode, 0) << r.err;
    EXPECT_NE (e2e::readText (session), sessionBefore) << "the session was not written";
    EXPECT_NE (e2e::readText (json), "{}");
    for (auto* path : { &session, &json })
    {
        SCOPED_TRACE (*path);
        struct stat info {};
        ASSERT_EQ (stat (path->c_str(), &info), 0);
        // The mask keeps the permission bits along with setuid, setgid and sticky, and drops the
        // file type. A rewrite through a new file must restore 0600 rather than take the default
        // mode.
        EXPECT_EQ (info.st_mode & 07777, 0600u);
        if (givenAway)
        {
            EXPECT_EQ (info.st_uid, 4321u);
            EXPECT_EQ (info.st_gid, 4322u);
        }
    }
}

TEST_F (OwnFiles, TheDemoWritesOnlyNewNamesAndItsJsonAlone)
{
    // The README's own example names, there before the demo.
    mkdir ((dir / "demo").c_str(), 0777);
    mkdir ((dir / "demo/recordings").c_str(), 0777);
    writeBytes (dir / "demo/recordings/Tom.wav", "the person's tom");
    // With --json given as "-", the measurement goes to standard output. Quiet mode leaves nothing
    // else there, so the whole output must parse as JSON.
    const auto r = e2e::run ({ "demo", "-q", "--out", dir / "demo", "--json", "-", "--component", component });
    ASSERT_EQ (r.exitCode, 0) << r.err;
    EXPECT_EQ (r.err, "");
    // Standard output is the JSON alone.
    const auto measurement = host::json::parse (r.out);
    EXPECT_EQ (host::json::array (measurement, "microphones").size(), 5u);
    // The prefix check shows that the export's own summary is carried inside the JSON and not
    // printed separately.
    EXPECT_EQ (host::json::string (measurement, "export").rfind ("Wrote 5 files to MB Orlith ", 0), 0u);

    EXPECT_EQ (e2e::readText (dir / "demo/recordings/Tom.wav"), "the person's tom");
    EXPECT_EQ (e2e::list (dir / "demo/recordings"), (std::vector<std::string> { "Tom.wav" }));
    // Because "recordings" already existed, the demo chose "recordings (2)" and wrote all five of
    // its files there.
    EXPECT_EQ (e2e::list (dir / "demo/recordings (2)"),
               (std::vector<std::string> { "Kick In.wav", "Overhead.wav", "Snare Bottom.wav", "Snare Top.wav", "Tom.wav" }));
}

TEST_F (OwnFiles, AStopDuringTheExportOrTheBounceCleansUp)
{
    // A session of the kit's names, made on a short take.
    const auto session = dir / "kit.orls";
    // The session is measured on a 2 s take with the kit's names. The 60 s files written next
    // reuse those paths, so the same session applies to them.
    ASSERT_EQ (e2e::run (with ({ "measure", "--session", session }, writeKit (2.0))).exitCode, 0);
    const auto sessionBefore = e2e::readText (session);
    ASSERT_FALSE (sessionBefore.empty());

    // Long enough that writing the files takes a while.
    const auto files = writeKit (60.0);
    // At 48000 Hz, 60 s gives 2,880,000 frames. An exported file with fewer frames than the
    // recording would be one left short.
    const auto frames = e2e::framesOf (files[0]);
    ASSERT_GT (frames, 0);

    // Waits until a file of the run is being written in the folder (or below it), then stops it.
    auto stopWhileWriting = [&] (const std::vector<std::string>& arguments, int signal, const std::string& folder)
    {
        e2e::Running running (with (arguments, files));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes (4);
        bool writing = false;
        // Polling every 2 ms for a name ending in .partial, or an aligned file one level down,
        // catches the run in the middle of writing. The four-minute deadline bounds the wait.
        while (! writing && running.alive() && std::chrono::steady_clock::now() < deadline)
        {
            for (auto& name : e2e::list (folder))
            {
                if (isTemporary (name))
                    writing = true;
                for (auto& inner : e2e::list (folder + "/" + name))
                    writing = writing || (inner.find (" aligned.wav") != std::string::npos) || isTemporary (inner);
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
        EXPECT_TRUE (writing) << "the run ended before it wrote";
        // The signal is sent only after writing was seen or the loop gave up; finish then collects
        // the exit code and output.
        running.signal (signal);
        return running.finish();
    };

    // The export: the file being written is removed, no file is left short, the session stays.
    const auto exported = stopWhileWriting ({ "align", "--out", dir / "out", "--session", session }, SIGINT, dir / "out");
    // 130 is 128 plus SIGINT's number 2, the usual exit status for a process ended by that signal.
    EXPECT_EQ (exported.exitCode, 130) << exported.err;
    EXPECT_EQ (exported.err, e2e::exportStoppedLine (dir / "out", "Ctrl-C (SIGINT)", files.size(), true));
    for (auto& folder : e2e::list (dir / "out"))
        for (auto& name : e2e::list (dir / "out/" + folder))
        {
            SCOPED_TRACE (name);
            // No temporary may remain anywhere in the export's folders.
            EXPECT_FALSE (isTemporary (name));
            // Every file that does remain has at least the recording's frames, so only completed
            // files were kept.
            EXPECT_GE (e2e::framesOf (dir / "out/" + folder + "/" + name), frames);
        }
    // The session is unchanged, so the stop came before any settings were stored.
    EXPECT_EQ (e2e::readText (session), sessionBefore);

    // The bounce: its temporaries and its new folder are removed, the earlier bounce's file stays.
    mkdir ((dir / "bounced").c_str(), 0777);
    writeBytes (dir / "bounced/01 Overhead bounced.wav", "an earlier bounce");
    const auto bounced = stopWhileWriting ({ "bounce", "--out", dir / "bounced", "--session", session }, SIGTERM, dir / "bounced");
    // 143 is 128 plus SIGTERM's number 15. The bounce puts none of its files in place, so --out
    // must look exactly as it did.
    expectOneLine (bounced, 143, "Bounce cancelled by SIGTERM: none of its 5 files was put in place, the ones being "
                                 "written were removed and " + dir / "bounced" + " is as it was; the session was left as it was.");
    // Only the earlier bounce's file is left: the new dated folder and its temporaries are gone.
    EXPECT_EQ (e2e::list (dir / "bounced"), (std::vector<std::string> { "01 Overhead bounced.wav" }));
    EXPECT_EQ (e2e::readText (dir / "bounced/01 Overhead bounced.wav"), "an earlier bounce");
    EXPECT_EQ (e2e::readText (session), sessionBefore);
}
#endif
