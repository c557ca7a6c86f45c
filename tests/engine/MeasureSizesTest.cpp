#include "engine/measure/MeasureContext.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{

struct SizeCase
{
    double rate;
    align::MeasureSizes expected;
};

class SizeTable : public ::testing::TestWithParam<SizeCase> {};

TEST_P (SizeTable, SizesFollowTheRate)
{
    const auto& e = GetParam().expected;
    const double rate = GetParam().rate;
    const auto z = align::measureSizes (rate, static_cast<int64_t> (10 * rate)); // 10 s

    EXPECT_EQ (z.windowLength, e.windowLength);
    EXPECT_EQ (z.windowLead, e.windowLead);
    EXPECT_EQ (z.peakSpacing, e.peakSpacing);
    EXPECT_EQ (z.hop, e.hop);
    EXPECT_EQ (z.maxLag, e.maxLag);
    EXPECT_EQ (z.fftOrder, e.fftOrder);
    EXPECT_EQ (z.fftSize, e.fftSize);
    EXPECT_EQ (z.hopCount, e.hopCount);
    EXPECT_EQ (z.topBin, e.topBin);
    EXPECT_EQ (z.lowBin, e.lowBin);
    EXPECT_DOUBLE_EQ (z.agreeTolerance, e.agreeTolerance);
}

INSTANTIATE_TEST_SUITE_P (Rates, SizeTable, ::testing::Values (
    SizeCase { 44100.0, { 7497, 882, 88, 88, 1323, 14, 16384, 441000 / 88, 4458, 12, 22.05 } },
    SizeCase { 48000.0, { 8160, 960, 96, 96, 1440, 14, 16384, 5000, 4096, 11, 24.0 } },
    SizeCase { 96000.0, { 16320, 1920, 192, 192, 2880, 15, 32768, 5000, 4096, 11, 48.0 } },
    // A low rate: the hop never drops below 16 and the transform never below 2^9.
    SizeCase { 4000.0, { 680, 80, 8, 16, 120, 10, 1024, 2500, 511, 8, 2.0 } }));

TEST (MeasureSizes, HopCountTruncatesAndNegativeSpansCountAsNone)
{
    EXPECT_EQ (align::measureSizes (48000.0, 3839).hopCount, 39);
    EXPECT_EQ (align::measureSizes (48000.0, 3840).hopCount, 40);
    EXPECT_LE (align::measureSizes (48000.0, -5000).hopCount, 39);
}

// Named bins at 48 kHz and fftSize 16384.
TEST (BandWeights, NamedBins)
{
    const auto w = align::makeBandWeights (48000.0, 16384);

    for (const auto& band : w)
    {
        ASSERT_EQ (band.size(), 16384u);
        EXPECT_EQ (band[0], 0.0f);
    }

    EXPECT_EQ (w[0][14], 1.0f);                  // 41.0 Hz
    EXPECT_LT (w[0][13], 1.0f);                  // 38.1 Hz, still rising
    EXPECT_GT (w[2][4710], 0.0f);                // just below 13799.999999999998 Hz
    EXPECT_LT (w[2][4710], 1e-3f);
    EXPECT_EQ (w[2][4711], 0.0f);                // just above it
    EXPECT_EQ (w[1][1000], 0.0f);                // 2.9 kHz is not in the middle band
    EXPECT_EQ (w[1][100], 1.0f);                 // 293 Hz is
    EXPECT_EQ (w[2][2000], 1.0f);                // 5.9 kHz is in the high band
}

TEST (BandWeights, MirroredAboveHalfTheSize)
{
    const int n = 16384;
    const auto w = align::makeBandWeights (48000.0, n);

    for (const auto& band : w)
    {
        for (int k = 1; k < n / 2; ++k)
            ASSERT_EQ (band[static_cast<size_t> (n - k)], band[static_cast<size_t> (k)]) << k;

        for (const float v : band)
            ASSERT_TRUE (v >= 0.0f && v <= 1.0f);
    }
}

TEST (HannWindow, NeverZeroAtItsEndsAndSymmetric)
{
    const auto w = align::makeHannWindow (8160);
    ASSERT_EQ (w.size(), 8160u);
    EXPECT_GT (w.front(), 0.0f);
    EXPECT_GT (w.back(), 0.0f);
    EXPECT_NEAR (w.front(), w.back(), 1e-6f);
    EXPECT_NEAR (*std::max_element (w.begin(), w.end()), 1.0f, 1e-6f);
}

} // namespace
