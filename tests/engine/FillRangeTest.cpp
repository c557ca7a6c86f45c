#include "EngineTestTracks.h"

#include "engine/AllPassFilter.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using namespace enginetest;
using align::AllPass;

struct MixCase
{
    int channels;
    float gain;
};

class MonoMix : public ::testing::TestWithParam<MixCase> {};

// Every sample is the channel sum times gain / channel count.
TEST_P (MonoMix, SumsChannelsTimesGainOverCount)
{
    const auto c = GetParam();
    const auto cache = makeCache (c.channels, 64, [] (int ch, int64_t i) { return static_cast<float> (i) * 0.25f + static_cast<float> (ch) * 3.0f; });
    const auto out = mono (makeTrack ("m", { makePiece (cache, 0, 64, 0, c.gain) }), 0, 64);

    for (int64_t i = 0; i < 64; ++i)
    {
        float sum = 0.0f;
        for (int ch = 0; ch < c.channels; ++ch)
            sum += cache->channels[static_cast<size_t> (ch)][static_cast<size_t> (i)];
        EXPECT_FLOAT_EQ (out[static_cast<size_t> (i)], sum * (c.gain / static_cast<float> (c.channels))) << i;
    }
}

INSTANTIATE_TEST_SUITE_P (Layouts, MonoMix, ::testing::Values (
    MixCase { 1, 1.0f }, MixCase { 2, 1.0f }, MixCase { 2, -1.0f }, MixCase { 3, 0.5f }));

TEST (FillRange, SilenceOutsidePiecesAndCachesAndOverlapsAdd)
{
    // Piece A covers timeline 100..199 reading cache index t - 150: indices below 0 are silence.
    // Piece B covers 150..249 reading index t + 0 of a cache of 200 samples, so 200..249 are silence.
    const auto cache = makeCache (1, 200, [] (int, int64_t i) { return static_cast<float> (i + 1); });
    const auto track = makeTrack ("t", { makePiece (cache, 100, 100, -150), makePiece (cache, 150, 100, 0) });

    const auto out = mono (track, 50, 250);

    for (int64_t t = 50; t < 300; ++t)
    {
        float expected = 0.0f;
        if (t >= 100 && t < 200 && t - 150 >= 0)
            expected += static_cast<float> (t - 150 + 1);
        if (t >= 150 && t < 250 && t < 200)
            expected += static_cast<float> (t + 1);
        EXPECT_EQ (out[static_cast<size_t> (t - 50)], expected) << "t " << t;
    }
}

TEST (FillRange, MissingAudioIsSilence)
{
    auto empty = std::make_shared<align::AudioCache>();
    empty->numSamples = 100;
    const auto track = makeTrack ("t", { makePiece (nullptr, 0, 100), makePiece (empty, 0, 100) });

    for (const float v : mono (track, 0, 100))
        EXPECT_EQ (v, 0.0f);
}

// A cache that claims more samples than its channels hold is read only as far as every channel reaches.
TEST (FillRange, CacheShorterThanItClaimsIsReadOnlyWhereItHoldsSamples)
{
    auto cache = std::make_shared<align::AudioCache>();
    cache->numSamples = 1000;
    cache->channels = { std::vector<float> (50, 1.0f), std::vector<float> (40, 3.0f) };
    const auto track = makeTrack ("t", { makePiece (cache, 0, 1000) });

    const auto out = mono (track, 0, 100);
    for (size_t i = 0; i < out.size(); ++i)
        EXPECT_EQ (out[i], i < 40 ? 2.0f : 0.0f) << i;

    std::vector<std::vector<float>> channels;
    align::renderAligned (track, nullptr, 0, 100, channels);
    ASSERT_EQ (channels.size(), 2u);
    for (size_t i = 0; i < 100; ++i)
    {
        EXPECT_EQ (channels[0][i], i < 40 ? 1.0f : 0.0f) << i;
        EXPECT_EQ (channels[1][i], i < 40 ? 3.0f : 0.0f) << i;
    }
}

TEST (FillRange, CountZeroWritesNothing)
{
    auto track = makeTrack ("t", { makePiece (rampCache (1, 100), 0, 100) });
    float sentinel = 7.0f;
    align::fillRange (track, 0, 0, &sentinel);
    track.allPass = { 100.0, 1.0, 48000.0 };
    align::fillRange (track, 0, 0, &sentinel);
    EXPECT_EQ (sentinel, 7.0f);
}

class NoFilterSettings : public ::testing::TestWithParam<double> {};

TEST_P (NoFilterSettings, MixWithoutFilterOrPreRoll)
{
    auto track = makeTrack ("t", { makePiece (noiseCache (2, 20000), 0, 20000) });
    const auto plain = mono (track, 3000, 4000);
    track.allPass = { GetParam(), 1.0, 48000.0 };
    EXPECT_EQ (mono (track, 3000, 4000), plain);
}

INSTANTIATE_TEST_SUITE_P (Frequencies, NoFilterSettings, ::testing::Values (0.0, -100.0, std::nan ("")));

// A filtered block comes out as a stretch of one continuous filtered run: the pre-roll lets the filter
// settle, whichever block the caller asks for.
TEST (FillRange, FilteredBlockMatchesContinuousRun)
{
    const AllPass filter { 75.0, 0.8, 48000.0 };
    auto track = makeTrack ("t", { makePiece (noiseCache (1, 48000), 0, 48000) });

    auto continuous = mono (track, 0, 48000);
    align::runAllPass (align::allPassCoefficients (filter), continuous.data(), 48000);

    track.allPass = filter;
    const auto block = mono (track, 20000, 4096);

    for (size_t i = 0; i < block.size(); ++i)
        ASSERT_NEAR (block[i], continuous[20000 + i], 5e-4f) << i;

    // The filter changes the signal: without it the block differs clearly.
    track.allPass = {};
    const auto plain = mono (track, 20000, 4096);
    double diff = 0.0;
    for (size_t i = 0; i < block.size(); ++i)
        diff += std::abs (block[i] - plain[i]);
    EXPECT_GT (diff, 1.0);
}

// Exactly the unfiltered mix over [start - preRoll, start + count), filtered from zero state, its last
// count samples kept.
TEST (FillRange, FilteredBlockStartsPreRollEarlyFromZeroState)
{
    auto track = makeTrack ("t", { makePiece (noiseCache (2, 60000), 0, 60000, 0, -0.5f) });

    for (const AllPass filter : { AllPass { 100.0, 1.0, 48000.0 }, AllPass { 35.0, 2.2, 48000.0 }, AllPass { 480.0, 0.5, 48000.0 } })
    {
        const int32_t pre = align::preRoll (filter);
        track.allPass = {};
        auto expected = mono (track, 30000 - pre, 2000 + pre);
        align::runAllPass (align::allPassCoefficients (filter), expected.data(), static_cast<int64_t> (expected.size()));
        expected.erase (expected.begin(), expected.begin() + pre);

        track.allPass = filter;
        EXPECT_EQ (mono (track, 30000, 2000), expected) << filter.frequency << " Hz";
    }
}

} // namespace
