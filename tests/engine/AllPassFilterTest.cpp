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

} // namespace
