/*
 * Finds candidate lags for one microphone against the reference. placeAnalysisWindows fixes the
 * window hops once. sumWindowSpectra then weights each window by the microphone's share of
 * non-reference energy and sums full and per-band cross-spectra. pickCandidateLags inverts the
 * band sums into normalised correlations, picks a band with chooseBand and its peaks with
 * strongestPeaks, and may add the transient vote's lag. The calls must run in that order, since
 * they share ctx's sums, band energies and spectrum buffers.
 */
#include "engine/measure/BandSpectra.h"

#include "engine/measure/WindowPairs.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace align
{

namespace
{

// The runs of bins [first, end) where a band weighting is not zero. Bins of weight zero add exactly
// nothing to a band's sums, so they are skipped.
std::vector<std::pair<size_t, size_t>> nonZeroRuns (const std::vector<float>& weights)
{
    // Example: weights {0, 2, 1, 0, 3} give the runs (1, 3) and (4, 5); empty or all-zero weights
    // give no runs.
    std::vector<std::pair<size_t, size_t>> runs;

    for (size_t j = 0; j < weights.size();)
    {
        if (weights[j] == 0.0f)
        {
            ++j;
            continue;
        }

        const size_t first = j;

        while (j < weights.size() && weights[j] != 0.0f)
            ++j;

        runs.emplace_back (first, j);
    }

    return runs;
}

} // namespace

void placeAnalysisWindows (MeasureContext& ctx)
{
    const auto& z = ctx.sizes;
    ctx.windowHops.clear();

    // A hop or hop count of zero or less places no window, which sumWindowSpectra reports as
    // unmeasured; the check also keeps the divisions below from dividing by zero.
    if (z.hop <= 0 || z.hopCount <= 0)
        return;

    // Starting one hop past windowLead/hop keeps h - leadHops at least 1 in the sum loops, so that
    // unsigned subtraction never wraps. Example: lead 1024, hop 512, length 4096 and 100 hops give
    // first 3, step 6, span 8, so the hops are 3, 9, ..., 87.
    const auto first = static_cast<uint64_t> (z.windowLead / z.hop + 1);
    const auto step = static_cast<uint64_t> (std::max (1, (z.windowLength - z.windowLead) / z.hop));
    const auto span = static_cast<uint64_t> (z.windowLength / z.hop);
    const auto hopCount = static_cast<uint64_t> (z.hopCount);

    for (uint64_t h = first; h + span < hopCount; h += step)
        ctx.windowHops.push_back (h);
}

WindowSums sumWindowSpectra (MeasureContext& ctx, int32_t track)
{
    const auto& z = ctx.sizes;

    if (ctx.windowHops.empty())
        return WindowSums::unmeasured;

    const auto t = static_cast<size_t> (track);
    const auto& micTrack = ctx.tracks[t];
    const auto& refTrack = ctx.tracks[static_cast<size_t> (ctx.reference)];

    // Every sum restarts from zero for each track, so one track's windows never carry into the
    // next.
    clearWindowSums (ctx);

    for (auto& band : ctx.bandCrossSpectra)
        std::fill (band.begin(), band.end(), ComplexF {});

    ctx.bandMicEnergy = {};
    ctx.bandRefEnergy = {};

    std::array<std::vector<std::pair<size_t, size_t>>, 3> bandRuns;

    for (size_t band = 0; band < 3; ++band)
        bandRuns[band] = nonZeroRuns (ctx.bandWeights[band]);

    const std::string text = ctx.matchingText (track, ctx.reference);
    const auto placed = static_cast<int32_t> (ctx.windowHops.size());
    const auto leadHops = static_cast<uint64_t> (z.windowLead / z.hop);
    const auto spanHops = static_cast<uint64_t> (z.windowLength / z.hop);
    int32_t visited = 0;
    int32_t used = 0;

    for (const auto h : ctx.windowHops)
    {
        if (ctx.cancelled())
            return WindowSums::cancelled;

        ++visited;

        // Progress goes out on visits 1, 17, 33, ...
        if (visited % 16 == 1)
            ctx.reportWindow (text, visited, placed);

        // The share of the non-reference microphones' energy that is this microphone's, squared.
        const uint64_t a = h - leadHops;
        const uint64_t b = a + spanHops;
        double own = 0.0;
        double total = 0.0;

        for (int32_t k = 0; k < ctx.numTracks; ++k)
        {
            if (k == ctx.reference)
                continue;

            const double e = energyBetween (ctx.hopEnergy[static_cast<size_t> (k)], a, b);
            total += e;

            if (k == track)
                own = e;
        }

        // The 1e-20 turns a window with no non-reference energy into share 0 instead of a division
        // by zero. A w below 0.01 means a share below 0.1: own 3 of total 10 gives w 0.09 and is
        // used, but own 0.5 of 10 gives 0.0025 and is skipped.
        const double share = own / (1e-20 + total);
        const auto w = static_cast<float> (share * share);

        if (w < 0.01f)
            continue;

        // The window starts h hops into the span, moved back by windowLead. The band sums below
        // read this pair's spectra from ctx.micSpectrum and ctx.referenceSpectrum.
        const int64_t start = ctx.spanStart + static_cast<int64_t> (h) * z.hop - z.windowLead;
        addWindowPair (ctx, micTrack, refTrack, start, w);

        const ComplexF* mic = ctx.micSpectrum.data();
        const ComplexF* ref = ctx.referenceSpectrum.data();

        // Each band's energy in both windows, all six before any band sum changes.
        std::array<double, 3> micBand {};
        std::array<double, 3> refBand {};

        for (size_t band = 0; band < 3; ++band)
        {
            const float* g = ctx.bandWeights[band].data();
            double ex = 0.0;
            double ey = 0.0;

            for (const auto& [first, end] : bandRuns[band])
                for (size_t j = first; j < end; ++j)
                {
                    const double gj = g[j];
                    ex += static_cast<double> (squaredMagnitude (mic[j])) * (gj * gj);
                    ey += (gj * gj) * static_cast<double> (squaredMagnitude (ref[j]));
                }

            micBand[band] = ex;
            refBand[band] = ey;
        }

        for (size_t band = 0; band < 3; ++band)
        {
            // A band that is silent in either window adds neither cross terms nor energy, so each
            // band's cross-spectrum and its two energies come from the same windows.
            if (! (micBand[band] > 1e-12 && refBand[band] > 1e-12))
                continue;

            const float* g = ctx.bandWeights[band].data();
            ComplexF* sum = ctx.bandCrossSpectra[band].data();

            for (const auto& [first, end] : bandRuns[band])
                for (size_t j = first; j < end; ++j)
                {
                    // Cross terms take the band weight squared, matching the squared weight in the
                    // energies, times the window weight w.
                    const float scale = g[j] * g[j] * w;
                    const ComplexF c = conjTimes (mic[j], ref[j]);
                    sum[j] += ComplexF (scale * c.real(), scale * c.imag());
                }

            ctx.bandMicEnergy[band] += w * micBand[band];
            ctx.bandRefEnergy[band] += w * refBand[band];
        }

        ++used;
    }

    ctx.stretchTotal += used;
    return used > 0 ? WindowSums::ready : WindowSums::unmeasured;
}

int32_t chooseBand (const std::array<double, 3>& micEnergy)
{
    // Example: energies {1, 5, 4} give a threshold of 1.2, so band 0 fails and band 1 is chosen.
    // All-zero energies give threshold 0, and band 0 is chosen.
    const double threshold = 0.12 * (micEnergy[0] + micEnergy[1] + micEnergy[2]);

    if (micEnergy[0] >= threshold)
        return 0;

    return micEnergy[1] >= threshold ? 1 : 2;
}

std::vector<Peak> strongestPeaks (const std::vector<float>& correlation, int32_t spacing)
{
    std::vector<Peak> peaks;
    const auto& r = correlation;

    for (size_t k = 1; k + 1 < r.size(); ++k)
    {
        const float here = std::abs (r[k]);

        // Ties count on the left but not on the right, so a flat top followed by a fall yields
        // only its last index. Indices 0 and size - 1 are never peaks. The second field marks a
        // negative correlation.
        if (here >= std::abs (r[k - 1]) && here > std::abs (r[k + 1]))
            peaks.push_back ({ static_cast<int32_t> (k), r[k] < 0.0f ? 1 : 0, here });
    }

    // std::sort is not stable, so peaks of equal magnitude may come out in either order.
    std::sort (peaks.begin(), peaks.end(), [] (const Peak& x, const Peak& y) { return x.magnitude > y.magnitude; });

    std::vector<Peak> accepted;

    for (const auto& p : peaks)
    {
        // Greedy spacing: with spacing 10, peaks at 50 (0.9), 55 (0.8) and 70 (0.6) keep 50 and
        // 70, because 55 lies within 10 of 50.
        if (std::all_of (accepted.begin(), accepted.end(), [&p, spacing] (const Peak& a) { return std::abs (a.lagIndex - p.lagIndex) >= spacing; }))
            accepted.push_back (p);

        if (accepted.size() == 6)
            break;
    }

    return accepted;
}

bool pickCandidateLags (MeasureContext& ctx, int32_t track)
{
    const auto& z = ctx.sizes;
    const int32_t m = z.maxLag;
    const auto count = static_cast<size_t> (2 * m + 1);
    const double n = static_cast<double> (z.fftSize);
    const double shortLength = z.windowLength;
    const double longLength = z.windowLength + 2 * m;

    // The normalised band correlations; the micSpectrum buffer is free again and takes each inverse transform.
    std::array<std::vector<float>, 3> correlation;

    for (size_t band = 0; band < 3; ++band)
    {
        // Each inverse overwrites micSpectrum, so the first 2 maxLag + 1 values of each band are
        // copied out before the next band.
        ctx.inverse (ctx.bandCrossSpectra[band].data(), ctx.micSpectrum.data());
        const double norm = std::sqrt (ctx.bandMicEnergy[band] * ctx.bandRefEnergy[band] * shortLength / longLength + 1e-20);
        auto& r = correlation[band];
        r.resize (count);

        for (size_t k = 0; k < count; ++k)
            r[k] = static_cast<float> (n * static_cast<double> (ctx.micSpectrum[k].real()) / norm);
    }

    const auto& r = correlation[static_cast<size_t> (chooseBand (ctx.bandMicEnergy))];
    const auto peaks = strongestPeaks (r, z.peakSpacing);
    ctx.candidatePeaks.assign (peaks.begin(), peaks.end());

    if (peaks.empty())
        return false;

    // A decisive transient vote adds its own lag unless a peak already lies near it.
    const auto farFromPeaks = [&peaks] (int32_t lagIndex, int32_t spacing)
    {
        return std::all_of (peaks.begin(), peaks.end(), [=] (const Peak& p) { return std::abs (p.lagIndex - lagIndex) >= spacing; });
    };

    const auto& vote = ctx.transientLags[static_cast<size_t> (track)];

    // Lag index m stands for lag 0, and larger lags give lower indices. With m 100, a vote of 12.4
    // rounds to 12 and gives index 88. Indices 0 and 2 m are excluded.
    if (vote.ok && std::isfinite (vote.lag) && std::abs (vote.lag) < 2.0 * m + 2.0)
    {
        const auto votedIndex = static_cast<int32_t> (m - static_cast<int32_t> (std::lround (vote.lag)));

        // The vote's spacing is a quarter of peakSpacing, using integer division. The vote enters
        // with magnitude 0 and positive sign.
        if (votedIndex > 0 && votedIndex < 2 * m && farFromPeaks (votedIndex, z.peakSpacing / 4))
            ctx.candidatePeaks.push_back ({ votedIndex, 0, 0.0f });
    }

    return true;
}

} // namespace align
