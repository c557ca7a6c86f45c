#pragma once

#include "engine/measure/MeasureContext.h"

#include <vector>

namespace align
{

// The transient vote: every microphone's sharp onsets that it hears clearly and the others do not each
// vote for a fractional lag (band-passed snippet against the reference, normalised correlation over
// -maxLag..maxLag); the votes are counted around their mode into ctx.transientLags (decisive or not,
// the voted lag and polarity). The reference's entry stays default. Runs only when the frame asks
// (span of at least 5 s and two or more tracks). A true cancel answer ends the vote early; the frame
// polls cancel again right after it.
void transientLags (MeasureContext& ctx);

// One onset's opinion: the lag in samples (positive when the microphone hears later) and the signed
// normalised correlation found there.
struct Vote
{
    double lag = 0.0;
    float corr = 0.0f;
};

// Counts one microphone's votes. Fewer than 6 votes: only voteCount is set. Otherwise the mode is the
// first vote with the most votes within tolerance of it (support); the voted lag is the median of the
// lags within tolerance of the mode (element count / 2); rivalSupport is the largest such count around
// a vote more than 3 tolerances from the voted lag; polarity follows the sign of the summed corr near
// the voted lag. Decisive (ok) when support >= 1.5 rivalSupport, support >= 8 and support / voteCount >= 0.25.
TransientLag countVotes (const std::vector<Vote>& votes, double tolerance);

} // namespace align
