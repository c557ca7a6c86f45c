#pragma once

#include "engine/measure/MeasureContext.h"

namespace align
{

// One scored fit per candidate lag, in candidate order, and the microphone's attainable coherence.
struct ScoredFits
{
    std::vector<Place> places;
    float attainableCoherence = 0.0f;
};

// The gated (lags 0..2 maxLag only), band-tapered cross-spectrum over bins lowBin..topBin and its
// coherence normaliser sqrt(A B windowLength / (windowLength + 2 maxLag) + 1e-30), A and B the tapered
// power sums of the long (reference-side) and short (Hann-weighted) windows.
struct SteeringSpectrum
{
    std::vector<std::complex<double>> tapered; // entry b - lowBin for bin b
    double norm = 0.0;
};

// Uses ctx.micSpectrum and ctx.referenceSpectrum as scratch; cross may be any other buffer (or one of
// those two, at the cost of a copy).
SteeringSpectrum steeringSpectrum (MeasureContext& ctx, const std::vector<ComplexF>& cross,
                                   const std::vector<float>& shortPower, const std::vector<float>& longPower);

// Which build of the scoring loops runs: the one picked for the processor at load time, or a named one
// (tests run every build the processor has; all of them sum in the same order).
enum class ScoringBuild
{
    loadTime,
    baseline,
    avx2,
    x86_64_v4
};

// True when the processor can run that build of the loops (where only the load-time build is made, the
// baseline is that build and the others are never available).
bool scoringBuildAvailable (ScoringBuild build);

// For every entry of ctx.candidatePeaks: the steered score within +-peakSpacing of its lag, for every
// all-pass of the 49-filter grid (identity first) and both polarities, on the spectrum of ctx.crossSpectrum,
// ctx.micPower and ctx.referencePower; a filter is kept only when it wins clearly; the best offset is
// refined by a parabola. Gives one Place per candidate.
ScoredFits scoreCandidateLags (MeasureContext& ctx, ScoringBuild build = ScoringBuild::loadTime);

//==== The search's rules, exposed for tests ==========================================================

// The 49 settings searched, identity ({0, 1}) first, then Q 0.5, 0.8, 1.3, 2.2, each over 35 .. 480 Hz.
struct GridFilter
{
    double frequency = 0.0;
    double q = 1.0;
};

const std::vector<GridFilter>& allPassGrid();

// One filter's best steered scores over a candidate's offsets: the largest R and the largest -R, each
// with the lowest offset that reached it.
struct FilterBest
{
    double positive = -1e30;
    int32_t positiveOffset = 0;
    double negative = -1e30;
    int32_t negativeOffset = 0;
};

// Takes score r at offset into best (the offsets come in increasing order): only a strictly greater
// score replaces, so the lowest offset keeps a tie, for R and for -R alike.
void keepBest (FilterBest& best, double r, int32_t offset);

struct FilterChoice
{
    int32_t filter = 0;             // index into allPassGrid(); 0 is the identity
    bool negative = false;
    double score = 0.0;
    int32_t offset = 0;
    double identityScore = 0.0;     // s0: the identity's own best, whichever polarity
};

// Identity first (negative only when strictly stronger); a later filter replaces the running best when it
// beats it by more than 0.004, and a winning filter stays only when it reaches 1.08 s0 and s0 + 0.02.
FilterChoice chooseFilter (const std::vector<FilterBest>& bests);

// The parabola's vertex offset through (-1, yMinus), (0, y0), (1, yPlus), within -0.5 .. 0.5; 0 unless y0
// is a local maximum with a curvature above 1e-12.
double parabolicOffset (double yMinus, double y0, double yPlus);

} // namespace align
