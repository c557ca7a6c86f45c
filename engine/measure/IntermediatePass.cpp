/*
 * Re-checks each measured microphone's fit through an earlier-visited microphone whose loudness
 * over time follows it closely. Tracks are visited in passOrder, and their log-energy block
 * profiles are compared by loudnessCorrelation. chooseIntermediate picks the partner. The pair's
 * windows are summed, and viaCorrelation steers them for every kept place using the intermediate's
 * lag, polarity and all-pass. rerankThroughIntermediate may then promote another place and rewrite
 * the result. The pass relies on windowHops, hopEnergy, results and keptPlaces left by the direct
 * pass.
 */
#include "engine/measure/IntermediatePass.h"

#include "engine/AllPassFilter.h"
#include "engine/measure/WindowPairs.h"
#include "engine/measure/FitChoice.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace align
{

namespace
{

constexpr double twoPi = 6.283185307179586;
constexpr int64_t hopsPerLoudness = 250;

// A NaN coherence sorts as the weakest, so the ordering stays strict.
float orderingCoherence (float c) noexcept
{
    return std::isnan (c) ? -1.0f : c;
}

// Sums the spectrum of the intermediate's Hann-weighted windows against the microphone's longer ones into
// ctx.crossSpectrum, ctx.micPower (short side) and ctx.referencePower (long side), each window weighted
// by the pair's share of the non-reference energy, squared. False when cancelled.
bool sumThroughIntermediate (MeasureContext& ctx, int32_t track, int32_t via)
{
    const auto& z = ctx.sizes;
    const auto& viaTrack = ctx.tracks[static_cast<size_t> (via)];
    const auto& micTrack = ctx.tracks[static_cast<size_t> (track)];

    clearWindowSums (ctx);

    const auto leadHops = static_cast<uint64_t> (z.windowLead / z.hop);
    const auto spanHops = static_cast<uint64_t> (z.windowLength / z.hop);
    const auto hopCount = static_cast<uint64_t> (std::max<int64_t> (0, z.hopCount));

    for (const auto h : ctx.windowHops)
    {
        if (ctx.cancelled())
            return false;

        const uint64_t a = h - leadHops;
        // Here the window end is clamped to hopCount.
        const uint64_t b = std::min (hopCount, a + spanHops);
        double total = 0.0;

        for (int32_t k = 0; k < ctx.numTracks; ++k)
            if (k != ctx.reference)
                total += energyBetween (ctx.hopEnergy[static_cast<size_t> (k)], a, b);

        // The weight uses the combined share of the microphone and the intermediate: 3 + 2 of a
        // total of 10 gives share 0.5 and w 0.25.
        const double pair = energyBetween (ctx.hopEnergy[static_cast<size_t> (track)], a, b)
             + energyBetween (ctx.hopEnergy[static_cast<size_t> (via)], a, b);

        const double share = pair / (1e-20 + total);
        const auto w = static_cast<float> (share * share);

        if (w < 0.01f)
            continue;

        const int64_t start = ctx.spanStart + static_cast<int64_t> (h) * z.hop - z.windowLead;
        // The intermediate takes the short, Hann-weighted side and the microphone the long side.
        // The band sums and stretchTotal are left untouched.
        addWindowPair (ctx, viaTrack, micTrack, start, w);
    }

    return true;
}

} // namespace

std::vector<double> loudnessProfile (const std::vector<double>& hopEnergy, int64_t hopCount)
{
    std::vector<double> profile;

    // Fewer hops than one block give an empty profile. A trailing partial block is dropped, so
    // 1100 hops give 4 values. The 1e-9 keeps silent blocks finite under the log.
    if (hopCount < hopsPerLoudness)
        return profile;

    for (int64_t k = 0; hopsPerLoudness * (k + 1) <= hopCount; ++k)
    {
        const auto a = static_cast<uint64_t> (hopsPerLoudness * k);
        const auto b = static_cast<uint64_t> (hopsPerLoudness * (k + 1));
        profile.push_back (std::log (energyBetween (hopEnergy, a, b) + 1e-9));
    }

    return profile;
}

double loudnessCorrelation (const std::vector<double>& x, const std::vector<double>& y)
{
    const size_t n = x.size();

    // Fewer than four blocks, or a shorter y, give 0. So does a constant profile, whose zero
    // variance leaves 0 over sqrt(1e-30).
    if (n < 4 || y.size() < n)
        return 0.0;

    double sumX = 0.0;
    double sumY = 0.0;

    for (size_t i = 0; i < n; ++i)
    {
        sumX += x[i];
        sumY += y[i];
    }

    const double meanX = sumX / static_cast<double> (n);
    const double meanY = sumY / static_cast<double> (n);
    double xy = 0.0;
    double xx = 0.0;
    double yy = 0.0;

    for (size_t i = 0; i < n; ++i)
    {
        const double dx = x[i] - meanX;
        const double dy = y[i] - meanY;
        xy += dx * dy;
        xx += dx * dx;
        yy += dy * dy;
    }

    return xy / std::sqrt (xx * yy + 1e-30);
}

std::vector<int32_t> passOrder (const std::vector<Lag>& results, const std::vector<TransientLag>& votes,
                                const std::vector<std::vector<Place>>& keptPlaces, int32_t reference)
{
    std::vector<int32_t> order;

    for (size_t t = 0; t < results.size(); ++t)
        if (static_cast<int32_t> (t) != reference && results[t].measured && t < keptPlaces.size() && ! keptPlaces[t].empty())
            order.push_back (static_cast<int32_t> (t));

    const auto decisive = [&votes] (int32_t t) { return static_cast<size_t> (t) < votes.size() && votes[static_cast<size_t> (t)].ok; };

    // Tracks with a decisive vote come first, then higher coherence; stable_sort keeps track-index
    // order among equals.
    std::stable_sort (order.begin(), order.end(), [&] (int32_t a, int32_t b)
    {
        if (decisive (a) != decisive (b))
            return decisive (a);

        return orderingCoherence (results[static_cast<size_t> (a)].coherence)
             > orderingCoherence (results[static_cast<size_t> (b)].coherence);
    });

    return order;
}

int32_t chooseIntermediate (double trackWithReference, const std::vector<VisitedLoudness>& visited)
{
    // A partner needs a correlation with the track of at least 0.8 and at least withReference -
    // 0.05. With withReference 0.95 it needs 0.9. Because of >=, a later-visited equal replaces an
    // earlier one.
    const double threshold = trackWithReference - 0.05;
    double best = 0.8;
    int32_t intermediate = -1;

    for (const auto& s : visited)
    {
        // A microphone that follows the reference this closely adds nothing the direct match lacks.
        if (s.withReference > 0.9)
            continue;

        if (s.withTrack >= threshold && s.withTrack >= best)
        {
            intermediate = s.track;
            best = s.withTrack;
        }
    }

    return intermediate;
}

double viaCorrelation (const SteeringSpectrum& steer, int32_t lowBin, int32_t fftSize, double rate, double j0,
                       const AllPass& intermediateFilter, const AllPass& placeFilter)
{
    const bool viaFiltered = hasFilter (intermediateFilter);
    const bool placeFiltered = hasFilter (placeFilter);
    const auto viaCoefficients = allPassCoefficients ({ intermediateFilter.frequency, intermediateFilter.q, rate });
    const auto placeCoefficients = allPassCoefficients ({ placeFilter.frequency, placeFilter.q, rate });
    const double n = static_cast<double> (fftSize);
    double sum = 0.0;

    for (size_t i = 0; i < steer.tapered.size(); ++i)
    {
        const auto bin = static_cast<double> (lowBin + static_cast<int32_t> (i));
        const double omega = twoPi * bin / n;
        // A missing filter counts as a flat response of 1. The intermediate's response is
        // conjugated; the place's response is not.
        const std::complex<double> k = viaFiltered ? std::conj (allPassResponse (viaCoefficients, omega)) : 1.0;
        const std::complex<double> j = placeFiltered ? allPassResponse (placeCoefficients, omega) : 1.0;

        // The phase's turns reduced modulo one cycle first, so far lags keep their precision.
        const double turns = std::fmod (bin * j0, n);
        // fmod keeps the sign of a negative product, and the phase repeats every n turns, so the
        // reduction does not change it.
        const auto phase = std::polar (1.0, twoPi * turns / n);
        sum += (steer.tapered[i] * k * j * phase).real();
    }

    return sum / steer.norm;
}

double votePenalty (const Place& place, const TransientLag& vote, double tolerance)
{
    return vote.ok && std::abs (place.lag - vote.lag) > tolerance ? 0.3 : 0.0;
}

int32_t rerankThroughIntermediate (Lag& result, std::vector<Place>& places, const std::vector<double>& via,
                                   const TransientLag& vote, double tolerance, int32_t intermediate)
{
    // Returns -1 when there are no places or too few scores, and leaves result and places
    // untouched.
    if (places.empty() || via.size() < places.size())
        return -1;

    double bestScore = -1e30;
    size_t winner = 0;

    for (size_t k = 0; k < places.size(); ++k)
    {
        // Example: place 0 with coherence 0.5, via 0.1 and a disagreeing vote scores 0.3. Place 1
        // with 0.4 and via 0.3 scores 0.7 and wins. The strict > keeps the earlier place on ties.
        const double score = static_cast<double> (places[k].coherence) + via[k] - votePenalty (places[k], vote, tolerance);

        if (score > bestScore)
        {
            bestScore = score;
            winner = k;
        }
    }

    // The intermediate and the winner's via score are recorded even when the front place stays;
    // the fit record is rewritten only when the front changes.
    result.viaTrack = intermediate;
    result.viaCoherence = static_cast<float> (via[winner]);

    if (winner != 0)
    {
        std::swap (places[0], places[winner]);
        fillFitRecord (result, places);
    }

    return static_cast<int32_t> (winner);
}

bool intermediatePass (MeasureContext& ctx)
{
    const auto& z = ctx.sizes;
    const auto n = static_cast<size_t> (ctx.numTracks);

    std::vector<std::vector<double>> profiles (n);

    for (size_t t = 0; t < n; ++t)
        profiles[t] = loudnessProfile (ctx.hopEnergy[t], z.hopCount);

    const auto order = passOrder (ctx.results, ctx.transientLags, ctx.keptPlaces, ctx.reference);
    const auto total = static_cast<int32_t> (order.size());
    const auto& referenceProfile = profiles[static_cast<size_t> (ctx.reference)];

    std::vector<int32_t> visitedTracks;
    std::vector<VisitedLoudness> visited;

    for (const int32_t t : order)
    {
        const auto& profile = profiles[static_cast<size_t> (t)];

        // Each earlier track's correlation is recomputed against the current track, while its
        // withReference stays from its own visit.
        for (auto& s : visited)
            s.withTrack = loudnessCorrelation (profile, profiles[static_cast<size_t> (s.track)]);

        const double withReference = loudnessCorrelation (profile, referenceProfile);
        const int32_t via = chooseIntermediate (withReference, visited);

        // The current track joins the list only after the choice, so it never serves as its own
        // intermediate, whether or not it found one.
        visited.push_back ({ t, withReference, 0.0 });

        if (via < 0)
            continue;

        ctx.reportIntermediate (t, via, static_cast<int32_t> (visited.size()), total);

        if (! sumThroughIntermediate (ctx, t, via))
            return false;

        const auto steer = steeringSpectrum (ctx, ctx.crossSpectrum, ctx.micPower, ctx.referencePower);
        // The intermediate was visited earlier, so its result already holds any change this pass
        // made to it.
        const auto& intermediate = ctx.results[static_cast<size_t> (via)];
        auto& places = ctx.keptPlaces[static_cast<size_t> (t)];
        std::vector<double> viaScores;
        viaScores.reserve (places.size());

        for (const auto& p : places)
        {
            // The place's lag relative to the intermediate's, shifted by maxLag into the 0 .. 2
            // maxLag lag-index frame.
            const double j0 = p.lag - intermediate.lag + z.maxLag;
            // Polarities multiply: a negative place through a negative intermediate scores with a
            // positive sign.
            const double sign = p.negative != 0 ? -intermediate.polarity : intermediate.polarity;
            viaScores.push_back (sign * viaCorrelation (steer, z.lowBin, z.fftSize, ctx.rate, j0, intermediate.allPass, p.allPass));
        }

        rerankThroughIntermediate (ctx.results[static_cast<size_t> (t)], places, viaScores,
                                   ctx.transientLags[static_cast<size_t> (t)], z.agreeTolerance, via);
    }

    return true;
}

} // namespace align
