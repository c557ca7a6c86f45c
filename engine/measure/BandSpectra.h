#pragma once

#include "engine/measure/MeasureContext.h"

namespace align
{

// Hop indices of the analysis windows along measureSpan into ctx.windowHops: first = windowLead/hop + 1,
// then every max(1, (windowLength - windowLead)/hop) hops while the index plus windowLength/hop is below
// hopCount. The same for every microphone; the intermediate pass uses them too. Called once, before the
// per-track loop.
void placeAnalysisWindows (MeasureContext& ctx);

enum class WindowSums
{
    ready,      // the sums hold at least one used window
    unmeasured, // no window reached the weight threshold: the track stays unmeasured
    cancelled   // cancel answered true: the measurement ends with an empty result
};

// Over track's analysis windows (cancel polled and ctx.reportWindow called as they are visited): the
// window weight from hopEnergy shares, and for every window weighing at least 0.01 the Hann-weighted
// microphone window and the longer reference window transformed and summed into ctx.crossSpectrum,
// ctx.micPower, ctx.referencePower, ctx.bandCrossSpectra and the band energies. Adds the used windows
// to ctx.stretchTotal.
WindowSums sumWindowSpectra (MeasureContext& ctx, int32_t track);

// From the summed band cross-spectra: the three normalised band correlations over lag indices
// 0..2 maxLag, the first band holding enough of the microphone's energy, and up to six peaks of its
// |correlation| at least peakSpacing apart, plus the decisive transient vote's lag, into
// ctx.candidatePeaks. Returns false when there is no peak (the track stays unmeasured).
bool pickCandidateLags (MeasureContext& ctx, int32_t track);

//==== The rules of the candidate choice, exposed for tests ============================================

// 0 when the low band holds at least 12 % of the three energies, else 1 when the middle band does, else 2.
int32_t chooseBand (const std::array<double, 3>& micEnergy);

// The local maxima of |correlation| over indices 1 .. size - 2 (on a flat top followed by a fall, its last
// index), largest first, each at least spacing from every one accepted before, at most six.
std::vector<Peak> strongestPeaks (const std::vector<float>& correlation, int32_t spacing);

} // namespace align
