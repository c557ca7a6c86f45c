// The workstation's scenario end to end: recordings in, one bound instance per track, rendering in
// blocks on an audio thread while the main thread pumps messages.

#include "TestSupport.h"

#include <cstdio>
#include <fstream>

using namespace platformtest;

namespace
{

/** The samples a track's region should produce over [start, start + length) for output channel c. */
std::vector<float> expectedOutput (const host::AudioFile& file, int c, int64_t regionStart, int64_t start, int64_t length)
{
    // The result starts as zeros, so frames before the region starts or past the file's end stay
    // silent. This matches the renderer, which clears its buffer before adding regions into it.
    std::vector<float> out ((size_t) length, 0.0f);
    // An output channel past the file's last channel reads the last one, as the renderer's
    // std::min (o, channels - 1) does. For a mono file, output channel 1 reads channel 0.
    const auto& channel = file.channels[(size_t) std::min (c, file.channelCount() - 1)];
    for (int64_t i = 0; i < length; ++i)
    {
        // Maps a timeline frame to a frame of the file. With regionStart 300 and start 0, i = 350
        // reads file frame 50, while i = 299 gives -1 and stays silent.
        const auto sourceIndex = start + i - regionStart;
        if (sourceIndex >= 0 && sourceIndex < file.frameCount())
            out[(size_t) i] = channel[(size_t) sourceIndex];
    }
    return out;
}

} // namespace

// Checks that a mono track and a stereo track each render only their own recording, including the
// silence after each recording runs out inside the rendered span.
TEST (Session, EveryTrackPlaysItsOwnRegionWhileTheTransportPlays)
{
    // The Overhead ramp's offset of 2.0 keeps its values apart from Kick's, so a track that
    // rendered the other track's samples would not compare equal.
    std::vector<host::AudioFile> recordings { ramp ("Kick", 1, 3000), ramp ("Overhead", 2, 2500, 48000.0, 2.0f) };
    // Copies are taken because the recordings themselves are moved into the session on the next
    // lines.
    const auto copies = recordings;
    host::SessionOptions options;
    // With 256-frame blocks, the 2200 frames rendered below take several blocks, and 1000 is not a
    // multiple of 256. A seam that drops or repeats samples would therefore show in the
    // comparison.
    options.blockSize = 256;
    host::Session session (recorderPath(), std::move (recordings), options);

    // ASSERT rather than EXPECT, because the checks below index both tracks and would read past
    // the end if there were fewer.
    ASSERT_EQ (session.trackCount(), 2u);
    EXPECT_EQ (ask (session.instance (0), "regions"), "Kick");
    EXPECT_EQ (ask (session.instance (1), "regions"), "Overhead");

    // Renders frames 1000 to 3200 with the transport playing. Kick has 3000 frames, so its last
    // 200 rendered frames must be silent, and Overhead's 2500 frames leave 700 silent. Mono Kick
    // must also fill output channel 1 with its only channel.
    const auto rendered = session.render (1000, 2200, true);
    for (size_t t = 0; t < 2; ++t)
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ (rendered[t][(size_t) c], expectedOutput (copies[t], c, 0, 1000, 2200)) << "track " << t << " channel " << c;

    // "1" means the last block reached the renderer as Realtime::yes, so a render with the default
    // arguments counts as realtime.
    EXPECT_EQ (ask (session.instance (0), "rendererRealtime"), "1");
}

TEST (Session, AStoppedTransportRendersSilence)
{
    host::Session session (recorderPath(), std::vector<host::AudioFile> { ramp ("Kick", 1, 2000, 44100.0, 1.0f) });
    // The third argument is false, so the playhead reports not playing. The renderer then returns
    // its cleared buffer, giving zeros on every channel.
    const auto rendered = session.render (0, 1500, false);
    for (auto& channel : rendered[0])
        EXPECT_EQ (channel, std::vector<float> (1500, 0.0f));
}

TEST (Session, OfflineRenderingOnTheCallingThreadReachesTheRendererAsNotRealtime)
{
    host::Session session (recorderPath(), std::vector<host::AudioFile> { ramp ("Room", 2, 1000) });
    // Puts the processor in non-realtime mode. Its processBlock then passes Realtime::no to the
    // renderer, which the last check reads back as "0".
    session.instance (0).setOffline (true);
    const auto rendered = session.render (0, 1000, true, false);
    // ramp is deterministic, so a fresh ramp with the same arguments equals the recording the
    // session was given.
    EXPECT_EQ (rendered[0][1], expectedOutput (ramp ("Room", 2, 1000), 1, 0, 0, 1000));
    EXPECT_EQ (ask (session.instance (0), "rendererRealtime"), "0");
}

TEST (Session, AMovedRegionIsHeardAtItsNewPlace)
{
    host::Session session (recorderPath(), std::vector<host::AudioFile> { ramp ("Kick", 1, 1000) });
    const double rate = session.sampleRate();
    // Moves the region to start at frame 300 and last 1000 frames. Each time is given in seconds,
    // and the renderer's llround (time * rate) turns it back into exactly 300 and 1000.
    session.document().updateRegion (0, 0.0, 300.0 / rate, 1000.0 / rate);
    // Over 1600 frames the expected output is 300 silent frames, then the 1000-frame ramp, then
    // 300 silent frames.
    const auto rendered = session.render (0, 1600, true);
    EXPECT_EQ (rendered[0][0], expectedOutput (ramp ("Kick", 1, 1000), 0, 300, 0, 1600));
}

TEST (Session, RecordingsFromFilesAndTheirFaults)
{
    const auto folder = testing::TempDir();
    const auto kick = folder + "orlith-session-kick.wav";
    const auto snare = folder + "orlith-session-snare.wav";
    const auto odd = folder + "orlith-session-odd.wav";
    const auto source = ramp ("x", 2, 777);
    host::writeAudioFile (kick, source.channels, 48000.0);
    host::writeAudioFile (snare, ramp ("y", 1, 500).channels, 48000.0);
    // Written at 44100 while the others use 48000, so a session of kick and odd must be refused
    // for mixing rates.
    host::writeAudioFile (odd, ramp ("z", 1, 500).channels, 44100.0);

    const auto read = host::readAudioFile (kick);
    // The recording's name is the file name with its folder and ".wav" removed.
    EXPECT_EQ (read.name, "orlith-session-kick");
    EXPECT_EQ (read.sampleRate, 48000.0);
    // Exact equality: a write followed by a read must return the very float samples that were
    // written.
    EXPECT_EQ (read.channels, source.channels);

    {
        // Opened in its own scope, so this session is destroyed before the failure cases below and
        // before the files are removed.
        host::Session session (recorderPath(), std::vector<std::string> { kick, snare });
        EXPECT_EQ (session.document().track (1).name, "orlith-session-snare");
        EXPECT_EQ (ask (session.instance (1), "regions"), "orlith-session-snare");
        const auto rendered = session.render (0, 800, true);
        // Track 0 is the 777-frame stereo kick, rendered over 800 frames, so its channel 1 must
        // end in 23 silent frames.
        EXPECT_EQ (rendered[0][1], expectedOutput (read, 1, 0, 0, 800));
    }

    try
    {
        host::Session mixed (recorderPath(), std::vector<std::string> { kick, odd });
        // Reached only if the constructor did not throw.
        FAIL() << "recordings of two rates made a session";
    }
    catch (const host::Error& e)
    {
        // The error must say why the session was refused, not only that it failed.
        EXPECT_NE (std::string (e.what()).find ("different sample rates"), std::string::npos) << e.what();
    }

    try
    {
        host::Session missing (recorderPath(), std::vector<std::string> { kick, folder + "no-such-take.wav" });
        FAIL() << "a missing recording made a session";
    }
    catch (const host::Error& e)
    {
        // The error must name the recording that could not be read.
        EXPECT_NE (std::string (e.what()).find ("no-such-take.wav"), std::string::npos) << e.what();
    }

    EXPECT_THROW (host::writeAudioFile (folder + "no-such-folder/out.wav", source.channels, 48000.0), host::Error);
    // Checks that the failed write leaves no file with a ".partial" suffix at the target path.
    EXPECT_FALSE (std::ifstream (folder + "no-such-folder/out.wav.partial").good());

    // Removes the three test files from the temporary folder.
    for (auto& path : { kick, snare, odd })
        std::remove (path.c_str());
}

TEST (Session, AComponentThatWillNotLoadIsOneClearError)
{
    try
    {
        host::Session session ("/no/such/component.so", std::vector<host::AudioFile> { ramp ("Kick", 1, 10) });
        FAIL() << "a session without a component";
    }
    catch (const host::Error& e)
    {
        // The error must name the component path that failed to load.
        EXPECT_NE (std::string (e.what()).find ("/no/such/component.so"), std::string::npos);
    }
}
