// What orlith-host reads is never destroyed and what it writes is whole or absent: outputs that
// are inputs refused, a full disk during the export or the bounce, damaged sessions, and the
// alternative fits read from a display that is still alive.

#include "EndToEndSupport.h"

#include "DemoRecording.h"
#include "Json.h"
#include "SessionRecord.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#ifndef ORLITH_REAL_COMPONENT
TEST (SafeFiles, NeedsThePlugIn)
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

struct SafeFiles : ::testing::Test
{
    TempFolder dir;
    std::vector<std::string> files;

    void SetUp() override
    {
        // The rec folder has to exist before any track is written into it, since writeAudioFile is
        // given paths inside it.
        mkdir ((dir / "rec").c_str(), 0777);
        for (auto& track : host::demo::makeDrumRecording (48000.0, 3.0).tracks)
        {
            files.push_back (dir / ("rec/" + track.name + ".wav"));
            host::writeAudioFile (files.back(), track.channels, track.sampleRate);
        }
    }

    // Takes the arguments by value and appends the quiet flag, the component and every recording
    // path in track order. For example, with({"measure"}) becomes measure -q --component
    // <component> followed by the track files.
    std::vector<std::string> with (std::vector<std::string> arguments) const
    {
        arguments.insert (arguments.end(), { "-q", "--component", component });
        arguments.insert (arguments.end(), files.begin(), files.end());
        return arguments;
    }

    static void writeBytes (const std::string& path, const std::string& bytes)
    {
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before the next run opens it.
        std::ofstream (path, std::ios::binary) << bytes;
    }
};

// Little-endian int32, as the plug-in's record holds it.
std::string int32Bytes (int32_t v)
{
    // The value is cast to uint32_t before shifting, so negative values shift without sign
    // extension. For example, 6 gives the four bytes 06 00 00 00, lowest byte first.
    std::string b;
    for (int i = 0; i < 4; ++i)
        b += (char) (((uint32_t) v >> (8 * i)) & 0xff);
    return b;
}
}

TEST_F (SafeFiles, TheAlternativeFitsAreDistinctAndTheSameOnEveryRun)
{
    std::vector<json::Value> runs;
    for (int run = 0; run < 2; ++run)
    {
        // With "--json -" the measurement goes to standard output, and each run's output is parsed
        // and kept for comparison.
        const auto r = e2e::run (with ({ "measure", "--json", "-" }));
        ASSERT_EQ (r.exitCode, 0) << r.err;
        runs.push_back (json::parse (r.out));
    }
    int withFits = 0;
    for (auto& m : json::array (runs[0], "microphones"))
    {
        SCOPED_TRACE (json::string (m, "name"));
        // Reference and unmeasured microphones carry no candidate fits, so they are skipped.
        if (json::boolean (m, "reference") || ! json::boolean (m, "measured"))
            continue;
        const auto& fits = json::array (m, "candidates");
        // There must be one candidate per choice, and the first candidate must be the fit whose
        // lag the microphone reports as chosen.
        ASSERT_EQ ((int) fits.size(), (int) json::number (m, "choiceCount"));
        EXPECT_EQ (json::number (fits[0], "lag"), json::number (m, "lag"));
        // Every pair of candidates is compared, so any two identical fits fail, not just
        // neighbouring ones.
        for (size_t i = 0; i < fits.size(); ++i)
            for (size_t j = i + 1; j < fits.size(); ++j)
                EXPECT_NE (fits[i], fits[j]) << i << " and " << j << " are one fit";
        withFits += fits.size() > 1 ? 1 : 0;
    }
    // At least three microphones must offer more than one fit, so the distinctness check cannot
    // pass trivially on single-fit lists.
    EXPECT_GE (withFits, 3);
    // The whole parsed output must match between the two runs, which makes candidate order and
    // values deterministic.
    EXPECT_EQ (runs[0], runs[1]);
}

TEST_F (SafeFiles, AnOutputThatIsAnInputIsRefusedAndNothingIsTouched)
{
    const auto tom = dir / "rec/Tom.wav";
    // link.wav resolves to Tom.wav, so an output given through a symbolic link must also be
    // recognised as an input.
    symlink (tom.c_str(), (dir / "link.wav").c_str());
    // s.orls holds bytes that are not a session; some cases name it both as --session and as an
    // output, and it must stay byte for byte unchanged.
    writeBytes (dir / "s.orls", "not yet a session");
    const auto before = e2e::readText (tom);
    const auto sessionBefore = e2e::readText (dir / "s.orls");

    struct Case { std::vector<std::string> options; const char* sentence; };
    // Each case names an input as an output: directly, through a path with .. and . parts, through
    // the link, or as the session file. The sentence field is the option the error line must start
    // with.
    const Case cases[] = {
        { { "--json", tom }, "--json " },
        { { "--json", dir / "rec/../rec/./Tom.wav" }, "--json " },
        { { "--json", dir / "link.wav" }, "--json " },
        { { "--editor-png", tom }, "--editor-png " },
        { { "--session", tom }, "--session " },
        { { "--json", dir / "s.orls", "--session", dir / "s.orls" }, "--json " },
        { { "--editor-png", dir / "./s.orls", "--session", dir / "s.orls" }, "--editor-png " },
    };
    for (const auto& c : cases)
        for (const char* command : { "measure", "align" })
        {
            auto arguments = std::vector<std::string> { command, "--out", dir / "out" };
            arguments.insert (arguments.end(), c.options.begin(), c.options.end());
            const auto r = e2e::run (with (arguments));
            // Every case has at least two options, so options[1] is always the offending path.
            SCOPED_TRACE (c.options[1] + " " + command);
            // A refused command line exits with 2, distinct from the exit code 1 for write
            // failures in the tests below. Its single error line begins with the offending option.
            EXPECT_EQ (r.exitCode, 2);
            EXPECT_EQ (r.err.rfind (std::string ("orlith-host: ") + c.sentence, 0), 0u) << r.err;
            EXPECT_EQ (std::count (r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            // Both files are checked after each of the 14 runs, so the first run that alters one
            // is the one reported.
            EXPECT_EQ (e2e::readText (tom), before);
            EXPECT_EQ (e2e::readText (dir / "s.orls"), sessionBefore);
        }
    // No refused run may leave anything behind; in particular the out folder must not have been
    // created.
    EXPECT_EQ (e2e::list (dir.path), (std::vector<std::string> { "link.wav", "rec", "s.orls" }));

    // A recording where a bounce into the same folder would once have put the first track's
    // file: the bounce goes into a new folder of its own and the recording stays as it was.
    const auto first = dir / "out/Kick.wav", second = dir / "out/01 Kick bounced.wav";
    mkdir ((dir / "out").c_str(), 0777);
    host::writeAudioFile (first, host::demo::makeDrumRecording (48000.0, 3.0).tracks[1].channels, 48000.0);
    host::writeAudioFile (second, host::demo::makeDrumRecording (48000.0, 3.0).tracks[0].channels, 48000.0);
    const auto secondBefore = e2e::readText (second);
    // The bounce names outputs "NN <name> bounced.wav", so its first output would have the same
    // name as the second input if it were written straight into out.
    const auto r = e2e::run ({ "bounce", "-q", "--out", dir / "out", "--component", component, first, second });
    EXPECT_EQ (r.exitCode, 0) << r.err;
    EXPECT_EQ (e2e::readText (second), secondBefore);
    const auto folders = e2e::bounceFolders (dir / "out");
    ASSERT_EQ (folders.size(), 1u);
    // Adding 5 to the length skips the "/out/" that follows the temp folder path, leaving the
    // bounce folder's name as listed inside out.
    EXPECT_EQ (e2e::list (dir / "out"), (std::vector<std::string> { "01 Kick bounced.wav", "Kick.wav", folders[0].substr (dir.path.size() + 5) }));
    EXPECT_EQ (e2e::list (folders[0]), (std::vector<std::string> { "01 Kick bounced.wav", "02 01 Kick bounced bounced.wav" }));
}

TEST_F (SafeFiles, AnExportOnAFullDiskLeavesNothingBehind)
{
    // Room for less than one exported file (3 s of 32-bit samples is 576,000 bytes).
    const auto r = e2e::run (with ({ "align", "--out", dir / "out" }), 300000);
    // A failed write exits with 1, and the one-line error must name the file inside the new "MB
    // Orlith ..." folder. The out listing being empty shows that both the partial file and its
    // folder were removed.
    EXPECT_EQ (r.exitCode, 1);
    EXPECT_EQ (r.err.rfind ("orlith-host: Could not write " + dir / "out/MB Orlith ", 0), 0u) << r.err;
    EXPECT_NE (r.err.find (" aligned.wav (is the disk full?).\n"), std::string::npos) << r.err;
    EXPECT_EQ (std::count (r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE (e2e::list (dir / "out").empty());
}

TEST_F (SafeFiles, AnExportOnADiskThatFillsAfterTheFirstFileKeepsThatFileWhole)
{
    // The second recording in stereo: its file is twice the size of the first, so a file size
    // limit between the two lets the first file complete and cuts the second short.
    auto kick = host::readAudioFile (files[1]);
    // Writing channel 0 twice makes the second recording stereo, so its aligned file needs twice
    // the bytes of the mono first one.
    host::writeAudioFile (files[1], { kick.channels[0], kick.channels[0] }, kick.sampleRate);

    // An unrestricted run supplies the first file's real length and samples to measure the limited
    // run against.
    const auto whole = e2e::run (with ({ "align", "--out", dir / "whole" }));
    ASSERT_EQ (whole.exitCode, 0) << whole.err;
    const auto wholeFolder = dir / ("whole/" + e2e::list (dir / "whole").at (0));
    const auto first = host::readAudioFile (wholeFolder + "/01 Overhead aligned.wav");
    ASSERT_EQ (first.channelCount(), 1);
    // A mono file of 32-bit samples takes 4 bytes per frame. For 144,000 frames the limit is
    // 864,000 bytes: the 576,000-byte first file fits, but the 1,152,000-byte stereo second file
    // does not.
    const long limit = (long) first.frameCount() * 6; // room for 1.5 mono files

    mkdir ((dir / "out").c_str(), 0777);
    const auto r = e2e::run (with ({ "align", "--out", dir / "out" }), limit);
    EXPECT_EQ (r.exitCode, 1);
    EXPECT_EQ (r.err.rfind ("orlith-host: Could not write " + dir / "out/MB Orlith ", 0), 0u) << r.err;
    EXPECT_NE (r.err.find ("/02 Kick In aligned.wav (is the disk full?).\n"), std::string::npos) << r.err;
    EXPECT_EQ (std::count (r.err.begin(), r.err.end(), '\n'), 1) << r.err;

    const auto dated = e2e::list (dir / "out");
    ASSERT_EQ (dated.size(), 1u);
    const auto folder = dir / ("out/" + dated[0]);
    // Only the completed first file may remain, and its samples must equal the unrestricted run's,
    // so the cut-off second file was removed without truncating the first.
    EXPECT_EQ (e2e::list (folder), (std::vector<std::string> { "01 Overhead aligned.wav" }));
    const auto kept = host::readAudioFile (folder + "/01 Overhead aligned.wav");
    EXPECT_EQ (kept.frameCount(), first.frameCount());
    EXPECT_TRUE (kept.channels == first.channels);
}

TEST_F (SafeFiles, ABounceOnAFullDiskLeavesNothingBehind)
{
    const auto r = e2e::run (with ({ "bounce", "--out", dir / "out" }), 300000);
    EXPECT_EQ (r.exitCode, 1);
    // The bounce reports failure with its own wording, naming its first output file. The path must
    // carry no ".." parts.
    EXPECT_EQ (r.err.rfind ("orlith-host: Writing the audio file " + dir / "out/MB Orlith bounce ", 0), 0u) << r.err;
    EXPECT_NE (r.err.find ("/01 "), std::string::npos) << r.err;
    EXPECT_EQ (r.err.find (".."), std::string::npos) << r.err;
    EXPECT_EQ (std::count (r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE (e2e::list (dir / "out").empty());
}

TEST_F (SafeFiles, ADamagedSessionIsRefusedAndLeftAsItWas)
{
    const auto session = dir / "kit.orls";
    // The record is produced by a real run with a trim and a flip, so every damaged case is built
    // from a valid record.
    const auto first = e2e::run (with ({ "measure", "--session", session, "--trim", "Tom=7", "--flip", "Tom" }));
    ASSERT_EQ (first.exitCode, 0) << first.err;
    const auto good = e2e::readText (session);
    ASSERT_EQ (good.rfind (sessionHeader, 0), 0u);
    const auto record = good.substr (sessionHeader.size());
    // The record opens with its version as a little-endian int32, here 6.
    ASSERT_EQ (record.substr (0, 4), int32Bytes (6));
    // After the version comes one byte, then the reference name ending in NUL from offset 5. One
    // past that NUL is where the following int32 list count starts.
    const auto endOfReference = record.find ('\0', 5) + 1;

    std::string noise;
    // Because 73 is odd, i*73+19 wraps through every byte value exactly once over 256 steps,
    // giving the same noise on every run.
    for (int i = 0; i < 256; ++i)
        noise += (char) ((i * 73 + 19) & 0xff);
    struct Case { const char* what; std::string bytes; };
    // The list-count case overwrites only the 4 bytes after the reference name. The 5 MB case
    // keeps the first 5 bytes, inserts 5 << 20 = 5,242,880 'x' bytes, and resumes at the
    // reference's NUL.
    const Case cases[] = {
        { "random bytes after the header", sessionHeader + noise },
        { "cut in half", good.substr (0, sessionHeader.size() + record.size() / 2) },
        { "the header alone", sessionHeader },
        { "version 0", sessionHeader + int32Bytes (0) + record.substr (4) },
        { "version 7", sessionHeader + int32Bytes (7) + record.substr (4) },
        { "a list count of 2^31-1", sessionHeader + record.substr (0, endOfReference) + int32Bytes (INT32_MAX)
                                        + record.substr (endOfReference + 4) },
        { "a 5 MB name", sessionHeader + record.substr (0, 5) + std::string (5 << 20, 'x') + record.substr (endOfReference - 1) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        writeBytes (session, c.bytes);
        const auto r = e2e::run (with ({ "measure", "--session", session }));
        EXPECT_EQ (r.exitCode, 1);
        // Every damaged form must give this one exact line and exit code 1, and the file must keep
        // exactly the bytes written.
        EXPECT_EQ (r.err, "orlith-host: The session " + session
                              + " could not be restored: it is not an MB Orlith session, or it is damaged.\n");
        EXPECT_EQ (e2e::readText (session), c.bytes);
    }
}

TEST_F (SafeFiles, OlderSessionsAndSessionsOfOtherRecordings)
{
    // A version-1 record, as an early plug-in wrote it: the mode, the reference and Tom applied.
    const auto session = dir / "old.orls";
    // Version-1 layout: int32 version, mode byte, reference name with NUL, int32 count, then that
    // many NUL-ended names. The length arguments keep the embedded NULs.
    writeBytes (session, sessionHeader + int32Bytes (1) + std::string (1, '\1') + std::string ("Overhead\0", 9)
                             + int32Bytes (1) + std::string ("Tom\0", 4));
    auto r = e2e::run (with ({ "measure", "--session", session, "--json", "-" }));
    ASSERT_EQ (r.exitCode, 0) << r.err;
    EXPECT_EQ (r.err, "");
    const auto measurement = json::parse (r.out);
    for (auto& m : json::array (measurement, "microphones"))
        EXPECT_EQ (json::boolean (m, "applied"), json::string (m, "name") == "Tom") << json::string (m, "name");

    // Settings for microphones of another kit: the run goes on as before, and says so.
    const auto other = dir / "other.orls";
    writeBytes (other, sessionHeader + int32Bytes (1) + std::string (1, '\1') + std::string ("Cowbell\0", 8)
                           + int32Bytes (1) + std::string ("Cowbell\0", 8));
    r = e2e::run (with ({ "measure", "--session", other, "--json", "-" }));
    ASSERT_EQ (r.exitCode, 0) << r.err;
    EXPECT_EQ (r.err, "orlith-host: The session " + other + " was made for other recordings (it names none of these "
                          "microphones): only its mode and selection apply.\n");
    const auto otherMeasurement = json::parse (r.out);
    // Cowbell, the other kit's reference, is not present here, and the reported reference is
    // Overhead.
    EXPECT_EQ (json::string (otherMeasurement, "reference"), "Overhead");

    // A build that named a file by its bytes kept Tom's flip under "Tom\xe9", which is "Tom\u00e9"
    // now; Floor's recording was renamed since. Tom is flipped, one line names Floor, and the
    // session written back still holds Floor's flip.
    const auto tom = std::find (files.begin(), files.end(), dir / "rec/Tom.wav");
    ASSERT_NE (tom, files.end());
    *tom = dir / "rec/Tom\xe9.wav";
    ASSERT_EQ (std::rename ((dir / "rec/Tom.wav").c_str(), tom->c_str()), 0);
    const auto renamed = dir / "renamed.orls";
    // Version-2 layout: mode byte and reference, an int32 0 for an empty list, then an int32 2 and
    // two names. That two-name list is read back as flipped below.
    writeBytes (renamed, sessionHeader + int32Bytes (2) + std::string ("\1Overhead\0", 10) + int32Bytes (0) + int32Bytes (2)
                             + std::string ("Floor\0Tom\xe9\0", 11));
    r = e2e::run (with ({ "measure", "--session", renamed, "--json", "-" }));
    ASSERT_EQ (r.exitCode, 0) << r.err;
    EXPECT_EQ (r.err, "orlith-host: The session " + renamed + " keeps settings for Floor, which is none of these "
                          "microphones: they are not applied.\n");
    const auto withRenamed = json::parse (r.out);
    for (auto& m : json::array (withRenamed, "microphones"))
        EXPECT_EQ (json::boolean (m, "flipped"), json::string (m, "name") == "Tom\u00e9") << json::string (m, "name");
    // The session file is parsed from just past its text header, and the result is empty if the
    // record does not read.
    const auto stored = host::cli::readSessionRecord (e2e::readText (renamed), sessionHeader.size());
    ASSERT_TRUE (stored.has_value());
    // Floor's flip survives although no such microphone was present, and Tom's name is stored in
    // its UTF-8 form.
    EXPECT_EQ (stored->flipped, (std::set<std::string> { "Floor", "Tom\u00e9" }));
}
#endif
