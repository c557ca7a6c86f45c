/*
 * Turns each track's audio into a per-hop loudness envelope and derives from it the per-microphone
 * listening values that later matching reads. buildHopEnvelopes must run first: it fills
 * ctx.hopEnvelope and the running energy sums ctx.hopEnergy for every track.
 * gatherListeningStatistics then reduces the envelopes to five-hop block peaks to fill refHears,
 * ownHits and unexplained for each non-reference track. writeListeningAndStrongHits copies those
 * values into one track's result and picks its strong hits from the envelopes and energy sums of
 * all non-reference tracks, so it needs both earlier steps done. The anonymous helpers rank
 * candidates by value and thin them by a least spacing.
 */
#include "engine/measure/ListeningStatistics.h"

#include "engine/TrackRender.h"

#include <algorithm>
#include <cmath>

namespace align
{

namespace
{
constexpr int64_t hopsPerRead = 256;      // hops mixed by one fillRange call; cancel is polled per read
// Progress is reported when h0 is a multiple of this; since 8192 is a multiple of 256, every 32nd
// read reports.
constexpr int64_t hopsPerReport = 8192;
} // namespace

HopEnvelopeCoefficients hopEnvelopeCoefficients (double rate, int32_t hop)
{
    HopEnvelopeCoefficients c;
    c.a = std::exp (-376.99112f / static_cast<float> (rate));
    // Both coefficients are computed in float. At 48 kHz with a 96-sample hop, r = exp(-0.25) ≈
    // 0.779, so between peaks the envelope loses about 22 % per hop.
    c.r = std::exp (static_cast<float> (hop) / static_cast<float> (-0.008 * rate));
    return c;
}

StrongHitSpacing strongHitSpacing (double rate, int32_t hop)
{
    const auto hops = [rate, hop] (double seconds)
    {
        // At 48 kHz with a 96-sample hop, 0.075 s is 37.5 hops, rounded to 38, and 0.5 s is 250
        // hops. Any count below 2, including 0 from very short times, becomes 1.
        const int64_t n = std::lround (seconds * rate / static_cast<double> (hop));
        return n < 2 ? int64_t { 1 } : n;
    };

    return { hops (0.075), hops (0.5) };
}

bool buildHopEnvelopes (MeasureContext& ctx)
{
    const int32_t hop = ctx.sizes.hop;
    const int64_t hopCount = ctx.sizes.hopCount;
    const auto hopSize = static_cast<size_t> (hop);
    const auto [a, r] = hopEnvelopeCoefficients (ctx.rate, hop);
    const float rest = 1.0f - r;

    std::vector<float> buffer;

    for (int32_t t = 0; t < ctx.numTracks; ++t)
    {
        const auto& track = ctx.tracks[static_cast<size_t> (t)];
        auto& envelope = ctx.hopEnvelope[static_cast<size_t> (t)];
        envelope.assign (static_cast<size_t> (hopCount), 0.0f);
        // Each track's envelope is rebuilt from zero, and the buffer is sized for one read of 256
        // hops.
        buffer.assign (static_cast<size_t> (hopsPerRead) * hopSize, 0.0f);

        // High-pass state, previous sample and envelope carry across hops and reads.
        float y = 0.0f;
        float p = 0.0f;
        float e = 0.0f;

        for (int64_t h0 = 0; h0 < hopCount; h0 += hopsPerRead)
        {
            if (ctx.cancelled())
                return false;

            if (h0 % hopsPerReport == 0)
                ctx.reportListening (t, h0);

            // The last read is shorter when hopCount is not a multiple of 256, and only its k *
            // hop samples are requested and consumed.
            const int64_t k = std::min (hopsPerRead, hopCount - h0);
            // Hop h starts at timeline sample spanStart + h * hop, so the span's tail beyond
            // hopCount * hop samples is never read.
            fillRange (track, ctx.spanStart + h0 * hop, static_cast<int32_t> (k * hop), buffer.data());

            const float* x = buffer.data();

            for (int64_t h = h0; h < h0 + k; ++h)
            {
                float m = 0.0f;

                for (size_t i = 0; i < hopSize; ++i, ++x)
                {
                    // One-pole high-pass: y[n] = a (y[n-1] + x[n] - x[n-1]).
                    y = a * ((y + *x) - p);
                    p = *x;
                    // m ends as the hop's largest absolute high-passed sample, the value the
                    // envelope follows.
                    m = std::max (m, std::abs (y));
                }

                // Rises at once to the hop's peak, falls back with the release.
                e = std::max (r * e + rest * m, m);
                envelope[static_cast<size_t> (h)] = e;
            }
        }
    }

    // A second pass over the finished envelopes forms prefix sums in double, so the energy of hops
    // [i, j) is energy[j] - energy[i], with energy[0] = 0.
    for (int32_t t = 0; t < ctx.numTracks; ++t)
    {
        const auto& envelope = ctx.hopEnvelope[static_cast<size_t> (t)];
        auto& energy = ctx.hopEnergy[static_cast<size_t> (t)];
        energy.assign (envelope.size() + 1, 0.0);

        for (size_t h = 0; h < envelope.size(); ++h)
        {
            const auto v = static_cast<double> (envelope[h]);
            energy[h + 1] = energy[h] + v * v;
        }
    }

    return true;
}

namespace
{
constexpr int64_t hopsPerBlock = 5;
constexpr int64_t leastHopsForStatistics = 505;     // 101 blocks
// 1025 hops give at least 41 groups of 25 hops for the unexplained-share fit.
constexpr int64_t leastHopsForUnexplained = 1025;
// Own hits and the unexplained share need at least four tracks, which is three non-reference
// microphones, so each fit has at least the two others unexplainedShare requires.
constexpr int32_t leastTracksForComparison = 4;
constexpr int64_t blockMargin = 10;                 // blocks kept clear of either end for maxima and strong blocks
constexpr size_t maxListeningHits = 12;
constexpr size_t maxStrongHits = 12;
constexpr int32_t nnlsSweeps = 60;

// Block b: the largest of 0 and the envelope over hops 5b .. 5b + 4; a last partial block is dropped.
std::vector<float> blockPeaksOf (const std::vector<float>& envelope, int64_t blockCount)
{
    // blockCount is hopCount / 5, so hop 5 * blockCount - 1 is the last one read. For example, 507
    // hops give 101 blocks and hops 505 and 506 are dropped.
    std::vector<float> peaks (static_cast<size_t> (blockCount), 0.0f);

    for (size_t b = 0; b < peaks.size(); ++b)
        for (size_t h = b * hopsPerBlock; h < (b + 1) * hopsPerBlock; ++h)
            peaks[b] = std::max (peaks[b], envelope[h]);

    return peaks;
}

struct Ranked
{
    int64_t index;
    double value;
};

// Largest value first; the sort compares values only and need not be stable.
void sortByValue (std::vector<Ranked>& candidates)
{
    std::sort (candidates.begin(), candidates.end(), [] (const Ranked& x, const Ranked& y) { return x.value > y.value; });
}

// True for an empty list. Because the test is >=, an index exactly spacing away is accepted.
bool farFromAll (const std::vector<int64_t>& accepted, int64_t index, int64_t spacing)
{
    return std::all_of (accepted.begin(), accepted.end(),
                        [index, spacing] (int64_t other) { return std::abs (other - index) >= spacing; });
}

// Blocks b in [10, count - 11] that no block within 10 on either side strictly exceeds.
std::vector<Ranked> blockMaxima (const std::vector<float>& peaks)
{
    std::vector<Ranked> maxima;
    const auto count = static_cast<int64_t> (peaks.size());

    // With fewer than 21 blocks the loop never runs. Equal neighbours do not disqualify a block,
    // so a flat stretch yields several adjacent maxima, which the callers' spacing then thins.
    for (int64_t b = blockMargin; b <= count - blockMargin - 1; ++b)
    {
        const float v = peaks[static_cast<size_t> (b)];
        bool highest = true;

        for (int64_t d = b - blockMargin; d <= b + blockMargin && highest; ++d)
            highest = peaks[static_cast<size_t> (d)] <= v;

        if (highest)
            maxima.push_back ({ b, static_cast<double> (v) });
    }

    return maxima;
}

// How strongly the reference hears the microphone's up to 12 loudest moments, against its own level.
float referenceHearing (const std::vector<float>& micPeaks, const std::vector<float>& referencePeaks, float referenceLevel)
{
    // A microphone with no local maxima is taken as fully heard by the reference (1).
    auto maxima = blockMaxima (micPeaks);

    if (maxima.empty())
        return 1.0f;

    sortByValue (maxima);
    std::vector<int64_t> accepted;

    for (const auto& m : maxima)
    {
        // Loudest first, each maximum must lie at least 50 blocks (250 hops) from every accepted
        // one, until 12 are taken. The first maximum always passes, so accepted is never empty
        // below.
        if (farFromAll (accepted, m.index, 50))
            accepted.push_back (m.index);

        if (accepted.size() == maxListeningHits)
            break;
    }

    double sum = 0.0;

    for (const auto b : accepted)
    {
        // b lies in [10, count - 11], so the seven blocks b - 3 .. b + 3 stay inside the
        // reference's peaks. The result is the mean of these seven-block maxima over
        // referenceLevel. For example, two hits where the reference peaks at half and at all of
        // its level give 0.75.
        const auto first = referencePeaks.begin() + static_cast<std::ptrdiff_t> (b - 3);
        const float around = *std::max_element (first, first + 7);
        sum += static_cast<double> (around) / static_cast<double> (referenceLevel);
    }

    return static_cast<float> (sum / static_cast<double> (accepted.size()));
}

// The blocks at which the microphone is, against the reference, at least three times as loud as its
// median there, at least 15 blocks apart.
int32_t countOwnHits (const std::vector<float>& micPeaks, const std::vector<float>& referencePeaks,
                      const std::vector<int64_t>& strongBlocks)
{
    std::vector<float> ratios;
    ratios.reserve (strongBlocks.size());

    for (const auto b : strongBlocks)
        ratios.push_back (micPeaks[static_cast<size_t> (b)] / (referencePeaks[static_cast<size_t> (b)] + 1e-9f));

    auto sorted = ratios;
    // nth_element on a copy places the median at index size / 2, the upper middle value for even
    // counts. The threshold is three times it; for example, a median of 0.2 gives 0.6.
    const auto middle = sorted.begin() + static_cast<std::ptrdiff_t> (sorted.size() / 2);
    std::nth_element (sorted.begin(), middle, sorted.end());
    const float threshold = (*middle + 1e-9f) * 3.0f;

    std::vector<Ranked> candidates;

    for (size_t i = 0; i < ratios.size(); ++i)
        if (ratios[i] >= threshold)
            candidates.push_back ({ strongBlocks[i], static_cast<double> (ratios[i]) });

    sortByValue (candidates);
    std::vector<int64_t> accepted;

    // Largest ratio first, candidates closer than 15 blocks to an accepted one are skipped, so one
    // hit is counted once.
    for (const auto& c : candidates)
        if (farFromAll (accepted, c.index, 15))
            accepted.push_back (c.index);

    return static_cast<int32_t> (accepted.size());
}

// The share of the microphone's squared 25-hop peaks that no non-negative mix of the others' explains:
// non-negative least squares by 60 sweeps of coordinate descent.
float unexplainedShare (const std::vector<double>& own, const std::vector<const std::vector<double>*>& others)
{
    // Fewer than two other microphones, or a silent microphone, count as fully unexplained (1).
    if (others.size() < 2)
        return 1.0f;

    double total = 0.0;

    for (const auto v : own)
        total += v;

    if (total < 1e-18)
        return 1.0f;

    std::vector<double> weights (others.size(), 0.0);
    // Since the weights start at 0, residual always equals own minus the weighted sum of the
    // others.
    std::vector<double> residual = own;
    const size_t m = own.size();

    for (int32_t sweep = 0; sweep < nnlsSweeps; ++sweep)
    {
        for (size_t o = 0; o < others.size(); ++o)
        {
            const auto& p = *others[o];
            const double w = weights[o];
            double num = 0.0;
            double squares = 0.0;

            for (size_t j = 0; j < m; ++j)
            {
                // num is p · (residual + w p), p's correlation with what remains once its own
                // current contribution is added back. num / den is therefore p's best weight with
                // the other weights held fixed.
                num += p[j] * (w * p[j] + residual[j]);
                squares += p[j] * p[j];
            }

            const double den = 1e-30 + squares;
            double next = num / den;

            // Negative results, and NaN (which fails next > 0), become 0, so every weight stays
            // non-negative.
            if (! (next > 0.0))
                next = 0.0;

            if (next != w)
            {
                for (size_t j = 0; j < m; ++j)
                    residual[j] = residual[j] + p[j] * (w - next);

                weights[o] = next;
            }
        }
    }

    double left = 0.0;
    double energy = 0.0;

    for (size_t j = 0; j < m; ++j)
    {
        left += residual[j] * residual[j];
        energy += own[j] * own[j];
    }

    // left / energy is the unexplained fraction of the squared peaks' energy, capped at 1.
    return static_cast<float> (std::min (1.0, left / std::max (1e-30, energy)));
}
} // namespace

void gatherListeningStatistics (MeasureContext& ctx)
{
    const int64_t hopCount = ctx.sizes.hopCount;

    // Below 505 hops (101 blocks), refHears, ownHits and unexplained all keep their starting
    // values.
    if (hopCount < leastHopsForStatistics)
        return;

    const int32_t n = ctx.numTracks;
    const int32_t ref = ctx.reference;
    const int64_t blockCount = hopCount / hopsPerBlock;
    const auto referencePeaks = blockPeaksOf (ctx.hopEnvelope[static_cast<size_t> (ref)], blockCount);

    // The 99.9th percentile of the reference's blocks: its loudest block up to 1000 blocks.
    auto sorted = referencePeaks;
    // With 101 blocks, i = floor(100.899) = 100, the loudest block. With 5000 blocks, i = 4995,
    // the fifth loudest.
    const auto i = std::min (blockCount - 1, static_cast<int64_t> (std::floor (0.999 * static_cast<double> (blockCount))));
    std::nth_element (sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t> (i), sorted.end());
    const float percentile = sorted[static_cast<size_t> (i)];
    // The 1e-9 keeps the divisor above 0 for a silent reference.
    const float referenceLevel = percentile + 1e-9f;

    for (int32_t t = 0; t < n; ++t)
        if (t != ref)
            ctx.refHears[static_cast<size_t> (t)] = referenceHearing (blockPeaksOf (ctx.hopEnvelope[static_cast<size_t> (t)], blockCount),
                                                                      referencePeaks, referenceLevel);

    if (n < leastTracksForComparison)
        return;

    std::vector<int64_t> strongBlocks;
    // Strong blocks are the reference's blocks, clear of either end, that reach 5 % of the
    // percentile and are not silent.
    const float strongLevel = 0.05f * percentile;

    for (int64_t b = blockMargin; b <= blockCount - blockMargin - 1; ++b)
    {
        const float v = referencePeaks[static_cast<size_t> (b)];

        if (v >= strongLevel && v > 1e-9f)
            strongBlocks.push_back (b);
    }

    // Own hits are counted only when there are more than 100 strong blocks; otherwise ownHits
    // stays 99.
    if (strongBlocks.size() > 100)
        for (int32_t t = 0; t < n; ++t)
            if (t != ref)
                ctx.ownHits[static_cast<size_t> (t)] = countOwnHits (blockPeaksOf (ctx.hopEnvelope[static_cast<size_t> (t)], blockCount),
                                                                     referencePeaks, strongBlocks);

    if (hopCount < leastHopsForUnexplained)
        return;

    // Squared envelope peaks over 25 hops (five blocks), widened to double for the fit.
    const auto m = static_cast<size_t> (hopCount / 25);
    // The reference's entry stays empty and is never passed to the fit.
    std::vector<std::vector<double>> squaredPeaks (static_cast<size_t> (n));

    for (int32_t t = 0; t < n; ++t)
    {
        if (t == ref)
            continue;

        const auto peaks = blockPeaksOf (ctx.hopEnvelope[static_cast<size_t> (t)], blockCount);
        auto& p = squaredPeaks[static_cast<size_t> (t)];
        p.resize (m);

        for (size_t j = 0; j < m; ++j)
        {
            // m = hopCount / 25 makes 5m at most blockCount, so blocks 5j .. 5j + 4 stay inside
            // the block peaks.
            const float v = *std::max_element (peaks.begin() + static_cast<std::ptrdiff_t> (5 * j),
                                               peaks.begin() + static_cast<std::ptrdiff_t> (5 * j + 5));
            p[j] = static_cast<double> (v * v);
        }
    }

    for (int32_t t = 0; t < n; ++t)
    {
        if (t == ref)
            continue;

        std::vector<const std::vector<double>*> others;

        for (int32_t o = 0; o < n; ++o)
            if (o != ref && o != t)
                others.push_back (&squaredPeaks[static_cast<size_t> (o)]);

        ctx.unexplained[static_cast<size_t> (t)] = unexplainedShare (squaredPeaks[static_cast<size_t> (t)], others);
    }
}

void writeListeningAndStrongHits (MeasureContext& ctx, int32_t track)
{
    const auto t = static_cast<size_t> (track);
    auto& result = ctx.results[t];

    result.refHears = ctx.refHears[t];
    result.differentSound = result.refHears < 0.4f;
    result.ownHits = ctx.ownHits[t];
    // differentSound marks a microphone the reference hears at under 0.4 of its level. played
    // holds with more than one own hit or over 30 % unexplained, so the starting values 1, 99, 1
    // give a microphone that is not different and is played.
    result.played = result.ownHits > 1 || ctx.unexplained[t] > 0.3f;

    result.strongHits.clear();

    const int64_t hopCount = ctx.sizes.hopCount;
    const int32_t hop = ctx.sizes.hop;
    const auto [neighbourhood, spacing] = strongHitSpacing (ctx.rate, hop);

    // A span too short for a full neighbourhood on both sides of some hop gives no strong hits.
    if (2 * neighbourhood >= hopCount)
        return;

    const auto& envelope = ctx.hopEnvelope[t];
    const auto& ownEnergy = ctx.hopEnergy[t];
    const auto at = [&envelope] (int64_t h) { return envelope[static_cast<size_t> (h)]; };
    const auto energyOver = [] (const std::vector<double>& energy, int64_t h)
    {
        // The 70 hops from h - 10.
        return energy[static_cast<size_t> (h + 60)] - energy[static_cast<size_t> (h - 10)];
    };

    std::vector<Ranked> scored;

    for (int64_t h = neighbourhood; h <= hopCount - neighbourhood - 1; ++h)
    {
        const float v = at (h);

        if (! (v > 0.0f))
            continue;

        // Not exceeded within the neighbourhood; the nearest hops are the likeliest to exceed it.
        bool peak = true;

        for (int64_t d = 1; d <= neighbourhood && peak; ++d)
            peak = at (h - d) <= v && at (h + d) <= v;

        // h >= 12 and h + 70 < hopCount keep the energy indices h - 10 and h + 60 within the
        // hopCount + 1 sums.
        if (! peak || h < 12 || h + 70 >= hopCount)
            continue;

        double total = 0.0;

        for (int32_t o = 0; o < ctx.numTracks; ++o)
            if (o != ctx.reference)
                total += energyOver (ctx.hopEnergy[static_cast<size_t> (o)], h);

        // share is this microphone's part of all non-reference microphones' energy over those 70
        // hops, itself included. The score is the peak times share squared, so a share of 0.5
        // quarters the peak and hits where others are louder rank far lower.
        const double share = energyOver (ownEnergy, h) / (1e-20 + total);
        scored.push_back ({ h, static_cast<double> (v) * (share * share) });
    }

    sortByValue (scored);
    std::vector<int64_t> acceptedHops;

    for (const auto& s : scored)
    {
        if (acceptedHops.size() == maxStrongHits)
            break;

        // Highest score first, each accepted hop is at least spacing hops from every earlier one
        // and is stored as timeline sample spanStart + h * hop.
        if (farFromAll (acceptedHops, s.index, spacing))
        {
            acceptedHops.push_back (s.index);
            result.strongHits.push_back (ctx.spanStart + s.index * hop);
        }
    }
}

} // namespace align
