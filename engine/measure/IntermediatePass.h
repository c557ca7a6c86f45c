#pragma once

#include "engine/measure/AllPassSearch.h"

namespace align
{

// Re-ranks the kept fits of the measured microphones through an intermediate microphone already
// visited whose loudness over time follows them closely (and the reference not too closely): each fit
// gains its steered correlation with the intermediate at the lag it implies, loses 0.3 when it
// disagrees with a decisive vote, and the best becomes the result (viaTrack, viaCoherence). Polls
// cancel before every window and reports ctx.reportIntermediate. Returns false when cancelled.
bool intermediatePass (MeasureContext& ctx);

//==== The pass's rules on plain data, exposed for tests ==============================================

// One value per whole run of 250 hops: ln(energy of the run + 1e-9), from the running sums hopEnergy
// (hopCount + 1 values). Empty when hopCount is below 250.
std::vector<double> loudnessProfile (const std::vector<double>& hopEnergy, int64_t hopCount);

// Pearson correlation of two profiles over x's values; 0 when x has fewer than 4 values.
double loudnessCorrelation (const std::vector<double>& x, const std::vector<double>& y);

// The microphones the pass visits, in order: measured non-reference tracks with kept fits, those with a
// decisive vote first, then the larger coherence first (ties in track order).
std::vector<int32_t> passOrder (const std::vector<Lag>& results, const std::vector<TransientLag>& votes,
                                const std::vector<std::vector<Place>>& keptPlaces, int32_t reference);

// A microphone visited before the one being matched, with its loudness correlations.
struct VisitedLoudness
{
    int32_t track = -1;
    double withReference = 0.0; // loudnessCorrelation (visited, reference)
    double withTrack = 0.0;     // loudnessCorrelation (track, visited)
};

// The intermediate for a microphone whose loudness correlates trackWithReference with the reference:
// among the visited (in visiting order) that correlate at most 0.9 with the reference, the one
// correlating at least 0.8 and at least trackWithReference - 0.05 with it, the largest winning and the
// later of equals. -1 when there is none.
int32_t chooseIntermediate (double trackWithReference, const std::vector<VisitedLoudness>& visited);

// The steered correlation through the intermediate at fractional lag index j0, on the spectrum of the
// intermediate's (short) windows against the microphone's (long) ones: the intermediate heard through
// its all-pass, the microphone through the fit's, sign folded in by the caller. Bins lowBin.. of steer.
double viaCorrelation (const SteeringSpectrum& steer, int32_t lowBin, int32_t fftSize, double rate, double j0,
                       const AllPass& intermediateFilter, const AllPass& placeFilter);

// 0.3 when the vote is decisive and the fit's lag lies more than tolerance from it, else 0.
double votePenalty (const Place& place, const TransientLag& vote, double tolerance);

// Scores every place as coherence + via - votePenalty; the largest (the first of equals) wins. Records
// the intermediate and the winner's via in result; when the winner is not first it is swapped to the
// front and result's fit fields and candidates are rebuilt from the new order. Returns the winner's
// index before the swap.
int32_t rerankThroughIntermediate (Lag& result, std::vector<Place>& places, const std::vector<double>& via,
                                   const TransientLag& vote, double tolerance, int32_t intermediate);

} // namespace align
