// The playback renderer of the real MB Orlith component, driven through the stand-in workstation:
// plans from the test environment variables, caches and readers, the stopped transport, a busy
// edit cycle, late regions, channel counts and bypass.

#include "RendererRig.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdlib.h>
#include <thread>

using namespace rendertest;

namespace
{
const char* componentPath() { return ORLITH_COMPONENT; }

bool silent (const std::vector<float>& samples, size_t from = 0, size_t to = SIZE_MAX)
{
    for (size_t i = from; i < std::min (to, samples.size()); ++i)
        if (samples[i] != 0.0f)
            return false;
    return true;
}

bool readCovers (const std::vector<Rig::Read>& reads, size_t track, int64_t position, size_t from = 0)
{
    for (size_t i = from; i < reads.size(); ++i)
        if (reads[i].track == track && reads[i].position <= position && position < reads[i].position + reads[i].count)
            return true;
    return false;
}

// Pumps messages until the renderers have made no host read for quietMs.
void settleReads (Rig& rig, int quietMs = 300)
{
    auto count = rig.readsByRenderers().size();
    for (int waited = 0, quiet = 0; quiet < quietMs && waited < 10000; waited += 20)
    {
        rig.pump (20);
        const auto now = rig.readsByRenderers().size();
        quiet = now == count ? quiet + 20 : 0;
        count = now;
    }
}

// The host readers alive once the controller's read jobs have ended. Without messages pumped no
// job and no renderer reader is made, and the jobs on the pool let go of theirs as they finish.
int settledReaders (host::Document& document)
{
    auto count = document.liveReaders();
    for (int waited = 0, quiet = 0; quiet < 200 && waited < 10000; waited += 10)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
        const auto now = document.liveReaders();
        quiet = now == count ? quiet + 10 : 0;
        count = now;
    }
    return count;
}

int settledReaders (Rig& rig) { return settledReaders (rig.document()); }

// Clears the test variables for one test and restores a clean state after it.
class Renderer : public ::testing::Test
{
protected:
    void SetUp() override { clearVariables(); }
    void TearDown() override { clearVariables(); }

    static void clearVariables()
    {
        for (auto* name : { "MB_ALIGN_TEST_DELAY", "MB_ALIGN_TEST_FLIP", "MB_ALIGN_TEST_ALLPASS" })
            setVariable (name, nullptr);
    }

    // A plan built again from the variables: any settings change marks the plan for rebuilding.
    static void rebuildPlan (host::Instance& instance, bool& mode)
    {
        mode = ! mode;
        const auto result = instance.command ("setToLatest", { mode ? "true" : "false" });
        ASSERT_TRUE (result.ok) << result.reply;
    }
};
} // namespace

TEST_F (Renderer, PlaysEachRegionAsThePlanSaysFromItsAudioCache)
{
    const auto a = burstKit ("Overhead", 2, 3.0, 11);
    const auto b = delayedCopy (a, "Kick", 30, 0.8f);
    setVariable ("MB_ALIGN_TEST_DELAY", "480");
    Rig rig (componentPath(), { a, b }, { 2, 2 });

    const int64_t start = 20000, length = 24000;
    struct Case
    {
        const char* delay;
        const char* flip;
        const char* allPass;
        int64_t expectedDelay;
        float sign;
        double frequency;
    };
    const Case cases[] = {
        { "480", nullptr, nullptr, 480, 1.0f, 0.0 },
        { "480", "1", nullptr, 480, -1.0f, 0.0 },
        { "480", "1", "100", 480, -1.0f, 100.0 },
        { "300", nullptr, "2500", 300, 1.0f, 2500.0 },
        { "-100", nullptr, nullptr, -100, 1.0f, 0.0 },
    };

    bool mode = true;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string ("delay ") + c.delay + (c.flip ? " flipped" : "") + (c.allPass ? std::string (" all-pass ") + c.allPass : ""));
        setVariable ("MB_ALIGN_TEST_DELAY", c.delay);
        setVariable ("MB_ALIGN_TEST_FLIP", c.flip);
        setVariable ("MB_ALIGN_TEST_ALLPASS", c.allPass);
        if (&c != &cases[0])
            rebuildPlan (rig.instance (0), mode);

        for (size_t track : { size_t (0), size_t (1) })
        {
            const auto& source = (track == 0 ? a : b).channels;
            std::vector<std::vector<float>> expected;
            for (auto& channel : source)
                expected.push_back (c.frequency > 0.0
                                        ? filteredBlocks (channel, start, length, c.expectedDelay, c.sign, c.frequency, 1.3, 48000.0, (int) length)
                                        : shifted (channel, 0, start, length, c.expectedDelay, c.sign));

            const auto out = rig.renderUntil (track, start, length, [&] (const Channels& o)
            {
                return maxDifference (o[0], expected[0]) < 1.0e-5f && maxDifference (o[1], expected[1]) < 1.0e-5f;
            });
            EXPECT_LT (maxDifference (out[0], expected[0]), 1.0e-5f) << "track " << track;
            EXPECT_LT (maxDifference (out[1], expected[1]), 1.0e-5f) << "track " << track;

            // The filtered case must be told apart from a plain shift.
            if (c.frequency > 0.0)
                EXPECT_GT (maxDifference (expected[0], shifted (source[0], 0, start, length, c.expectedDelay, c.sign)), 0.01f);
        }
    }

    // The editor's operations reach the document controller through the processor.
    ASSERT_TRUE (rig.instance (1).command ("setToLatest", { "false" }).ok);
    const auto display = rig.instance (0).command ("getDisplay");
    ASSERT_TRUE (display.ok);
    EXPECT_NE (display.reply.find ("\"toLatest\": false"), std::string::npos) << display.reply;
    EXPECT_NE (display.reply.find ("\"name\": \"Overhead\""), std::string::npos) << display.reply;
    EXPECT_NE (display.reply.find ("\"name\": \"Kick\""), std::string::npos) << display.reply;

    // Bypassed, every region plays as recorded although the plan stands; back on, the plan again.
    rig.instance (0).setBypass (true);
    auto out = rig.renderUntil (0, start, length, [&] (const Channels& o) { return o[0] == shifted (a.channels[0], 0, start, length, 0); });
    EXPECT_EQ (out[0], shifted (a.channels[0], 0, start, length, 0));
    EXPECT_EQ (out[1], shifted (a.channels[1], 0, start, length, 0));
    rig.instance (0).setBypass (false);
    out = rig.renderUntil (0, start, length, [&] (const Channels& o) { return o[0] == shifted (a.channels[0], 0, start, length, -100); });
    EXPECT_EQ (out[0], shifted (a.channels[0], 0, start, length, -100));
}

TEST_F (Renderer, FiltersOnlyAudioFromACacheAndPlaysAReaderDelayedAndFlippedAsRecorded)
{
    const auto a = burstKit ("Overhead", 2, 3.0, 21);
    const auto b = delayedCopy (a, "Kick", 12, -0.7f);
    const auto late = burstKit ("Room", 2, 3.0, 22);
    setVariable ("MB_ALIGN_TEST_DELAY", "240");
    setVariable ("MB_ALIGN_TEST_FLIP", "1");
    setVariable ("MB_ALIGN_TEST_ALLPASS", "150");
    // The third instance has no region yet.
    Rig rig (componentPath(), { a, b }, { 2, 2, 2 });

    const int64_t start = 12000, length = 30000;
    const auto filtered = filteredBlocks (a.channels[0], start, length, 240, -1.0f, 150.0, 1.3, 48000.0, (int) length);
    auto out = rig.renderUntil (0, start, length, [&] (const Channels& o) { return maxDifference (o[0], filtered) < 1.0e-5f; });
    ASSERT_LT (maxDifference (out[0], filtered), 1.0e-5f) << "the plan never arrived";

    // At the start of the timeline the pre-roll reaches before the cache's first sample: silence there.
    const auto opening = filteredBlocks (a.channels[0], 0, 4096, 240, -1.0f, 150.0, 1.3, 48000.0, 4096);
    EXPECT_LT (maxDifference (rig.render (0, 0, 4096, true)[0], opening), 1.0e-5f);

    // A new recording on the overhead's track whose audio never reaches memory: the overhead's
    // entry applies, but from the reader it is only delayed and flipped.
    rig.refuseCacheOf (2);
    const auto index = rig.addTrack (late);
    ASSERT_EQ (index, 2u);
    {
        const auto& track = rig.document().track (2);
        ara::PlaybackRegionProperties properties;
        properties.durationInModificationTime = properties.durationInPlaybackTime = 3.0;
        properties.regionSequence = rig.document().track (0).sequence;
        properties.name = track.name.c_str();
        const host::Document::EditCycle cycle (rig.document());
        rig.document().controller().functions->updatePlaybackRegionProperties (rig.document().controller().ref, track.region, &properties);
    }
    rig.document().addRegionToRenderers (rig.binding (2), 2);

    // Offline, so the reads wait for the reading thread (up to 100 ms) instead of giving up at once:
    // on a loaded machine a real-time render outruns its read-ahead and stays silent.
    rig.instance (2).setOffline (true);
    const auto plain = shifted (late.channels[0], 0, start, length, 240, -1.0f);
    out = rig.renderUntil (2, start, length, [&] (const Channels& o) { return o[0] == plain; });
    EXPECT_EQ (out[0], plain);
    EXPECT_EQ (out[1], shifted (late.channels[1], 0, start, length, 240, -1.0f));
    // The overhead itself still plays filtered from its cache.
    EXPECT_LT (maxDifference (rig.render (0, start, length, true)[0], filtered), 1.0e-5f);
}

TEST_F (Renderer, IsSilentWhileStoppedAndPrimesTheReaderOnlyAtANewPosition)
{
    const auto a = burstKit ("Overhead", 2, 12.0, 31);
    Rig rig (componentPath(), { a }, { 2 }, 128, true);   // no caches: every region plays from its reader
    const int64_t first = 144000, elsewhere = 288000, last = 456000;

    settleReads (rig);
    EXPECT_FALSE (readCovers (rig.readsByRenderers(), 0, first));

    const auto out = rig.render (0, first, 512, false);
    EXPECT_TRUE (silent (out[0]) && silent (out[1])) << "a stopped transport plays silence, not the input";
    settleReads (rig);
    EXPECT_TRUE (readCovers (rig.readsByRenderers(), 0, first)) << "a new stopped position primes the reader";

    // Playing elsewhere moves the read-ahead away; stopping at the old position again primes nothing.
    rig.render (0, elsewhere, 128, true);
    settleReads (rig);
    const auto before = rig.readsByRenderers().size();
    rig.render (0, first, 512, false);
    settleReads (rig);
    EXPECT_FALSE (readCovers (rig.readsByRenderers(), 0, first, before)) << "the same stopped position primed again";

    rig.render (0, last, 128, false);
    settleReads (rig);
    EXPECT_TRUE (readCovers (rig.readsByRenderers(), 0, last, before));
}

TEST_F (Renderer, PlaysSilenceWithoutWaitingWhileTheHostEdits)
{
    const auto a = burstKit ("Overhead", 2, 3.0, 41);
    Rig rig (componentPath(), { a }, { 2 });
    const int64_t start = 24000, length = 12800;
    const auto recorded = shifted (a.channels[0], 0, start, length, 0);
    ASSERT_EQ (rig.renderUntil (0, start, length, [&] (const Channels& o) { return o[0] == recorded; })[0], recorded);

    rig.document().beginEditing();
    Channels out (2, std::vector<float> ((size_t) length, 1.0f));
    std::atomic<bool> finished { false };
    std::thread audio ([&]
    {
        std::vector<float> input (128, Rig::inputLevel);
        const float* inputs[] = { input.data(), input.data() };
        for (int64_t done = 0; done < length; done += 128)
        {
            float* outputs[] = { out[0].data() + done, out[1].data() + done };
            rig.instance (0).render ({ true, start + done }, 128, inputs, 2, outputs, 2);
        }
        finished = true;
    });
    for (int waited = 0; ! finished && waited < 5000; waited += 5)
        rig.pump (5);
    const bool finishedInTime = finished;
    rig.document().endEditing();
    audio.join();

    EXPECT_TRUE (finishedInTime) << "the audio thread waited for the edit cycle";
    EXPECT_TRUE (silent (out[0]) && silent (out[1]));
    EXPECT_EQ (rig.renderUntil (0, start, length, [&] (const Channels& o) { return o[0] == recorded; })[0], recorded);
}

TEST_F (Renderer, MakesAMissingReaderOnlyForARegionInTheBlockAndPlaysItLater)
{
    const auto a = burstKit ("Overhead", 2, 3.0, 51);
    const auto late = burstKit ("Room", 2, 3.0, 52);
    Rig rig (componentPath(), { a }, { 2, 2 });            // the second instance has no region yet
    const auto regionStart = (int64_t) (2.0 * rig.sampleRate());
    rig.addTrack (late, 2.0);
    rig.document().addRegionToRenderers (rig.binding (1), 1);

    // Before the region: no reader is made for it.
    EXPECT_TRUE (silent (rig.render (1, 0, 48000, true)[0]));
    settleReads (rig);
    for (auto& read : rig.readsByRenderers())
        EXPECT_NE (read.track, 1u) << "a reader was made for a region outside the blocks";

    // The first block in the region finds no reader and is silent; a later one plays.
    const int64_t start = regionStart - 1024, length = 24000;
    const auto first = rig.render (1, start, length, true);
    EXPECT_TRUE (silent (first[0], 1024, 1024 + 128) && silent (first[1], 1024, 1024 + 128));
    const auto expected = shifted (late.channels[0], regionStart, start, length, 0);
    EXPECT_EQ (rig.renderUntil (1, start, length, [&] (const Channels& o) { return o[0] == expected; })[0], expected);
}

TEST_F (Renderer, PlaysTheCacheExactlyInBlocksThatCrossTheDelayedRegionsStartAndEnd)
{
    // Sound up to both ends of the recording, so that a sample lost or doubled at an edge shows.
    auto a = burstKit ("Overhead", 2, 1.0, 81);
    for (auto& channel : a.channels)
        for (size_t i = 0; i < channel.size(); ++i)
            channel[i] += 0.01f * (float) ((i * 7919u) % 101u) / 101.0f + 0.001f;
    const auto b = delayedCopy (a, "Kick", 30, 0.8f);
    Rig rig (componentPath(), { a, b }, { 2, 2 });
    const auto end = (int64_t) a.channels[0].size();

    struct Case
    {
        const char* delay;
        const char* flip;
        int64_t expectedDelay;
        float sign;
    };
    const Case cases[] = { { "480", nullptr, 480, 1.0f }, { "480", "1", 480, -1.0f }, { "-100", "1", -100, -1.0f } };

    bool mode = true;
    for (const auto& c : cases)
    {
        setVariable ("MB_ALIGN_TEST_DELAY", c.delay);
        setVariable ("MB_ALIGN_TEST_FLIP", c.flip);
        rebuildPlan (rig.instance (0), mode);

        // 128-sample blocks: neither edge falls on a block boundary.
        for (const int64_t start : { c.expectedDelay - 500, end + c.expectedDelay - 1000 })
        {
            SCOPED_TRACE (std::string ("delay ") + c.delay + (c.flip ? " flipped" : "") + ", from " + std::to_string (start));
            const int64_t length = 2000;
            const auto left = shifted (a.channels[0], 0, start, length, c.expectedDelay, c.sign);
            const auto right = shifted (a.channels[1], 0, start, length, c.expectedDelay, c.sign);
            // Half of each span is the region's, the other half silence.
            const auto playing = start < c.expectedDelay ? std::make_pair (500, 2000) : std::make_pair (0, 1000);
            for (int i = 0; i < (int) length; ++i)
                ASSERT_EQ (left[(size_t) i] != 0.0f, i >= playing.first && i < playing.second) << i;
            const auto out = rig.renderUntil (0, start, length, [&] (const Channels& o) { return o[0] == left && o[1] == right; });
            EXPECT_EQ (out[0], left);
            EXPECT_EQ (out[1], right);
        }
    }
}

TEST_F (Renderer, FeedsAMonoSourceToEveryOutputAndAStereoSourceToMonoByItsFirstChannel)
{
    const auto mono = burstKit ("Kick", 1, 3.0, 61);
    const auto stereo = burstKit ("Overhead", 2, 3.0, 62);
    auto otherRate = burstKit ("Room", 1, 3.0, 63, 44100.0);
    const auto wide = burstKit ("Array", 9, 3.0, 64);
    Rig rig (componentPath(), { mono, stereo, otherRate, wide }, { 2, 1, 2, 2 });
    const int64_t start = 10000, length = 24000;

    const auto monoExpected = shifted (mono.channels[0], 0, start, length, 0);
    auto out = rig.renderUntil (0, start, length, [&] (const Channels& o) { return o[0] == monoExpected && o[1] == monoExpected; });
    EXPECT_EQ (out[0], monoExpected);
    EXPECT_EQ (out[1], monoExpected);

    const auto firstChannel = shifted (stereo.channels[0], 0, start, length, 0);
    out = rig.renderUntil (1, start, length, [&] (const Channels& o) { return o[0] == firstChannel; });
    ASSERT_EQ (out.size(), 1u);
    EXPECT_EQ (out[0], firstChannel);

    // A source at another sample rate, or of more than 8 channels, stays silent however long it
    // has to get ready.
    for (size_t index : { size_t (2), size_t (3) })
    {
        out = rig.renderUntil (index, start, length, [] (const Channels& o) { return ! silent (o[0]) || ! silent (o[1]); }, 1500);
        EXPECT_TRUE (silent (out[0]) && silent (out[1])) << "instance " << index;
    }
    // Each instance logged its creation and its binding with all three roles.
    std::ifstream logFile (std::string (std::getenv ("HOME")) + "/Library/Logs/Orlith/orlith.log");
    const std::string log ((std::istreambuf_iterator<char> (logFile)), std::istreambuf_iterator<char>());
    EXPECT_NE (log.find ("  plug-in created (build "), std::string::npos) << log;
    EXPECT_NE (log.find ("  bound to the host's ARA document: playback renderer yes, editor renderer yes, editor view yes\r\n"),
               std::string::npos) << log;
}

TEST_F (Renderer, LetsASourcesReaderGoWithItsLastRegionAndMakesANewOneWhenARegionReturns)
{
    const auto a = burstKit ("Overhead", 2, 3.0, 71);
    const auto b = burstKit ("Kick", 2, 3.0, 72);
    Rig rig (componentPath(), { a, b }, { 2, 2 }, 128, true);   // no caches: every region plays from its reader

    // The kick's renderer also plays a second region of the kick: its first second again, at 5 s.
    const auto& dc = rig.document().controller();
    const auto& kick = rig.document().track (1);
    int secondHostObject = 0;
    ara::PlaybackRegionRef second = nullptr;
    {
        ara::PlaybackRegionProperties properties;
        properties.durationInModificationTime = properties.durationInPlaybackTime = 1.0;
        properties.startInPlaybackTime = 5.0;
        properties.regionSequence = kick.sequence;
        properties.name = kick.name.c_str();
        const host::Document::EditCycle cycle (rig.document());
        second = dc.functions->createPlaybackRegion (dc.ref, kick.modification,
                                                     reinterpret_cast<ara::PlaybackRegionHostRef> (&secondHostObject), &properties);
    }
    ASSERT_NE (second, nullptr);
    rig.binding (1).playbackRendererFunctions->addPlaybackRegion (rig.binding (1).playbackRenderer, second);

    // Both spans read the same part of the source, which the buffered readers keep in memory.
    const int64_t start = 2000, length = 24000, secondStart = 242000;
    const auto overhead = shifted (a.channels[0], 0, start, length, 0);
    const auto kickFirst = shifted (b.channels[0], 0, start, length, 0);
    const auto kickSecond = shifted (b.channels[0], 240000, secondStart, length, 0);
    ASSERT_FALSE (silent (overhead, 0, 128));
    auto plays = [&rig, length] (size_t index, int64_t from, const std::vector<float>& expected)
    {
        return rig.renderUntil (index, from, length, [&] (const Channels& o) { return o[0] == expected; })[0] == expected;
    };
    ASSERT_TRUE (plays (0, start, overhead));
    ASSERT_TRUE (plays (1, start, kickFirst));
    ASSERT_TRUE (plays (1, secondStart, kickSecond));
    ASSERT_EQ (settledReaders (rig), 2) << "one reader per renderer: the kick's two regions share theirs";

    // The overhead's only region leaves its renderer, and its reader with it.
    rig.document().removeRegionFromRenderers (rig.binding (0), 0);
    EXPECT_EQ (settledReaders (rig), 1) << "the renderer kept the reader of a source it no longer plays";

    // One of the kick's regions leaves; the other still plays from the same reader.
    rig.document().removeRegionFromRenderers (rig.binding (1), 1);
    EXPECT_EQ (settledReaders (rig), 1) << "the reader of a source still played went";
    EXPECT_TRUE (plays (1, secondStart, kickSecond));

    // The overhead's region comes back: its first block finds no reader and is silent, a later one
    // plays from a new reader.
    rig.document().addRegionToRenderers (rig.binding (0), 0);
    const auto firstBlock = rig.render (0, start, 128, true);
    EXPECT_TRUE (silent (firstBlock[0]) && silent (firstBlock[1])) << "an old reader played";
    EXPECT_TRUE (plays (0, start, overhead));
    EXPECT_EQ (settledReaders (rig), 2);

    {
        const host::Document::EditCycle cycle (rig.document());
        dc.functions->destroyPlaybackRegion (dc.ref, second);
    }
}

// The host may add and remove a renderer's regions on a thread of its own while the instance renders
// and the message thread makes the readers the audio thread asks for: the renderer keeps playing,
// and once the host is done it plays the one region left from the one reader it needs.
TEST_F (Renderer, KeepsPlayingWhileTheHostsThreadAddsAndRemovesItsRegions)
{
    constexpr uint32_t frames = 64;
    const auto a = burstKit ("Overhead", 1, 1.0, 101);
    Rig rig (componentPath(), { a, burstKit ("Kick", 1, 1.0, 102), burstKit ("Snare", 1, 1.0, 103) }, { 1 }, frames, true);
    auto& document = rig.document();
    const auto& binding = rig.binding (0);

    std::atomic<bool> hostDone { false };
    std::atomic<int> soundingBlocks { 0 };
    std::thread audio ([&]
    {
        std::vector<float> in (frames, Rig::inputLevel), out (frames, 0.0f);
        const float* inputs[] = { in.data() };
        float* outputs[] = { out.data() };
        for (int64_t position = 0; ! hostDone; position = (position + frames) % 40000)
        {
            rig.instance (0).render ({ true, position }, frames, inputs, 1, outputs, 1);
            if (! silent (out))
                ++soundingBlocks;
        }
    });
    std::thread hostThread ([&]
    {
        for (int i = 0; i < 400; ++i)
        {
            document.addRegionToRenderers (binding, 1);
            document.addRegionToRenderers (binding, 2);
            std::this_thread::sleep_for (std::chrono::microseconds (100));
            document.removeRegionFromRenderers (binding, 1);
            document.removeRegionFromRenderers (binding, 2);
            document.removeRegionFromRenderers (binding, 0);
            document.addRegionToRenderers (binding, 0);
            std::this_thread::sleep_for (std::chrono::microseconds (100));
        }
        hostDone = true;
    });
    while (! hostDone)
        rig.pump (1);
    hostThread.join();
    audio.join();

    EXPECT_GT (soundingBlocks.load(), 0);
    const int64_t start = 2000, length = 12800;
    const auto overhead = shifted (a.channels[0], 0, start, length, 0);
    EXPECT_EQ (rig.renderUntil (0, start, length, [&] (const Channels& o) { return o[0] == overhead; })[0], overhead);
    EXPECT_EQ (settledReaders (rig), 1) << "a reader outlived every region of its source in the renderer";
}

//==============================================================================
// The host replaces every track of a kit that plays aligned ("Align all": OH delayed, Snare flipped)
// with new ones named Tom 1 to 3, each new region sequence made where a destroyed one was freed,
// in one edit cycle, in two back to back, or one by one with the heartbeat between. No new track is
// ever heard with a gone track's delay or flip: from its first sounding block on, each plays as
// recorded, and a track not yet replaced still plays as its own entry says.
namespace
{
enum class Replacing
{
    inOneCycle,
    inTwoCyclesBackToBack,
    oneByOne
};

// Whether every block of the render is silent (no reader or audio yet) or exactly as expected.
bool nothingWrong (const std::vector<float>& out, const std::vector<float>& expected, size_t block)
{
    for (size_t from = 0; from < out.size(); from += block)
    {
        const auto to = std::min (out.size(), from + block);
        if (! silent (out, from, to) && ! std::equal (out.begin() + (long) from, out.begin() + (long) to, expected.begin() + (long) from))
            return false;
    }
    return true;
}

// Freed memory is held back from reuse under AddressSanitizer, so no address comes back there.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool addressesComeBack = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool addressesComeBack = false;
#else
constexpr bool addressesComeBack = true;
#endif
#else
constexpr bool addressesComeBack = true;
#endif
} // namespace

class RendererWithEveryTrackReplaced : public Renderer, public ::testing::WithParamInterface<Replacing>
{
protected:
    void replaceEveryTrack (Replacing order, size_t& reused);
};

// Measures and aligns a kit, replaces every track in the given order and checks what is played;
// counts the new sequences that were made where a gone one was.
void RendererWithEveryTrackReplaced::replaceEveryTrack (Replacing order, size_t& reused)
{
    const auto oh = burstKit ("OH", 1, 2.0, 131);
    const std::vector<host::AudioFile> kit { oh, delayedCopy (oh, "Kick", 40, 0.8f), delayedCopy (oh, "Snare", 90, -0.8f) };
    Rig rig (componentPath(), kit, { 1, 1, 1 });
    auto& document = rig.document();
    const auto& dc = document.controller();

    const int64_t start = 4000, length = 24000;
    std::vector<std::vector<float>> asRecorded;
    for (const auto& file : kit)
        asRecorded.push_back (shifted (file.channels[0], 0, start, length, 0));

    // Measured, then "Align all": every track is heard otherwise than recorded.
    const auto displayHas = [&rig] (const char* text) { return rig.instance (0).command ("getDisplay").reply.find (text) != std::string::npos; };
    for (int waited = 0; ! displayHas ("\"measureState\": 3") && waited < 60000; waited += 50)
        rig.pump (50);
    ASSERT_TRUE (displayHas ("\"measureState\": 3"));
    ASSERT_TRUE (rig.instance (0).command ("setApplyAll", { "true" }).ok);
    for (size_t i = 0; i < kit.size(); ++i)
        ASSERT_NE (rig.renderUntil (i, start, length, [&] (const Channels& o) { return ! silent (o[0]) && o[0] != asRecorded[i]; })[0],
                   asRecorded[i]) << kit[i].name << " never played aligned";

    // Plays what the instance is given, for a while: true once it is heard exactly as recorded,
    // false as soon as a block sounds otherwise.
    const auto playsAsRecorded = [&] (size_t i)
    {
        for (int attempt = 0; attempt < 400; ++attempt)
        {
            const auto out = rig.render (i, start, length, true)[0];
            if (! nothingWrong (out, asRecorded[i], rig.blockSize()))
                return false;
            if (out == asRecorded[i])
                return true;
            rig.pump (20);
        }
        return false;
    };

    // Track i's region sequence goes; a new one named Tom i+1 is made at once, where the allocator
    // hands back the freed memory, and the region moves onto it.
    std::vector<ara::RegionSequenceRef> made (kit.size(), nullptr);
    std::vector<std::string> names;
    const auto destroy = [&] (size_t i) { dc.functions->destroyRegionSequence (dc.ref, document.track (i).sequence); };
    const auto make = [&] (size_t i)
    {
        names.push_back ("Tom " + std::to_string (i + 1));
        ara::RegionSequenceProperties sequence;
        sequence.name = names.back().c_str();
        sequence.orderIndex = (int32_t) i;
        made[i] = dc.functions->createRegionSequence (dc.ref, nullptr, &sequence);
        ara::PlaybackRegionProperties region;
        region.durationInModificationTime = region.durationInPlaybackTime = 2.0;
        region.regionSequence = made[i];
        region.name = names.back().c_str();
        dc.functions->updatePlaybackRegionProperties (dc.ref, document.track (i).region, &region);
    };
    names.reserve (kit.size());

    switch (order)
    {
        case Replacing::inOneCycle:
        {
            const host::Document::EditCycle cycle (document);
            for (size_t i = 0; i < kit.size(); ++i)
            {
                destroy (i);
                make (i);
            }
            break;
        }
        case Replacing::inTwoCyclesBackToBack:
        {
            // The first cycle leaves the regions on no sequence; the second, before any heartbeat,
            // puts them on the new ones (the freed blocks are handed back in reverse).
            {
                const host::Document::EditCycle cycle (document);
                for (size_t i = 0; i < kit.size(); ++i)
                    destroy (i);
            }
            const host::Document::EditCycle cycle (document);
            for (size_t i = kit.size(); i-- > 0;)
                make (i);
            break;
        }
        case Replacing::oneByOne:
            for (size_t i = 0; i < kit.size(); ++i)
            {
                {
                    const host::Document::EditCycle cycle (document);
                    destroy (i);
                    make (i);
                }
                rig.pump (300);
                EXPECT_TRUE (playsAsRecorded (i)) << "Tom " << i + 1 << " was played with a gone track's plan";
                if (i + 1 < kit.size())
                {
                    EXPECT_NE (rig.render (i + 1, start, length, true)[0], asRecorded[i + 1])
                        << kit[i + 1].name << " lost its own entry when another track went";
                }
            }
            break;
    }

    reused = 0;
    for (size_t i = 0; i < kit.size(); ++i)
        reused += made[i] == document.track (i).sequence ? 1u : 0u;

    for (size_t i = 0; i < kit.size(); ++i)
        EXPECT_TRUE (playsAsRecorded (i)) << "Tom " << i + 1 << " was played with a gone track's plan";
    rig.pump (300); // the heartbeat lists the tracks again
    EXPECT_FALSE (displayHas ("\"name\": \"OH\"")) << "the display still shows a gone track:\n" << rig.instance (0).command ("getDisplay").reply;

    // The new tracks' measurement ends before the document goes: a job stops only between blocks
    // of its work, which take long under the sanitizers.
    for (int waited = 0; ! (displayHas ("\"measureState\": 3") && displayHas ("\"progress\": -1.0")) && waited < 60000; waited += 50)
        rig.pump (50);
}

// Whether the allocator hands a gone sequence's memory to a new one depends on what other threads
// allocated meanwhile, so a kit whose new tracks all landed elsewhere is tried again.
TEST_P (RendererWithEveryTrackReplaced, NeverPlaysANewTrackWithAGoneTracksPlan)
{
    size_t reused = 0;
    for (int attempt = 0; attempt < (addressesComeBack ? 4 : 1) && reused == 0 && ! HasFailure(); ++attempt)
        replaceEveryTrack (GetParam(), reused);
    if (addressesComeBack)
    {
        EXPECT_GT (reused, 0u) << "no new sequence landed where a gone one was: the order is not tried";
    }
}

INSTANTIATE_TEST_SUITE_P (Orders, RendererWithEveryTrackReplaced,
                          ::testing::Values (Replacing::inOneCycle, Replacing::inTwoCyclesBackToBack, Replacing::oneByOne),
                          [] (const auto& order)
                          {
                              return order.param == Replacing::inOneCycle ? "InOneEditCycle"
                                   : order.param == Replacing::inTwoCyclesBackToBack ? "InTwoEditCyclesBackToBack"
                                                                                     : "OneByOne";
                          });

// The host's thread does something between render calls that ask for readers, while the message
// thread makes them: the rate and block size change, or a source's properties are told again inside
// an edit cycle. The readers are made with one preparation's values and never while a source's
// properties change (a race that the thread sanitizer sees), and the renderer plays on afterwards.
struct BetweenBlocks
{
    const char* name;
    std::function<void (Rig&, int round)> act;
};

void PrintTo (const BetweenBlocks& c, std::ostream* os) { *os << c.name; }

class RendererBetweenBlocks : public Renderer, public ::testing::WithParamInterface<BetweenBlocks> {};

TEST_P (RendererBetweenBlocks, MakesItsReadersFromOneConsistentStateAndPlaysOn)
{
    constexpr uint32_t frames = 128;
    const auto a = burstKit ("Overhead", 1, 2.0, 301);
    Rig rig (componentPath(), { a, burstKit ("Kick", 1, 2.0, 302) }, { 1 }, frames, true);   // readers only

    std::atomic<bool> hostDone { false };
    std::thread hostThread ([&]
    {
        std::vector<float> in (2 * frames, Rig::inputLevel), out (2 * frames);
        const float* inputs[] = { in.data() };
        float* outputs[] = { out.data() };
        for (int round = 0; round < 60; ++round)
        {
            // The kick's region has no reader yet: the block asks for one.
            rig.document().addRegionToRenderers (rig.binding (0), 1);
            rig.instance (0).render ({ true, 0 }, frames, inputs, 1, outputs, 1);
            std::this_thread::sleep_for (std::chrono::microseconds (500 * (round % 8)));
            GetParam().act (rig, round);
            rig.document().removeRegionFromRenderers (rig.binding (0), 1);
        }
        hostDone = true;
    });
    while (! hostDone)
        rig.pump (1);
    hostThread.join();

    const int64_t start = 2000, length = 12800;
    const auto overhead = shifted (a.channels[0], 0, start, length, 0);
    EXPECT_EQ (rig.renderUntil (0, start, length, [&] (const Channels& o) { return o[0] == overhead; })[0], overhead);
    EXPECT_EQ (settledReaders (rig), 1) << "one reader for the one region left";
}

INSTANTIATE_TEST_SUITE_P (Renderer, RendererBetweenBlocks, ::testing::Values (
    BetweenBlocks { "PreparedAgainWithAnotherRateAndBlockSize", [] (Rig& rig, int round)
    {
        // Back at the rig's own values every other round, so that the last preparation plays.
        auto& instance = rig.instance (0);
        const au::StreamFormat format { round % 2 == 0 ? 44100.0 : rig.sampleRate(), 1 };
        instance.uninitialize();
        instance.setStreamFormat (au::Scope::input, format);
        instance.setStreamFormat (au::Scope::output, format);
        instance.setMaximumFramesPerSlice (round % 2 == 0 ? 2 * rig.blockSize() : rig.blockSize());
        instance.initialize();
    } },
    BetweenBlocks { "SourcePropertiesToldAgainInAnEditCycle", [] (Rig& rig, int)
    {
        // For a few milliseconds, so that the reader asked for is made meanwhile.
        auto& document = rig.document();
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (4);
        for (size_t index = 0; std::chrono::steady_clock::now() < end; index = (index + 1) % document.trackCount())
        {
            const auto& track = document.track (index);
            ara::AudioSourceProperties properties;
            properties.name = track.name.c_str();
            properties.sampleRate = track.audio->sampleRate();
            properties.channelCount = track.audio->channelCount();
            properties.sampleCount = track.audio->frameCount();
            const host::Document::EditCycle cycle (document);
            const auto& controller = document.controller();
            controller.functions->updateAudioSourceProperties (controller.ref, track.source, &properties);
        }
    } }),
    [] (const ::testing::TestParamInfo<BetweenBlocks>& p) { return std::string (p.param.name); });

// The host may close an instance on its own thread while no editor window is open, just after a
// block asked the message thread for readers and while the message thread makes them: the close
// waits for that, and leaves no reader of the host's behind; with every region taken away before
// the close as well.
TEST_F (Renderer, ClosesOnTheHostsThreadWhileTheMessageThreadMakesItsReaders)
{
    constexpr size_t regionCount = 24;
    constexpr uint32_t frames = 128;
    host::Component component (componentPath());
    host::Instance keeper (component);     // opened on this thread, which stays the message thread
    host::Document document (keeper.araFactory(), "Drums");
    document.setReadRefusal ([] (size_t, int64_t, int64_t) { return onControllerPool(); });   // no caches: readers only
    {
        const host::Document::EditCycle cycle (document);
        for (size_t t = 0; t < regionCount; ++t)
            document.addTrack (burstKit ("Mic " + std::to_string (t), 1, 0.5, 400 + (uint32_t) t));
    }
    document.setSampleAccess (true);

    for (const bool regionsRemovedFirst : { false, true })
    {
        std::atomic<bool> hostDone { false };
        std::thread hostThread ([&]
        {
            std::vector<float> in (frames, Rig::inputLevel), out (frames);
            const float* inputs[] = { in.data() };
            float* outputs[] = { out.data() };
            for (int round = 0; round < 100; ++round)
            {
                host::Instance instance (component);
                const auto binding = document.bind (instance);
                const au::StreamFormat format { 48000.0, 1 };
                instance.setStreamFormat (au::Scope::input, format);
                instance.setStreamFormat (au::Scope::output, format);
                instance.setMaximumFramesPerSlice (frames);
                instance.initialize();
                for (size_t t = 0; t < regionCount; ++t)
                    document.addRegionToRenderers (binding, t);
                instance.render ({ true, 0 }, frames, inputs, 1, outputs, 1);    // asks for 24 readers
                std::this_thread::sleep_for (std::chrono::microseconds (700 * (round % 10)));
                if (regionsRemovedFirst)
                    for (size_t t = 0; t < regionCount; ++t)
                        document.removeRegionFromRenderers (binding, t);
            }   // closed here, on this thread
            hostDone = true;
        });
        while (! hostDone)
            component.dispatchMessages (1);
        hostThread.join();
        component.dispatchMessages (50);    // requests still posted find their renderers gone

        EXPECT_EQ (settledReaders (document), 0) << "a host reader outlived its instance";
    }
}
