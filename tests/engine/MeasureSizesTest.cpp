#include "engine/measure/MeasureContext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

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

// The window's values from its definition, w[n] = 0.5 - 0.5 cos(2 pi (n + 1) / (L + 1)): short windows
// whose values are known by heart, and the measurement's own length.
TEST (HannWindow, ValuesFollowTheDefinition)
{
    const double pi = 3.141592653589793;
    const std::vector<std::pair<int32_t, std::vector<double>>> known {
        { 1, { 1.0 } },
        { 3, { 0.5, 1.0, 0.5 } },
        { 7, { 0.5 - 0.5 * std::sqrt (0.5), 0.5, 0.5 + 0.5 * std::sqrt (0.5), 1.0, 0.5 + 0.5 * std::sqrt (0.5), 0.5,
               0.5 - 0.5 * std::sqrt (0.5) } } };

    for (const auto& [length, values] : known)
    {
        const auto w = align::makeHannWindow (length);
        ASSERT_EQ (w.size(), values.size()) << length;

        for (size_t n = 0; n < values.size(); ++n)
            EXPECT_NEAR (w[n], values[n], 1e-6) << length << ", n = " << n;
    }

    for (const int32_t length : { 2, 10, 8160, 7497 })
    {
        const auto w = align::makeHannWindow (length);
        ASSERT_EQ (w.size(), static_cast<size_t> (length));

        for (int32_t n = 0; n < length; n += std::max (1, length / 97))
            ASSERT_NEAR (w[static_cast<size_t> (n)], 0.5 - 0.5 * std::cos (2.0 * pi * (n + 1) / (length + 1)), 2e-6)
                << length << ", n = " << n;
    }
}

// Each band's two ramps and its flat top, bin by bin at 48 kHz and fftSize 16384 (bin k is k 48000 / 16384 Hz):
// every ramp is checked inside its slope and just past its end.
TEST (BandWeights, RampsFollowTheirCorners)
{
    const double binHz = 48000.0 / 16384.0;
    const double upper = 1.15 * 12000.0;
    const auto w = align::makeBandWeights (48000.0, 16384);

    struct Row
    {
        size_t band;
        int bin;
        double expected;
    };

    const auto f = [binHz] (int bin) { return bin * binHz; };

    const std::vector<Row> rows {
        // Low band: rises over 34 .. 41 Hz, falls over 159 .. 184 Hz.
        { 0, 11, 0.0 },                                  // 32.2 Hz
        { 0, 12, (f (12) - 34.0) / 7.0 },                // 35.2 Hz
        { 0, 30, 1.0 },
        { 0, 57, (184.0 - f (57)) / 25.0 },              // 167.0 Hz
        { 0, 62, (184.0 - f (62)) / 25.0 },              // 181.6 Hz
        { 0, 63, 0.0 },                                  // 184.6 Hz
        // Middle band: rises over 127.5 .. 151 Hz, falls over 499 .. 575 Hz.
        { 1, 43, 0.0 },                                  // 126.0 Hz
        { 1, 46, (f (46) - 127.5) / 23.5 },              // 134.8 Hz
        { 1, 150, 1.0 },
        { 1, 175, (575.0 - f (175)) / 76.0 },            // 512.7 Hz
        { 1, 196, (575.0 - f (196)) / 76.0 },            // 574.2 Hz
        { 1, 197, 0.0 },                                 // 577.1 Hz
        { 1, 204, 0.0 },                                 // 597.7 Hz
        // High band: rises over 425 .. 501 Hz, falls over U - 1801 .. U.
        { 2, 145, 0.0 },                                 // 424.8 Hz
        { 2, 160, (f (160) - 425.0) / 76.0 },            // 468.8 Hz
        { 2, 3000, 1.0 },
        { 2, 4500, (upper - f (4500)) / 1801.0 },        // 13183.6 Hz
    };

    for (const auto& r : rows)
    {
        EXPECT_NEAR (w[r.band][static_cast<size_t> (r.bin)], r.expected, 1e-6) << "band " << r.band << ", bin " << r.bin;
        EXPECT_EQ (w[r.band][static_cast<size_t> (16384 - r.bin)], w[r.band][static_cast<size_t> (r.bin)]);
    }
}

} // namespace
