/*
 * Tests the all-pass search that scores candidate lags: chooseFilter's rule for picking a filter
 * and polarity, parabolicOffset's sub-sample vertex, the layout of allPassGrid, keepBest's tie
 * rule, and scoreCandidateLags on synthetic one-second sessions. prepareSession builds each
 * session from one source that is delayed, optionally inverted and optionally all-pass coloured.
 * It then runs placeAnalysisWindows, sumWindowSpectra and pickCandidateLags in that order, because
 * scoring reads the spectra, powers and candidate peaks they leave in the context. plainScoring
 * recomputes the same fits directly, and every runnable ScoringBuild must match it up to summation
 * rounding.
 */
#include "FitFixtures.h"

#include "engine/measure/AllPassSearch.h"
#include "engine/measure/BandSpectra.h"

#include <gtest/gtest.h>

#include <ostream>
#include <cmath>
#include <utility>
#include <string>

namespace
{
using namespace fitfixtures;
using align::FilterBest;

//==== Filter and polarity choice ====================================================================

struct ChoiceCase
{
    const char* name;
    std::vector<FilterBest> bests;   // identity first
    // The expected choice: an index into bests (0 is the identity), its polarity, score and
    // offset. Each bests entry is written as positive, positiveOffset, negative, negativeOffset.
    int32_t filter;
    bool negative;
    double score;
    int32_t offset;
};

// Makes gtest print the case's name, not its bytes, when a parameterised case fails.
void PrintTo (const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class FilterChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P (FilterChoice, IdentityUnlessAFilterWinsClearly)
{
    const auto& c = GetParam();
    const auto choice = align::chooseFilter (c.bests);
    EXPECT_EQ (choice.filter, c.filter);
    EXPECT_EQ (choice.negative, c.negative);
    EXPECT_DOUBLE_EQ (choice.score, c.score);
    EXPECT_EQ (choice.offset, c.offset);
    // identityScore must be the stronger of the identity's two polarity bests, whether or not a
    // filter wins. On a tie both values are equal, so the pick does not matter.
    EXPECT_DOUBLE_EQ (choice.identityScore, c.bests.front().negative > c.bests.front().positive ? c.bests.front().negative
                                                                                                : c.bests.front().positive);
}

// Against an identity best of 0.50, a filter needs at least 1.08 × 0.50 = 0.54, so 0.53 is refused
// and 0.545 kept. Against 0.20 the 1.08 bound is 0.216, but 0.218 is still under 0.20 + 0.02, so
// both margins must hold. Later filters are compared with the running best and must beat it by
// more than 0.004, so 0.6035 loses to 0.60. In the last case 0.503 is far above the identity's
// 0.10 but only 0.003 over the running 0.50, so filter 1 stays.
INSTANTIATE_TEST_SUITE_P (Cases, FilterChoice, ::testing::Values (
    ChoiceCase { "0.50 to 0.53 is refused (below 1.08 s0)", { { 0.50, 3, -0.5, 9 }, { 0.53, 5, -0.53, 7 } }, 0, false, 0.50, 3 },
    ChoiceCase { "0.50 to 0.545 is kept", { { 0.50, 3, -0.5, 9 }, { 0.545, 5, -0.545, 7 } }, 1, false, 0.545, 5 },
    ChoiceCase { "0.20 to 0.218 is refused (less than 0.02 more)", { { 0.20, 3, -0.2, 9 }, { 0.218, 5, -0.3, 7 } }, 0, false, 0.20, 3 },
    ChoiceCase { "a later filter within 0.004 of an earlier one does not replace it",
                 { { 0.40, 1, -0.4, 2 }, { 0.60, 4, -0.6, 2 }, { 0.6035, 6, -0.6, 2 } }, 1, false, 0.60, 4 },
    ChoiceCase { "a later filter more than 0.004 better replaces",
                 { { 0.40, 1, -0.4, 2 }, { 0.60, 4, -0.6, 2 }, { 0.6045, 6, -0.6, 2 } }, 2, false, 0.6045, 6 },
    ChoiceCase { "identity's equal polarities: positive", { { 0.30, -4, 0.30, 8 } }, 0, false, 0.30, -4 },
    ChoiceCase { "identity's negative strictly stronger", { { 0.30, -4, 0.31, 8 } }, 0, true, 0.31, 8 },
    ChoiceCase { "a filter's negative best can win after its positive",
                 { { 0.40, 0, -0.4, 0 }, { 0.45, 1, 0.70, 2 } }, 1, true, 0.70, 2 },
    ChoiceCase { "a weak identity: only the running best counts, not s0",
                 { { 0.10, 0, -0.1, 0 }, { 0.50, 1, -0.5, 0 }, { 0.503, 2, -0.5, 0 } }, 1, false, 0.50, 1 }));

//==== Parabolic refinement ==========================================================================

struct ParabolaCase
{
    // The scores one offset below, at and above the best whole offset, and the vertex expected
    // relative to the middle one, in offsets.
    double yMinus, y0, yPlus, delta;
};

void PrintTo (const ParabolaCase& c, std::ostream* os) { *os << c.yMinus << ", " << c.y0 << ", " << c.yPlus; }

class Parabola : public ::testing::TestWithParam<ParabolaCase> {};

TEST_P (Parabola, VertexOfThreePoints)
{
    const auto& c = GetParam();
    // The expected vertices are exact fractions, so only rounding may differ.
    EXPECT_NEAR (align::parabolicOffset (c.yMinus, c.y0, c.yPlus), c.delta, 1e-12);
}

// Expected values follow the three-point vertex 0.5·(y− − y+)/(y− − 2y0 + y+). For example, 0.8,
// 1.0, 0.9 gives 0.5·(−0.1)/(−0.3) = 1/6, and 1.0, 1.0, 0.0 gives 0.5·1/(−1) = −0.5. A strictly
// higher neighbour, or three equal points, expects 0. A neighbour equal to the middle puts the
// vertex halfway toward it.
INSTANTIATE_TEST_SUITE_P (Cases, Parabola, ::testing::Values (
    ParabolaCase { 0.8, 1.0, 0.8, 0.0 },
    ParabolaCase { 0.8, 1.0, 0.9, 1.0 / 6.0 },
    ParabolaCase { 0.9, 1.0, 0.8, -1.0 / 6.0 },
    ParabolaCase { 1.0, 1.0, 0.0, -0.5 },
    ParabolaCase { 1.1, 1.0, 0.8, 0.0 },      // a higher neighbour: no local maximum
    ParabolaCase { 0.5, 1.0, 1.2, 0.0 },
    ParabolaCase { 1.0, 1.0, 1.0, 0.0 },      // flat: no curvature
    ParabolaCase { -2.0, -1.0, -1.0, 0.5 }));  // the vertex at the midpoint, kept at 0.5

// Entry 0 is the identity (frequency 0, Q 1), followed by 4 Q values of 12 frequencies each, 1 +
// 4·12 = 49 entries, with Q outermost. Entries 1 to 12 run from 35 Hz to 480 Hz at Q 0.5, entry 13
// restarts at 35 Hz with Q 0.8, and entry 48 is 480 Hz at Q 2.2.
TEST (FilterGrid, IdentityThenFourQsOfTwelveFrequencies)
{
    const auto& grid = align::allPassGrid();
    ASSERT_EQ (grid.size(), 49u);
    EXPECT_EQ (grid[0].frequency, 0.0);
    EXPECT_EQ (grid[0].q, 1.0);
    EXPECT_EQ (grid[1].frequency, 35.0);
    EXPECT_EQ (grid[1].q, 0.5);
    EXPECT_EQ (grid[12].frequency, 480.0);
    EXPECT_EQ (grid[13].frequency, 35.0);
    EXPECT_EQ (grid[13].q, 0.8);
    EXPECT_EQ (grid[48].frequency, 480.0);
    EXPECT_EQ (grid[48].q, 2.2);
}

//==== Keeping the best offset =======================================================================

// Offsets come in increasing order; only a strictly greater score replaces, so of equal scores the lowest
// offset stays, for R (positive) and for -R (negative) alike.
struct BestCase
{
    const char* name;
    std::vector<double> scores;   // at offsets 10, 11, 12 ...
    // Expected bests: positive is the largest score and negative the largest negated score, each
    // with the offset where it first occurred.
    double positive;
    int32_t positiveOffset;
    double negative;
    int32_t negativeOffset;
};

void PrintTo (const BestCase& c, std::ostream* os) { *os << c.name; }

class KeepBest : public ::testing::TestWithParam<BestCase> {};

TEST_P (KeepBest, LowestOffsetKeepsATie)
{
    const auto& c = GetParam();
    // Starts from a default FilterBest. The single case shows that the first score fills both
    // sides: 0.25 at offset 10 and −0.25 at offset 10.
    FilterBest best;

    // Feeds offsets 10, 11, ... in rising order, which is the order the tie rule relies on.
    for (size_t i = 0; i < c.scores.size(); ++i)
        align::keepBest (best, c.scores[i], 10 + static_cast<int32_t> (i));

    EXPECT_EQ (best.positive, c.positive);
    EXPECT_EQ (best.positiveOffset, c.positiveOffset);
    EXPECT_EQ (best.negative, c.negative);
    EXPECT_EQ (best.negativeOffset, c.negativeOffset);
}

// In "rising then falling", scores 0.1, 0.4, 0.2, −0.3 at offsets 10 to 13 give positive 0.4 at 11
// and negative 0.3 (the negated −0.3) at 13. In "a tie at the top", 0.5 recurs at 13 and 14, yet
// offset 11 is kept.
INSTANTIATE_TEST_SUITE_P (Cases, KeepBest, ::testing::Values (
    BestCase { "single", { 0.25 }, 0.25, 10, -0.25, 10 },
    BestCase { "rising then falling", { 0.1, 0.4, 0.2, -0.3 }, 0.4, 11, 0.3, 13 },
    BestCase { "a tie at the top", { 0.1, 0.5, 0.3, 0.5, 0.5 }, 0.5, 11, -0.1, 10 },
    BestCase { "a tie at the bottom", { 0.2, -0.6, 0.1, -0.6 }, 0.2, 10, 0.6, 11 },
    BestCase { "all equal", { 0.0, 0.0, 0.0 }, 0.0, 10, 0.0, 10 }));

//==== Steered scoring on measured spectra ===========================================================

struct ScoreCase
{
    const char* name;
    double rate;
    double delay;          // the microphone hears the source this many samples after the reference
    // Negates every microphone sample, so the search must report negative polarity.
    bool inverted;
    align::AllPass colour; // the reference hears the source through this all-pass (frequency 0: none)
};

void PrintTo (const ScoreCase& c, std::ostream* os) { *os << c.name; }

// Noise bursts give sharp correlation peaks. The tone hits at 95, 230 and 140 add periodic side
// lags that also correlate, which is why FindsDelayPolarityAndFilter takes the strongest place
// rather than the first.
const std::vector<Hit> drumHits { { 0.05, HitKind::noiseBurst, 0.9f },
                                  { 0.20, HitKind::tone, 0.7f, 95.0 },
                                  { 0.36, HitKind::noiseBurst, 0.6f },
                                  { 0.52, HitKind::tone, 0.5f, 230.0 },
                                  { 0.55, HitKind::noiseBurst, 0.4f },
                                  { 0.70, HitKind::noiseBurst, 0.8f },
                                  { 0.83, HitKind::tone, 0.6f, 140.0 } };

// A second of material on a microphone and the reference, as two tracks (the microphone holds every
// hop's energy, so each window weighs 1), run through the window sums and the candidate lags.
std::unique_ptr<ContextFixture> prepareSession (const ScoreCase& c, const std::vector<Hit>& hits)
{
    // The session is one second long: rate samples, truncated to an integer.
    const auto length = static_cast<int64_t> (c.rate);
    const auto source = makeSource (hits, c.rate, length, 11);

    // Only the reference is coloured, so the search must find the grid filter whose phase undoes
    // the colour.
    auto reference = align::hasFilter (c.colour) ? allPassed (source, c.colour) : source;
    // The delay can be fractional or negative; a negative delay means the microphone hears the
    // source earlier.
    auto mic = delayed (source, c.delay);
    if (c.inverted)
        for (auto& v : mic)
            v = -v;

    // Track 0 is the reference and track 1 the microphone. The 1 passed to the window sums and to
    // lag picking names the microphone.
    auto f = std::make_unique<ContextFixture> (std::vector<align::Track> { trackOf ("Ref", reference), trackOf ("Mic", mic) },
                                               0, c.rate, length);
    f->setFlatHopEnergies();
    // These three steps must run in this order: place the windows, sum their spectra into the
    // context, then pick candidate lags from those sums. EXPECT rather than ASSERT lets the helper
    // still return its fixture when a step fails.
    align::placeAnalysisWindows (**f);
    EXPECT_EQ (align::sumWindowSpectra (**f, 1), align::WindowSums::ready);
    EXPECT_TRUE (align::pickCandidateLags (**f, 1));
    return f;
}

class SteeredScoring : public ::testing::TestWithParam<ScoreCase> {};

TEST_P (SteeredScoring, FindsDelayPolarityAndFilter)
{
    const auto& c = GetParam();
    const auto f = prepareSession (c, drumHits);
    // One place is expected per candidate peak.
    const auto fits = align::scoreCandidateLags (**f);
    ASSERT_EQ (fits.places.size(), (*f)->candidatePeaks.size());

    // The tones give other lags that correlate too; the fit at the true lag must be the strongest.
    size_t best = 0;
    for (size_t i = 1; i < fits.places.size(); ++i)
        if (fits.places[i].coherence > fits.places[best].coherence)
            best = i;

    const auto& p = fits.places[best];
    // A positive lag equals a positive delay (the microphone is later). The 0.05-sample tolerance
    // leaves room for the parabolic refinement's error on a fractional delay such as 23.37.
    EXPECT_NEAR (p.lag, c.delay, 0.05);
    EXPECT_EQ (p.negative, c.inverted ? 1 : 0);
    EXPECT_GT (p.coherence, 0.8f);

    if (align::hasFilter (c.colour))
    {
        // Filters are compared exactly, so each colour below must be a grid point. The two margins
        // checked are the ones chooseFilter applies against the identity: 1.08 times it and 0.02
        // above it.
        EXPECT_EQ (p.allPass.frequency, c.colour.frequency);
        EXPECT_EQ (p.allPass.q, c.colour.q);
        EXPECT_EQ (p.allPass.sampleRate, c.rate);
        EXPECT_GE (p.coherence, 1.08f * p.coherenceWithoutFilter);
        EXPECT_GE (p.coherence, p.coherenceWithoutFilter + 0.02f);
    }
    else
    {
        // With no colour the identity should win and yield a default AllPass, expected as
        // frequency 0, Q 1 and rate 48000, with coherence equal to the identity's.
        EXPECT_EQ (p.allPass.frequency, 0.0);
        EXPECT_EQ (p.allPass.q, 1.0);
        EXPECT_EQ (p.allPass.sampleRate, 48000.0);
        EXPECT_EQ (p.coherence, p.coherenceWithoutFilter);
    }
}

// The colours 120 Hz Q 0.8, 75 Hz Q 0.5 and 190 Hz Q 1.3 are taken from the grid. The 44.1k and
// 96k cases check that the found filter carries the session's rate.
INSTANTIATE_TEST_SUITE_P (Cases, SteeredScoring, ::testing::Values (
    ScoreCase { "48k, 10 samples later", 48000.0, 10.0, false, {} },
    ScoreCase { "48k, 10 samples later, inverted", 48000.0, 10.0, true, {} },
    ScoreCase { "48k, 23.37 samples earlier", 48000.0, -23.37, false, {} },
    ScoreCase { "48k, reference through 120 Hz Q 0.8", 48000.0, 6.5, false, { 120.0, 0.8, 48000.0 } },
    ScoreCase { "44.1k, reference through 75 Hz Q 0.5, inverted", 44100.0, -12.25, true, { 75.0, 0.5, 44100.0 } },
    ScoreCase { "96k, reference through 190 Hz Q 1.3", 96000.0, 40.7, false, { 190.0, 1.3, 96000.0 } }));

// A candidate whose best offset is the end of the searched range keeps a whole-sample lag (noise hits
// only: their correlation is sharp, so the end of the range is the best offset).
TEST (SteeredScoring, EdgeOfTheRangeIsNotRefined)
{
    // Tones are left out so that the correlation near the range end has one sharp peak instead of
    // periodic side lags.
    const std::vector<Hit> bursts { { 0.05, HitKind::noiseBurst, 0.9f }, { 0.36, HitKind::noiseBurst, 0.6f },
                                    { 0.55, HitKind::noiseBurst, 0.4f }, { 0.70, HitKind::noiseBurst, 0.8f } };

    // The delays straddle the end of the lag range at 1440 samples. 1440.3 and 1439.7 both make
    // −1440 the best whole offset, the range end, while 1437.7 gives −1438, inside the range.
    for (const double delay : { 1440.3, 1439.7, -1440.3, -1439.7, 1437.7 })
    {
        const auto f = prepareSession ({ "edge", 48000.0, delay, false, {} }, bursts);
        auto& ctx = **f;
        // One hand-placed candidate replaces the picked ones. Its centre offset is index − 1440,
        // so index 3 gives −1437 and index 2877 gives 1437, near the end each delay points to.
        ctx.candidatePeaks = { { delay > 0 ? 3 : 2877, 0, 0.0f } };
        const auto fits = align::scoreCandidateLags (ctx);
        ASSERT_EQ (fits.places.size(), 1u);

        // A best offset at ±maxLag has no outer neighbour, so no parabolic step is taken and the
        // lag is the whole −offset, 1440 or −1440.
        if (std::abs (delay) > 1439.0)
            EXPECT_EQ (fits.places[0].lag, delay > 0 ? 1440.0 : -1440.0) << delay;
        else
            EXPECT_NEAR (fits.places[0].lag, delay, 0.05) << delay; // inside the range: refined
    }
}

// The attainable coherence is the spectrum's magnitude sum: no steered score can exceed it.
TEST (SteeredScoring, AttainableBoundsEveryPlace)
{
    // The 58 Hz Q 2.2 colour only puts filtered scores into play; which filter is found is not
    // checked here.
    const auto f = prepareSession ({ "bound", 48000.0, 3.0, false, { 58.0, 2.2, 48000.0 } }, drumHits);
    const auto fits = align::scoreCandidateLags (**f);
    ASSERT_FALSE (fits.places.empty());
    for (const auto& p : fits.places)
        EXPECT_LE (p.coherence, fits.attainableCoherence * 1.0001f);
}

//==== The fast scoring against a plain one =========================================================

// The search written out plainly: fresh phases for every offset and one running sum over the bins in
// order. The fast scoring (chunks of bins, interleaved sums, advanced phases) may differ only by the
// rounding of its sum order.
struct PlainFits
{
    std::vector<align::Place> places;
    // The sum of tapered bin magnitudes over the normaliser: the highest score any phase steering
    // could reach.
    double attainable = 0.0;
};

// Recomputes scoreCandidateLags directly. It gates the correlation to the searched lags, returns
// to the spectrum, then tapers and normalises the bins and applies each grid filter's conjugate
// response. For every candidate it scores each whole offset in range, keeps the best per filter
// with keepBest's tie rule, chooses with chooseFilter and refines inside the range with
// parabolicOffset.
PlainFits plainScoring (align::MeasureContext& ctx)
{
    const auto& z = ctx.sizes;
    const auto n = static_cast<size_t> (z.fftSize);
    std::vector<align::ComplexF> correlation (n), gated (n), spectrum (n);

    // Turns the cross spectrum back into a correlation and keeps only lag indices 0 to 2·maxLag,
    // the searched range, as real values. The gated correlation's forward transform is the
    // spectrum whose phase steering reproduces those lags.
    ctx.inverse (ctx.crossSpectrum.data(), correlation.data());
    for (size_t j = 0; j < n; ++j)
        gated[j] = j <= static_cast<size_t> (2 * z.maxLag) ? align::ComplexF (correlation[j].real(), 0.0f) : align::ComplexF {};
    ctx.forward (gated.data(), spectrum.data());

    std::vector<std::complex<double>> tapered;
    double a = 0.0, b = 0.0;
    for (int32_t bin = z.lowBin; bin <= z.topBin; ++bin)
    {
        const double f = bin * ctx.rate / z.fftSize;
        // The taper ramps from 0 at 30 Hz to 1 at 40 Hz, stays flat up to 9 kHz, then falls to 0
        // at 12 kHz; 35 Hz and 10.5 kHz both weigh 0.5.
        const double taper = f < 40.0 ? (f - 30.0) / 10.0 : (f > 9000.0 ? (12000.0 - f) / 3000.0 : 1.0);
        const auto j = static_cast<size_t> (bin);
        tapered.push_back (taper * std::complex<double> (spectrum[j].real(), spectrum[j].imag()));
        // The same taper weighs the reference and microphone powers, so the normaliser covers
        // exactly the bins that are scored.
        a += taper * ctx.referencePower[j];
        b += taper * ctx.micPower[j];
    }
    // The normaliser is sqrt(a·b·L/(L + 2·maxLag)), with L the window length. The 1e-30 keeps it
    // above zero when either power is zero, so an all-zero session scores 0 instead of dividing by
    // zero.
    const double norm = std::sqrt (a * b * z.windowLength / (z.windowLength + 2 * z.maxLag) + 1e-30);

    PlainFits out;
    for (const auto& t : tapered)
        out.attainable += std::abs (t);
    out.attainable /= norm;

    const auto& grid = align::allPassGrid();
    // Row 0 is the identity: the bins unchanged. Each grid filter's row multiplies every bin by
    // the conjugate of that filter's response at angle 2π·bin/fftSize, removing the filter's
    // phase. Row index equals grid index.
    std::vector<std::vector<std::complex<double>>> responses { tapered };
    for (size_t f = 1; f < grid.size(); ++f)
    {
        const auto c = align::allPassCoefficients ({ grid[f].frequency, grid[f].q, ctx.rate });
        std::vector<std::complex<double>> r;
        for (size_t i = 0; i < tapered.size(); ++i)
            r.push_back (tapered[i] * std::conj (align::allPassResponse (c, 2.0 * pi * (z.lowBin + static_cast<double> (i)) / z.fftSize)));
        responses.push_back (r);
    }

    const auto scores = [&] (int32_t offset)
    {
        std::vector<std::complex<double>> phase;
        for (size_t i = 0; i < tapered.size(); ++i)
        {
            // The bin-times-shift product is reduced modulo fftSize in integers before it becomes
            // an angle, so large products lose no precision. Adding maxLag maps offsets −maxLag to
            // maxLag onto lag indices 0 to 2·maxLag.
            const int64_t turns = ((z.lowBin + static_cast<int64_t> (i)) * (offset + z.maxLag)) % z.fftSize;
            phase.push_back (std::polar (1.0, 2.0 * pi * static_cast<double> (turns) / z.fftSize));
        }
        std::vector<double> r;
        for (const auto& response : responses)
        {
            double sum = 0.0;
            for (size_t i = 0; i < response.size(); ++i)
                sum += (response[i] * phase[i]).real();
            r.push_back (sum / norm);
        }
        return r;
    };

    for (const auto& peak : ctx.candidatePeaks)
    {
        // The candidate's centre offset: with maxLag 1440, lag index 1440 is offset 0.
        const int32_t centre = peak.lagIndex - z.maxLag;
        std::vector<align::FilterBest> bests (grid.size());
        // Covers offsets within peakSpacing of the centre, cut at ±maxLag, in rising order.
        for (int32_t o = std::max (-z.maxLag, centre - z.peakSpacing); o <= std::min (centre + z.peakSpacing, z.maxLag); ++o)
        {
            const auto r = scores (o);
            for (size_t f = 0; f < grid.size(); ++f)
            {
                // Strict comparisons keep the lowest offset on a tie, separately for each
                // polarity, as keepBest does.
                if (r[f] > bests[f].positive)
                    bests[f] = { r[f], o, bests[f].negative, bests[f].negativeOffset };
                if (-r[f] > bests[f].negative)
                    bests[f] = { bests[f].positive, bests[f].positiveOffset, -r[f], o };
            }
        }

        const auto choice = align::chooseFilter (bests);
        const auto f = static_cast<size_t> (choice.filter);
        const double sign = choice.negative ? -1.0 : 1.0;
        double delta = 0.0;
        // Refines only strictly inside the range, where both neighbours exist. For a negative
        // choice the scores are negated so that the vertex is a maximum.
        if (choice.offset > -z.maxLag && choice.offset < z.maxLag)
            delta = align::parabolicOffset (sign * scores (choice.offset - 1)[f], sign * scores (choice.offset)[f],
                                            sign * scores (choice.offset + 1)[f]);

        align::Place p;
        // The lag is minus the refined offset, so offset −6.5 gives lag 6.5.
        p.lag = -(choice.offset + delta);
        p.negative = choice.negative ? 1 : 0;
        p.coherence = static_cast<float> (choice.score);
        p.coherenceWithoutFilter = static_cast<float> (choice.identityScore);
        p.allPass = f == 0 ? align::AllPass {} : align::AllPass { grid[f].frequency, grid[f].q, ctx.rate };
        out.places.push_back (p);
    }

    return out;
}

TEST (SteeredScoring, MatchesThePlainSearchUpToSumOrder)
{
    // Candidates at the true lag, elsewhere and at both ends of the lag range (a cut search range); at
    // 44.1 kHz the bins do not fill the last group of sums.
    for (const auto& c : { ScoreCase { "48k", 48000.0, 6.5, false, { 120.0, 0.8, 48000.0 } },
                           ScoreCase { "44.1k", 44100.0, -12.25, true, { 75.0, 0.5, 44100.0 } } })
    {
        const auto f = prepareSession (c, drumHits);
        auto& ctx = **f;
        const int32_t m = ctx.sizes.maxLag;
        // Four candidates. The first sits at the true lag: index m − round(delay), hence lag
        // round(delay). The second is 300 indices past centre. Indices 2 and 2m − 1 have their
        // ranges cut at −maxLag and maxLag.
        ctx.candidatePeaks = { { m - static_cast<int32_t> (std::lround (c.delay)), 0, 0.0f }, { m + 300, 0, 0.0f },
                               { 2, 0, 0.0f }, { 2 * m - 1, 0, 0.0f } };

        const auto fast = align::scoreCandidateLags (ctx);
        const auto plain = plainScoring (ctx);

        // Attainable is compared relatively at 1e-5, and lags and scores absolutely at 1e-6, since
        // only the summation order differs.
        EXPECT_NEAR (fast.attainableCoherence, plain.attainable, 1e-5 * plain.attainable) << c.name;
        ASSERT_EQ (fast.places.size(), plain.places.size()) << c.name;

        for (size_t i = 0; i < plain.places.size(); ++i)
        {
            const auto& x = fast.places[i];
            const auto& y = plain.places[i];
            EXPECT_NEAR (x.lag, y.lag, 1e-6) << c.name << ", candidate " << i;
            EXPECT_EQ (x.negative, y.negative) << c.name << ", candidate " << i;
            EXPECT_NEAR (x.coherence, y.coherence, 1e-6f) << c.name << ", candidate " << i;
            EXPECT_NEAR (x.coherenceWithoutFilter, y.coherenceWithoutFilter, 1e-6f) << c.name << ", candidate " << i;
            EXPECT_EQ (x.allPass.frequency, y.allPass.frequency) << c.name << ", candidate " << i;
            EXPECT_EQ (x.allPass.q, y.allPass.q) << c.name << ", candidate " << i;
            EXPECT_EQ (x.allPass.sampleRate, y.allPass.sampleRate) << c.name << ", candidate " << i;
        }

        // The true lag's fit carries the colour's filter, so the comparison covers a filtered choice too.
        EXPECT_EQ (fast.places[0].allPass.frequency, c.colour.frequency) << c.name;
    }
}

//==== Every build of the scoring loops ==============================================================

// The builds this processor can run; the load-time one and the baseline always can.
std::vector<std::pair<align::ScoringBuild, const char*>> runnableBuilds()
{
    std::vector<std::pair<align::ScoringBuild, const char*>> builds;

    // The candidate builds are listed in this order, so the load-time build comes first whenever
    // it is available.
    for (const auto& b : { std::pair { align::ScoringBuild::loadTime, "load time" }, std::pair { align::ScoringBuild::baseline, "baseline" },
                           std::pair { align::ScoringBuild::avx2, "avx2" }, std::pair { align::ScoringBuild::x86_64_v4, "x86-64-v4" } })
        if (align::scoringBuildAvailable (b.first))
            builds.push_back (b);

    return builds;
}

// Not only the build the processor picks at load time (the test above): every named build it can run
// gives the plain search's fits, up to the rounding of the sum order, on the same candidates.
TEST (SteeredScoring, EveryRunnableBuildMatchesThePlainSearch)
{
    auto builds = runnableBuilds();
    // The load-time build is covered by the previous test and dropped here; at least one named
    // build must remain.
    ASSERT_EQ (builds.front().first, align::ScoringBuild::loadTime);
    builds.erase (builds.begin());
    ASSERT_FALSE (builds.empty());

    for (const auto& c : { ScoreCase { "48k", 48000.0, 6.5, false, { 120.0, 0.8, 48000.0 } },
                           ScoreCase { "44.1k", 44100.0, -12.25, true, { 75.0, 0.5, 44100.0 } } })
    {
        const auto f = prepareSession (c, drumHits);
        auto& ctx = **f;
        const int32_t m = ctx.sizes.maxLag;
        ctx.candidatePeaks = { { m - static_cast<int32_t> (std::lround (c.delay)), 0, 0.0f }, { m + 300, 0, 0.0f },
                               { 2, 0, 0.0f }, { 2 * m - 1, 0, 0.0f } };
        // The plain fits are computed once per session, and every build is compared with them on
        // the same context.
        const auto plain = plainScoring (ctx);

        for (const auto& [build, name] : builds)
        {
            SCOPED_TRACE (std::string (c.name) + ", " + name);
            const auto fast = align::scoreCandidateLags (ctx, build);

            EXPECT_NEAR (fast.attainableCoherence, plain.attainable, 1e-5 * plain.attainable);
            ASSERT_EQ (fast.places.size(), plain.places.size());

            for (size_t i = 0; i < plain.places.size(); ++i)
            {
                const auto& x = fast.places[i];
                const auto& y = plain.places[i];
                EXPECT_NEAR (x.lag, y.lag, 1e-6) << "candidate " << i;
                EXPECT_EQ (x.negative, y.negative) << "candidate " << i;
                EXPECT_NEAR (x.coherence, y.coherence, 1e-6f) << "candidate " << i;
                EXPECT_NEAR (x.coherenceWithoutFilter, y.coherenceWithoutFilter, 1e-6f) << "candidate " << i;
                EXPECT_EQ (x.allPass.frequency, y.allPass.frequency) << "candidate " << i;
                EXPECT_EQ (x.allPass.q, y.allPass.q) << "candidate " << i;
            }
        }
    }
}

// A spectrum of zeros scores 0 at every offset with every filter: all offsets tie, and in every build the
// lowest offset of each candidate's range stays (its lag is minus that offset), with the identity upright.
TEST (SteeredScoring, EveryBuildKeepsTheLowestOffsetOfATie)
{
    // Two silent one-second tracks. No window sums are run, so the context is scored as the
    // fixture builds it.
    ContextFixture f ({ trackOf ("Ref", std::vector<float> (48000, 0.0f)), trackOf ("Mic", std::vector<float> (48000, 0.0f)) },
                      0, 48000.0, 48000);
    auto& ctx = *f;
    const int32_t m = ctx.sizes.maxLag;
    const int32_t p = ctx.sizes.peakSpacing;

    // Centres 0, 500 and -1438 (the last range cut at -maxLag).
    ctx.candidatePeaks = { { m, 0, 0.0f }, { m + 500, 0, 0.0f }, { 2, 0, 0.0f } };
    // The expected lowest offsets: −p, 500 − p, and −m for the third range, which is cut at
    // −maxLag.
    const double lowest[3] = { -static_cast<double> (p), 500.0 - p, -static_cast<double> (m) };

    for (const auto& [build, name] : runnableBuilds())
    {
        SCOPED_TRACE (name);
        const auto fits = align::scoreCandidateLags (ctx, build);
        ASSERT_EQ (fits.places.size(), 3u);

        for (size_t i = 0; i < 3; ++i)
        {
            // Tied flat scores give a zero parabolic step, so the lag must equal −offset exactly.
            EXPECT_EQ (fits.places[i].lag, -lowest[i]) << "candidate " << i;
            EXPECT_EQ (fits.places[i].negative, 0) << "candidate " << i;
            EXPECT_EQ (fits.places[i].allPass.frequency, 0.0) << "candidate " << i;
            EXPECT_EQ (fits.places[i].coherence, 0.0f) << "candidate " << i;
        }
    }
}

} // namespace
