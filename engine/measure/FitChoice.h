#pragma once

#include "engine/measure/AllPassSearch.h"

namespace align
{

// Chooses one of track's scored fits (clearly stronger without filters, or nearly as strong and clearly
// nearer to lag 0; a decisive transient vote that agrees with one fit picks it), moves it to the front,
// fills ctx.results[track] (measured, attainable coherence and fillFitRecord), keeps the ordered places
// in ctx.keptPlaces[track] and marks the fit chosen through ctx.markFitChosen. An empty list changes
// nothing.
void chooseFit (MeasureContext& ctx, int32_t track, ScoredFits fits);

// Lag, polarity, all-pass, coherences, confidence (min(99, 160 coherence)) and the alternative fits of
// result from the ordered places, the chosen fit first. Leaves measured and attainableCoherence alone.
void fillFitRecord (Lag& result, const std::vector<Place>& ordered);

// The index of the fit the ranking rule prefers: a later place replaces the current best when its
// coherence without filter is above 0.9 times the best's and either above 1.1 times it or its lag is
// below 0.7 times the best's (in magnitude). -1 for an empty list.
int32_t rankedFit (const std::vector<Place>& places);

// The index of the place nearest to a decisive vote's lag (the first of equals) when within tolerance,
// else fallback.
int32_t steeredFit (const std::vector<Place>& places, const TransientLag& vote, double tolerance, int32_t fallback);

} // namespace align
