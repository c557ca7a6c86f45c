// The workflows end to end: orlith-host run as a person runs it, with the real plug-in, on real
// files, and the files it leaves checked by cross-correlation.

#include "EndToEndSupport.h"

#include "DemoRecording.h"
#include "Json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <sstream>
#include <unistd.h>

#ifndef ORLITH_REAL_COMPONENT
// Without ORLITH_REAL_COMPONENT defined at build time, the workflow tests below are replaced by
// this single skipped test, so the run reports why none of them ran.
TEST (Workflow, NeedsThePlugIn)
{
    GTEST_SKIP() << "the MB Orlith component is not part of this build";
}
#else

using e2e::TempFolder;
namespace json = host::json;

namespace
{
// The value the build defines, passed as --component to every orlith-host run in this file so that
// each workflow drives that plug-in.
const std::string component = ORLITH_REAL_COMPONENT;

// Writes the demo's recordings (seconds long) into the folder; returns their paths.
std::vector<std::string> writeDemo (const std::string& folder, double seconds = 6.0)
{
    // One file per track of the demo recording, written as "<track name>.wav", in the demo's track
    // order. A test that keeps only files.front() gets the first demo track, which is the
    // Overhead.
    std::vector<std::string> paths;
    for (auto& track : host::demo::makeDrumRecording (48000.0, seconds).tracks)
    {
        paths.push_back (folder + "/" + track.name + ".wav");
        host::writeAudioFile (paths.back(), track.channels, track.sampleRate);
    }
    return paths;
}

// Takes the first list by value and returns it with the second appended, so options come before
// the recording paths. Calls can nest, as with (with (command, option), files).
std::vector<std::string> with (std::vector<std::string> arguments, const std::vector<std::string>& more)
{
    arguments.insert (arguments.end(), more.begin(), more.end());
    return arguments;
}

// Linear search of the "microphones" array. The returned reference points into measurement, so
// measurement must outlive it. A missing name throws, and gtest reports that as a failure of the
// test.
const json::Value& micNamed (const json::Value& measurement, const std::string& name)
{
    for (auto& m : json::array (measurement, "microphones"))
        if (json::string (m, "name") == name)
            return m;
    throw std::runtime_error ("no microphone " + name + " in the JSON");
}

// rfind at position 0 is a prefix test, so this returns the first entry whose name starts with "MB
// Orlith ". Which entry counts as first follows e2e::list's order. Returns an empty string when
// there is none, and callers assert against that.
std::string exportFolderIn (const std::string& folder)
{
    for (auto& name : e2e::list (folder))
        if (name.rfind ("MB Orlith ", 0) == 0)
            return folder + "/" + name;
    return {};
}

// getline drops a trailing separator but keeps empty parts between two separators: "a\n" gives
// {"a"}, while "a\n\nb" gives {"a", "", "b"}.
std::vector<std::string> split (const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in (text);
    while (std::getline (in, part, separator))
        parts.push_back (part);
    return parts;
}

// The list's line of every microphone holds the JSON's numbers, written as the editor writes them.
void expectListMatchesJson (const std::string& list, const json::Value& measurement)
{
    const auto lines = split (list, '\n');
    const auto& mics = json::array (measurement, "microphones");
    // A header line plus exactly one line per microphone, in the JSON's order. Because split drops
    // a trailing newline, one at the end of the list does not count as an extra line.
    ASSERT_EQ (lines.size(), mics.size() + 1) << list;
    EXPECT_EQ (lines[0], "MB Orlith, every mic delayed to meet the latest (samples at 48 kHz)");

    for (size_t i = 0; i < mics.size(); ++i)
    {
        const auto& m = mics[i];
        const auto fields = split (lines[i + 1], '\t');
        SCOPED_TRACE (lines[i + 1]);
        ASSERT_GE (fields.size(), 2u);
        EXPECT_EQ (fields[0], json::string (m, "name"));
        // An unmeasured mic's line is checked only up to its second field, "not measured".
        if (! json::boolean (m, "measured"))
        {
            EXPECT_EQ (fields[1], "not measured");
            continue;
        }
        ASSERT_GE (fields.size(), 4u);
        const double ms = json::number (m, "delayMs");
        char text[64];
        // A negative delay is written with the Unicode minus sign. The -0.005 threshold keeps
        // values that round to zero unsigned: -0.004 prints "0.00 ms", and -0.006 prints "−0.01
        // ms".
        std::snprintf (text, sizeof text, "%s%.2f ms", ms < -0.005 ? "\u2212" : "", std::abs (ms));
        EXPECT_EQ (fields[1], text);
        // The cast truncates toward zero, so a fractional delaySamples such as 12.7 would be
        // expected as "12 samples".
        EXPECT_EQ (fields[2], std::to_string ((long long) json::number (m, "delaySamples")) + " samples");
        std::snprintf (text, sizeof text, "%.2f m", json::number (m, "distanceMetres"));
        EXPECT_EQ (fields[3], text);
        // The delay the plug-in adds is allowed to sit up to half a sample from delaySamples.
        EXPECT_NEAR (json::number (m, "delayToAdd"), json::number (m, "delaySamples"), 0.5);

        // Fields after the distance are joined back with a leading tab each, so both how many
        // notes follow and their order (flip first, then reference) are checked.
        std::string rest;
        for (size_t f = 4; f < fields.size(); ++f)
            rest += "\t" + fields[f];
        std::string expected;
        if (json::number (m, "polarity") < 0)
            expected += json::boolean (m, "flipped") ? "\tflip polarity (done in the plug-in)" : "\tflip polarity";
        if (json::boolean (m, "reference"))
            expected += "\treference";
        EXPECT_EQ (rest, expected);
    }
}
}

TEST (Workflow, DemoMeasuresTheKnownValuesAndExportsThemAligned)
{
    TempFolder dir;
    const auto folder = dir / "demo";
    // The demo command writes its own recording, measures it, and exports the result into folder,
    // with the JSON written to a file.
    const auto r = e2e::run ({ "demo", "--out", folder, "--json", dir / "demo.json", "--component", component });
    ASSERT_EQ (r.exitCode, 0) << r.err << r.out;
    EXPECT_NE (r.out.find ("known lag"), std::string::npos) << r.out;
    EXPECT_NE (r.out.find ("Wrote 5 files to MB Orlith "), std::string::npos) << r.out;
    // Output to a pipe is not a terminal, so no progress line may appear on stderr.
    EXPECT_EQ (r.err, "");   // not a terminal: no progress

    const auto measurement = json::parse (e2e::readText (dir / "demo.json"));
    // Called with its default arguments. The truth must match what the demo command measured for
    // the lag and polarity checks to hold.
    const auto truth = host::demo::makeDrumRecording();
    EXPECT_EQ (json::string (measurement, "reference"), "Overhead");
    EXPECT_EQ (json::number (measurement, "sampleRate"), 48000.0);

    for (auto& t : truth.truth)
    {
        SCOPED_TRACE (t.name);
        const auto& m = micNamed (measurement, t.name);
        EXPECT_EQ (json::boolean (m, "reference"), t.reference);
        ASSERT_TRUE (json::boolean (m, "measured"));
        // The measured lag must be within 0.3 samples of the lag the demo built in.
        EXPECT_NEAR (json::number (m, "lag"), t.lag, 0.3);
        EXPECT_EQ (json::number (m, "polarity"), t.polarity);
        EXPECT_TRUE (json::boolean (m, "applied"));
        EXPECT_EQ (json::boolean (m, "flipped"), t.polarity < 0);
        if (t.allPassFrequency > 0.0)
        {
            EXPECT_EQ (json::number (m.at ("allPass"), "frequency"), t.allPassFrequency);
            EXPECT_EQ (json::number (m.at ("allPass"), "q"), t.allPassQ);
        }
        if (! t.reference)
        {
            // The alternative fits start with the chosen one.
            const auto& fits = json::array (m, "candidates");
            // The candidates list is non-empty, its first fit carries the chosen lag, and its
            // length equals choiceCount.
            ASSERT_FALSE (fits.empty());
            EXPECT_EQ (json::number (fits[0], "lag"), json::number (m, "lag"));
            EXPECT_EQ ((int) fits.size(), (int) json::number (m, "choiceCount"));
        }
    }
    expectListMatchesJson (json::string (measurement, "list"), measurement);
    // The run's printed output contains the list verbatim.
    EXPECT_NE (r.out.find (json::string (measurement, "list")), std::string::npos);

    // The exported files have the plan applied: every mic lines up with the exported reference,
    // in polarity too, within what whole-sample delays leave.
    const auto exported = exportFolderIn (folder);
    ASSERT_FALSE (exported.empty());
    // One exported file per demo track, and nothing else in the folder.
    ASSERT_EQ (e2e::list (exported).size(), 5u);
    const auto reference = host::readAudioFile (exported + "/01 Overhead aligned.wav");
    for (size_t i = 1; i < truth.truth.size(); ++i)
    {
        const auto& t = truth.truth[i];
        SCOPED_TRACE (t.name);
        // Exported names are a two-digit position, the track name and " aligned.wav". Prefixing
        // "0" to i + 1 gives 02 to 05 for the four non-reference tracks here.
        const auto file = host::readAudioFile (exported + "/0" + std::to_string (i + 1) + " " + t.name + " aligned.wav");
        ASSERT_EQ (file.frameCount(), reference.frameCount());
        // Cross-correlates the first channel of each against the reference, searching within ±400
        // samples. Returns the lag at the peak and the sign of that peak.
        const auto [lag, sign] = e2e::peakLag (reference.channels[0], file.channels[0], 400);
        // What the whole-sample delay leaves of the true lag. For example, a true lag of -12.3
        // with delaySamples 12 leaves -0.3, and the measured lag must lie within 0.35 of that.
        const double left = t.lag + json::number (micNamed (measurement, t.name), "delaySamples");
        EXPECT_NEAR (lag, left, 0.35);
        EXPECT_LE (std::abs (lag), 0.85);
        // A positive peak shows that any polarity flip in the plan was applied in the exported
        // file.
        EXPECT_EQ (sign, 1);
    }
}

TEST (Workflow, BounceAgreesWithExport)
{
    TempFolder dir;
    const auto files = writeDemo (dir.path, 4.0);
    // Both runs use the same recordings and the same plug-in, so the bounce can be compared file
    // by file with the export.
    const auto aligned = e2e::run (with ({ "align", "-q", "--out", dir / "export", "--component", component }, files));
    ASSERT_EQ (aligned.exitCode, 0) << aligned.err;
    const auto bounced = e2e::run (with ({ "bounce", "-q", "--out", dir / "bounce", "--component", component }, files));
    ASSERT_EQ (bounced.exitCode, 0) << bounced.err;
    // In a new folder of its own inside --out, which the sentence names.
    const auto folders = e2e::bounceFolders (dir / "bounce");
    ASSERT_EQ (folders.size(), 1u);
    EXPECT_EQ (e2e::list (dir / "bounce").size(), 1u);
    EXPECT_NE (bounced.out.find ("Bounced 5 files into the new folder " + folders[0] + ", starting at "), std::string::npos)
        << bounced.out;

    const auto exported = exportFolderIn (dir / "export");
    const auto names = e2e::list (folders[0]);
    ASSERT_EQ (names.size(), 5u);
    for (auto& name : names)
    {
        SCOPED_TRACE (name);
        // Strips " bounced.wav" to get the shared stem, then opens "<stem> aligned.wav" from the
        // export. This relies on every bounced file ending in that suffix.
        const auto stem = name.substr (0, name.size() - std::string (" bounced.wav").size());
        const auto b = host::readAudioFile (folders[0] + "/" + name);
        const auto x = host::readAudioFile (exported + "/" + stem + " aligned.wav");
        ASSERT_EQ (b.frameCount(), x.frameCount());
        ASSERT_EQ (b.channelCount(), x.channelCount());
        double worst = 0.0, peak = 0.0;
        for (size_t i = 0; i < x.channels[0].size(); ++i)
        {
            worst = std::max (worst, (double) std::abs (b.channels[0][i] - x.channels[0][i]));
            peak = std::max (peak, (double) std::abs (x.channels[0][i]));
        }
        // The peak guards against passing on two silent files. The worst sample difference must
        // stay below 1e-4.
        EXPECT_GT (peak, 0.05);
        EXPECT_LT (worst, 1e-4);
    }
}

TEST (Workflow, SessionKeepsTheSettingsForTheNextRun)
{
    TempFolder dir;
    const auto files = writeDemo (dir.path, 4.0);
    const auto session = dir / "kit.orls";

    // The first run applies the plan and stores its state in the session, with Tom flipped and a
    // trim of 7 on Kick In.
    const auto first = e2e::run (with ({ "align", "-q", "--session", session, "--out", dir / "export", "--flip", "Tom",
                                         "--trim", "Kick In=7", "--component", component }, files));
    ASSERT_EQ (first.exitCode, 0) << first.err;
    // The session file must exist and hold something before the second run reads it.
    ASSERT_TRUE (e2e::readText (session).size() > 0);

    // "--json -" writes the JSON to stdout, which is parsed from second.out.
    const auto second = e2e::run (with ({ "measure", "-q", "--session", session, "--json", "-", "--component", component }, files));
    ASSERT_EQ (second.exitCode, 0) << second.err;
    const auto restored = json::parse (second.out);
    EXPECT_EQ (json::number (micNamed (restored, "Kick In"), "trim"), 7.0);
    EXPECT_TRUE (json::boolean (micNamed (restored, "Tom"), "flipped"));
    // Snare Bottom comes back flipped although the command line named only Tom: the session keeps
    // what the align run applied, not just what was asked for.
    EXPECT_TRUE (json::boolean (micNamed (restored, "Snare Bottom"), "flipped"));
    for (auto& m : json::array (restored, "microphones"))
        EXPECT_TRUE (json::boolean (m, "applied")) << json::string (m, "name");
    expectListMatchesJson (json::string (restored, "list"), restored);
    EXPECT_NE (json::string (restored, "list").find ("Snare Bottom\t"), std::string::npos);
    EXPECT_NE (json::string (restored, "list").find ("flip polarity (done in the plug-in)"), std::string::npos);

    // Without the session nothing is aligned: the settings came from the file.
    const auto fresh = json::parse (e2e::run (with ({ "measure", "-q", "--json", "-", "--component", component }, files)).out);
    for (auto& m : json::array (fresh, "microphones"))
    {
        EXPECT_FALSE (json::boolean (m, "applied")) << json::string (m, "name");
        EXPECT_EQ (json::number (m, "trim"), 0.0);
    }
    const auto kickFresh = json::number (micNamed (fresh, "Kick In"), "delaySamples");
    // A trim of 7 adds about 7 samples to Kick In's delay compared with a run without the session,
    // within one sample.
    EXPECT_NEAR (json::number (micNamed (restored, "Kick In"), "delaySamples"), kickFresh + 7.0, 1.0);

    // A damaged session is refused and left as it was.
    const std::string junk = "this is not a session";
    {
        // Text without the session's first line, so the restore must refuse it.
        std::FILE* f = std::fopen ((dir / "junk.orls").c_str(), "wb");
        std::fputs (junk.c_str(), f);
        std::fclose (f);
    }
    const auto damaged = e2e::run (with ({ "measure", "-q", "--session", dir / "junk.orls", "--component", component }, files));
    // A damaged session exits with status 1, unlike an unknown microphone name, which exits with
    // 2.
    EXPECT_EQ (damaged.exitCode, 1);
    EXPECT_EQ (damaged.err, "orlith-host: The session " + (dir / "junk.orls")
                                + " could not be restored: it is not an MB Orlith session, or it is damaged.\n");
    // The refused file is left byte for byte as it was.
    EXPECT_EQ (e2e::readText (dir / "junk.orls"), junk);

    // Another reference releases the session's settings, and one line says which.
    const auto other = e2e::run (with ({ "measure", "-q", "--session", session, "--reference", "Snare Top", "--json", "-",
                                         "--component", component }, files));
    ASSERT_EQ (other.exitCode, 0) << other.err;
    // rfind at 0 is a prefix test: stderr must begin with this sentence.
    EXPECT_EQ (other.err.rfind ("orlith-host: Choosing Snare Top as the reference released what the session set for the "
                                "mics: the alignment (the kept delay) of ", 0), 0u) << other.err;
    EXPECT_NE (other.err.find ("; the flip of Snare Bottom and Tom; the trim of Kick In (choosing Overhead again does not "
                               "bring them back).\n"), std::string::npos) << other.err;
    // A single newline means the release is reported on exactly one line.
    EXPECT_EQ (std::count (other.err.begin(), other.err.end(), '\n'), 1) << other.err;
    const auto released = json::parse (other.out);
    for (auto& m : json::array (released, "microphones"))
    {
        EXPECT_FALSE (json::boolean (m, "applied") || json::boolean (m, "flipped")) << json::string (m, "name");
        EXPECT_EQ (json::number (m, "trim"), 0.0) << json::string (m, "name");
    }
}

TEST (Workflow, AHostileSessionIsUsedOnlyWithinWhatCanBeSet)
{
    TempFolder dir;
    const auto files = writeDemo (dir.path, 4.0);

    // A session whose pins and all-pass no person could have set (a trim out of range is refused
    // whole): the plug-in's archive record written byte by byte, little-endian, behind the session's first line.
    std::string bytes = "MB Orlith session (orlith-host)\n";
    // Appends the value's bytes in memory order. The argument's type sets the width: an int32_t
    // adds four bytes, while a double (0.0, 120.0) or an int64_t adds eight.
    const auto put = [&] (auto value)
    {
        unsigned char raw[sizeof value];
        std::memcpy (raw, &value, sizeof value);
        for (size_t i = 0; i < sizeof value; ++i) // the machine is little-endian, as the record is
            bytes.push_back ((char) raw[i]);
    };
    // Names are written as bytes followed by a zero byte. The empty name is a lone zero.
    const auto name = [&] (const std::string& n) { bytes += n; bytes.push_back (0); };
    // The fields follow in the record's order, and each count is written before its entries.
    put ((int32_t) 6);
    bytes.push_back (1);                                       // to the latest mic
    name ("");                                                 // no stored reference
    put ((int32_t) 2); name ("Kick In"); name ("Tom");         // applied
    put ((int32_t) 0);                                         // flipped
    put ((int32_t) 1); name ("Kick In"); put ((int32_t) 5000);    // the largest trim, on top of a huge pin
    put (0.0); put (0.0);                                      // no selection
    // The pins: a count of two, then Kick In at the largest int64_t and Tom at 10^12.
    put ((int32_t) 2); name ("Kick In"); put (std::numeric_limits<int64_t>::max());
    name ("Tom"); put ((int64_t) 1000000000000LL);
    put ((int32_t) 0);                                         // choices
    put ((int32_t) 0);                                         // all-pass switches
    put ((int32_t) 1); name ("Tom"); put (120.0); put (0.0);   // an all-pass of Q 0
    const auto session = dir / "hostile.orls";
    {
        // The session is written in binary mode so the zero bytes and raw numbers reach the file
        // unchanged.
        std::FILE* f = std::fopen (session.c_str(), "wb");
        ASSERT_NE (f, nullptr);
        std::fwrite (bytes.data(), 1, bytes.size(), f);
        std::fclose (f);
    }

    const auto measured = e2e::run (with ({ "measure", "-q", "--session", session, "--json", "-", "--component", component }, files));
    ASSERT_EQ (measured.exitCode, 0) << measured.err;
    const auto restored = json::parse (measured.out);
    const auto fresh = json::parse (e2e::run (with ({ "measure", "-q", "--json", "-", "--component", component }, files)).out);
    // The trim of 5000 is kept, and Kick In's delay grows by about 5000 over a fresh measurement.
    // The huge pin beneath it does not reach the delay.
    EXPECT_EQ (json::number (micNamed (restored, "Kick In"), "trim"), 5000.0);
    EXPECT_NEAR (json::number (micNamed (restored, "Kick In"), "delaySamples"), json::number (micNamed (fresh, "Kick In"), "delaySamples") + 5000.0, 1.0);
    // Tom's pin of 10^12 leaves its delay as a fresh measurement gives it, within one sample.
    EXPECT_NEAR (json::number (micNamed (restored, "Tom"), "delaySamples"), json::number (micNamed (fresh, "Tom"), "delaySamples"), 1.0);
    expectListMatchesJson (json::string (restored, "list"), restored);

    // The export of the same session is aligned audio, not silence.
    const auto aligned = e2e::run (with ({ "align", "-q", "--session", session, "--out", dir / "export", "--component", component }, files));
    ASSERT_EQ (aligned.exitCode, 0) << aligned.err;
    const auto exported = exportFolderIn (dir / "export");
    ASSERT_FALSE (exported.empty());
    // Each exported file must hold frames with a peak above 0.05, so the hostile values did not
    // push the audio out of the file.
    for (auto& file : e2e::list (exported))
    {
        SCOPED_TRACE (file);
        const auto audio = host::readAudioFile (exported + "/" + file);
        ASSERT_GT (audio.frameCount(), (int64_t) 0);
        float peak = 0.0f;
        for (const auto x : audio.channels[0])
            peak = std::max (peak, std::abs (x));
        EXPECT_GT (peak, 0.05f);
    }
}

TEST (Workflow, ProgressOnATerminalOnly)
{
    // Both progress tests need a pseudo-terminal and are skipped where none can be opened.
    if (! e2e::terminalsAvailable())
        GTEST_SKIP() << "no pseudo-terminals on this machine";

    TempFolder dir;
    const auto files = writeDemo (dir.path, 3.0);
    const auto shown = e2e::runInTerminal (with ({ "measure", "--component", component }, files));
    ASSERT_EQ (shown.exitCode, 0) << shown.out;
    EXPECT_NE (shown.out.find ("Reading the recordings"), std::string::npos) << shown.out;
    // A percentage and the list's header appear in the terminal output as well as the reading
    // step.
    EXPECT_NE (shown.out.find ("%"), std::string::npos);
    EXPECT_NE (shown.out.find ("MB Orlith, every mic delayed"), std::string::npos);

    const auto quiet = e2e::runInTerminal (with ({ "measure", "--quiet", "--component", component }, files));
    ASSERT_EQ (quiet.exitCode, 0) << quiet.out;
    EXPECT_EQ (quiet.out.find ("Reading the recordings"), std::string::npos) << quiet.out;
    // With --quiet, the redraw sequence (carriage return, then clear to end of line) never
    // appears.
    EXPECT_EQ (quiet.out.find ('\r' + std::string ("\033[K")), std::string::npos);
}

TEST (Workflow, TheProgressLineFitsANarrowTerminal)
{
    if (! e2e::terminalsAvailable())
        GTEST_SKIP() << "no pseudo-terminals on this machine";

    TempFolder dir;
    const auto files = writeDemo (dir.path, 3.0);
    // The last argument runs the command in a terminal 40 columns wide.
    const auto shown = e2e::runInTerminal (with ({ "measure", "--component", component }, files), 40);
    ASSERT_EQ (shown.exitCode, 0) << shown.out;

    // Each redraw starts with a carriage return and a line clear; a progress line is a piece that
    // no line feed ends. On 40 columns it keeps to 39 characters, so it never wraps.
    const std::string redraw = "\r\033[K";
    int cut = 0, lines = 0;
    // Walks the output piece by piece between redraw sequences. The last piece runs to the end of
    // the output.
    for (size_t at = shown.out.find (redraw); at != std::string::npos;)
    {
        const auto from = at + redraw.size();
        const auto next = shown.out.find (redraw, from);
        const auto piece = shown.out.substr (from, (next == std::string::npos ? shown.out.size() : next) - from);
        at = next;
        // Pieces holding a line feed are the final printed lines, not progress, and empty pieces
        // hold nothing to measure.
        if (piece.empty() || piece.find ('\n') != std::string::npos)
            continue;
        ++lines;
        // Counts characters rather than bytes by skipping UTF-8 continuation bytes (10xxxxxx). For
        // example, the three-byte "−" counts as one.
        const auto characters = std::count_if (piece.begin(), piece.end(), [] (char c) { return ((unsigned char) c & 0xc0) != 0x80; });
        EXPECT_LE (characters, 39) << piece;
        // A piece that ends in "..." was cut to fit the width.
        cut += piece.size() >= 3 && piece.compare (piece.size() - 3, 3, "...") == 0 ? 1 : 0;
    }
    // More than three progress lines, and at least one cut line, show that the width limit was
    // actually exercised.
    EXPECT_GT (lines, 3);
    EXPECT_GT (cut, 0) << "no line was long enough to be cut";
}

TEST (Workflow, AMicAskedForThatCannotBeAlignedFailsTheRun)
{
    // Beside the kit's overhead: a mic that recorded nothing, and one that heard another sound (a
    // talkback tone at times of its own).
    TempFolder dir;
    auto files = writeDemo (dir.path, 2.0);
    // Only the first demo file, the Overhead, is kept.
    files.resize (1);
    // 96000 samples is two seconds at 48 kHz.
    const size_t length = 96000;
    std::vector<float> talk (length, 0.0f);
    // Bursts start at 1000 and every 13717 samples after it while start + 8000 stays below the
    // length. That gives seven starts, 1000 through 83302. Each burst is 6000 samples of a 330 Hz
    // tone decaying with a constant of 2000 samples.
    for (size_t start = 1000; start + 8000 < length; start += 13717)
        for (size_t i = 0; i < 6000; ++i)
            talk[start + i] = (float) (0.5 * std::sin (2.0 * M_PI * 330.0 * (double) i / 48000.0) * std::exp (-(double) i / 2000.0));
    files.push_back (dir / "Silent.wav");
    host::writeAudioFile (files.back(), { std::vector<float> (length, 0.0f) }, 48000.0);
    files.push_back (dir / "Talkback.wav");
    host::writeAudioFile (files.back(), { talk }, 48000.0);

    // Both commands must refuse the same mics with the same sentence, ending in the word for what
    // each would have written.
    for (const char* command : { "align", "bounce" })
    {
        SCOPED_TRACE (command);
        const auto r = e2e::run (with ({ command, "-q", "--out", dir / "out", "--mic", "Silent", "--mic", "Overhead",
                                         "--mic", "Talkback", "--component", component }, files));
        EXPECT_EQ (r.exitCode, 1);
        EXPECT_EQ (r.err, "orlith-host: Cannot align Silent (it could not be measured) and Talkback (it hears a different sound "
                          "from the reference: no delay would line them up), so nothing was "
                          + std::string (command == std::string ("align") ? "exported" : "bounced") + ".\n");
        EXPECT_EQ (r.out, "");
        // A refused run must not create the --out folder at all.
        EXPECT_NE (access ((dir / "out").c_str(), F_OK), 0) << "something was written";
    }
}

TEST (Workflow, AMicAskedForThatIsNotPlayedFailsTheRun)
{
    // A spare mic that heard only the overhead's sound, later and quieter: the plug-in does not
    // play it, so --mic would export an unaligned copy of it.
    TempFolder dir;
    auto files = writeDemo (dir.path, 3.0);
    // The Overhead file is found by its name, so the spare copies the kit's overhead.
    const auto overhead = std::find_if (files.begin(), files.end(), [] (const std::string& f) { return f.find ("/Overhead.wav") != std::string::npos; });
    ASSERT_NE (overhead, files.end());
    auto spare = host::readAudioFile (*overhead).channels;
    for (auto& channel : spare)
    {
        // Each channel is delayed by 300 samples and cut back to its old length, then scaled to a
        // quarter.
        channel.insert (channel.begin(), 300, 0.0f);
        channel.resize (channel.size() - 300);
        for (auto& x : channel)
            x *= 0.25f;
    }
    files.push_back (dir / "Spare.wav");
    host::writeAudioFile (files.back(), spare, 48000.0);

    const auto r = e2e::run (with ({ "align", "-q", "--out", dir / "out", "--mic", "Spare", "--component", component }, files));
    EXPECT_EQ (r.exitCode, 1);
    // A --mic naming a track the plug-in does not play fails the run before anything is written.
    EXPECT_EQ (r.err, "orlith-host: Cannot align Spare (it is not played: it hears only the other mics), so nothing was exported.\n");
    EXPECT_EQ (r.out, "");
    EXPECT_NE (access ((dir / "out").c_str(), F_OK), 0) << "something was written";
}

TEST (Workflow, NamesThatAreNotMicrophones)
{
    // A name that no microphone has is a wrong command line, as the help's exit status says.
    TempFolder dir;
    const auto files = writeDemo (dir.path, 2.0);
    // Each option that takes a microphone name is tried with a name no track has.
    for (const auto& option : std::vector<std::vector<std::string>> { { "--reference", "Nobody" }, { "--flip", "Nobody" },
                                                                      { "--trim", "Nobody=3" }, { "--mic", "Nobody" } })
    {
        SCOPED_TRACE (option[0]);
        // The inner call puts the option after the command's fixed arguments, and the outer call
        // appends the recordings.
        const auto r = e2e::run (with (with ({ "align", "-q", "--out", dir / "out", "--component", component }, option), files));
        // Exit status 2 marks a wrong command line. The error lists the microphones in the demo's
        // track order.
        EXPECT_EQ (r.exitCode, 2);
        EXPECT_EQ (r.err, "orlith-host: There is no microphone named \"Nobody\" (the microphones are: "
                          "Overhead, Kick In, Snare Top, Snare Bottom, Tom).\n");
        // The run must not leave behind the --out folder, even though it got as far as checking
        // the names.
        EXPECT_NE (access ((dir / "out").c_str(), F_OK), 0) << "the run left the folder it made";
    }
}
#endif
