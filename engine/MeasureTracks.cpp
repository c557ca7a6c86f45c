/*
 * Measures every track against the reference by checking its inputs, finding the material's
 * extent, and then running the measurement stages in a fixed order on one MeasureContext. The
 * stages run in this order: the transient vote, hop envelopes, listening statistics, window
 * placement, then per-track spectra, candidate lags and fit choice, and finally the intermediate
 * pass. Each stage reads what the earlier ones left in the context and writes into ctx.results. A
 * cancel or a failing stage returns an empty vector. Inputs that cannot be measured return one
 * default record per track.
 */
#include "engine/MeasureTracks.h"

#include "engine/measure/AllPassSearch.h"
#include "engine/measure/BandSpectra.h"
#include "engine/measure/FitChoice.h"
#include "engine/measure/IntermediatePass.h"
#include "engine/measure/ListeningStatistics.h"
#include "engine/measure/MeasureContext.h"
#include "engine/measure/TransientVote.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace align
{

std::vector<Lag> measureTracksCohesion (const std::vector<Track>& tracks,
                                        int32_t reference,
                                        double rate,
                                        const CancelFunction& cancel,
                                        int32_t* stretchCount,
                                        const Range* range,
                                        const ProgressFunction* progress)
{
    if (tracks.empty())
        return {};

    const auto n = tracks.size();
    std::vector<Lag> unmeasured (n);

    // The material: from the earliest piece start to the latest piece end.
    int64_t start = std::numeric_limits<int64_t>::max();
    // When no track has any piece, start stays at the maximum and end at 0, so the check below
    // returns unmeasured records.
    int64_t end = 0;

    for (const auto& track : tracks)
        for (const auto& piece : track.pieces)
        {
            start = std::min (start, piece.position);
            end = std::max (end, piece.position + piece.length);
        }

    if (reference < 0 || static_cast<size_t> (reference) >= n || start >= end)
        return unmeasured;

    if (range != nullptr && range->end > range->start)
    {
        // The range only narrows the material, never widens it.
        start = std::max (start, range->start);
        end = std::min (end, range->end);
    }

    // A rate that yields no sensible analysis sizes measures nothing rather than misbehaving.
    if (! std::isfinite (rate) || rate <= 0.0)
        return unmeasured;

    const auto sizes = measureSizes (rate, end - start);

    // Spans of 39 hops or fewer, or FFT orders above 30, are not analysed.
    if (sizes.fftOrder > 30 || sizes.hopCount <= 39)
        return unmeasured;

    MeasureContext ctx (tracks, reference, rate, start, end, sizes, cancel, progress);

    ctx.reportFindingHits();

    // The transient vote needs at least five seconds of material and at least two tracks;
    // otherwise it is skipped.
    if (end - start >= static_cast<int64_t> (5.0 * rate) && n >= 2)
        transientLags (ctx);

    if (ctx.cancelled())
        return {};

    if (! buildHopEnvelopes (ctx))
        return {};

    gatherListeningStatistics (ctx);
    placeAnalysisWindows (ctx);

    for (int32_t t = 0; t < ctx.numTracks; ++t)
    {
        // The reference is its own match: it is marked measured at confidence 99, with the default
        // lag of 0.
        if (t == reference)
        {
            auto& own = ctx.results[static_cast<size_t> (t)];
            own.measured = true;
            own.confidence = 99.0f;
            continue;
        }

        writeListeningAndStrongHits (ctx, t);

        const auto sums = sumWindowSpectra (ctx, t);

        if (sums == WindowSums::cancelled)
            return {};

        // A track without usable windows or candidate lags gets no fit and goes on to the next
        // track.
        if (sums == WindowSums::unmeasured || ! pickCandidateLags (ctx, t))
            continue;

        chooseFit (ctx, t, scoreCandidateLags (ctx));
    }

    // A false return gives an empty vector, as a cancel does.
    if (! intermediatePass (ctx))
        return {};

    // The count is written only when the whole measurement has completed.
    if (stretchCount != nullptr)
        *stretchCount = ctx.stretchTotal;

    return std::move (ctx.results);
}

} // namespace align
