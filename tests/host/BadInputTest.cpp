// Every fault of the input gets one sentence on standard error and a non-zero exit, and the run
// leaves nothing of its own behind.

#include "EndToEndSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using e2e::TempFolder;

namespace
{
// Each test gets a fresh fixture, so the files below sit in a folder of its own, each one a
// different kind of unusable input.
struct BadInput : ::testing::Test
{
    TempFolder dir;

    // kick and snare are good 48 kHz recordings of the same four samples; the others each carry
    // one fault: another sample rate, no frames, text, zero bytes, and a text file posing as a
    // library.
    void SetUp() override
    {
        const std::vector<float> hit { 0.0f, 1.0f, 0.5f, 0.25f };
        host::writeAudioFile (dir / "kick.wav", { hit }, 48000.0);
        host::writeAudioFile (dir / "snare.wav", { hit }, 48000.0);
        host::writeAudioFile (dir / "room44.wav", { hit }, 44100.0);
        // One channel with no frames: a file that can be read but holds no audio, unlike empty.wav
        // with zero bytes.
        host::writeAudioFile (dir / "silence0.wav", { {} }, 48000.0);
        std::ofstream (dir / "notes.wav") << "not audio at all\n";
        std::ofstream (dir / "empty.wav");
        std::ofstream (dir / "fake.so") << "not a library\n";
        // The out folder exists beforehand, so the tests can check that failed runs leave it
        // empty.
        mkdir ((dir / "out").c_str(), 0777);
    }

    // One line on standard error, starting with the program's name, then the sentence.
    static void expectSentence (const e2e::Result& r, int exitCode, const std::string& sentence)
    {
        EXPECT_EQ (r.exitCode, exitCode) << r.err;
        // rfind from position 0 finds the text only at the start, so a case may give just the
        // first words of the sentence, as the component cases do before the loader's reason.
        EXPECT_EQ (r.err.rfind ("orlith-host: " + sentence, 0), 0u) << r.err;
        // Exactly one newline: the message is a single line with nothing more after it.
        EXPECT_EQ (std::count (r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ (r.out, "");
    }
};
}

// Every unusable recording is given to all three working commands with every output asked for, so
// each command must refuse before writing anything.
TEST_F (BadInput, RecordingsThatCannotBeUsed)
{
    struct Case
    {
        std::vector<std::string> files;
        std::string sentence;
    };
    // Most cases put the good kick.wav first, so the fault must be found in a later file; the
    // sample-rate sentence names both files with their rates.
    const Case cases[] = {
        { { dir / "kick.wav", dir / "missing.wav" }, "Cannot find the recording " + (dir / "missing.wav") + "." },
        { { dir / "kick.wav", dir / "notes.wav" }, dir / "notes.wav" + " is not an audio file that can be read" },
        { { dir / "empty.wav" }, "The recording " + (dir / "empty.wav") + " is an empty file." },
        { { dir / "kick.wav", dir / "silence0.wav" }, "The recording " + (dir / "silence0.wav") + " holds no audio." },
        { { dir / "kick.wav", dir / "room44.wav" }, "The recordings must share one sample rate: " + (dir / "kick.wav")
                                                     + " is at 48000 Hz, " + (dir / "room44.wav") + " at 44100 Hz." },
        { { dir.path }, dir.path + " is a folder, not a recording." },
    };
    // Six cases times three commands makes eighteen runs, each labelled by its command and
    // sentence.
    for (auto& c : cases)
        for (const char* command : { "measure", "align", "bounce" })
        {
            SCOPED_TRACE (std::string (command) + " " + c.sentence);
            std::vector<std::string> args { command, "--out", dir / "out", "--session", dir / "s.orls", "--json", dir / "m.json" };
            args.insert (args.end(), c.files.begin(), c.files.end());
            expectSentence (e2e::run (args), 1, c.sentence);
        }

    // Nothing of the runs is left.
    EXPECT_TRUE (e2e::list (dir / "out").empty());
    // access returns 0 only when the file exists, so these show the session and JSON were never
    // written.
    EXPECT_FALSE (access ((dir / "s.orls").c_str(), F_OK) == 0);
    EXPECT_FALSE (access ((dir / "m.json").c_str(), F_OK) == 0);
}

TEST_F (BadInput, UnreadableRecording)
{
    // Root reads every file, so as root (as under CI) the program runs as the user nobody.
    constexpr int nobody = 65534;
    // Under root the run goes to user 65534, otherwise -1 is passed, beside the 0, to e2e::run.
    const int user = geteuid() == 0 ? nobody : -1;
    // The folder stays searchable and kick.wav readable for any user, so only snare.wav, with mode
    // 0, fails to open.
    chmod (dir.path.c_str(), 0755);
    chmod ((dir / "kick.wav").c_str(), 0644);
    chmod ((dir / "snare.wav").c_str(), 0);
    expectSentence (e2e::run ({ "measure", dir / "kick.wav", dir / "snare.wav" }, 0, user), 1,
                    "Cannot open the recording " + (dir / "snare.wav") + ": permission denied.");
}

TEST_F (BadInput, FolderThatCannotBeWritten)
{
    // A plain file where a folder is wanted: it cannot be the out folder or the parent of one.
    std::ofstream (dir / "plain") << "x";
    expectSentence (e2e::run ({ "align", "--out", dir / "plain", dir / "kick.wav" }), 1,
                    "Cannot write to " + (dir / "plain") + ": it is a file, not a folder.");
    expectSentence (e2e::run ({ "bounce", "--out", dir / "plain/below", dir / "kick.wav" }), 1,
                    "Cannot make the folder " + (dir / "plain/below") + ": part of the path is not a folder.");
    // Root writes into a 0555 folder anyway, so the permission cases run only for other users.
    if (geteuid() != 0)
    {
        mkdir ((dir / "locked").c_str(), 0555);
        expectSentence (e2e::run ({ "align", "--out", dir / "locked", dir / "kick.wav" }), 1,
                        "Cannot write to the folder " + (dir / "locked") + ": permission denied.");
        // demo makes its recordings in a recordings folder under --out, so the fault names that
        // folder.
        expectSentence (e2e::run ({ "demo", "--out", dir / "locked" }), 1,
                        "Cannot make the folder " + (dir / "locked/recordings") + ": permission denied.");
        // The refused runs made nothing inside the locked folder.
        EXPECT_TRUE (e2e::list (dir / "locked").empty());
    }
}

TEST_F (BadInput, EditorPictureOrWindowThatCannotBeMade)
{
    std::ofstream (dir / "plain") << "x";
    struct Case
    {
        std::vector<std::string> options;
        std::string sentence;
    };
    // A picture path below a plain file fails the same way as an out folder there.
    std::vector<Case> cases {
        { { "--editor-png", dir / "plain/editor.png" }, "Cannot write to " + (dir / "plain") + ": it is a file, not a folder." },
    };
    if (geteuid() != 0)
    {
        mkdir ((dir / "locked").c_str(), 0555);
        cases.push_back ({ { "--editor-png", dir / "locked/editor.png" }, "Cannot write to the folder " + (dir / "locked") + ": permission denied." });
    }

    // Without a display there is no window; the run says so before any work.
    const char* display = std::getenv ("DISPLAY");
    // A copy of the value is kept, because the string getenv points at may not outlive unsetenv.
    const std::string savedDisplay = display != nullptr ? display : "";
    unsetenv ("DISPLAY");
    // Given with --editor-png too, the missing display is still the one sentence.
    cases.push_back ({ { "--window" }, "--window needs a display to open the editor on, and DISPLAY is not set." });
    cases.push_back ({ { "--window", "--editor-png", dir / "editor.png" }, "--window needs a display to open the editor on, and DISPLAY is not set." });

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.sentence);
        // Every run asks for all outputs, so the checks afterwards show the refusal came before
        // any writing.
        std::vector<std::string> args { "align", "--out", dir / "out", "--json", dir / "m.json", "--session", dir / "s.orls" };
        args.insert (args.end(), c.options.begin(), c.options.end());
        args.push_back (dir / "kick.wav");
        args.push_back (dir / "snare.wav");
        expectSentence (e2e::run (args), 1, c.sentence);
    }
    // DISPLAY is set back only when it was set before.
    if (display != nullptr)
        setenv ("DISPLAY", savedDisplay.c_str(), 1);

    // Nothing of the runs is left.
    EXPECT_TRUE (e2e::list (dir / "out").empty());
    for (auto* name : { "m.json", "s.orls", "editor.png", "pictures", "locked/editor.png" })
        EXPECT_NE (access ((dir / name).c_str(), F_OK), 0) << name;
}

// DISPLAY is set, so the check made before the work passes and the failure comes only when the
// window is opened.
TEST_F (BadInput, AWindowOnADisplayThatCannotBeReachedIsOneSentence)
{
    // No X server listens there: the work is done, then the window is refused in one sentence.
    const char* display = std::getenv ("DISPLAY");
    const std::string savedDisplay = display != nullptr ? display : "";
    setenv ("DISPLAY", ":4321", 1);
    const auto r = e2e::run ({ "measure", "-q", "--window", dir / "kick.wav", dir / "snare.wav" });
    // The former DISPLAY is restored, or removed when there was none.
    if (display != nullptr)
        setenv ("DISPLAY", savedDisplay.c_str(), 1);
    else
        unsetenv ("DISPLAY");

    EXPECT_EQ (r.exitCode, 1) << r.err;
    // The whole of standard error is compared: exactly this one line.
    EXPECT_EQ (r.err, "orlith-host: Cannot open the editor's window: there is no display at DISPLAY=:4321.\n");
    // The list on standard output shows the work was done before the window was refused.
    EXPECT_NE (r.out.find ("MB Orlith, "), std::string::npos) << r.out;
}

TEST_F (BadInput, ComponentThatWillNotLoad)
{
    // A missing file and a file that is not a library both fail to load; only the prefix is
    // compared, as the loader's reason follows the colon.
    const auto missing = e2e::run ({ "measure", "--component", dir / "nowhere.so", dir / "kick.wav" });
    expectSentence (missing, 1, "Cannot load the component " + (dir / "nowhere.so") + ":");

    const auto fake = e2e::run ({ "measure", "--component", dir / "fake.so", dir / "kick.wav" });
    expectSentence (fake, 1, "Cannot load the component " + (dir / "fake.so") + ":");

#ifdef ORLITH_RECORDER_COMPONENT
    // A component that loads, but is another plug-in.
    const auto other = e2e::run ({ "align", "--out", dir / "out", "--session", dir / "s.orls",
                                   "--component", ORLITH_RECORDER_COMPONENT, dir / "kick.wav", dir / "snare.wav" });
    expectSentence (other, 1, std::string ("The component ") + ORLITH_RECORDER_COMPONENT
                                  + " is not MB Orlith: it does not answer the editor's operations.");
    // The other plug-in is refused before any output is written.
    EXPECT_TRUE (e2e::list (dir / "out").empty());
    EXPECT_FALSE (access ((dir / "s.orls").c_str(), F_OK) == 0);
#endif
}

// Mistakes in the command line exit with 2, faults of the input with 1.
TEST_F (BadInput, CommandLineMistakesExitWithTwo)
{
    expectSentence (e2e::run ({}), 2, "Give a command: measure, align, bounce or demo");
    expectSentence (e2e::run ({ "measure" }), 2, "Give the recordings to work on");
    expectSentence (e2e::run ({ "align", dir / "kick.wav" }), 2, "align needs --out FOLDER");
    expectSentence (e2e::run ({ "measure", "--mic", "Kick", dir / "kick.wav" }), 2, "--mic belongs to align and bounce.");
    expectSentence (e2e::run ({ "demo", dir / "kick.wav" }), 2, "demo makes its own recordings: give no files.");
    expectSentence (e2e::run ({ "measure", "--editor-size", "800x600", dir / "kick.wav" }), 2, "--editor-size belongs with --editor-png.");
    expectSentence (e2e::run ({ "measure", "--frobnicate", dir / "kick.wav" }), 2, "There is no option --frobnicate");

    // --help is no mistake: exit 0, usage on standard output, nothing on standard error.
    const auto help = e2e::run ({ "--help" });
    EXPECT_EQ (help.exitCode, 0);
    EXPECT_NE (help.out.find ("Usage: orlith-host"), std::string::npos);
    EXPECT_EQ (help.err, "");
}
