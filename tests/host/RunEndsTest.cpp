// Whatever ends a run, nothing the person had is lost or cut short, and the run says so as it is:
// a signal while files are written (the terminal closed, kill -9), while the editor's window is
// open, during the last writes and right after the export's last file; the window's display lost
// or the window destroyed; standard output or error closed; a reader of standard output that
// leaves, and files changed under the run while it works. Each run is caught at the moment that matters (a file of
// the export or the bounce appears, the session has been read) by watching its folder and
// stopping the program there with SIGSTOP, so no row depends on how fast the machine is.

#include "EndToEndSupport.h"

#include "DemoRecording.h"
#include "Json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "support/VirtualDisplay.h"     // after every other header: Xlib's macros

#ifndef ORLITH_REAL_COMPONENT
TEST (RunEnds, NeedsThePlugIn)
{
    GTEST_SKIP() << "the MB Orlith component is not part of this build";
}
#else

using e2e::TempFolder;
namespace json = host::json;

namespace
{
const std::string component = ORLITH_REAL_COMPONENT;
const std::string sessionHeader = "MB Orlith session (orlith-host)\n";

// A version-1 record of the kit's names: the mode, Overhead as the reference, nothing applied.
std::string kitSession()
{
    return sessionHeader + std::string ("\1\0\0\0\1Overhead\0\0\0\0\0", 18);
}

void writeBytes (const std::string& path, const std::string& bytes)
{
    std::ofstream (path, std::ios::binary) << bytes;
}

bool startsWith (const std::string& text, const std::string& start) { return text.rfind (start, 0) == 0; }

/** Three mics of the demo kit in dir/rec, the 2-second take repeated to the length asked (the
    runs measure its first 2 s only, so a long take costs little but a longer export). */
std::vector<std::string> writeKit (const TempFolder& dir, int repeats)
{
    mkdir ((dir / "rec").c_str(), 0777);
    std::vector<std::string> files;
    const auto kit = host::demo::makeDrumRecording (48000.0, 2.0);
    for (size_t t = 0; t < 3; ++t)
    {
        std::vector<float> samples;
        for (int r = 0; r < repeats; ++r)
            samples.insert (samples.end(), kit.tracks[t].channels[0].begin(), kit.tracks[t].channels[0].end());
        files.push_back (dir / ("rec/" + kit.tracks[t].name + ".wav"));
        host::writeAudioFile (files.back(), { samples }, 48000.0);
    }
    return files;
}

std::vector<std::string> with (std::vector<std::string> arguments, const std::vector<std::string>& files)
{
    arguments.insert (arguments.end(), { "-q", "--component", component });
    arguments.insert (arguments.end(), files.begin(), files.end());
    return arguments;
}

/** Empty when the WAV file is whole: its RIFF header gives the file's own size and it holds at
    least that many frames; else what is wrong. */
std::string wholeFault (const std::string& path, int64_t frames)
{
    const auto bytes = e2e::readText (path);
    if (bytes.size() < 12 || bytes.compare (0, 4, "RIFF") != 0)
        return "no RIFF header";
    uint32_t riff = 0;
    for (int i = 0; i < 4; ++i)
        riff |= (uint32_t) (unsigned char) bytes[4 + (size_t) i] << (8 * i);
    if ((size_t) riff + 8 != bytes.size())
        return "cut short: the header says " + std::to_string (riff + 8) + " bytes, the file has " + std::to_string (bytes.size());
    if (e2e::framesOf (path) < frames)
        return "holds " + std::to_string (e2e::framesOf (path)) + " frames, not " + std::to_string (frames);
    return {};
}

/** Watches a folder for names appearing in it (made, renamed there) or closed after reading. */
class FolderWatch
{
public:
    explicit FolderWatch (const std::string& f)
        : folder (f), fd (inotify_init1 (IN_NONBLOCK | IN_CLOEXEC))
    {
        if (fd >= 0)
            inotify_add_watch (fd, folder.c_str(), IN_CREATE | IN_MOVED_TO | IN_CLOSE_NOWRITE);
    }
    ~FolderWatch() { if (fd >= 0) close (fd); }

    /** The first name that `wanted` takes (one there already, or the next event's), once it
        appears; empty when the program ends first or after two minutes. */
    std::string waitFor (const std::function<bool (const std::string&)>& wanted, e2e::Running& running,
                         uint32_t events = IN_CREATE | IN_MOVED_TO)
    {
        if ((events & IN_CLOSE_NOWRITE) == 0)
            for (auto& name : e2e::list (folder))
                if (wanted (name))
                    return name;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes (2);
        while (running.alive() && std::chrono::steady_clock::now() < deadline)
        {
            pollfd p { fd, POLLIN, 0 };
            if (poll (&p, 1, 20) <= 0)
                continue;
            alignas (inotify_event) char buffer[16384];
            const auto n = read (fd, buffer, sizeof buffer);
            for (ssize_t at = 0; at < n;)
            {
                const auto* e = reinterpret_cast<const inotify_event*> (buffer + at);
                at += (ssize_t) (sizeof (inotify_event) + e->len);
                if ((e->mask & events) != 0 && e->len > 0 && wanted (e->name))
                    return e->name;
            }
        }
        return {};
    }

private:
    std::string folder;
    int fd;
};

/** Runs orlith-host with these arguments and, once it has read NAME in FOLDER (opened and closed
    it without writing), holds it still while `change` is made; then lets it end. */
e2e::Result changedOnceRead (const std::string& folder, const std::string& name, const std::vector<std::string>& arguments,
                             const std::function<void()>& change)
{
    FolderWatch watch (folder);
    e2e::Running running (arguments);
    if (watch.waitFor ([&] (const std::string& n) { return n == name; }, running, IN_CLOSE_NOWRITE).empty())
    {
        const auto r = running.finish();
        ADD_FAILURE() << "the run never read " << name << ": " << r.err;
        return r;
    }
    running.signal (SIGSTOP);
    change();
    running.signal (SIGCONT);
    return running.finish();
}

/** Whether a file of the export is being written in that folder: a writer's hidden temporary, or
    a file under its final name whose RIFF header does not yet give its size. */
bool aFileIsHalfWritten (const std::string& folder)
{
    for (auto& name : e2e::list (folder))
    {
        if (name[0] == '.')
            return true;
        const auto path = folder + "/" + name;
        char header[8] {};
        std::ifstream (path, std::ios::binary).read (header, sizeof header);
        uint32_t riff = 0;
        for (int i = 0; i < 4; ++i)
            riff |= (uint32_t) (unsigned char) header[4 + i] << (8 * i);
        struct stat info {};
        if (stat (path.c_str(), &info) == 0 && (off_t) riff + 8 != info.st_size)
            return true;
    }
    return false;
}

/** Stops the program (SIGSTOP) in the middle of the export: held when its new folder inside out
    is made; then, when asked for a file half written, let on in short steps until one is. */
bool stopWhileExporting (const std::string& out, e2e::Running& running, bool halfWritten)
{
    FolderWatch outside (out);
    const auto dated = outside.waitFor ([] (const std::string& n) { return startsWith (n, "MB Orlith "); }, running);
    if (dated.empty())
        return false;
    running.signal (SIGSTOP);
    const auto folder = out + "/" + dated;
    if (halfWritten)
    {
        for (int step = 0; step < 20000 && running.alive(); ++step)
        {
            if (aFileIsHalfWritten (folder))
                return true;
            running.signal (SIGCONT);
            std::this_thread::sleep_for (std::chrono::microseconds (100));
            running.signal (SIGSTOP);
        }
        return false;
    }
    FolderWatch inside (folder);
    const bool begun = ! e2e::list (folder).empty();
    running.signal (SIGCONT);
    if (! begun && inside.waitFor ([] (const std::string&) { return true; }, running).empty())
        return false;
    running.signal (SIGSTOP);
    return true;
}

/** Stops the program as soon as the bounce's first temporary appears in its new folder inside
    out; returns that folder, or nothing when the run ended first. */
std::string stopAtTheFirstTemporary (const std::string& out, e2e::Running& running)
{
    FolderWatch outside (out);
    const auto made = outside.waitFor ([] (const std::string& n) { return startsWith (n, "MB Orlith bounce "); }, running);
    if (made.empty())
        return {};
    running.signal (SIGSTOP);
    const auto folder = out + "/" + made;
    FolderWatch inside (folder);
    running.signal (SIGCONT);
    if (inside.waitFor ([] (const std::string& n) { return n.find (".partial") != std::string::npos; }, running).empty())
        return {};
    running.signal (SIGSTOP);
    return folder;
}

/** Every file under a final name in the folder and the folders in it is a whole WAV file of at
    least that many frames; hidden names (a writer's temporaries) are counted apart. */
void expectOnlyWholeFiles (const std::string& folder, int64_t frames, size_t& hidden)
{
    for (auto& name : e2e::list (folder))
    {
        const auto path = folder + "/" + name;
        struct stat info {};
        lstat (path.c_str(), &info);
        if (S_ISDIR (info.st_mode))
        {
            if (! startsWith (name, "recordings"))   // the demo's own recordings
                expectOnlyWholeFiles (path, frames, hidden);
            continue;
        }
        if (name[0] == '.')
        {
            ++hidden;
            continue;
        }
        EXPECT_EQ (wholeFault (path, frames), "") << path;
    }
}

/** Runs orlith-host with standard output a pipe whose reader has left (as `| true` leaves it):
    the exit code (128 + the signal that ended it) and standard error. */
e2e::Result runIntoAClosedPipe (const std::vector<std::string>& arguments, const TempFolder& home)
{
    std::vector<std::string> storage { ORLITH_HOST_PROGRAM };
    storage.insert (storage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : storage)
        argv.push_back (a.data());
    argv.push_back (nullptr);

    int ends[2];
    if (pipe (ends) != 0)
        return {};
    close (ends[0]);   // no one will read
    const auto errPath = home / "err";
    const pid_t child = fork();
    if (child == 0)
    {
        const int err = open (errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2 (ends[1], 1);
        dup2 (err, 2);
        // As a shell starts a command: SIGPIPE at its default, ending whoever writes into the pipe.
        signal (SIGPIPE, SIG_DFL);
        setenv ("HOME", home.path.c_str(), 1);
        execv (argv[0], argv.data());
        _exit (127);
    }
    close (ends[1]);
    int status = 0;
    waitpid (child, &status, 0);
    e2e::Result r;
    r.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    r.err = e2e::readText (errPath);
    return r;
}

struct RunEnds : ::testing::Test
{
    TempFolder dir;
};
}

namespace
{
enum class Moment { exportWrites, bounceWrites };

struct SignalRow
{
    const char* what;
    std::vector<std::string> arguments;   // the command first; --out and --session are added
    int64_t frames;                       // of the recordings: every exported file holds at least these
    Moment moment;
    int signal;
    int exitCode;
    std::string signalName;   // as the line names it
    size_t files;             // that the export writes
};

// The bounce's line; the export's tells what is on disk (see e2e::exportStoppedLine).
std::string bounceCancelled (const std::string& by, const std::string& out)
{
    return "orlith-host: Bounce cancelled by " + by + ": none of its 3 files was put in place, the ones being written "
           "were removed and " + out + " is as it was; the session was left as it was.\n";
}

// Runs the row, stops it where it writes, sends its signal and looks at what is left.
void stopWhileWriting (const SignalRow& row, const std::string& session)
{
    SCOPED_TRACE (row.what);
    TempFolder out;
    writeBytes (session, kitSession());
    if (row.moment == Moment::bounceWrites)
        writeBytes (out / "01 Overhead bounced.wav", "an earlier bounce");

    auto arguments = row.arguments;
    arguments.insert (arguments.begin() + 1, { "--out", out.path, "--session", session });
    e2e::Running running (arguments);
    const bool caught = row.moment == Moment::exportWrites ? stopWhileExporting (out.path, running, row.signal == SIGKILL)
                                                           : ! stopAtTheFirstTemporary (out.path, running).empty();
    ASSERT_TRUE (caught) << "the run ended before it wrote: " << running.finish().err;
    running.signal (row.signal);
    running.signal (SIGCONT);
    const auto r = running.finish();

    EXPECT_EQ (r.exitCode, row.exitCode) << r.err;
    EXPECT_EQ (r.err, row.signal == SIGKILL ? std::string()
                      : row.moment == Moment::bounceWrites ? bounceCancelled (row.signalName, out.path)
                      : e2e::exportStoppedLine (out.path, row.signalName, row.files, true));
    EXPECT_EQ (e2e::readText (session), kitSession());
    if (row.moment == Moment::bounceWrites)
    {
        // Its temporaries and its new folder are gone; the earlier bounce's file stays as it was.
        EXPECT_EQ (e2e::list (out.path), (std::vector<std::string> { "01 Overhead bounced.wav" }));
        EXPECT_EQ (e2e::readText (out / "01 Overhead bounced.wav"), "an earlier bounce");
        return;
    }
    size_t hidden = 0;
    expectOnlyWholeFiles (out.path, row.frames, hidden);
    if (row.signal != SIGKILL)
        EXPECT_EQ (hidden, 0u) << "a temporary was left behind";
}
}

TEST_F (RunEnds, TheTerminalClosedWhileFilesAreWrittenCancelsAsSigtermDoes)
{
    // Each run is held as its first file appears, so a short take is long enough.
    const auto files = writeKit (dir, 1);
    const auto frames = e2e::framesOf (files[0]);
    ASSERT_GT (frames, 0);
    const SignalRow rows[] = {
        { "align", with ({ "align", "--selection", "0:2" }, files), frames, Moment::exportWrites, SIGHUP, 129, "SIGHUP", 3 },
        { "bounce", with ({ "bounce", "--selection", "0:2" }, files), 0, Moment::bounceWrites, SIGHUP, 129, "SIGHUP", 3 },
        { "demo", with ({ "demo" }, {}), 6 * 48000, Moment::exportWrites, SIGHUP, 129, "SIGHUP", 5 },
    };
    for (const auto& row : rows)
        stopWhileWriting (row, dir / "kit.orls");
}

// Nothing can clean up after kill -9: an exported file has its name only once it is complete. The
// take is long enough for the run to be caught in the middle of a file.
TEST_F (RunEnds, KillNineDuringTheExportLeavesNoFileCutShort)
{
    const auto files = writeKit (dir, 10);
    stopWhileWriting ({ "align", with ({ "align", "--selection", "0:2" }, files), e2e::framesOf (files[0]), Moment::exportWrites,
                        SIGKILL, 137, "", 3 }, dir / "kit.orls");
}

TEST_F (RunEnds, AReaderOfStandardOutputThatLeavesCostsNoFile)
{
    // As `orlith-host align ... | true`: every file of the run, the export's last, is written whole.
    const auto files = writeKit (dir, 1);
    const auto session = dir / "kit.orls", json = dir / "m.json", png = dir / "editor.png";
    TempFolder home;
    const auto r = runIntoAClosedPipe (with ({ "align", "--out", dir / "out", "--session", session, "--flip", "Kick In",
                                               "--json", json, "--editor-png", png }, files), home);

    // The exit code says that standard output was cut short, as a shell reports any writer whose
    // reader left, and nothing else is said.
    EXPECT_EQ (r.exitCode, 141);
    EXPECT_EQ (r.err, "");
    EXPECT_EQ (e2e::readText (session).rfind (sessionHeader, 0), 0u) << "no session";
    EXPECT_NO_THROW (json::parse (e2e::readText (json))) << "no JSON";
    EXPECT_EQ (e2e::readText (png).substr (0, 4), "\x89PNG") << "no picture";
    const auto dated = e2e::list (dir / "out");
    ASSERT_EQ (dated.size(), 1u);
    const auto exported = e2e::list (dir / "out/" + dated[0]);
    EXPECT_EQ (exported.size(), 3u);
    for (auto& name : exported)
        EXPECT_EQ (wholeFault (dir / "out/" + dated[0] + "/" + name, e2e::framesOf (files[0])), "") << name;
}

TEST_F (RunEnds, WhatIsPutInPlaceOfAnOutputWhileTheRunWorksIsLeftAlone)
{
    const auto files = writeKit (dir, 1);
    const auto session = dir / "kit.orls";
    const auto out = dir / "out";
    mkdir (out.c_str(), 0777);

    // Notes written into the session after the run read it.
    {
        writeBytes (session, kitSession());
        const auto r = changedOnceRead (dir.path, "kit.orls", with ({ "measure", "--session", session }, files),
                                        [&] { writeBytes (session, "my notes for the mix"); });
        EXPECT_EQ (r.exitCode, 1);
        EXPECT_EQ (r.err, "orlith-host: The session " + session + " was replaced by something that is not an MB Orlith session "
                          "while the run worked: it was left as it is, and the settings were not stored.\n");
        EXPECT_EQ (e2e::readText (session), "my notes for the mix");
    }

    // A file put where a bounced file goes while the bounce renders: it is never replaced, no file
    // is placed, and no JSON says that any was bounced.
    {
        writeBytes (out + "/01 Overhead bounced.wav", "an earlier bounce");
        e2e::Running running (with ({ "bounce", "--out", out, "--json", dir / "b.json" }, files));
        const auto folder = stopAtTheFirstTemporary (out, running);
        ASSERT_FALSE (folder.empty()) << running.finish().err;
        writeBytes (folder + "/02 Kick In bounced.wav", "mine");
        running.signal (SIGCONT);
        const auto r = running.finish();
        EXPECT_EQ (r.exitCode, 1);
        EXPECT_EQ (r.err, "orlith-host: Cannot put the bounced file " + folder + "/02 Kick In bounced.wav in place: something "
                          "else was put there while the bounce ran.\n");
        EXPECT_EQ (e2e::list (out), (std::vector<std::string> { "01 Overhead bounced.wav", folder.substr (out.size() + 1) }));
        EXPECT_EQ (e2e::list (folder), (std::vector<std::string> { "02 Kick In bounced.wav" }));
        EXPECT_EQ (e2e::readText (folder + "/02 Kick In bounced.wav"), "mine");
        EXPECT_EQ (e2e::readText (out + "/01 Overhead bounced.wav"), "an earlier bounce");
        EXPECT_NE (access ((dir / "b.json").c_str(), F_OK), 0) << e2e::readText (dir / "b.json");
    }
}

TEST_F (RunEnds, WhatIsRemovedWhileTheRunWorksIsNamedAsGone)
{
    const auto files = writeKit (dir, 1);
    const auto session = dir / "kit.orls";

    // The --out folder, removed once the run has read the session: said before anything is exported.
    {
        const auto out = dir / "out";
        mkdir (out.c_str(), 0777);
        writeBytes (session, kitSession());
        const auto r = changedOnceRead (dir.path, "kit.orls", with ({ "align", "--out", out, "--session", session }, files),
                                        [&] { rmdir (out.c_str()); });
        EXPECT_EQ (r.exitCode, 1);
        EXPECT_EQ (r.err, "orlith-host: The folder " + out + " given with --out is gone (it was removed or renamed while the run "
                          "worked): nothing was exported.\n");
        EXPECT_EQ (e2e::readText (session), kitSession());
    }

    // A recording, removed once the run has looked at all of them: named, in the system's words.
    {
        const auto last = files.back().substr (files.back().find_last_of ('/') + 1);
        const auto r = changedOnceRead (dir / "rec", last, with ({ "measure" }, files), [&] { std::remove (files.back().c_str()); });
        EXPECT_EQ (r.exitCode, 1);
        EXPECT_EQ (r.err, "orlith-host: Cannot read the audio file " + files.back() + ": No such file or directory.\n");
    }
}

namespace
{
// How a row's run ends.
enum class Ending
{
    signalInTheWindow,       // the signal while the editor's window is open
    signalInTheLastWrites,   // the signal as the JSON's temporary is made, after the export
    signalAfterTheLastFile,  // the signal as the export's last file takes its name
    displayEnded,            // the X server ends
    connectionKilled,        // as xkill: the server cuts the run's connection
    windowDestroyed,         // as xdotool windowclose: another client destroys the window
    outputClosed,            // started with >&-
    errorClosed              // started with 2>&-
};

struct EndRow
{
    const char* name;
    const char* command;      // measure, align or bounce, on the 3 mics of the kit
    Ending ending;
    bool windowManager;       // the window rows: openbox on the X server, or bare X
    int signal;
    int exitCode;
    const char* line;         // standard error ("" none); <stored> stands for what the run stored
};

// Named in ctest's list by its row, not by its bytes.
void PrintTo (const EndRow& row, std::ostream* os)
{
    *os << row.name;
}

bool opensTheWindow (Ending e)
{
    return e == Ending::signalInTheWindow || e == Ending::displayEnded || e == Ending::connectionKilled
        || e == Ending::windowDestroyed;
}

std::string replaced (std::string text, const std::string& from, const std::string& to)
{
    if (const auto at = text.find (from); at != std::string::npos)
        text.replace (at, from.size(), to);
    return text;
}

const EndRow endRows[] = {
    { "CtrlCInTheWindowOnBareX", "measure", Ending::signalInTheWindow, false, SIGINT, 130,
      "Ctrl-C (SIGINT) closed the editor's window as its close button does: <stored>." },
    { "SigtermInTheWindowUnderAWindowManager", "align", Ending::signalInTheWindow, true, SIGTERM, 143,
      "SIGTERM closed the editor's window as its close button does: <stored>." },
    { "SighupInTheWindowOnBareX", "bounce", Ending::signalInTheWindow, false, SIGHUP, 129,
      "SIGHUP closed the editor's window as its close button does: <stored>." },
    { "SigtermDuringTheLastWrites", "align", Ending::signalInTheLastWrites, false, SIGTERM, 143,
      "SIGTERM arrived as the run ended: <stored>." },
    { "SigtermRightAfterTheLastExportedFile", "align", Ending::signalAfterTheLastFile, false, SIGTERM, 143, "" },
    { "TheDisplayEndsUnderAWindowManager", "measure", Ending::displayEnded, true, 0, 3,
      "The connection to the display was lost while the editor's window was open, and it was taken as closed: <stored>." },
    { "TheConnectionIsKilledOnBareX", "measure", Ending::connectionKilled, false, 0, 3,
      "The connection to the display was lost while the editor's window was open, and it was taken as closed: <stored>." },
    { "TheWindowIsDestroyedOnBareX", "measure", Ending::windowDestroyed, false, 0, 3,
      "Another program destroyed the editor's window, and it was taken as closed: <stored>." },
    { "TheWindowIsDestroyedUnderAWindowManager", "align", Ending::windowDestroyed, true, 0, 3,
      "Another program destroyed the editor's window, and it was taken as closed: <stored>." },
    { "StandardOutputClosed", "measure", Ending::outputClosed, false, 0, 1,
      "Standard output is closed, so nothing could be printed; the files of the run are complete." },
    { "StandardErrorClosed", "align", Ending::errorClosed, false, 0, 0, "" },
};

struct WaysARunEnds : ::testing::TestWithParam<EndRow>
{
    TempFolder dir;
};

/** Sets DISPLAY for the runs started meanwhile. */
struct DisplayFor
{
    explicit DisplayFor (const std::string& name)
    {
        if (const char* d = std::getenv ("DISPLAY"))
            saved = d;
        setenv ("DISPLAY", name.c_str(), 1);
    }
    ~DisplayFor()
    {
        if (saved)
            setenv ("DISPLAY", saved->c_str(), 1);
        else
            unsetenv ("DISPLAY");
    }
    std::optional<std::string> saved;
};
}

TEST_P (WaysARunEnds, EachSaysWhatIsOnDisk)
{
    const auto& row = GetParam();
    const auto files = writeKit (dir, 1);
    const auto frames = e2e::framesOf (files[0]);
    const auto out = dir / "out", session = dir / "kit.orls", jsonFolder = dir / "json", jsonPath = dir / "json/m.json";
    mkdir (out.c_str(), 0777);
    mkdir (jsonFolder.c_str(), 0777);
    const std::string command = row.command;

    // A session made for other recordings gives the run a line to say on standard error.
    if (row.ending == Ending::errorClosed)
        writeBytes (session, sessionHeader + std::string ("\1\0\0\0\1Zither\0\0\0\0\0", 16));
    const auto sessionBefore = e2e::readText (session);

    // Without a session the line after a stop names none.
    const bool withSession = row.ending != Ending::signalAfterTheLastFile;
    std::vector<std::string> arguments { row.command, "--json", jsonPath };
    if (withSession)
        arguments.insert (arguments.end(), { "--session", session });
    if (command != "measure")
        arguments.insert (arguments.end(), { "--out", out });
    if (opensTheWindow (row.ending))
        arguments.push_back ("--window");
    std::vector<int> closed;
    if (row.ending == Ending::outputClosed)
        closed.push_back (1);
    if (row.ending == Ending::errorClosed)
        closed.push_back (2);

    std::unique_ptr<testsupport::VirtualDisplay> x;
    std::unique_ptr<DisplayFor> display;
    if (opensTheWindow (row.ending))
    {
        x = std::make_unique<testsupport::VirtualDisplay> (row.windowManager);
        ASSERT_TRUE (x->ready()) << "no virtual X server (Xvfb" << (row.windowManager ? ", openbox" : "") << ")";
        display = std::make_unique<DisplayFor> (x->name());
    }

    e2e::Running running (with (arguments, files), 0, -1, closed);
    std::string outWhileOpen;
    if (opensTheWindow (row.ending))
    {
        const auto window = x->waitForWindow ("MB Orlith", std::chrono::seconds (120), [&] { return running.alive(); });
        ASSERT_TRUE (window.has_value()) << "no window is shown: " << running.finish().err;
        // Painted: the run has opened it and waits on it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (120);
        while (! x->painted (*window) && running.alive() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        ASSERT_TRUE (x->painted (*window)) << "the window is not painted: " << running.finish().err;
        // The list is printed when the window closes, with what was done in it.
        outWhileOpen = running.printedSoFar();
        switch (row.ending)
        {
            case Ending::signalInTheWindow: running.signal (row.signal); break;
            case Ending::displayEnded:      x->end(); break;
            case Ending::connectionKilled:  x->killClientOf (*window); break;
            case Ending::windowDestroyed:   x->destroy (*window); break;
            default: break;
        }
    }
    else if (row.ending == Ending::signalInTheLastWrites)
    {
        FolderWatch watch (jsonFolder);
        ASSERT_FALSE (watch.waitFor ([] (const std::string& n) { return startsWith (n, ".m.json."); }, running).empty())
            << running.finish().err;
        running.signal (SIGSTOP);
        running.signal (row.signal);
        running.signal (SIGCONT);
    }
    else if (row.ending == Ending::signalAfterTheLastFile)
    {
        FolderWatch outside (out);
        const auto dated = outside.waitFor ([] (const std::string& n) { return startsWith (n, "MB Orlith "); }, running);
        ASSERT_FALSE (dated.empty()) << running.finish().err;
        running.signal (SIGSTOP);
        FolderWatch inside (out + "/" + dated);
        running.signal (SIGCONT);
        ASSERT_FALSE (inside.waitFor ([] (const std::string& n) { return startsWith (n, "03 "); }, running).empty())
            << running.finish().err;
        running.signal (SIGSTOP);
        running.signal (row.signal);
        running.signal (SIGCONT);
    }
    const auto r = running.finish();
    x.reset();

    // What the run stored, as its line tells it and as the disk holds it.
    const bool stored = row.ending != Ending::signalAfterTheLastFile;
    std::vector<std::string> parts;
    if (command == "align" && stored)
        parts.push_back ("all 3 exported files are complete");
    if (command == "bounce")
        parts.push_back ("all 3 bounced files are in place");
    if (row.ending != Ending::outputClosed)
        parts.push_back ("the list was printed");
    std::string storedText;
    for (size_t i = 0; i < parts.size(); ++i)
        storedText += parts[i] + ", ";
    storedText += "the JSON was written and the session was stored";
    const auto expectedErr = row.ending == Ending::signalAfterTheLastFile ? e2e::exportStoppedLine (out, "SIGTERM", 3, withSession)
                           : *row.line == 0 ? std::string()
                           : "orlith-host: " + replaced (row.line, "<stored>", storedText) + "\n";

    EXPECT_EQ (r.exitCode, row.exitCode) << r.err;
    EXPECT_EQ (r.err, row.ending == Ending::errorClosed ? std::string() : expectedErr);

    if (stored)
    {
        const auto text = e2e::readText (jsonPath);
        json::Value measurement;
        ASSERT_NO_THROW (measurement = json::parse (text)) << text;
        EXPECT_EQ (e2e::readText (session).rfind (sessionHeader, 0), 0u) << "no session";
        EXPECT_EQ (e2e::readText (session).find ("orlith-host: "), std::string::npos) << "standard error went into the session";
        // Printed when the window closed, the list is the JSON's.
        if (row.ending != Ending::outputClosed)
        {
            EXPECT_EQ (r.out.rfind (json::string (measurement, "list"), 0), 0u) << r.out;
            EXPECT_EQ (outWhileOpen, "");
        }
        else
            EXPECT_EQ (r.out, "");
    }
    else
    {
        EXPECT_NE (access (jsonPath.c_str(), F_OK), 0) << "a JSON was written";
        EXPECT_EQ (e2e::readText (session), sessionBefore) << "the session was stored";
    }
    EXPECT_EQ (e2e::list (jsonFolder).size(), stored ? 1u : 0u) << "a temporary was left beside the JSON";

    // Every file under a finished name is whole; no temporary is left.
    size_t hidden = 0;
    expectOnlyWholeFiles (out, frames, hidden);
    EXPECT_EQ (hidden, 0u) << "a temporary was left behind";
    // The export's dated folder, the bounce's new folder: each holds the three files.
    if (command == "align" || command == "bounce")
    {
        const auto dated = e2e::list (out);
        ASSERT_EQ (dated.size(), 1u);
        EXPECT_EQ (e2e::list (out + "/" + dated[0]).size(), 3u);
    }
    for (auto& recording : files)
        EXPECT_EQ (e2e::readText (recording).find ("orlith-host: "), std::string::npos) << "standard error went into " << recording;
}

INSTANTIATE_TEST_SUITE_P (EveryWay, WaysARunEnds, ::testing::ValuesIn (endRows),
                          [] (const ::testing::TestParamInfo<EndRow>& info) { return std::string (info.param.name); });

// Folders an earlier run left in --out (a bounce's, exports' dated before and after this one) are
// never taken for the export that a stop cancelled: its line names the new dated folder and what
// is complete in it. There are many, so that names looked up out of order miss some of them.
TEST_F (RunEnds, AStopNamesTheExportsOwnFolderAmongEarlierOnes)
{
    const auto files = writeKit (dir, 4);
    const auto out = dir / "out";
    mkdir (out.c_str(), 0777);
    std::vector<std::string> earlier { "MB Orlith bounce 2020-01-01 00.00.00" };
    for (int year = 2001; year < 2100; year += 9)
        earlier.push_back ("MB Orlith " + std::to_string (year) + "-06-01 12.00.00");
    for (auto& folder : earlier)
    {
        mkdir ((out + "/" + folder).c_str(), 0777);
        for (const char* name : { "01 Overhead aligned.wav", "02 Kick In aligned.wav", "03 Snare Top aligned.wav" })
            writeBytes (out + "/" + folder + "/" + name, "earlier");
    }

    // Held as its new folder appears, then let on in short steps until its first file has its name.
    e2e::Running running (with ({ "align", "--selection", "0:2", "--out", out }, files));
    FolderWatch outside (out);
    const auto isNew = [&] (const std::string& n)
    {
        return startsWith (n, "MB Orlith ") && std::find (earlier.begin(), earlier.end(), n) == earlier.end();
    };
    const auto dated = outside.waitFor (isNew, running);
    ASSERT_FALSE (dated.empty()) << running.finish().err;
    running.signal (SIGSTOP);
    const auto firstIsComplete = [&]
    {
        const auto names = e2e::list (out + "/" + dated);
        return std::any_of (names.begin(), names.end(), [] (const std::string& n) { return startsWith (n, "01 "); });
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes (2);
    while (! firstIsComplete() && running.alive() && std::chrono::steady_clock::now() < deadline)
    {
        running.signal (SIGCONT);
        std::this_thread::sleep_for (std::chrono::microseconds (100));
        running.signal (SIGSTOP);
    }
    ASSERT_TRUE (firstIsComplete() && running.alive()) << running.finish().err;
    running.signal (SIGINT);
    running.signal (SIGCONT);
    const auto r = running.finish();

    EXPECT_EQ (r.exitCode, 130) << r.err;
    const auto line = e2e::exportStoppedLine (out, "Ctrl-C (SIGINT)", 3, false, earlier);
    EXPECT_NE (line.find (out + "/" + dated), std::string::npos) << line;
    EXPECT_EQ (r.err, line);
    for (auto& folder : earlier)
        EXPECT_EQ (e2e::list (out + "/" + folder).size(), 3u) << folder;
    EXPECT_EQ (e2e::list (out).size(), earlier.size() + 1);
}

namespace
{
// A signal in the window and then something else that goes wrong: the exit code still tells of
// the signal, and the line tells only what is true.
struct TroubleRow
{
    const char* what;
    bool outputClosed;        // started with >&-
    bool sessionFolderGone;   // the session's folder replaced by a file while the window is open
    const char* line;         // standard error; <session> stands for the session's path
};
}

TEST_F (RunEnds, ASignalInTheWindowIsToldByTheExitCodeWhateverElseGoesWrong)
{
    const auto files = writeKit (dir, 1);
    const TroubleRow rows[] = {
        { "standard output closed", true, false,
          "orlith-host: Standard output is closed, so nothing could be printed; the files of the run are complete.\n"
          "orlith-host: Ctrl-C (SIGINT) closed the editor's window as its close button does: the JSON was written and "
          "the session was stored.\n" },
        { "the session cannot be stored", false, true,
          "orlith-host: Cannot write <session>: part of the path is not a folder.\n" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        TempFolder here;
        const auto folder = here / "s", session = here / "s/kit.orls", jsonPath = here / "m.json";
        mkdir (folder.c_str(), 0777);
        writeBytes (session, kitSession());

        testsupport::VirtualDisplay x (false);
        ASSERT_TRUE (x.ready()) << "no virtual X server (Xvfb)";
        DisplayFor display (x.name());
        e2e::Running running (with ({ "measure", "--window", "--json", jsonPath, "--session", session }, files), 0, -1,
                              row.outputClosed ? std::vector<int> { 1 } : std::vector<int>());
        const auto window = x.waitForWindow ("MB Orlith", std::chrono::seconds (120), [&] { return running.alive(); });
        ASSERT_TRUE (window.has_value()) << "no window is shown: " << running.finish().err;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (120);
        while (! x.painted (*window) && running.alive() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        ASSERT_TRUE (x.painted (*window)) << "the window is not painted: " << running.finish().err;
        if (row.sessionFolderGone)
        {
            ASSERT_EQ (rename (folder.c_str(), (here / "moved").c_str()), 0);
            writeBytes (folder, "not a folder");
        }
        running.signal (SIGINT);
        const auto r = running.finish();

        EXPECT_EQ (r.exitCode, 130) << r.err;
        EXPECT_EQ (r.err, replaced (row.line, "<session>", session));
        const auto measurement = json::parse (e2e::readText (jsonPath));
        EXPECT_EQ (r.out, row.outputClosed ? std::string() : json::string (measurement, "list"));
        if (row.sessionFolderGone)
        {
            EXPECT_EQ (e2e::readText (folder), "not a folder");
            EXPECT_EQ (e2e::readText (here / "moved/kit.orls"), kitSession());
        }
        else
            EXPECT_EQ (e2e::readText (session).rfind (sessionHeader, 0), 0u) << "no session";
    }
}
#endif
