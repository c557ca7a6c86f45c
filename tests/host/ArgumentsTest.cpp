/*
 * Checks that parseArguments turns an argument list into an options value and turns each kind of
 * mistake into a UsageError with its own sentence. It also checks that helpText has a page for
 * each command, and that run returns 1 with one line on its error stream when standard output
 * cannot take the help or the version. Each test builds argument lists inline, so no files or
 * environment are needed, except the last one, which opens /dev/null, /dev/full and a temporary
 * file.
 */
#include "Cli.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

using host::cli::Command;
using host::cli::parseArguments;
using host::cli::UsageError;

TEST (Arguments, AlignWithEveryOption)
{
    // The list mixes "--opt value", "--opt=value", the short flag -q, and files both before and
    // after the options; after "--" the next word is taken as a file even though it starts with
    // '-'.
    const auto o = parseArguments ({ "align", "--out", "aligned", "a.wav", "--mic", "Kick In", "--mic=Tom", "-q",
                                     "--reference", "Overhead", "--mode", "reference", "--selection", "1.5:4",
                                     "--flip", "Snare Bottom", "--trim", "Kick=In=-12", "--session", "s.orls",
                                     "--json", "-", "--component=/x/MB_Orlith.so", "--", "-odd name.wav" });
    EXPECT_EQ (o.command, Command::align);
    EXPECT_EQ (o.out, "aligned");
    EXPECT_EQ (o.files, (std::vector<std::string> { "a.wav", "-odd name.wav" }));
    EXPECT_EQ (o.mics, (std::vector<std::string> { "Kick In", "Tom" }));
    EXPECT_TRUE (o.quiet);
    EXPECT_EQ (o.reference.value(), "Overhead");
    // "--mode reference" sets toLatest to false; it is the only place toLatest gets a value here.
    EXPECT_EQ (o.toLatest.value(), false);
    // "START:END" splits at the colon, so "1.5:4" becomes (1.5, 4.0).
    EXPECT_EQ (o.selection.value(), std::make_pair (1.5, 4.0));
    EXPECT_EQ (o.flips, std::vector<std::string> { "Snare Bottom" });
    ASSERT_EQ (o.trims.size(), 1u);
    EXPECT_EQ (o.trims[0].first, "Kick=In");   // the last '=' splits, so names may hold one
    EXPECT_EQ (o.trims[0].second, -12);
    EXPECT_EQ (o.session, "s.orls");
    EXPECT_EQ (o.json, "-");
    EXPECT_EQ (o.component, "/x/MB_Orlith.so");
}

TEST (Arguments, EditorPictureAndWindow)
{
    const auto o = parseArguments ({ "demo", "--editor-png=kit.png", "--editor-size", "1200x700", "--window" });
    EXPECT_EQ (o.editorPng, "kit.png");
    EXPECT_EQ (o.editorSize.value(), std::make_pair (1200u, 700u));
    EXPECT_TRUE (o.window);
    // 1 and 16384 are the smallest and largest sides accepted; 0 and 16385 are refused in
    // EachMistakeGetsItsSentence.
    EXPECT_EQ (parseArguments ({ "measure", "--editor-size=1x16384", "a.wav" }).editorSize.value(), std::make_pair (1u, 16384u));

    const auto plain = parseArguments ({ "measure", "a.wav" });
    EXPECT_TRUE (plain.editorPng.empty());
    // Without the editor options, editorSize stays unset and window stays false.
    EXPECT_FALSE (plain.editorSize || plain.window);
}

TEST (Arguments, DefaultsLeaveTheSettingsAlone)
{
    const auto o = parseArguments ({ "measure", "a.wav", "b.wav" });
    EXPECT_EQ (o.command, Command::measure);
    // Options not given leave their optionals empty and their lists empty, so nothing overrides
    // the settings already saved.
    EXPECT_FALSE (o.reference || o.toLatest || o.selection);
    EXPECT_TRUE (o.mics.empty() && o.flips.empty() && o.trims.empty());
    EXPECT_FALSE (o.quiet);
    // "--selection all" is stored as (0, 0), not left unset.
    EXPECT_EQ (parseArguments ({ "measure", "--selection", "all", "a.wav" }).selection.value(), std::make_pair (0.0, 0.0));
}

TEST (Arguments, HelpForTheWholeAndForEachCommand)
{
    EXPECT_EQ (parseArguments ({ "--help" }).command, Command::help);
    // A help topic comes either from "help <command>" or from "--help" after a command.
    EXPECT_EQ (parseArguments ({ "help", "bounce" }).helpTopic, "bounce");
    EXPECT_EQ (parseArguments ({ "align", "--help" }).helpTopic, "align");
    EXPECT_EQ (parseArguments ({ "--version" }).command, Command::version);
    // Each command's page must name its own usage line, "orlith-host <command>".
    for (const char* topic : { "measure", "align", "bounce", "demo" })
        EXPECT_NE (host::cli::helpText (topic).find (std::string ("orlith-host ") + topic), std::string::npos) << topic;
    EXPECT_NE (host::cli::helpText().find ("Commands:"), std::string::npos);
}

// A case passes only if parseArguments throws a UsageError whose message contains the sentence; if
// the call returns normally, the case fails with its sentence in the report.
TEST (Arguments, EachMistakeGetsItsSentence)
{
    struct Case
    {
        std::vector<std::string> arguments;
        const char* sentence;
    };
    const Case cases[] = {
        { { "mesure", "a.wav" }, "There is no command \"mesure\"" },
        { { "measure", "--colour", "a.wav" }, "There is no option --colour" },
        { { "measure", "a.wav", "--out" }, "--out needs a value." },
        { { "measure", "--mode", "loudest", "a.wav" }, "--mode is latest or reference" },
        { { "measure", "--selection", "4", "a.wav" }, "--selection wants START:END" },
        { { "measure", "--selection", "2:x", "a.wav" }, "--selection wants seconds" },
        { { "measure", "--selection", "-1:2", "a.wav" }, "--selection wants seconds" },
        { { "measure", "--selection", "2:2.01", "a.wav" }, "at least 0.02 seconds" },
        { { "measure", "--trim", "Kick", "a.wav" }, "--trim wants NAME=SAMPLES" },
        { { "measure", "--trim", "Kick=5001", "a.wav" }, "from -5000 to 5000" },
        { { "measure", "--trim", "Kick=1.5", "a.wav" }, "whole number" },
        { { "help", "dance" }, "There is no command \"dance\"" },
        { { "measure", "--editor-png", "e.png", "--editor-size", "1200", "a.wav" }, "--editor-size wants WIDTHxHEIGHT" },
        { { "measure", "--editor-size", "1200x", "a.wav" }, "--editor-size wants WIDTHxHEIGHT" },
        { { "measure", "--editor-size", "0x600", "a.wav" }, "--editor-size wants WIDTHxHEIGHT" },
        { { "measure", "--editor-size", "16385x600", "a.wav" }, "--editor-size wants WIDTHxHEIGHT" },
        { { "measure", "--editor-size", "-800x600", "a.wav" }, "--editor-size wants WIDTHxHEIGHT" },
        { { "measure", "--editor-size", "800X600", "a.wav" }, "--editor-size wants WIDTHxHEIGHT" },
        { { "measure", "--editor-size", "800x600x2", "a.wav" }, "--editor-size wants WIDTHxHEIGHT" },
        { { "measure", "--window=yes", "a.wav" }, "There is no option --window" },
    };
    for (auto& c : cases)
    {
        try
        {
            // The parsed result is discarded, because only whether the call throws matters.
            parseArguments (c.arguments);
            ADD_FAILURE() << "accepted: " << c.sentence;
        }
        catch (const UsageError& e)
        {
            EXPECT_NE (std::string (e.what()).find (c.sentence), std::string::npos) << e.what();
        }
    }
}

// The help and the version are all the program prints: when standard output does not take them
// (closed, as >&- leaves it; a full disk), the run fails and says so instead of exiting 0.
TEST (Arguments, HelpAndVersionThatCannotBePrintedFail)
{
    struct Case
    {
        std::vector<std::string> arguments;
        bool closed;          // else a full disk
        const char* sentence;
    };
    const Case cases[] = {
        { { "--version" }, true, "orlith-host: Standard output is closed.\n" },
        { { "--help" }, false, "orlith-host: Standard output could not be written.\n" },
        { { "help", "align" }, true, "orlith-host: Standard output is closed.\n" },
        { { "--version" }, false, "orlith-host: Standard output could not be written.\n" },
    };
    for (const auto& c : cases)
    {
        // The trace names the shell form that each case imitates.
        SCOPED_TRACE (c.arguments[0] + (c.closed ? " >&-" : " > /dev/full"));
        // A closed standard output as the program meets it: the descriptor reserved on /dev/null
        // for reading only, so only the flush of what was taken in fails.
        std::FILE* out = std::fopen (c.closed ? "/dev/null" : "/dev/full", "w");
        ASSERT_NE (out, nullptr);
        if (c.closed)
        {
            const int readOnly = open ("/dev/null", O_RDONLY);
            // dup2 puts a read-only descriptor under the open FILE, so the stream looks open to
            // run, but every write through it fails.
            ASSERT_GE (dup2 (readOnly, fileno (out)), 0);
            close (readOnly);
        }
        std::FILE* err = std::tmpfile();
        ASSERT_NE (err, nullptr);
        // run gets the streams explicitly, so the test never touches the real standard output or
        // error.
        EXPECT_EQ (host::cli::run (c.arguments, out, err), 1);
        std::rewind (err);
        char said[256] = {};
        // At most 255 bytes are read, and the byte after them is set to 0 to end the string.
        said[std::fread (said, 1, sizeof said - 1, err)] = 0;
        // The error stream must hold exactly this one line and nothing else.
        EXPECT_EQ (std::string (said), c.sentence);
        std::fclose (err);
        std::fclose (out);
    }
}
