#pragma once

// The step that the band cross-spectra and the intermediate pass share: one analysis window of one
// track against a longer, unweighted window of another, summed into the context's spectra.

#include "engine/measure/MeasureContext.h"

namespace align
{

// hopEnergy[b] - hopEnergy[a]: the energy of hops a .. b-1. A track whose sums are missing counts as silent.
double energyBetween (const std::vector<double>& sums, uint64_t a, uint64_t b);

// re^2 + im^2 in float.
inline float squaredMagnitude (ComplexF z) noexcept
{
    return z.real() * z.real() + z.imag() * z.imag();
}

// conj(a) b in float.
inline ComplexF conjTimes (ComplexF a, ComplexF b) noexcept
{
    return { a.real() * b.real() + a.imag() * b.imag(),
             a.real() * b.imag() - a.imag() * b.real() };
}

// Empties crossSpectrum, micPower and referencePower.
void clearWindowSums (MeasureContext& ctx);

// Reads shortTrack over [start, start + windowLength) times the Hann window into micSpectrum, and longTrack
// over [start - maxLag, start + windowLength + maxLag) into referenceSpectrum (both transformed), then adds
// weight conj(short) long to crossSpectrum, weight |short|^2 to micPower and weight |long|^2 to referencePower.
void addWindowPair (MeasureContext& ctx, const Track& shortTrack, const Track& longTrack, int64_t start, float weight);

} // namespace align
