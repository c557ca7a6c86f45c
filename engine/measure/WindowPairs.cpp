/*
 * Accumulates weighted cross- and auto-power spectra over many window pairs. clearWindowSums
 * zeroes the three sums, and each later addWindowPair call reads, transforms and adds one pair, so
 * the sums hold the weighted total of every pair since the last clear. energyBetween reads a range
 * from a track's prefix sums of hop energy.
 */
#include "engine/measure/WindowPairs.h"

#include "engine/TrackRender.h"

#include <algorithm>

namespace align
{

double energyBetween (const std::vector<double>& sums, uint64_t a, uint64_t b)
{
    // An index past the sums, or a reversed range, reads as zero energy.
    if (b >= sums.size() || a > b)
        return 0.0;

    return sums[static_cast<size_t> (b)] - sums[static_cast<size_t> (a)];
}

void clearWindowSums (MeasureContext& ctx)
{
    std::fill (ctx.crossSpectrum.begin(), ctx.crossSpectrum.end(), ComplexF {});
    std::fill (ctx.micPower.begin(), ctx.micPower.end(), 0.0f);
    std::fill (ctx.referencePower.begin(), ctx.referencePower.end(), 0.0f);
}

void addWindowPair (MeasureContext& ctx, const Track& shortTrack, const Track& longTrack, int64_t start, float weight)
{
    const auto& z = ctx.sizes;
    const int32_t longLength = z.windowLength + 2 * z.maxLag;

    fillRange (shortTrack, start, z.windowLength, ctx.micWindow.data());
    fillRange (longTrack, start - z.maxLag, longLength, ctx.referenceWindow.data());

    // Only the short window gets the Hann taper; the long window stays unweighted.
    for (size_t n = 0; n < ctx.micWindow.size(); ++n)
        ctx.micWindow[n] *= ctx.hannWindow[n];

    ctx.forwardReal (ctx.micWindow.data(), z.windowLength, ctx.micSpectrum.data());
    ctx.forwardReal (ctx.referenceWindow.data(), longLength, ctx.referenceSpectrum.data());

    const ComplexF* x = ctx.micSpectrum.data();
    const ComplexF* y = ctx.referenceSpectrum.data();
    const auto bins = static_cast<size_t> (z.fftSize);

    for (size_t j = 0; j < bins; ++j)
    {
        const ComplexF c = conjTimes (x[j], y[j]);
        ctx.crossSpectrum[j] += ComplexF (c.real() * weight, c.imag() * weight);
        ctx.micPower[j] += squaredMagnitude (x[j]) * weight;
        ctx.referencePower[j] += squaredMagnitude (y[j]) * weight;
    }
}

} // namespace align
