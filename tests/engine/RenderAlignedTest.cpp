/*
 * Checks align::renderAligned, which writes count samples of a track from a timeline start into
 * one buffer per channel. Pieces are summed with their gains, a piece with fewer channels repeats
 * its last one, and pieces without audio add nothing. A plan entry delays and flips the result and
 * can all-pass filter it. With a filter, the render starts a pre-roll early from zero state, so
 * the kept block matches continuous filtering. Without an entry the track's own all-pass is never
 * applied.
 */
#include "EngineTestTracks.h"

#include "engine/AllPassFilter.h"

#include <gtest/gtest.h>

namespace
{
using namespace enginetest;
using align::AllPass;
using align::PlanEntry;
using Channels = std::vector<std::vector<float>>;

// Five channels of three samples each show that renderAligned sets both the channel count and the
// length itself.
Channels render (const align::Track& track, const PlanEntry* entry, int64_t start, int32_t count)
{
    Channels out (5, std::vector<float> (3, 99.0f)); // stale content must be replaced
    align::renderAligned (track, entry, start, count, out);
    return out;
}

// Mono piece at 0..999, stereo piece at 500..1499, a piece without audio at 0..1999.
align::Track mixedTrack()
{
    // Mono sample i is i * 0.001. Stereo channel 0 is 1 + i and channel 1 is -2, so every output
    // value shows which source it came from.
    const auto monoCache = makeCache (1, 1000, [] (int, int64_t i) { return static_cast<float> (i) * 0.001f; });
    const auto stereoCache = makeCache (2, 1000, [] (int c, int64_t i) { return c == 0 ? 1.0f + static_cast<float> (i) : -2.0f; });
    // The stereo piece's offset -500 maps timeline 500 to cache index 0, which expectedMixed
    // mirrors with t - 500.
    return makeTrack ("m", { makePiece (monoCache, 0, 1000), makePiece (stereoCache, 500, 1000, -500, 0.5f), makePiece (nullptr, 0, 2000) });
}

// The value expected on channel 0 or 1 at time t: the mono ramp plus half the stereo piece
// wherever each covers t, and zero outside both.
float expectedMixed (size_t channel, int64_t t)
{
    float v = 0.0f;
    if (t >= 0 && t < 1000)
        v += static_cast<float> (t) * 0.001f;
    if (t >= 500 && t < 1500)
        v += (channel == 0 ? 1.0f + static_cast<float> (t - 500) : -2.0f) * 0.5f;
    return v;
}

TEST (RenderAligned, MonoFeedsEveryChannelAndMissingAudioAddsNothing)
{
    // The span -100..1700 also checks silence before the first piece and after 1500, where only
    // the piece without audio remains.
    const auto out = render (mixedTrack(), nullptr, -100, 1800);
    ASSERT_EQ (out.size(), 2u);

    for (size_t c = 0; c < 2; ++c)
    {
        ASSERT_EQ (out[c].size(), 1800u);
        for (int64_t t = -100; t < 1700; ++t)
            ASSERT_EQ (out[c][static_cast<size_t> (t + 100)], expectedMixed (c, t)) << "channel " << c << " t " << t;
    }
}

TEST (RenderAligned, TrackWithoutAudioGivesOneSilentChannel)
{
    // A track whose only piece has no audio still gives one channel, all zeros.
    const auto out = render (makeTrack ("x", { makePiece (nullptr, 0, 100) }), nullptr, 0, 64);
    ASSERT_EQ (out.size(), 1u);
    EXPECT_EQ (out[0], std::vector<float> (64, 0.0f));
}

TEST (RenderAligned, NarrowerPieceRepeatsItsLastChannel)
{
    const auto wide = makeCache (3, 10, [] (int c, int64_t) { return static_cast<float> (c + 1); });
    const auto stereo = makeCache (2, 10, [] (int c, int64_t) { return 10.0f * static_cast<float> (c + 1); });
    // wide gives 1, 2, 3 and stereo gives 10, 20, so channel 2 is 3 + 20 = 23 from stereo's
    // repeated last channel.
    const auto out = render (makeTrack ("x", { makePiece (wide, 0, 10), makePiece (stereo, 0, 10) }), nullptr, 0, 10);

    ASSERT_EQ (out.size(), 3u);
    EXPECT_EQ (out[0][4], 11.0f);
    EXPECT_EQ (out[1][4], 22.0f);
    EXPECT_EQ (out[2][4], 23.0f);
}

TEST (RenderAligned, NullEntryIgnoresTheTracksOwnFilter)
{
    auto track = mixedTrack();
    const auto recorded = render (track, nullptr, 0, 1600);
    // Setting the track's own all-pass must not change a render made without an entry.
    track.allPass = { 100.0, 1.0, 48000.0 };
    EXPECT_EQ (render (track, nullptr, 0, 1600), recorded);
}

struct ShiftCase
{
    int64_t delay;
    bool flip;
};

class ShiftedRender : public ::testing::TestWithParam<ShiftCase> {};

TEST_P (ShiftedRender, IsTheRecordingDelayedAndFlipped)
{
    const auto c = GetParam();
    const auto track = mixedTrack();
    const PlanEntry entry { "m", c.delay, c.flip, {} };
    const auto out = render (track, &entry, 0, 2000);
    const float sign = c.flip ? -1.0f : 1.0f;

    for (size_t ch = 0; ch < 2; ++ch)
        for (int64_t t = 0; t < 2000; ++t)
            ASSERT_EQ (out[ch][static_cast<size_t> (t)], expectedMixed (ch, t - c.delay) * sign) << "t " << t;
}

INSTANTIATE_TEST_SUITE_P (Entries, ShiftedRender, ::testing::Values (
    ShiftCase { 0, true }, ShiftCase { 123, false }, ShiftCase { 123, true }, ShiftCase { -300, false }));

// The filtered render equals the shifted, flipped render filtered continuously, within float rounding,
// once the pre-roll has let the filter settle; every channel is count samples long.
TEST (RenderAligned, FilteredEntryMatchesContinuousFiltering)
{
    const auto cache = noiseCache (2, 30000);
    const auto track = makeTrack ("n", { makePiece (cache, 0, 30000) });
    const AllPass filter { 120.0, 1.3, 48000.0 };
    const PlanEntry plain { "n", 40, true, {} };
    const PlanEntry filtered { "n", 40, true, filter };

    // The plain entry has the same delay and flip but no filter. Filtering its whole render from
    // zero state gives the continuous reference.
    auto continuous = render (track, &plain, 0, 30000);
    const auto block = render (track, &filtered, 16000, 5000);

    ASSERT_EQ (block.size(), 2u);
    for (size_t ch = 0; ch < 2; ++ch)
    {
        align::runAllPass (align::allPassCoefficients (filter), continuous[ch].data(), 30000);
        ASSERT_EQ (block[ch].size(), 5000u);
        for (size_t i = 0; i < 5000; ++i)
            ASSERT_NEAR (block[ch][i], continuous[ch][16000 + i], 5e-4f) << "channel " << ch << " i " << i;
    }
}

TEST (RenderAligned, CountZeroGivesEmptyChannels)
{
    const PlanEntry filtered { "m", 10, false, { 100.0, 1.0, 48000.0 } };
    // With no entry and with a filtered one, count 0 still gives the track's two channels, each of
    // them empty.
    for (const auto* entry : { static_cast<const PlanEntry*> (nullptr), &filtered })
    {
        const auto out = render (mixedTrack(), entry, 100, 0);
        ASSERT_EQ (out.size(), 2u);
        EXPECT_TRUE (out[0].empty());
        EXPECT_TRUE (out[1].empty());
    }
}

// Exactly the shifted, flipped render over [start - preRoll, start + count), each channel filtered from
// zero state and its last count samples kept.
TEST (RenderAligned, FilteredEntryStartsPreRollEarlyFromZeroState)
{
    const auto track = makeTrack ("n", { makePiece (noiseCache (2, 60000), 0, 60000) });
    const AllPass filter { 35.0, 2.2, 48000.0 };
    const PlanEntry plain { "n", -75, true, {} };
    const PlanEntry filtered { "n", -75, true, filter };
    const int32_t pre = align::preRoll (filter);

    // This renders the plain entry over the span that includes the pre-roll, filters each channel
    // from zero state, and then drops the first pre samples.
    auto expected = render (track, &plain, 30000 - pre, 2000 + pre);
    for (auto& channel : expected)
    {
        align::runAllPass (align::allPassCoefficients (filter), channel.data(), static_cast<int64_t> (channel.size()));
        channel.erase (channel.begin(), channel.begin() + pre);
    }

    // The check is exact equality, so the filtered render must take the same steps in the same
    // order.
    EXPECT_EQ (render (track, &filtered, 30000, 2000), expected);
}

} // namespace
