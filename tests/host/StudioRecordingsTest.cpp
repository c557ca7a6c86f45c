// Recordings laid out and encoded as studios keep them: one folder per mic with the same file
// name in each, file names that are not UTF-8, recordings wider than the plug-in's bus, damaged
// files, and a bounce long enough that holding it would show.

#include "EndToEndSupport.h"
#include "FlacWithoutLength.h"

#include "DemoRecording.h"
#include "Json.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#ifndef ORLITH_REAL_COMPONENT
// Without ORLITH_REAL_COMPONENT defined, this one skipped test stands in for every test of the
// file.
TEST (StudioRecordings, NeedsThePlugIn)
{
    GTEST_SKIP() << "the MB Orlith component is not part of this build";
}
#else

using e2e::TempFolder;
namespace json = host::json;

namespace
{
// The plug-in given to each run with --component.
const std::string component = ORLITH_REAL_COMPONENT;

// Takes the arguments by value and appends more, so options can be written first and the list of
// files added after them.
std::vector<std::string> with (std::vector<std::string> arguments, const std::vector<std::string>& more)
{
    arguments.insert (arguments.end(), more.begin(), more.end());
    return arguments;
}

// Throws when no track has the name, so a wrong name fails the test instead of returning a
// reference to nothing.
const host::AudioFile& demoTrack (const host::demo::Recording& demo, const std::string& name)
{
    for (auto& t : demo.tracks)
        if (t.name == name)
            return t;
    throw std::runtime_error ("no demo track " + name);
}

// Writes the track at path, mkdir'ing its folder.
void writeAt (const std::string& folder, const std::string& relative, const std::vector<std::vector<float>>& channels)
{
    // Only the last folder of the relative path is made; mkdir's result is not checked, so a
    // folder that already exists is simply used.
    const auto slash = relative.find_last_of ('/');
    if (slash != std::string::npos)
        mkdir ((folder + "/" + relative.substr (0, slash)).c_str(), 0777);
    host::writeAudioFile (folder + "/" + relative, channels, 48000.0);
}

// The first microphone with the name, or nullptr; the tests assert it is found before they
// dereference it.
const json::Value* micNamed (const json::Value& measurement, const std::string& name)
{
    for (auto& m : json::array (measurement, "microphones"))
        if (json::string (m, "name") == name)
            return &m;
    return nullptr;
}

// rfind at position 0 tests for the prefix "MB Orlith "; the first entry listed that has it is
// returned, or an empty string.
std::string exportFolderIn (const std::string& folder)
{
    for (auto& name : e2e::list (folder))
        if (name.rfind ("MB Orlith ", 0) == 0)
            return folder + "/" + name;
    return {};
}

// Encodes the channels with libsndfile in the format given (FLAC, Ogg), at 48 kHz.
void encode (const std::string& path, const std::vector<std::vector<float>>& channels, int format)
{
    SF_INFO info {};
    info.channels = (int) channels.size();
    info.samplerate = 48000;
    info.format = format;
    SNDFILE* file = sf_open (path.c_str(), SFM_WRITE, &info);
    // ASSERT_NE inside a void helper returns from encode only, and the test carries on;
    // sf_strerror with null reports why the last open failed.
    ASSERT_NE (file, nullptr) << sf_strerror (nullptr);
    std::vector<float> interleaved;
    // Interleaves frame by frame, sample i of each channel in turn; every channel is taken to be
    // as long as the first.
    for (size_t i = 0; i < channels.front().size(); ++i)
        for (auto& channel : channels)
            interleaved.push_back (channel[i]);
    const auto frames = (sf_count_t) channels.front().size();
    EXPECT_EQ (sf_writef_float (file, interleaved.data(), frames), frames);
    sf_close (file);
}

// Eight channels of silence for 11.8 minutes, 272 million samples, in a FLAC that does not say its
// length: more than is counted. Made once (a few seconds) and kept in the build folder.
std::string recordingTooLongToCount()
{
    const std::string folder = ORLITH_HOST_TEST_CACHE;
    const auto path = folder + "/Surround 12 minutes without a length.flac";
    SF_INFO info {};
    // The cached file is used only if it opens with 8 channels and an endless length
    // (SF_COUNT_MAX), which shows its length was removed.
    if (SNDFILE* file = sf_open (path.c_str(), SFM_READ, &info))
    {
        sf_close (file);
        if (info.channels == 8 && info.frames == SF_COUNT_MAX)
            return path;
    }
    // The result of mkdir is ignored; if the folder cannot be made, the open below fails and an
    // empty path is returned.
    mkdir (folder.c_str(), 0777);
    // Written under another name and renamed only when whole, so a run stopped halfway leaves
    // nothing that the check above would take.
    const auto partial = path + ".partial.flac";
    info = {};
    info.channels = 8;
    info.samplerate = 48000;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open (partial.c_str(), SFM_WRITE, &info);
    if (file == nullptr)
        return {};
    double fastest = 0.0;
    // A compression level of 0.0 asks libsndfile for its fastest FLAC encoding.
    sf_command (file, SFC_SET_COMPRESSION_LEVEL, &fastest, sizeof fastest);
    // 34,000,000 frames at 48 kHz is 708.3 s, about 11.8 minutes, and 272 million samples over 8
    // channels; each chunk is one minute, 2,880,000 frames.
    constexpr int64_t frames = 34000000, chunk = 48000 * 60;
    // One minute of interleaved silence: 2,880,000 frames of 8 shorts.
    const std::vector<short> minute ((size_t) (chunk * 8), 0);
    bool written = true;
    // Eleven full minutes and then 2,320,000 frames; the loop stops at the first short write.
    for (int64_t done = 0; done < frames && written; done += chunk)
        written = sf_writef_short (file, minute.data(), std::min (chunk, frames - done)) == std::min (chunk, frames - done);
    // The file is always closed first; its length is removed only if every write and the close
    // succeeded, because && stops at the first false.
    written = sf_close (file) == 0 && written && fixtures::forgetFlacLength (partial);
    // On any failure the partial file is removed and an empty path returned, which the test
    // asserts against.
    if (! written || std::rename (partial.c_str(), path.c_str()) != 0)
    {
        std::remove (partial.c_str());
        return {};
    }
    return path;
}

// Control bytes other than the tabs and line feeds that a list or a JSON file is laid out with.
bool hasControlByte (const std::string& text, bool layout = true)
{
    // With layout false, tabs and line feeds count as control bytes too; DEL (0x7f) always does.
    for (unsigned char b : text)
        if ((b < 0x20 && ! (layout && (b == '\n' || b == '\t'))) || b == 0x7f)
            return true;
    return false;
}

// Waits for the program's end, at most the time given; a program still running then is stopped.
e2e::Result finishWithin (e2e::Running& running, std::chrono::seconds limit)
{
    // Polls every 100 ms until the program ends or the limit passes; one still running is killed,
    // so a hang fails the test in bounded time.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (running.alive() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
    if (running.alive())
        running.signal (SIGKILL);
    return running.finish();
}
}

TEST (StudioRecordings, OneFolderPerMicWithTheSameFileNames)
{
    TempFolder dir;
    const auto demo = host::demo::makeDrumRecording (48000.0, 3.0);
    writeAt (dir.path, "kick/take1.wav", demoTrack (demo, "Kick In").channels);
    writeAt (dir.path, "snare/take1.wav", demoTrack (demo, "Snare Top").channels);
    writeAt (dir.path, "oh/take1.wav", demoTrack (demo, "Overhead").channels);
    // The same tom twice, once 70 samples later: the two must keep their own delays.
    const auto& tom = demoTrack (demo, "Tom").channels[0];
    // The tom moved 70 samples later: 70 zeros first and its last 70 samples dropped, the same
    // length as before.
    std::vector<float> later (tom.size(), 0.0f);
    std::copy (tom.begin(), tom.end() - 70, later.begin() + 70);
    writeAt (dir.path, "x/Tom.wav", { tom });
    writeAt (dir.path, "y/Tom.wav", { later });
    const std::vector<std::string> files { dir / "kick/take1.wav", dir / "snare/take1.wav", dir / "oh/take1.wav",
                                           dir / "x/Tom.wav", dir / "y/Tom.wav" };

    // Mics are named by their folder and file name without the extension ("oh/take1"), and
    // --reference and --trim use those names.
    const auto r = e2e::run (with ({ "align", "-q", "--component", component, "--out", dir / "out", "--json", dir / "m.json",
                                     "--session", dir / "s.orls", "--reference", "oh/take1", "--trim", "snare/take1=2" },
                                   files));
    ASSERT_EQ (r.exitCode, 0) << r.err;
    // As with names of their own: only the reference stays as it is.
    EXPECT_NE (r.out.find (" 1 mic was not aligned.\n"), std::string::npos) << r.out;

    const auto m = json::parse (e2e::readText (dir / "m.json"));
    const std::vector<std::string> names { "kick/take1", "snare/take1", "oh/take1", "x/Tom", "y/Tom" };
    for (auto& name : names)
    {
        SCOPED_TRACE (name);
        const auto* mic = micNamed (m, name);
        ASSERT_NE (mic, nullptr) << json::dump (m, true);
        EXPECT_TRUE (json::boolean (*mic, "measured"));
        EXPECT_TRUE (json::boolean (*mic, "applied"));
        // The list shows each name followed by a tab.
        EXPECT_NE (json::string (m, "list").find (name + "\t"), std::string::npos);
    }
    EXPECT_EQ (json::string (m, "reference"), "oh/take1");
    EXPECT_EQ (json::number (*micNamed (m, "snare/take1"), "trim"), 2.0);
    // The measured lags must differ by the 70 samples the second tom was moved.
    EXPECT_NEAR (json::number (*micNamed (m, "y/Tom"), "lag") - json::number (*micNamed (m, "x/Tom"), "lag"), 70.0, 0.5);

    // Each exported file carries its own mic's delay: the two toms line up again.
    const auto exported = exportFolderIn (dir / "out");
    // The exported file names keep the folder and file name with the slash dropped, numbered in
    // the order the files were given.
    EXPECT_EQ (e2e::list (exported), (std::vector<std::string> { "01 kicktake1 aligned.wav", "02 snaretake1 aligned.wav",
                                                                   "03 ohtake1 aligned.wav", "04 xTom aligned.wav",
                                                                   "05 yTom aligned.wav" }));
    const auto x = host::readAudioFile (exported + "/04 xTom aligned.wav");
    const auto y = host::readAudioFile (exported + "/05 yTom aligned.wav");
    // Within 200 samples, the two exported toms line up at a lag of 0 with a positive sign, that
    // is, not inverted.
    const auto [lag, sign] = e2e::peakLag (x.channels[0], y.channels[0], 200);
    EXPECT_NEAR (lag, 0.0, 0.5);
    EXPECT_EQ (sign, 1);

    // The session speaks of the same names: the next run finds its settings.
    const auto again = e2e::run (with ({ "measure", "-q", "--component", component, "--session", dir / "s.orls",
                                         "--json", "-" }, files));
    ASSERT_EQ (again.exitCode, 0) << again.err;
    EXPECT_EQ (again.err, "");
    const auto m2 = json::parse (again.out);
    EXPECT_EQ (json::number (*micNamed (m2, "snare/take1"), "trim"), 2.0);
    EXPECT_TRUE (json::boolean (*micNamed (m2, "y/Tom"), "applied"));

    // One file under two spellings is still one recording, and refused.
    const auto twice = e2e::run ({ "measure", "-q", "--component", component, dir / "kick/take1.wav",
                                   dir.path + "/snare/../kick/take1.wav" });
    EXPECT_EQ (twice.exitCode, 1);
    EXPECT_EQ (twice.err, "orlith-host: The recordings " + (dir / "kick/take1.wav") + " and " + dir.path
                          + "/snare/../kick/take1.wav are the same file: give each recording once.\n");
}

TEST (StudioRecordings, AMicThatCannotBeMatchedSaysWhyInTheJson)
{
    // A spare mic that was never switched on: nothing of it can be matched with the reference.
    TempFolder dir;
    const auto demo = host::demo::makeDrumRecording (48000.0, 1.5);
    writeAt (dir.path, "Overhead.wav", demoTrack (demo, "Overhead").channels);
    writeAt (dir.path, "Kick In.wav", demoTrack (demo, "Kick In").channels);
    // Silence as long as the kick: there is nothing to match it with the reference.
    writeAt (dir.path, "Spare.wav", { std::vector<float> (demoTrack (demo, "Kick In").channels[0].size(), 0.0f) });

    const auto r = e2e::run ({ "measure", "-q", "--component", component, "--json", "-", dir / "Overhead.wav",
                               dir / "Kick In.wav", dir / "Spare.wav" });
    ASSERT_EQ (r.exitCode, 0) << r.err;
    const auto m = json::parse (r.out);
    const auto* spare = micNamed (m, "Spare");
    ASSERT_NE (spare, nullptr);
    EXPECT_FALSE (json::boolean (*spare, "measured"));
    EXPECT_EQ (json::string (*spare, "notMeasuredReason"),
               "No analysis window of the part measured had a tenth of its energy from this mic (every mic but the "
               "reference counted), or the reference was silent in every window that had one.");
    // A measured mic has no reason, and the list keeps the plug-in's own words.
    EXPECT_TRUE (json::boolean (*micNamed (m, "Kick In"), "measured"));
    // A measured mic has no notMeasuredReason member at all, not an empty one.
    EXPECT_EQ (json::member (*micNamed (m, "Kick In"), "notMeasuredReason"), nullptr);
    // The list gives the plug-in's "not measured" on the Spare line.
    EXPECT_NE (json::string (m, "list").find ("\nSpare\tnot measured\n"), std::string::npos) << json::string (m, "list");
}

TEST (StudioRecordings, FileNamesThatAreNotUtf8)
{
    TempFolder dir;
    const auto demo = host::demo::makeDrumRecording (48000.0, 3.0);
    // A Latin-1 é (0xe9) and, below, the C1 byte 0x85: neither file name is UTF-8.
    writeAt (dir.path, "Grosse caisse \xe9t\xe9.wav", demoTrack (demo, "Kick In").channels);   // Latin-1
    writeAt (dir.path, "Caisse\x85" "claire.wav", demoTrack (demo, "Snare Top").channels);       // a C1 byte
    writeAt (dir.path, "Overhead.wav", demoTrack (demo, "Overhead").channels);
    const std::vector<std::string> files { dir / "Grosse caisse \xe9t\xe9.wav", dir / "Caisse\x85" "claire.wav",
                                           dir / "Overhead.wav" };
    // The names as the run prints them: the Latin-1 bytes as their characters, and 0x85 as U+FFFD.
    const std::string kick = "Grosse caisse \u00e9t\u00e9", snare = "Caisse\ufffd" "claire";

    // Named as printed, or by the file name's own bytes.
    const auto r = e2e::run (with ({ "align", "-q", "--component", component, "--out", dir / "out", "--json", dir / "m.json",
                                     "--mic", kick, "--mic", "Caisse\x85" "claire", "--flip", "Grosse caisse \xe9t\xe9" },
                                   files));
    ASSERT_EQ (r.exitCode, 0) << r.err;
    EXPECT_FALSE (hasControlByte (r.out)) << r.out;

    const auto text = e2e::readText (dir / "m.json");
    EXPECT_FALSE (hasControlByte (text));
    const auto m = json::parse (text);
    ASSERT_NE (micNamed (m, kick), nullptr) << text;
    ASSERT_NE (micNamed (m, snare), nullptr) << text;
    EXPECT_TRUE (json::boolean (*micNamed (m, kick), "applied"));
    EXPECT_TRUE (json::boolean (*micNamed (m, kick), "flipped"));
    EXPECT_TRUE (json::boolean (*micNamed (m, snare), "applied"));
    // Names are checked with layout off, so even a tab or line feed in a name fails.
    for (auto& mic : json::array (m, "microphones"))
        EXPECT_FALSE (hasControlByte (json::string (mic, "name"), false)) << json::string (mic, "name");

    const auto exported = e2e::list (exportFolderIn (dir / "out"));
    // The exported files are named with the printed forms.
    EXPECT_EQ (exported, (std::vector<std::string> { "01 " + kick + " aligned.wav", "02 " + snare + " aligned.wav",
                                                      "03 Overhead aligned.wav" }));
}

// a<LF>b and a<TAB>b both read as a\ufffdb: in one folder they are told apart by their bytes
// written out, and a name typed as the file name's bytes reaches its own mic only.
TEST (StudioRecordings, NamesThatReadAlikeStayApart)
{
    TempFolder dir;
    const auto demo = host::demo::makeDrumRecording (48000.0, 3.0);
    const std::pair<std::string, std::string> recordings[] = {
        { "a\tb.wav", "Overhead" }, { "a\nb.wav", "Kick In" }, { "Tom.wav", "Tom" },
    };
    std::vector<std::string> files;
    for (auto& [file, track] : recordings)
    {
        writeAt (dir.path, file, demoTrack (demo, track).channels);
        files.push_back (dir / file);
    }

    // Every option names a mic by the raw bytes of its file name.
    const auto r = e2e::run (with ({ "align", "-q", "--component", component, "--out", dir / "out", "--json", dir / "m.json",
                                     "--reference", "a\tb", "--mic", "a\nb", "--flip", "a\nb", "--trim", "a\nb=3" }, files));
    ASSERT_EQ (r.exitCode, 0) << r.err;
    const auto m = json::parse (e2e::readText (dir / "m.json"));
    std::vector<std::string> names;
    for (auto& mic : json::array (m, "microphones"))
        names.push_back (json::string (mic, "name"));
    // In the JSON the two names are written out as \x09 and \x0a, keeping them apart.
    ASSERT_EQ (names, (std::vector<std::string> { "a\\x09b", "a\\x0ab", "Tom" }));
    EXPECT_EQ (json::string (m, "reference"), "a\\x09b");
    const auto& kickMic = *micNamed (m, "a\\x0ab");
    EXPECT_TRUE (json::boolean (kickMic, "applied"));
    EXPECT_TRUE (json::boolean (kickMic, "flipped"));
    EXPECT_EQ (json::number (kickMic, "trim"), 3.0);
    // Tom is not named with --mic, and it is not applied.
    EXPECT_FALSE (json::boolean (*micNamed (m, "Tom"), "applied"));

    // The kick is exported with its own delay, trim and flip; the others as they were.
    const auto exported = exportFolderIn (dir / "out");
    // The exported names drop the backslash of the written-out bytes: "ax09b", "ax0ab".
    EXPECT_EQ (e2e::list (exported), (std::vector<std::string> { "01 ax09b aligned.wav", "02 ax0ab aligned.wav",
                                                                   "03 Tom aligned.wav" }));
    const auto kick = host::readAudioFile (exported + "/02 ax0ab aligned.wav");
    const auto tom = host::readAudioFile (exported + "/03 Tom aligned.wav");
    // The delay includes the trim: about 3 samples minus the measured lag, and more than 100
    // samples here.
    const double kickDelay = json::number (kickMic, "delaySamples");     // the trim included
    EXPECT_GT (kickDelay, 100.0);
    EXPECT_NEAR (kickDelay, 3.0 - json::number (kickMic, "lag"), 0.5);
    // Against the demo kick, the exported kick lies at that delay with a negative sign because it
    // was flipped; the Tom export is not shifted.
    const auto [lag, sign] = e2e::peakLag (demoTrack (demo, "Kick In").channels[0], kick.channels[0], 400);
    EXPECT_NEAR (lag, kickDelay, 0.5);
    EXPECT_EQ (sign, -1);
    EXPECT_NEAR (e2e::peakLag (demoTrack (demo, "Tom").channels[0], tom.channels[0], 400).first, 0.0, 0.5);
}

TEST (StudioRecordings, ABounceOfRecordingsWiderThanTheBusIsRefusedBeforeAnything)
{
    TempFolder dir;
    const auto demo = host::demo::makeDrumRecording (48000.0, 2.0);
    const auto& kick = demoTrack (demo, "Kick In").channels[0];
    writeAt (dir.path, "Overhead.wav", demoTrack (demo, "Overhead").channels);
    // Each of these counts is more than the two channels the plug-in plays of a track.
    for (const int channels : { 3, 4, 8, 9 })
    {
        SCOPED_TRACE (channels);
        const auto wide = dir / ("Kick " + std::to_string (channels) + " ch.wav");
        // Every channel is a copy of the kick.
        host::writeAudioFile (wide, std::vector<std::vector<float>> ((size_t) channels, kick), 48000.0);
        const auto r = e2e::run ({ "bounce", "--component", component, "--out", dir / "out", "--json", dir / "m.json",
                                   dir / "Overhead.wav", wide });
        EXPECT_EQ (r.exitCode, 1);
        EXPECT_EQ (r.err, "orlith-host: Cannot bounce " + wide + ": it has " + std::to_string (channels)
                          + " channels, and the plug-in plays at most two of a track (align exports every channel).\n");
        EXPECT_EQ (r.out, "");
        // Refused before anything is done: no export in the out folder and no JSON file.
        EXPECT_TRUE (e2e::list (dir / "out").empty());
        EXPECT_NE (access ((dir / "m.json").c_str(), F_OK), 0);
    }

    // Mono and stereo bounce as before, every channel of them.
    host::writeAudioFile (dir / "Kick 2 ch.wav", { kick, kick }, 48000.0);
    const auto r = e2e::run ({ "bounce", "-q", "--component", component, "--out", dir / "out", dir / "Overhead.wav",
                               dir / "Kick 2 ch.wav" });
    ASSERT_EQ (r.exitCode, 0) << r.err;
    const auto folders = e2e::bounceFolders (dir / "out");
    ASSERT_EQ (folders.size(), 1u);
    const auto stereo = host::readAudioFile (folders[0] + "/02 Kick 2 ch bounced.wav");
    ASSERT_EQ (stereo.channelCount(), 2);
    // Both channels peak above 0.05, so neither channel was dropped in the bounce.
    for (auto& channel : stereo.channels)
        EXPECT_GT (*std::max_element (channel.begin(), channel.end()), 0.05f);
}

TEST (StudioRecordings, ADamagedRecordingEndsTheRunNamingTheFile)
{
    TempFolder dir;
    // Eight seconds, so the cut near four seconds leaves well over one second that reads.
    const auto demo = host::demo::makeDrumRecording (48000.0, 8.0);
    writeAt (dir.path, "Kick.wav", demoTrack (demo, "Kick In").channels);

    // A FLAC whose header promises 8 s, cut after about half of it (as a copy that was stopped).
    const auto flac = dir / "Overhead.flac";
    {
        SF_INFO info {};
        info.channels = 1;
        info.samplerate = 48000;
        info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_24;
        SNDFILE* file = sf_open (flac.c_str(), SFM_WRITE, &info);
        ASSERT_NE (file, nullptr);
        const auto& samples = demoTrack (demo, "Overhead").channels[0];
        ASSERT_EQ (sf_writef_float (file, samples.data(), (sf_count_t) samples.size()), (sf_count_t) samples.size());
        sf_close (file);
        struct stat st {};
        ASSERT_EQ (stat (flac.c_str(), &st), 0);
        // The FLAC is cut to half its bytes, though its header still gives the full length.
        ASSERT_EQ (truncate (flac.c_str(), st.st_size / 2), 0);
    }

    for (const char* command : { "measure", "align" })
    {
        SCOPED_TRACE (command);
        // Started in the background so that finishWithin can kill a run that hangs on the cut
        // file.
        e2e::Running running ({ command, "--component", component, "--out", dir / "out", "--json", dir / "m.json",
                                dir / "Kick.wav", flac });
        const auto r = finishWithin (running, std::chrono::seconds (60));
        EXPECT_EQ (r.exitCode, 1) << r.err;
        const auto start = "orlith-host: The recording " + flac + " cannot be read from sample ";
        EXPECT_EQ (r.err.rfind (start, 0), 0u) << r.err;
        EXPECT_NE (r.err.find (" on: it is damaged, or shorter than its header says.\n"), std::string::npos) << r.err;
        // Exactly one line on stderr: the single message and nothing after it.
        EXPECT_EQ (std::count (r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        // The sample number is parsed only when the message starts as expected, so a different
        // message cannot make stoll throw.
        if (r.err.rfind (start, 0) == 0)
        {
            const auto sample = std::stoll (r.err.substr (start.size()));
            // Between 48,000 (1 s) and 384,000 (8 s).
            EXPECT_GT (sample, 48000);          // it reads well up to the cut...
            EXPECT_LT (sample, 8 * 48000);      // ...and no further
        }
        EXPECT_EQ (r.out, "");
        EXPECT_NE (access ((dir / "m.json").c_str(), F_OK), 0);
    }
}

// A recording whose header does not say its length (libsndfile reports it as endless) is read to
// its end to learn it: a FLAC from a streaming encoder (0 samples in its STREAMINFO) and an Ogg
// cut short are measured; one too long to count is refused at once.
TEST (StudioRecordings, RecordingsWithoutALengthEndWithinSeconds)
{
    TempFolder dir;
    const auto demo = host::demo::makeDrumRecording (48000.0, 2.0);
    writeAt (dir.path, "Overhead.wav", demoTrack (demo, "Overhead").channels);
    // Halves the first channel only.
    auto halved = [&] (const std::string& name)
    {
        auto channels = demoTrack (demo, name).channels;
        for (auto& sample : channels[0])
            sample *= 0.5f;     // within the encoders' full scale
        return channels;
    };
    const auto flac = dir / "Tom.flac", ogg = dir / "Kick.ogg";
    encode (flac, halved ("Tom"), SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
    ASSERT_TRUE (fixtures::forgetFlacLength (flac));
    encode (ogg, halved ("Kick In"), SF_FORMAT_OGG | SF_FORMAT_VORBIS);
    struct stat st {};
    ASSERT_EQ (stat (ogg.c_str(), &st), 0);
    // The Ogg is cut to 80% of its bytes.
    ASSERT_EQ (truncate (ogg.c_str(), st.st_size * 8 / 10), 0);

    {
        e2e::Running running ({ "measure", "-q", "--component", component, "--json", dir / "m.json",
                                dir / "Overhead.wav", flac, ogg });
        const auto r = finishWithin (running, std::chrono::seconds (60));
        ASSERT_EQ (r.exitCode, 0) << r.err;
        const auto m = json::parse (e2e::readText (dir / "m.json"));
        for (const auto& names : { std::make_pair ("Tom", "Tom"), std::make_pair ("Kick", "Kick In") })
        {
            SCOPED_TRACE (names.first);
            const auto truth = std::find_if (demo.truth.begin(), demo.truth.end(), [&] (auto& t) { return t.name == names.second; });
            ASSERT_NE (truth, demo.truth.end());
            // The true lag is more than 20 samples, so a reading near 0 cannot pass the check
            // within one sample.
            ASSERT_GT (std::abs (truth->lag), 20.0);
            const auto* mic = micNamed (m, names.first);
            ASSERT_NE (mic, nullptr) << json::dump (m, true);
            EXPECT_TRUE (json::boolean (*mic, "measured"));
            EXPECT_NEAR (json::number (*mic, "lag"), truth->lag, 1.0);
        }
    }

    // An empty path means the cached file could not be made, and the test stops there.
    const auto huge = recordingTooLongToCount();
    ASSERT_FALSE (huge.empty()) << "could not make the recording too long to count";
    e2e::Running running ({ "align", "-q", "--component", component, "--out", dir / "out2", "--json", dir / "m2.json",
                            dir / "Overhead.wav", huge });
    const auto r = finishWithin (running, std::chrono::seconds (60));
    EXPECT_EQ (r.exitCode, 1);
    EXPECT_EQ (r.err, "orlith-host: The recording " + huge + " does not say its length, and it runs past 11 minutes, "
                      "too long to use: cut it to the song.\n");
    EXPECT_EQ (r.out, "");
    // The export folder and the JSON are never created.
    EXPECT_NE (access ((dir / "out2").c_str(), F_OK), 0);
    EXPECT_NE (access ((dir / "m2.json").c_str(), F_OK), 0);
}

TEST (StudioRecordings, ABounceIsWrittenAsItIsRenderedNotHeld)
{
    // Five mono mics of two minutes: 115 MB of samples, which the plug-in holds in any case; a
    // bounce that also held its rendered tracks would need as much again.
    TempFolder dir;
    const double seconds = 120.0;
    std::vector<std::string> files;
    for (auto& track : host::demo::makeDrumRecording (48000.0, seconds).tracks)
    {
        files.push_back (dir / (track.name + ".wav"));
        host::writeAudioFile (files.back(), track.channels, track.sampleRate);
    }
    // The size of every rendered track held at once: for five tracks, 5 × 120 s × 48,000 × 4 bytes
    // is 112,500 KB.
    const long renderedKb = (long) (files.size() * seconds * 48000.0 * sizeof (float) / 1024.0);

    const auto aligned = e2e::run (with ({ "align", "-q", "--component", component, "--out", dir / "export" }, files));
    ASSERT_EQ (aligned.exitCode, 0) << aligned.err;
    const auto bounced = e2e::run (with ({ "bounce", "-q", "--component", component, "--out", dir / "bounce" }, files));
    ASSERT_EQ (bounced.exitCode, 0) << bounced.err;
    const auto folders = e2e::bounceFolders (dir / "bounce");
    ASSERT_EQ (folders.size(), 1u);
    ASSERT_EQ (e2e::list (folders[0]).size(), files.size());
    // The bounce and the aligned export must have the same length.
    EXPECT_EQ (host::readAudioFile (folders[0] + "/01 Overhead bounced.wav").frameCount(),
               host::readAudioFile (exportFolderIn (dir / "export") + "/01 Overhead aligned.wav").frameCount());

    std::printf ("peak memory: align %ld MB, bounce %ld MB (the rendered tracks: %ld MB)\n", aligned.peakMemoryKb / 1024,
                 bounced.peakMemoryKb / 1024, renderedKb / 1024);
    ASSERT_GT (aligned.peakMemoryKb, 0);
    // The bounce may exceed align's peak by less than a third of the rendered size, 37,500 KB for
    // five tracks, which holding all the rendered tracks would exceed.
    EXPECT_LT (bounced.peakMemoryKb, aligned.peakMemoryKb + renderedKb / 3)
        << "bounce " << bounced.peakMemoryKb / 1024 << " MB, align " << aligned.peakMemoryKb / 1024 << " MB";
}
#endif
