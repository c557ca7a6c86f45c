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

SteeringSpectrum steeringSpectrum (MeasureContext& ctx, const std::vector<ComplexF>& cross,
                                   const std::vector<float>& shortPower, const std::vector<float>& longPower);

// For every entry of ctx.candidatePeaks: the steered score within +-peakSpacing of its lag, for every
// all-pass of the 49-filter grid (identity first) and both polarities, on the spectrum of ctx.crossSpectrum,
// ctx.micPower and ctx.referencePower; a filter is kept only when it wins clearly; the best offset is
// refined by a parabola. Gives one Place per candidate.
ScoredFits scoreCandidateLags (MeasureContext& ctx);

} // namespace align
