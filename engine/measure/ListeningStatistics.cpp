#include "engine/measure/ListeningStatistics.h"

#include "engine/TrackRender.h"

#include <algorithm>
#include <cmath>

namespace align
{

namespace
{
constexpr int64_t hopsPerRead = 256;      // hops mixed by one fillRange call; cancel is polled per read
constexpr int64_t hopsPerReport = 8192;
} // namespace

HopEnvelopeCoefficients hopEnvelopeCoefficients (double rate, int32_t hop)
{
    HopEnvelopeCoefficients c;
    c.a = std::exp (-376.99112f / static_cast<float> (rate));
    c.r = std::exp (static_cast<float> (hop) / static_cast<float> (-0.008 * rate));
    return c;
}

StrongHitSpacing strongHitSpacing (double rate, int32_t hop)
{
    const auto hops = [rate, hop] (double seconds)
    {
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

            const int64_t k = std::min (hopsPerRead, hopCount - h0);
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
                    m = std::max (m, std::abs (y));
                }

                // Rises at once to the hop's peak, falls back with the release.
                e = std::max (r * e + rest * m, m);
                envelope[static_cast<size_t> (h)] = e;
            }
        }
    }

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

void gatherListeningStatistics ([[maybe_unused]] MeasureContext& ctx)
{
    // Not built yet: every microphone keeps the starting values.
}

void writeListeningAndStrongHits ([[maybe_unused]] MeasureContext& ctx, [[maybe_unused]] int32_t track)
{
    // Not built yet: the result keeps its default listening statistics and no strong hits.
}

} // namespace align
