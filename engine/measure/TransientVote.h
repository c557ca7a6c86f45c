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

//==== The vote's steps on plain data, exposed for tests ==============================================

// An onset one microphone hears: its envelope frame (48 samples each from the span's start), its level
// against its own norm, and that level over the loudest bleed of the other microphones around it.
struct OnsetPeak
{
    int64_t frame = 0;
    float strength = 0.0f;
    float isolation = 0.0f;
};

// A track's loud level: the value at index floor(0.999 size) of its sorted envelope, plus 1e-9 (1e-9 alone
// for an empty envelope).
float onsetNorm (const std::vector<float>& envelope);

// The onsets of microphone track, clearest first, at most 60: every second frame f from w = 0.12 rate / 48
// (truncated) while f + w is below the shortest envelope, that no frame f - w/2, f - w/2 + 2 .. f + w/2 - 2
// exceeds and that reaches 0.2 of the track's norm. Its bleed is the largest of 0.02 and the other
// microphones' (not the reference's) normalised envelopes at every second frame from max(0, f - 20) up to,
// not including, f + 160.
std::vector<OnsetPeak> onsetPeaks (const std::vector<std::vector<float>>& envelopes, const std::vector<float>& norms,
                                   int32_t track, int32_t reference, double rate);

// The band the vote listens in (two 6 kHz one-pole low-passes minus an 800 Hz one after them) over
// [start, start + count) of the track's pieces mixed to mono, the filters run from zero state over the
// 10 ms before start so that they have settled. The track is read as given (the vote passes its tracks
// without their all-pass); mix is scratch.
void onsetBand (const Track& track, double rate, int64_t start, int32_t count, std::vector<float>& out, std::vector<float>& mix);

// Where an onset's snippet starts, from the band-passed excerpt that begins at timeline sample
// excerptStart: its magnitude is followed with a 1 ms release (rising at once); walking back from the
// follower's maximum (the first of equals), the attack is the first index whose value is at most a fifth
// of it, or 0 when the walk reaches the start; the snippet begins 1 ms before the attack. follower is scratch.
int64_t snippetStart (const std::vector<float>& excerpt, int64_t excerptStart, double rate, std::vector<float>& follower);

} // namespace align
