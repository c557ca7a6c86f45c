#include "engine/AllPassFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <ostream>
#include <vector>

namespace align
{
// Readable test names.
void PrintTo (const AllPass& p, std::ostream* os) { *os << p.frequency << " Hz Q " << p.q << " at " << p.sampleRate; }
} // namespace align

namespace
{
using align::AllPass;

constexpr double pi = 3.141592653589793;

struct PreRollCase
{
    AllPass allPass;
    int32_t expected;
};

class PreRoll : public ::testing::TestWithParam<PreRollCase> {};

TEST_P (PreRoll, MatchesClosedForm)
{
    EXPECT_EQ (align::preRoll (GetParam().allPass), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P (Cases, PreRoll, ::testing::Values (
    PreRollCase { { 100.0, 1.0, 48000.0 }, 1528 },   // ceil(10 / (100 pi) * 48000)
    PreRollCase { { 480.0, 0.5, 48000.0 }, 1024 },   // 160 raised to the floor
    PreRollCase { { 35.0, 2.2, 48000.0 }, 9604 },    // kept as computed
    PreRollCase { { 10.0, 100.0, 48000.0 }, 48000 }, // capped
    PreRollCase { { 5.0, 1.0, 48000.0 }, 15279 },    // frequencies below 10 Hz count as 10 Hz
    PreRollCase { { 100.0, 1.0, 96000.0 }, 3056 },   // the setting's own rate
    PreRollCase { { 100.0, 1e300, 48000.0 }, 48000 } // far beyond any integer: still the cap
));

// The RBJ all-pass written straight from the cookbook, unnormalised:
// H(z) = ((1 - a) - 2 cos w0 z^-1 + (1 + a) z^-2) / ((1 + a) - 2 cos w0 z^-1 + (1 - a) z^-2).
std::complex<double> cookbookResponse (const AllPass& p, double omega)
{
    const double w0 = 2.0 * pi * p.frequency / p.sampleRate;
    const double a = std::sin (w0) / (2.0 * p.q);
    const auto z1 = std::exp (std::complex<double> (0.0, -omega));
    const auto z2 = z1 * z1;
    return ((1.0 - a) - 2.0 * std::cos (w0) * z1 + (1.0 + a) * z2)
         / ((1.0 + a) - 2.0 * std::cos (w0) * z1 + (1.0 - a) * z2);
}

// The filter's measured response at omega: the DFT of its impulse response, run through allPassStep.
std::complex<double> measuredResponse (const AllPass& p, double omega)
{
    std::vector<float> impulse (1 << 17, 0.0f);
    impulse[0] = 1.0f;
    align::runAllPass (align::allPassCoefficients (p), impulse.data(), static_cast<int64_t> (impulse.size()));

    std::complex<double> sum;
    for (size_t n = 0; n < impulse.size(); ++n)
        sum += static_cast<double> (impulse[n]) * std::exp (std::complex<double> (0.0, -omega * static_cast<double> (n)));
    return sum;
}

class AllPassResponse : public ::testing::TestWithParam<AllPass> {};

TEST_P (AllPassResponse, FilterMatchesCookbookTransferFunction)
{
    const auto p = GetParam();
    const double w0 = 2.0 * pi * p.frequency / p.sampleRate;

    for (const double omega : { 0.25 * w0, w0, 3.0 * w0, 0.5 })
    {
        const auto expected = cookbookResponse (p, omega);
        const auto measured = measuredResponse (p, omega);

        EXPECT_NEAR (std::abs (expected), 1.0, 1e-9);
        EXPECT_NEAR (std::abs (measured), 1.0, 1e-4) << "omega " << omega;
        EXPECT_NEAR (std::abs (measured - expected), 0.0, 1e-4) << "omega " << omega;
        EXPECT_NEAR (std::abs (align::allPassResponse (align::allPassCoefficients (p), omega) - expected), 0.0, 1e-9);
    }

    // Half a turn of phase at the centre frequency.
    const auto atCentre = measuredResponse (p, w0);
    EXPECT_NEAR (std::abs (std::arg (atCentre)), pi, 1e-4);
    EXPECT_NEAR (atCentre.real(), -1.0, 1e-4);
}

INSTANTIATE_TEST_SUITE_P (Settings, AllPassResponse, ::testing::Values (
    AllPass { 100.0, 1.0, 48000.0 },
    AllPass { 35.0, 2.2, 48000.0 },
    AllPass { 480.0, 0.5, 44100.0 },
    AllPass { 190.0, 1.3, 96000.0 }));

TEST (AllPassFilter, CarriedStateEqualsOneRun)
{
    const AllPass p { 75.0, 0.8, 48000.0 };
    const auto c = align::allPassCoefficients (p);

    std::vector<float> signal (3000);
    for (size_t i = 0; i < signal.size(); ++i)
        signal[i] = static_cast<float> (std::sin (0.01 * static_cast<double> (i * i % 977)));

    auto whole = signal;
    align::runAllPass (c, whole.data(), static_cast<int64_t> (whole.size()));

    auto pieces = signal;
    align::AllPassState state;
    align::runAllPass (c, state, pieces.data(), 1234);
    align::runAllPass (c, state, pieces.data() + 1234, 3000 - 1234);

    EXPECT_EQ (whole, pieces);
}

TEST (AllPassFilter, OnlyPositiveFrequenciesFilter)
{
    EXPECT_TRUE (align::hasFilter ({ 1.0, 1.0, 48000.0 }));
    EXPECT_FALSE (align::hasFilter ({}));
    EXPECT_FALSE (align::hasFilter ({ -50.0, 1.0, 48000.0 }));
    EXPECT_FALSE (align::hasFilter ({ std::nan (""), 1.0, 48000.0 }));
}

// A render that filters on from where it started (the playback renderer) and one that starts every
// block afresh after its pre-roll (the export) differ by what the pre-roll leaves out: inputs more
// than preRoll samples back. For inputs within full scale that is at most the impulse response's
// tail beyond the pre-roll, summed in magnitude. Over the whole fit grid at every common rate it is
// about -55 dB at Q 0.5 (a double pole, whose tail falls as (1 + 10) e^-10 rather than e^-10) and
// about -77 dB at the higher Qs; the pre-roll must never leave more.
TEST (PreRollTail, StaysWithinItsBoundOverTheWholeFitGridAtEveryRate)
{
    struct Bound
    {
        double q, decibels;
    };
    for (const auto bound : { Bound { 0.5, -54.5 }, Bound { 0.8, -76.5 }, Bound { 1.3, -76.5 }, Bound { 2.2, -76.5 } })
        for (const double rate : { 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
            for (const double frequency : { 35.0, 45.0, 58.0, 75.0, 95.0, 120.0, 150.0, 190.0, 240.0, 300.0, 380.0, 480.0 })
            {
                const AllPass allPass { frequency, bound.q, rate };
                const auto c = align::allPassCoefficients (allPass);
                const auto preRoll = align::preRoll (allPass);
                align::AllPassState state;
                double tail = 0.0;
                for (int64_t m = 0; m < 20 * (int64_t) preRoll; ++m)
                {
                    const double x = m == 0 ? 1.0 : 0.0;
                    const double y = c.b0 * x + state.s1;
                    state.s1 = c.b1 * x - c.a1 * y + state.s2;
                    state.s2 = c.b2 * x - c.a2 * y;
                    if (m >= preRoll)
                        tail += std::abs (y);
                }
                EXPECT_LT (20.0 * std::log10 (tail), bound.decibels) << frequency << " Hz Q " << bound.q << " at " << rate;
            }
}

} // namespace
