// A recording longer than the plug-in keeps in memory: the plug-in's own sentence reaches the
// person, the run fails and leaves nothing behind, and the host never holds the recording itself
// (it reads the file on demand), so its memory stays small.

#include "EndToEndSupport.h"

#include "MemoryLimit.h"

#include "host/Component.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdlib.h>
#include <sys/stat.h>

using e2e::TempFolder;

namespace
{

constexpr int rate = 48000;
constexpr int channels = 2;
constexpr int64_t frames = int64_t (41) * 60 * rate;   // 41 minutes: over the plug-in's 235,929,600 samples per read
static_assert (channels * frames > 235929600);

bool isTheLongRecording (const std::string& path)
{
    SF_INFO info {};
    SNDFILE* file = sf_open (path.c_str(), SFM_READ, &info);
    if (file == nullptr)
        return false;
    sf_close (file);
    return info.channels == channels && info.samplerate == rate && info.frames == frames
        && (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC;
}

// Digital silence with a click every minute, in FLAC (silence packs into a few hundred kB). Made
// once and kept in the build folder: writing it takes a few seconds.
std::string longRecording()
{
    const std::string folder = ORLITH_HOST_TEST_CACHE;
    const auto path = folder + "/Overhead 41 minutes.flac";
    if (isTheLongRecording (path))
        return path;

    mkdir (folder.c_str(), 0777);
    const auto partial = path + ".partial";
    SF_INFO info {};
    info.channels = channels;
    info.samplerate = rate;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open (partial.c_str(), SFM_WRITE, &info);
    if (file == nullptr)
        return {};

    constexpr int64_t chunk = 60 * rate;
    std::vector<short> minute ((size_t) (chunk * channels), 0);
    bool written = true;
    for (int64_t done = 0; done < frames && written; done += chunk)
    {
        const auto count = std::min (chunk, frames - done);
        minute[(size_t) (rate / 2 * channels)] = 20000;          // left, half a second in
        minute[(size_t) (rate / 2 * channels + 2 * channels + 1)] = -16000;
        written = sf_writef_short (file, minute.data(), count) == count;
    }
    written = sf_close (file) == 0 && written;
    if (! written || std::rename (partial.c_str(), path.c_str()) != 0)
    {
        std::remove (partial.c_str());
        return {};
    }
    return path;
}

} // namespace

TEST (LongRecording, TheTooLongSentenceReachesThePersonAndTheHostStaysSmall)
{
    const auto recording = longRecording();
    ASSERT_TRUE (isTheLongRecording (recording)) << "could not make the long recording";

    TempFolder dir;
    std::vector<float> snare ((size_t) rate, 0.0f);
    snare[4800] = 0.8f;
    host::writeAudioFile (dir / "Snare.wav", { snare }, rate);
    mkdir ((dir / "out").c_str(), 0777);

    const auto r = e2e::run ({ "align", "--out", dir / "out", "--json", dir / "m.json", "--session", dir / "s.session",
                               recording, dir / "Snare.wav" });

    EXPECT_EQ (r.exitCode, 1) << r.err;
    EXPECT_EQ (r.err, "orlith-host: The part of a recording that is used is too long to keep in memory (the limit is about "
                      "15 minutes of a stereo track at 48 kHz). Trim the clips to the song. "
                      + std::filesystem::path (recording).stem().string() + " alone is more than the plug-in keeps of one "
                      "recording: 2 channels of 41.0 minutes at 48 kHz, where 2 channels may last at most 40.9 minutes. "
                      "Measure a shorter recording.\n");
    EXPECT_EQ (r.out, "");
    EXPECT_EQ (e2e::list (dir / "out"), std::vector<std::string>());
    EXPECT_EQ (e2e::list (dir.path), (std::vector<std::string> { "Snare.wav", "out" }));

    // Decoded, the recording is 944 MB of floats; the host reads it on demand and never holds it.
    const long decodedKb = (long) (channels * frames * (int64_t) sizeof (float) / 1024);
    ASSERT_GT (r.peakMemoryKb, 0);
    EXPECT_LT (r.peakMemoryKb, 300 * 1024) << "orlith-host held " << r.peakMemoryKb / 1024 << " MB at its peak";
    EXPECT_LT (r.peakMemoryKb, decodedKb / 3);
    std::printf ("orlith-host's peak memory: %ld MB (the recording decoded: %ld MB)\n", r.peakMemoryKb / 1024, decodedKb / 1024);
}

#ifdef ORLITH_REAL_COMPONENT
// What orlith-host says of the limits comes from the plug-in itself: one read of at most
// 235,929,600 samples (channels x length, 900 MiB of floats), 3,670,016,000 bytes (3500 MiB) for all
// of the process's recordings together, 4 bytes per sample.
TEST (LongRecording, ThePlugInTellsTheLimitsItKeepsTo)
{
    // The plug-in's log goes into a home of the test's own.
    struct Home
    {
        TempFolder folder;
        std::string real = std::getenv ("HOME") != nullptr ? std::getenv ("HOME") : "";
        Home() { ::setenv ("HOME", folder.path.c_str(), 1); }
        ~Home() { ::setenv ("HOME", real.c_str(), 1); }
    } home;

    host::Component component (ORLITH_REAL_COMPONENT);
    host::Instance instance (component);
    const auto reply = instance.command ("memoryLimits");
    ASSERT_TRUE (reply.ok) << reply.reply;
    const auto limits = host::cli::memoryLimitsFromJson (reply.reply);
    ASSERT_TRUE (limits.has_value()) << reply.reply;
    EXPECT_EQ (limits->samplesPerRead, 235929600);
    EXPECT_EQ (limits->bytesInProcess, 3670016000);
    EXPECT_EQ (limits->bytesPerSample, 4);
}
#endif
