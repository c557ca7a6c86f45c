/*
 * Measures each microphone's lag against the reference from its clearest transients. transientLags
 * takes every track with its all-pass removed, passes it through one onset band into a peak
 * envelope sampled every 48 samples, and scales each envelope by onsetNorm. onsetPeaks then picks
 * the peaks a microphone hears loudly while the others stay quiet. For each peak, onsetBand and
 * snippetStart locate the attack, and a 6 ms snippet is correlated against the reference at every
 * lag in ±maxLag; the refined best lag becomes one vote. countVotes turns a microphone's votes
 * into its ctx.transientLags entry, and a cancel returns at once, leaving entries not yet written
 * as they were.
 */
#include "engine/measure/TransientVote.h"

#include "engine/TrackRender.h"

#include <algorithm>
#include <cmath>

namespace align
{

namespace
{
    // Two 6 kHz one-pole low-passes minus an 800 Hz one after them: a band of roughly 0.8-6 kHz where
    // attacks are sharp and room rumble is gone. Float state, zero at the start.
    struct OnsetBand
    {
        // Pole coefficients set by the callers as exp(-2π·f/rate): a for 6 kHz (about 0.456 at 48
        // kHz), b for 800 Hz (about 0.901).
        float a = 0.0f;
        float b = 0.0f;
        float s1 = 0.0f;
        float s2 = 0.0f;
        float s3 = 0.0f;

        float process (float x)
        {
            // s1 and s2 are two cascaded low-passes with pole a; s3 low-passes s2 with pole b, so
            // s2 - s3 keeps what lies above b's corner in the twice-smoothed signal.
            s1 = x * (1.0f - a) + s1 * a;
            s2 = (1.0f - a) * s1 + s2 * a;
            s3 = (1.0f - b) * s2 + s3 * b;
            return s2 - s3;
        }
    };

    // Frame k of an envelope is timeline sample spanStart + 48k; onsetPeaks hard-codes the same 48
    // when it turns seconds into frames.
    constexpr int32_t envelopeStep = 48;   // samples per onset-envelope frame, whatever the rate
    // Samples read per fillRange call; filter and follower state carry across blocks, so the block
    // size does not change the envelope.
    constexpr int64_t envelopeBlock = 65536;
    // Cap on the peaks onsetPeaks keeps, and so on one microphone's votes.
    constexpr size_t maxVotesPerMic = 60;

    // Inclusive count; when centre is one of the votes' own lags, that vote counts itself, so the
    // result is then at least 1.
    int32_t countNear (const std::vector<Vote>& votes, double centre, double tolerance)
    {
        int32_t count = 0;

        for (const auto& v : votes)
            if (std::abs (v.lag - centre) <= tolerance)
                ++count;

        return count;
    }
} // namespace

TransientLag countVotes (const std::vector<Vote>& votes, double tolerance)
{
    TransientLag result;
    result.voteCount = static_cast<int32_t> (votes.size());

    // Under 6 votes, every field but voteCount keeps TransientLag's defaults.
    if (votes.size() < 6)
        return result;

    // Mode: the first vote with the most company.
    int32_t support = 0;
    double mode = 0.0;

    for (const auto& v : votes)
    {
        const int32_t count = countNear (votes, v.lag, tolerance);

        // Strict comparison keeps the earliest of equally supported votes. Example with tolerance
        // 16: lags 10, 11, 12, 50 give counts 3, 3, 3, 1, so the mode is 10.
        if (count > support)
        {
            support = count;
            mode = v.lag;
        }
    }

    // The median of the mode's cluster is the voted lag (upper middle for an even count).
    std::vector<double> cluster;

    for (const auto& v : votes)
        if (std::abs (v.lag - mode) <= tolerance)
            cluster.push_back (v.lag);

    std::sort (cluster.begin(), cluster.end());
    // Example: a cluster {10, 11, 12, 13} has size 4, so index 2 and a voted lag of 12.
    const double voted = cluster[cluster.size() / 2];

    int32_t rival = 0;

    // Only votes more than 3 tolerances away (beyond 48 samples at tolerance 16) can centre a
    // rival, so the winning cluster's own fringe never competes with it.
    for (const auto& v : votes)
        if (std::abs (v.lag - voted) > 3.0 * tolerance)
            rival = std::max (rival, countNear (votes, v.lag, tolerance));

    float corrSum = 0.0f;

    // Polarity uses the votes near the voted lag, not near the mode; a zero sum counts as
    // positive.
    for (const auto& v : votes)
        if (std::abs (v.lag - voted) <= tolerance)
            corrSum += v.corr;

    result.lag = voted;
    result.support = support;
    result.rivalSupport = rival;
    result.polarity = corrSum >= 0.0f ? 1 : -1;
    // voteCount is at least 6 here, so the division is defined.
    result.supportFraction = static_cast<double> (support) / static_cast<double> (result.voteCount);
    // Example: 60 votes, support 20, rival 12 gives 20 >= 18, 20 >= 8 and 0.33 >= 0.25, so ok;
    // with rival 14 the first test fails (20 < 21).
    result.ok = support >= 1.5 * rival && support >= 8 && result.supportFraction >= 0.25;
    return result;
}

float onsetNorm (const std::vector<float>& envelope)
{
    // The 1e-9 floor keeps later divisions by the norm finite.
    if (envelope.empty())
        return 1e-9f;

    std::vector<float> sorted (envelope);
    // floor(0.999 size) is always below size: 1000 values give index 999, the largest, and 10000
    // give 9990.
    const auto index = static_cast<size_t> (std::floor (0.999 * static_cast<double> (sorted.size())));
    // Works on a copy so the caller's envelope keeps its order; only the wanted rank is put in
    // place.
    std::nth_element (sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t> (index), sorted.end());
    return sorted[index] + 1e-9f;
}

std::vector<OnsetPeak> onsetPeaks (const std::vector<std::vector<float>>& envelopes, const std::vector<float>& norms,
                                   int32_t track, int32_t reference, double rate)
{
    // A frame is 48 samples at any rate, so w always spans 120 ms: 120 frames at 48 kHz, with h =
    // 60.
    const auto w = static_cast<int64_t> (0.12 * rate / 48.0);   // peak window, frames
    const int64_t h = w / 2;
    const auto n = static_cast<int32_t> (envelopes.size());

    // Scanning stops within the shortest envelope, so the bleed loop can index every other
    // envelope at the same frames.
    size_t shortest = envelopes.empty() ? 0 : envelopes.front().size();

    for (const auto& e : envelopes)
        shortest = std::min (shortest, e.size());

    const auto L = static_cast<int64_t> (shortest);
    const auto& envelope = envelopes[static_cast<size_t> (track)];
    const float norm = norms[static_cast<size_t> (track)];
    std::vector<OnsetPeak> peaks;

    // Every second frame from w, keeping w frames of room on both sides.
    for (int64_t f = w; f + w < L; f += 2)
    {
        const float value = envelope[static_cast<size_t> (f)];
        bool isMaximum = true;

        // Compares only every second frame from f - h to f + h - 2; equal values pass, so a flat
        // top counts as a maximum.
        for (int64_t i = 0; i < h && isMaximum; ++i)
            isMaximum = ! (envelope[static_cast<size_t> (f - h + 2 * i)] > value);

        if (! isMaximum)
            continue;

        const float strength = value / norm;

        if (strength < 0.2f)
            continue;

        // How loud the same moment is on the other microphones (the reference does not count).
        float bleed = 0.02f;
        // Looks from 20 frames before to 160 after the peak (20 ms and 160 ms at 48 kHz), clipped
        // to the shared length.
        const int64_t bleedEnd = std::min (f + 160, L);

        for (int32_t u = 0; u < n; ++u)
        {
            if (u == track || u == reference)
                continue;

            const auto& other = envelopes[static_cast<size_t> (u)];
            const float otherNorm = norms[static_cast<size_t> (u)];

            for (int64_t g = std::max<int64_t> (0, f - 20); g < bleedEnd; g += 2)
                bleed = std::max (bleed, other[static_cast<size_t> (g)] / otherNorm);
        }

        peaks.push_back ({ f, strength, strength / bleed });
    }

    // Most isolated first; std::sort is not stable, so the order among equal isolations is
    // unspecified.
    std::sort (peaks.begin(), peaks.end(), [] (const OnsetPeak& x, const OnsetPeak& y) { return x.isolation > y.isolation; });

    if (peaks.size() > maxVotesPerMic)
        peaks.resize (maxVotesPerMic);

    return peaks;
}

void onsetBand (const Track& track, double rate, int64_t start, int32_t count, std::vector<float>& out, std::vector<float>& mix)
{
    // The same coefficients transientLags computes, so snippets and envelopes share one band.
    const float a = std::exp (static_cast<float> (6000.0 / rate) * -6.2831855f);
    const float b = std::exp (static_cast<float> (800.0 / rate) * -6.2831855f);

    // The filters settle over 10 ms before start.
    const auto settle = static_cast<int32_t> (0.01 * rate);
    const int32_t total = settle + count;
    // mix receives settle + count raw samples beginning at start - settle; a negative total leaves
    // it empty.
    mix.resize (static_cast<size_t> (std::max (0, total)));
    fillRange (track, start - settle, total, mix.data());

    OnsetBand band { a, b };
    out.resize (static_cast<size_t> (std::max (0, count)));

    for (int32_t i = 0; i < total; ++i)
    {
        const float y = band.process (mix[static_cast<size_t> (i)]);

        // out[0] is the filtered sample at start.
        if (i >= settle)
            out[static_cast<size_t> (i - settle)] = y;
    }
}

int64_t snippetStart (const std::vector<float>& excerpt, int64_t excerptStart, double rate, std::vector<float>& follower)
{
    // About 0.979 at 48 kHz: the follower falls by a factor of e every 1 ms.
    const float follow = std::exp (-1.0f / static_cast<float> (0.001 * rate));
    const auto onsetOffset = static_cast<int32_t> (0.001 * rate);

    follower.resize (excerpt.size());
    float g = 0.0f;

    for (size_t i = 0; i < excerpt.size(); ++i)
    {
        const float x = std::abs (excerpt[i]);
        // Jumps to a new peak at once, otherwise decays toward x.
        g = g < x ? x : follow * g + (1.0f - follow) * x;
        follower[i] = g;
    }

    size_t m = 0;

    // Strict comparison keeps the first of equal maxima; an empty excerpt leaves m, and so the
    // onset, at 0.
    for (size_t i = 1; i < follower.size(); ++i)
        if (follower[i] > follower[m])
            m = i;

    size_t onset = m;

    if (! follower.empty())
    {
        const float threshold = 0.2f * follower[m];

        while (onset > 0 && follower[onset] > threshold)
            --onset;
    }

    // A timeline sample 1 ms (48 samples at 48 kHz) before the attack, which can lie before
    // excerptStart.
    return excerptStart + static_cast<int64_t> (onset) - onsetOffset;
}

void transientLags (MeasureContext& ctx)
{
    const double rate = ctx.rate;
    const int32_t n = ctx.numTracks;
    const int32_t reference = ctx.reference;
    const int64_t spanStart = ctx.spanStart;
    const int64_t spanLength = ctx.spanEnd - ctx.spanStart;

    const float a = std::exp (static_cast<float> (6000.0 / rate) * -6.2831855f);
    const float b = std::exp (static_cast<float> (800.0 / rate) * -6.2831855f);
    // The envelope's 8 ms release, about 0.9974 at 48 kHz.
    const float release = std::exp (-1.0f / static_cast<float> (0.008 * rate));

    // At 48 kHz: 720 samples before a peak, 480 after it, and a 288-sample snippet.
    const auto lead = static_cast<int32_t> (0.015 * rate);
    const auto tail = static_cast<int32_t> (0.01 * rate);
    const auto snippetLength = static_cast<int32_t> (0.006 * rate);
    const int32_t maxLag = ctx.sizes.maxLag;
    // 16 samples up to 48 kHz and the same third of a millisecond above it, e.g. 32 at 96 kHz.
    const double voteTolerance = std::max (16.0, 16.0 * rate / 48000.0);

    // The vote hears the pieces as they are placed (a plan's delay and flip included) but never the
    // track's own all-pass: onsets are compared as recorded.
    std::vector<Track> plain (ctx.tracks);

    for (auto& track : plain)
        track.allPass = AllPass {};

    //==== Onset envelopes: the band's peak level with an 8 ms release, one value per 48 samples ========
    std::vector<std::vector<float>> onsetEnvelope (static_cast<size_t> (n));
    std::vector<float> block (static_cast<size_t> (envelopeBlock));

    for (int32_t t = 0; t < n; ++t)
    {
        auto& envelope = onsetEnvelope[static_cast<size_t> (t)];
        envelope.reserve (static_cast<size_t> (spanLength / envelopeStep + 1));

        OnsetBand band { a, b };
        float e = 0.0f;

        for (int64_t begun = 0; begun < spanLength; begun += envelopeBlock)
        {
            // Returning here writes no transientLags entry at all.
            if (ctx.cancelled())
                return;

            const auto count = static_cast<int32_t> (std::min (envelopeBlock, spanLength - begun));
            fillRange (plain[static_cast<size_t> (t)], spanStart + begun, count, block.data());

            for (int32_t i = 0; i < count; ++i)
            {
                const float v = std::abs (band.process (block[static_cast<size_t> (i)]));
                // Instant rise, exponential release toward the band's magnitude.
                e = e < v ? v : release * e + (1.0f - release) * v;

                // Tested on the offset from the span start, not on i, because 65536 is not a
                // multiple of 48; this keeps the frame grid continuous across blocks, so frame k
                // lands on sample 48k.
                if ((begun + i) % envelopeStep == 0)
                    envelope.push_back (e);
            }
        }
    }

    //==== Norms: each track's 99.9th-percentile envelope value ========================================
    std::vector<float> norms (static_cast<size_t> (n));

    for (size_t t = 0; t < onsetEnvelope.size(); ++t)
        norms[t] = onsetNorm (onsetEnvelope[t]);

    //==== Per microphone: its clearest onsets, one vote each ===========================================
    std::vector<Vote> votes;
    std::vector<float> excerpt, follower, snippet, referenceWindow, mix;
    // Index j holds the lag j - maxLag.
    std::vector<double> correlation (static_cast<size_t> (2 * maxLag + 1));

    for (int32_t t = 0; t < n; ++t)
    {
        if (t == reference)
            continue;

        const auto peaks = onsetPeaks (onsetEnvelope, norms, t, reference, rate);
        votes.clear();

        for (const auto& peak : peaks)
        {
            if (ctx.cancelled())
                return;

            // Find the attack inside 25 ms around the peak: where the 1 ms follower first rises above
            // a fifth of its maximum.
            const int64_t excerptStart = spanStart + envelopeStep * peak.frame - lead;
            onsetBand (plain[static_cast<size_t> (t)], rate, excerptStart, lead + tail, excerpt, mix);

            const int64_t q = snippetStart (excerpt, excerptStart, rate, follower);
            onsetBand (plain[static_cast<size_t> (t)], rate, q, snippetLength, snippet, mix);
            // The reference window starts maxLag earlier and is 2 maxLag longer, so offset j lines
            // the snippet up with reference sample q - maxLag + j.
            onsetBand (plain[static_cast<size_t> (reference)], rate, q - maxLag, snippetLength + 2 * maxLag, referenceWindow, mix);

            double energy = 0.0;

            for (const float x : snippet)
                energy += static_cast<double> (x) * static_cast<double> (x);

            // Written as a negation so that a NaN energy is skipped too.
            if (! (energy >= 1e-12))
                continue;

            // Normalised correlation of the snippet at every lag; the strongest magnitude wins.
            size_t best = 0;

            for (size_t j = 0; j < correlation.size(); ++j)
            {
                double dot = 0.0;
                double windowEnergy = 0.0;

                for (size_t i = 0; i < snippet.size(); ++i)
                {
                    // j + i stays below snippetLength + 2 maxLag, the window's length.
                    const auto r = static_cast<double> (referenceWindow[j + i]);
                    dot += r * static_cast<double> (snippet[i]);
                    windowEnergy += r * r;
                }

                // Normalised to -1..1; the 1e-20 keeps a silent reference window from dividing by
                // zero.
                correlation[j] = dot / std::sqrt (windowEnergy * energy + 1e-20);

                // Strict comparison keeps the lowest j among equal magnitudes.
                if (std::abs (correlation[j]) > std::abs (correlation[best]))
                    best = j;
            }

            // Parabolic refinement of the magnitude peak.
            double delta = 0.0;

            // Skipped at either end of the lag range and when a neighbour is higher, leaving delta
            // at 0.
            if (best > 0 && best + 1 < correlation.size())
            {
                const double left = std::abs (correlation[best - 1]);
                const double centre = std::abs (correlation[best]);
                const double right = std::abs (correlation[best + 1]);

                if (centre >= left && centre >= right)
                {
                    const double d = left - 2.0 * centre + right;

                    if (std::abs (d) > 1e-12)
                        delta = std::clamp (0.5 * (left - right) / d, -0.5, 0.5);
                }
            }

            const double index = static_cast<double> (static_cast<int64_t> (best) - maxLag);
            // Negated because a match at offset j puts the sound at reference sample q - maxLag +
            // j while the microphone has it at q. Example: maxLag 100, best 90, delta 0 gives
            // index -10 and lag +10, so the microphone hears it 10 samples later.
            votes.push_back ({ -(index + delta), static_cast<float> (correlation[best]) });
        }

        // Written once per non-reference track after all its peaks; the reference's entry is never
        // touched.
        ctx.transientLags[static_cast<size_t> (t)] = countVotes (votes, voteTolerance);
    }
}

} // namespace align
