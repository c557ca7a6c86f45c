// The playback renderer's all-pass from block to block: a block that follows on continues the filter,
// so over a long render the output is one continuous filtering, within the pre-roll's own truncation
// of the engine's render with its pre-roll at every block; a seek, a loop, a skipped block and a plan
// change start again from a fresh pre-roll. And what a host's reader gives that is not a number
// plays as silence.

#include "RendererRig.h"

#include "engine/TrackRender.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

using namespace rendertest;

namespace
{
const char* componentPath() { return ORLITH_COMPONENT; }

constexpr double rate = 48000.0;
constexpr int64_t delay = 480;
constexpr double frequency = 35.0, q = 2.2;   // the grid's deepest filter: 9604 samples of pre-roll

// Noise with bursts on top: never silent, so every block shows the filter's state.
host::AudioFile noiseKit (const std::string& name, double seconds, uint32_t seed)
{
    auto file = burstKit (name, 2, seconds, seed, rate);
    uint32_t state = seed * 7919u + 1u;
    for (auto& channel : file.channels)
        for (auto& s : channel)
        {
            state = state * 1664525u + 1013904223u;
            s += 0.02f * ((float) ((state >> 8) & 0xffff) / 32768.0f - 1.0f);
        }
    return file;
}

float peakOf (const std::vector<float>& samples)
{
    float peak = 0.0f;
    for (auto s : samples)
        peak = std::max (peak, std::abs (s));
    return peak;
}

struct Block
{
    int64_t position;
    uint32_t frames;
};

// Renders the blocks in order on an audio thread while this thread pumps messages, pausing after
// each block (for pacing). Returns both channels of the blocks one after another.
Channels renderStereoBlocks (Rig& rig, size_t index, const std::vector<Block>& blocks,
                             std::chrono::microseconds pause = std::chrono::microseconds (0))
{
    size_t total = 0;
    for (auto& b : blocks)
        total += b.frames;
    std::vector<float> out (total), right (total);
    std::atomic<bool> finished { false };
    std::thread audio ([&]
    {
        std::vector<float> input (rig.blockSize(), Rig::inputLevel);
        const float* inputs[] = { input.data(), input.data() };
        size_t done = 0;
        for (auto& b : blocks)
        {
            float* outputs[] = { out.data() + done, right.data() + done };
            rig.instance (index).render ({ true, b.position }, b.frames, inputs, 2, outputs, 2);
            done += b.frames;
            if (pause.count() > 0)
                std::this_thread::sleep_for (pause);
        }
        finished = true;
    });
    while (! finished)
        rig.pump (1);
    audio.join();
    return { out, right };
}

// The same, channel 0 only.
std::vector<float> renderBlocks (Rig& rig, size_t index, const std::vector<Block>& blocks,
                                 std::chrono::microseconds pause = std::chrono::microseconds (0))
{
    return renderStereoBlocks (rig, index, blocks, pause)[0];
}

// Consecutive blocks over [start, start + length) whose sizes cycle through `sizes`.
std::vector<Block> contiguous (int64_t start, int64_t length, const std::vector<uint32_t>& sizes)
{
    std::vector<Block> blocks;
    for (int64_t p = start, i = 0; p < start + length; ++i)
    {
        const auto n = (uint32_t) std::min<int64_t> (sizes[(size_t) i % sizes.size()], start + length - p);
        blocks.push_back ({ p, n });
        p += n;
    }
    return blocks;
}

// The recording as the engine's track: one piece over the whole file.
align::Track engineTrack (const host::AudioFile& file)
{
    auto cache = std::make_shared<align::AudioCache>();
    cache->numSamples = (int64_t) file.channels[0].size();
    cache->channels = file.channels;
    align::Track track;
    track.key = file.name;
    align::Piece piece;
    piece.position = 0;
    piece.length = cache->numSamples;
    piece.audio = cache;
    track.pieces.push_back (piece);
    return track;
}

class RendererFilter : public ::testing::Test
{
protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }

    static void clear()
    {
        for (auto* name : { "MB_ALIGN_TEST_DELAY", "MB_ALIGN_TEST_FLIP", "MB_ALIGN_TEST_ALLPASS", "MB_ALIGN_TEST_ALLPASS_Q" })
            setVariable (name, nullptr);
    }

    // Sets the test plan and waits until instance 0 plays it.
    static void usePlan (Rig& rig, const host::AudioFile& file, int64_t planDelay, double f, bool& mode,
                         double planQ = q, double planRate = rate)
    {
        setVariable ("MB_ALIGN_TEST_DELAY", std::to_string (planDelay).c_str());
        setVariable ("MB_ALIGN_TEST_ALLPASS", std::to_string (f).c_str());
        setVariable ("MB_ALIGN_TEST_ALLPASS_Q", std::to_string (planQ).c_str());
        mode = ! mode;
        ASSERT_TRUE (rig.instance (0).command ("setToLatest", { mode ? "true" : "false" }).ok);
        const int64_t start = 30000, length = 4800;
        const auto expected = filteredBlocks (file.channels[0], start, length, planDelay, 1.0f, f, planQ, planRate, (int) length);
        const auto out = rig.renderUntil (0, start, length, [&] (const Channels& o) { return maxDifference (o[0], expected) < 1.0e-6f; });
        ASSERT_LT (maxDifference (out[0], expected), 1.0e-6f) << "the plan never reached the renderer";
    }
};
} // namespace

TEST_F (RendererFilter, ContinuesTheFilterOverLongRendersInBlocksOfAnySizeWithinThePreRollsTruncation)
{
    const auto file = noiseKit ("Overhead", 5.0, 81);
    Rig rig (componentPath(), { file }, { 2 }, 1024);
    bool mode = true;
    usePlan (rig, file, delay, frequency, mode);

    const auto track = engineTrack (file);
    align::PlanEntry entry;
    entry.key = file.name;
    entry.delay = delay;
    entry.allPass = { frequency, q, rate };

    const int64_t start = 24000, length = 3 * 48000;
    const std::vector<std::vector<uint32_t>> patterns {
        { 1 }, { 7 }, { 32 }, { 127 }, { 128 }, { 1024 }, { 1, 64, 999, 3, 128, 500 }, { 441, 17, 1024, 2 },
    };
    for (const auto& sizes : patterns)
    {
        SCOPED_TRACE ("block sizes from " + std::to_string (sizes.front()) + ", " + std::to_string (sizes.size()) + " of them");
        const auto blocks = contiguous (start, length, sizes);
        const auto out = renderBlocks (rig, 0, blocks);

        // One filtering from a pre-roll before the first block, as the engine renders the whole span.
        std::vector<std::vector<float>> whole;
        align::renderAligned (track, &entry, start, (int32_t) length, whole);
        const float peak = peakOf (whole[0]);
        ASSERT_GT (peak, 0.1f);
        EXPECT_LT (maxDifference (out, whole[0]), 1.0e-6f * peak) << "the filter did not go on from block to block";

        // The engine's rule, a pre-roll for every block: the same within -80 dB of the peak. Long
        // renders in small blocks are checked at up to 2000 blocks spread over the whole span.
        const auto step = std::max<size_t> (1, blocks.size() / 2000);
        float worst = 0.0f;
        size_t offset = 0, checked = 0;
        for (size_t i = 0; i < blocks.size(); ++i)
        {
            if (i % step == 0)
            {
                std::vector<std::vector<float>> one;
                align::renderAligned (track, &entry, blocks[i].position, (int32_t) blocks[i].frames, one);
                for (uint32_t k = 0; k < blocks[i].frames; ++k)
                    worst = std::max (worst, std::abs (out[offset + k] - one[0][k]));
                ++checked;
            }
            offset += blocks[i].frames;
        }
        EXPECT_GE (checked, std::min<size_t> (blocks.size(), 2000));
        EXPECT_LT (worst, peak * 1.0e-4f) << 20.0 * std::log10 (worst / peak) << " dB";
    }
}

TEST_F (RendererFilter, StartsAgainFromAFreshPreRollAfterASeekALoopAndASkippedBlock)
{
    const auto file = noiseKit ("Overhead", 5.0, 82);
    Rig rig (componentPath(), { file }, { 2 }, 1024);
    bool mode = true;
    usePlan (rig, file, delay, frequency, mode);

    struct Case
    {
        const char* what;
        std::vector<std::pair<int64_t, int64_t>> runs;   // contiguous runs {start, length}, played in order
    };
    const Case cases[] = {
        { "seek forward", { { 20000, 128 * 40 }, { 90000, 128 * 40 } } },
        { "seek back", { { 90000, 128 * 40 }, { 30000, 128 * 40 } } },
        { "loop", { { 40000, 9000 }, { 40000, 9000 }, { 40000, 9000 } } },
        { "loop landing one sample on", { { 40000, 9000 }, { 40001, 9000 }, { 40000, 9000 } } },
        { "loop after a jump elsewhere", { { 40000, 9000 }, { 70000, 128 * 10 }, { 40000, 9000 } } },
        { "skipped block", { { 60000, 128 * 20 }, { 60000 + 128 * 21, 128 * 20 } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        std::vector<Block> blocks;
        for (auto& run : c.runs)
            for (auto& b : contiguous (run.first, run.second, { 128 }))
                blocks.push_back (b);
        const auto out = renderBlocks (rig, 0, blocks);

        size_t offset = 0;
        for (auto& run : c.runs)
        {
            const auto expected = filteredBlocks (file.channels[0], run.first, run.second, delay, 1.0f, frequency, q, rate, (int) run.second);
            const std::vector<float> played (out.begin() + (std::ptrdiff_t) offset, out.begin() + (std::ptrdiff_t) (offset + (size_t) run.second));
            EXPECT_LT (maxDifference (played, expected), 1.0e-6f * peakOf (expected)) << "run from " << run.first;
            offset += (size_t) run.second;
        }
    }
}

// A jump takes the filter's state after the pre-roll from the plan's kernel; what it plays must be
// the pre-roll's result within rounding, at the grid's corners and at low and high rates, also
// where the pre-roll reaches before the recording's first sample, in both channels of the track
// (their states are summed in one pass).
TEST_F (RendererFilter, AfterAJumpPlaysAsThePreRollWithinRoundingAtTheGridsCornersAndRates)
{
    struct Corner
    {
        double frequency, q;
    };
    const Corner corners[] = { { 35.0, 0.5 }, { 35.0, 2.2 }, { 480.0, 0.5 }, { 480.0, 2.2 } };
    for (const double jumpRate : { 44100.0, 192000.0 })
    {
        SCOPED_TRACE ("at " + std::to_string (jumpRate) + " Hz");
        auto file = burstKit ("Overhead", 2, 1.5, 85, jumpRate);
        uint32_t state = 85;
        for (auto& channel : file.channels)
            for (auto& s : channel)
            {
                state = state * 1664525u + 1013904223u;
                s += 0.02f * ((float) ((state >> 8) & 0xffff) / 32768.0f - 1.0f);
            }
        Rig rig (componentPath(), { file }, { 2 }, 256);
        bool mode = true;
        for (const auto& c : corners)
        {
            SCOPED_TRACE (std::to_string (c.frequency) + " Hz Q " + std::to_string (c.q));
            usePlan (rig, file, delay, c.frequency, mode, c.q, jumpRate);

            // Runs of blocks, each a jump: just after the region's delayed start (the pre-roll
            // reaches before the recording), deep inside, back and near the end.
            const auto length = (int64_t) file.channels[0].size();
            const std::pair<int64_t, int64_t> runs[] = {
                { delay + 100, 256 * 3 }, { length / 2, 256 * 4 }, { delay + 5000, 256 * 2 }, { length - 256 * 3, 256 * 3 },
            };
            std::vector<Block> blocks;
            for (auto& run : runs)
                for (auto& b : contiguous (run.first, run.second, { 256 }))
                    blocks.push_back (b);
            const auto out = renderStereoBlocks (rig, 0, blocks);

            for (size_t channel = 0; channel < 2; ++channel)
            {
                size_t offset = 0;
                for (auto& run : runs)
                {
                    const auto expected = filteredBlocks (file.channels[channel], run.first, run.second, delay, 1.0f, c.frequency, c.q,
                                                          jumpRate, (int) run.second);
                    const std::vector<float> played (out[channel].begin() + (std::ptrdiff_t) offset,
                                                     out[channel].begin() + (std::ptrdiff_t) (offset + (size_t) run.second));
                    const float peak = peakOf (expected);
                    ASSERT_GT (peak, 0.005f);
                    EXPECT_LT (maxDifference (played, expected), 1.0e-6f * peak) << "channel " << channel << ", run from " << run.first;
                    offset += (size_t) run.second;
                }
            }
        }
    }
}

// A loop's wrap lands where the region's last fresh start was and takes the state its pre-roll left
// there: only while the plan reads the same samples through the same filter. Each row changes one
// thing of the row before; each plays its loop three times (the plan's arrival is waited for by
// playing the same place).
TEST_F (RendererFilter, AtALoopsWrapPlaysAsAFreshPreRollThereWhateverThePlanChanged)
{
    const auto file = noiseKit ("Overhead", 2.0, 86);
    Rig rig (componentPath(), { file }, { 2 }, 512);

    struct Row
    {
        const char* what;
        int64_t delay;
        double frequency, q;
    };
    const Row rows[] = {
        { "first plan", delay, frequency, q },
        { "another filter", delay, 100.0, q },
        { "another Q", delay, 100.0, 1.3 },
        { "another delay", delay + 20, 100.0, 1.3 },
    };
    bool mode = true;
    const int64_t loopStart = 30000, loopLength = 512 * 6;   // where usePlan plays too
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        usePlan (rig, file, row.delay, row.frequency, mode, row.q);
        std::vector<Block> blocks;
        for (int pass = 0; pass < 3; ++pass)
            for (auto& b : contiguous (loopStart, loopLength, { 512 }))
                blocks.push_back (b);
        const auto out = renderStereoBlocks (rig, 0, blocks);
        for (size_t channel = 0; channel < 2; ++channel)
        {
            const auto expected = filteredBlocks (file.channels[channel], loopStart, loopLength, row.delay, 1.0f, row.frequency, row.q,
                                                  rate, (int) loopLength);
            for (size_t pass = 0; pass < 3; ++pass)
            {
                const std::vector<float> played (out[channel].begin() + (std::ptrdiff_t) (pass * (size_t) loopLength),
                                                 out[channel].begin() + (std::ptrdiff_t) ((pass + 1) * (size_t) loopLength));
                EXPECT_LT (maxDifference (played, expected), 1.0e-6f * peakOf (expected)) << "channel " << channel << ", pass " << pass;
            }
        }
    }
}

TEST_F (RendererFilter, StartsAgainFromAFreshPreRollWhenThePlanChangesWhilePlaying)
{
    const auto file = noiseKit ("Overhead", 4.5, 83);
    Rig rig (componentPath(), { file }, { 2 }, 1024);

    struct Case
    {
        const char* what;
        int64_t delayAfter;
        double frequencyAfter;
    };
    const Case cases[] = {
        { "another filter", delay, 100.0 },
        { "another delay", delay + 20, frequency },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        bool mode = true;
        usePlan (rig, file, delay, frequency, mode);

        // Played in real time or so, while the new plan is set and reaches the renderer: the first
        // blocks are played before it is asked for, however slow the machine.
        const int64_t start = 24000, length = 128 * 1200;
        const auto blocks = contiguous (start, length, { 128 });
        const size_t playedBefore = 8;
        auto out = renderBlocks (rig, 0, std::vector<Block> (blocks.begin(), blocks.begin() + (std::ptrdiff_t) playedBefore));
        setVariable ("MB_ALIGN_TEST_DELAY", std::to_string (c.delayAfter).c_str());
        setVariable ("MB_ALIGN_TEST_ALLPASS", std::to_string (c.frequencyAfter).c_str());
        mode = ! mode;
        ASSERT_TRUE (rig.instance (0).command ("setToLatest", { mode ? "true" : "false" }).ok);
        const auto rest = renderBlocks (rig, 0, std::vector<Block> (blocks.begin() + (std::ptrdiff_t) playedBefore, blocks.end()),
                                        std::chrono::microseconds (1000));
        out.insert (out.end(), rest.begin(), rest.end());

        // The old plan up to the block where the output leaves it ...
        const auto before = filteredBlocks (file.channels[0], start, length, delay, 1.0f, frequency, q, rate, (int) length);
        const float tolerance = 1.0e-6f * peakOf (before);
        size_t change = 0;
        while (change < blocks.size()
               && maxDifference (std::vector<float> (out.begin() + (std::ptrdiff_t) change * 128, out.begin() + (std::ptrdiff_t) (change + 1) * 128),
                                 std::vector<float> (before.begin() + (std::ptrdiff_t) change * 128, before.begin() + (std::ptrdiff_t) (change + 1) * 128))
                      < tolerance)
            ++change;
        ASSERT_GE (change, playedBefore);
        ASSERT_LT (change, blocks.size()) << "the new plan never reached the renderer";

        // ... and from that block on the new plan, filtered from a fresh pre-roll there.
        const auto from = start + (int64_t) change * 128;
        const auto after = filteredBlocks (file.channels[0], from, start + length - from, c.delayAfter, 1.0f, c.frequencyAfter, q, rate,
                                           (int) (start + length - from));
        const std::vector<float> played (out.begin() + (std::ptrdiff_t) change * 128, out.end());
        EXPECT_LT (maxDifference (played, after), tolerance) << "block " << change;
    }
}

TEST_F (RendererFilter, PlaysSamplesThatAreNotNumbersFromAReaderAsSilence)
{
    auto file = burstKit ("Overhead", 2, 3.0, 84, rate);
    auto clean = file;
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    struct Bad
    {
        size_t channel, index;
        float value;
    };
    for (const auto& bad : { Bad { 0, 30000, nan }, Bad { 1, 30001, inf }, Bad { 0, 41000, -inf }, Bad { 1, 52345, nan } })
    {
        file.channels[bad.channel][bad.index] = bad.value;
        clean.channels[bad.channel][bad.index] = 0.0f;
    }
    Rig rig (componentPath(), { file }, { 2 }, 128, true);   // no cache (and no plan): the region plays from its reader
    rig.instance (0).setOffline (true);                      // reads wait for the reading thread

    const int64_t start = 24000, length = 36000;
    const auto left = shifted (clean.channels[0], 0, start, length, 0);
    const auto right = shifted (clean.channels[1], 0, start, length, 0);
    const auto out = rig.renderUntil (0, start, length, [&] (const Channels& o) { return o[0] == left && o[1] == right; });
    EXPECT_EQ (out[0], left);
    EXPECT_EQ (out[1], right);
}
