/*
 * Picks one of a microphone's scored places and writes it into the track's result. chooseFit takes
 * rankedFit's choice unless steeredFit finds a place that agrees with a decisive transient vote.
 * It swaps that place to the front, and fillFitRecord copies the front place and every alternative
 * into the result.
 */
#include "engine/measure/FitChoice.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace align
{

int32_t rankedFit (const std::vector<Place>& places)
{
    if (places.empty())
        return -1;

    size_t best = 0;

    for (size_t k = 1; k < places.size(); ++k)
    {
        const float ck = places[k].coherenceWithoutFilter;
        const float cb = places[best].coherenceWithoutFilter;

        // Example: best 0.5 at lag 20. A place with 0.48 at lag 5 wins, being above 0.45 and with
        // 5 below 14. A place with 0.6 wins at any lag, being above 0.55.
        if (ck > 0.9f * cb && (ck > 1.1f * cb || 0.7 * std::abs (places[best].lag) > std::abs (places[k].lag)))
            best = k;
    }

    return static_cast<int32_t> (best);
}

int32_t steeredFit (const std::vector<Place>& places, const TransientLag& vote, double tolerance, int32_t fallback)
{
    if (! vote.ok || places.empty())
        return fallback;

    size_t nearest = 0;
    double distance = std::abs (places[0].lag - vote.lag);

    for (size_t k = 1; k < places.size(); ++k)
    {
        const double d = std::abs (places[k].lag - vote.lag);

        // The strict comparison keeps the first of equally near places; a distance equal to
        // tolerance still agrees.
        if (d < distance)
        {
            nearest = k;
            distance = d;
        }
    }

    return distance <= tolerance ? static_cast<int32_t> (nearest) : fallback;
}

void fillFitRecord (Lag& result, const std::vector<Place>& ordered)
{
    result.candidates.clear();

    if (ordered.empty())
        return;

    const auto& chosen = ordered.front();
    result.lag = chosen.lag;
    result.polarity = chosen.negative != 0 ? -1 : 1;
    result.allPass = chosen.allPass;
    result.coherence = std::max (0.0f, chosen.coherence);
    result.coherenceWithoutFilter = std::max (0.0f, chosen.coherenceWithoutFilter);
    // Example: coherence 0.5 gives confidence 80; 0.7 would give 112 and is capped at 99.
    result.confidence = static_cast<float> (std::min (99.0, 160.0 * static_cast<double> (result.coherence)));

    result.candidates.reserve (ordered.size());

    for (const auto& p : ordered)
    {
        Candidate c;
        c.lag = p.lag;
        c.polarity = p.negative != 0 ? -1 : 1;
        c.allPass = p.allPass;
        c.coherence = std::max (0.0f, p.coherence);

        // When the chosen coherence is not positive, relativeCoherence keeps the Candidate default
        // and no division happens.
        if (chosen.coherence > 0.0f)
        {
            const float relative = p.coherence / chosen.coherence;
            c.relativeCoherence = relative > 0.0f ? relative : 0.0f;
        }

        result.candidates.push_back (c);
    }
}

void chooseFit (MeasureContext& ctx, int32_t track, ScoredFits fits)
{
    auto& places = fits.places;

    if (places.empty())
        return;

    const auto t = static_cast<size_t> (track);
    const auto ranked = rankedFit (places);
    const auto chosen = steeredFit (places, ctx.transientLags[t], ctx.sizes.agreeTolerance, ranked);

    // This is a swap, not a rotation: the former first place takes the chosen one's slot, and the
    // other places keep their order.
    std::swap (places[0], places[static_cast<size_t> (chosen)]);

    auto& result = ctx.results[t];
    result.measured = true;
    result.attainableCoherence = fits.attainableCoherence;
    fillFitRecord (result, places);

    ctx.keptPlaces[t] = std::move (places);
    ctx.markFitChosen (track);
}

} // namespace align
