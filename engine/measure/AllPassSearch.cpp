#include "engine/measure/AllPassSearch.h"

#include "engine/AllPassFilter.h"

#include <algorithm>
#include <cmath>

#if defined(__SANITIZE_ADDRESS__)
 #define ORLITH_CHECK_RANGES_WHOLE 1
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer)
  #define ORLITH_CHECK_RANGES_WHOLE 1
 #endif
#endif

#ifdef ORLITH_CHECK_RANGES_WHOLE
 #include <sanitizer/asan_interface.h>
 #include <sanitizer/common_interface_defs.h>

 #include <cstdlib>
#endif

namespace align
{

namespace
{

constexpr double twoPi = 6.283185307179586;

// Bins are summed in this many interleaved partial sums, so the compiler can keep them in vector registers.
constexpr size_t lanes = 8;

// Offsets scored together: each filter response is read once per group of offsets.
constexpr size_t blockOffsets = 4;

// Bins per chunk (a multiple of lanes): a chunk's phase rows, blockOffsets x chunkBins complex values, stay in L1.
constexpr size_t chunkBins = 256;

// The scoring loops are compiled for wider vector units too where the platform picks among clones at load
// time; every clone sums in the same order and rounds every product (no fused multiply-adds, which GCC
// would otherwise form for the clones whose target has them), so the results do not depend on the
// machine. Sanitizer builds go without: the clone resolver runs before the sanitizer's runtime is ready.
#if defined(__x86_64__) && defined(__linux__) && defined(__GNUC__) && ! defined(__clang__) && __GNUC__ >= 11 \
    && ! defined(__SANITIZE_THREAD__) && ! defined(__SANITIZE_ADDRESS__)
 #define ORLITH_VECTOR_CLONES __attribute__ ((target_clones ("arch=x86-64-v4", "avx2", "default"), optimize ("fp-contract=off")))
 // The same loops built for each of those targets by name, so that tests can run every build the
 // processor has, not only the one picked at load time.
 #define ORLITH_NAMED_BUILDS 1
#endif

// Under AddressSanitizer these loops, checked at every element they read, were most of the time of
// every measurement: they run unchecked, and each call's ranges are checked whole as it starts.
#ifdef ORLITH_CHECK_RANGES_WHOLE
 #define ORLITH_UNCHECKED_LOOP __attribute__ ((no_sanitize ("address", "undefined")))
 #define ORLITH_VECTOR_CLONES ORLITH_UNCHECKED_LOOP

// As the sanitizer would report the first element of the range it could not read or write.
void checkRange (const double* start, size_t count) noexcept
{
    if (const void* bad = __asan_region_is_poisoned (const_cast<double*> (start), count * sizeof (double)))
    {
        __asan_describe_address (const_cast<void*> (bad));
        __sanitizer_print_stack_trace();
        std::abort();
    }
}
#else
 #define ORLITH_UNCHECKED_LOOP
inline void checkRange (const double*, size_t) noexcept {}
#endif

#ifndef ORLITH_VECTOR_CLONES
 #define ORLITH_VECTOR_CLONES
#endif

// 1 over 40 .. 9000 Hz, ramps to 0 at 30 Hz and 12 kHz.
double bandTaper (int32_t bin, double rate, int32_t fftSize)
{
    const double f = bin * rate / fftSize;

    if (f < 40.0)
        return (f - 30.0) / 10.0;

    if (f > 9000.0)
        return (12000.0 - f) / 3000.0;

    return 1.0;
}

// e^(i 2 pi bin step / fftSize), the product reduced modulo fftSize first so large offsets stay exact.
void unitPhase (int64_t bin, int64_t step, int32_t fftSize, double& re, double& im)
{
    const int64_t turns = (bin * step) % fftSize;
    const double angle = twoPi * static_cast<double> (turns) / static_cast<double> (fftSize);
    re = std::cos (angle);
    im = std::sin (angle);
}

// For every filter f, over count bins: acc_f[k][l] += re_f[b] phaseRe_k[b] - im_f[b] phaseIm_k[b] for the bins b
// with b mod lanes = l, in increasing b. Responses lie responseStride apart, phase rows chunk apart and each
// filter's partial sums accStride apart.
ORLITH_UNCHECKED_LOOP __attribute__ ((always_inline)) inline void accumulateChunkBody (const double* re, const double* im, size_t responseStride,
                                                                 size_t filters, const double* phaseRe, const double* phaseIm,
                                                                 size_t chunk, size_t count, double* acc, size_t accStride) noexcept
{
    for (size_t f = 0; f < filters; ++f)
    {
        const double* fr = re + f * responseStride;
        const double* fi = im + f * responseStride;
        double* out = acc + f * accStride;
        double a[blockOffsets][lanes];

        for (size_t k = 0; k < blockOffsets; ++k)
            for (size_t l = 0; l < lanes; ++l)
                a[k][l] = out[k * lanes + l];

        for (size_t b = 0; b < count; b += lanes)
            for (size_t k = 0; k < blockOffsets; ++k)
            {
                const double* pr = phaseRe + k * chunk + b;
                const double* pi = phaseIm + k * chunk + b;

                for (size_t l = 0; l < lanes; ++l)
                    a[k][l] += fr[b + l] * pr[l] - fi[b + l] * pi[l];
            }

        for (size_t k = 0; k < blockOffsets; ++k)
            for (size_t l = 0; l < lanes; ++l)
                out[k * lanes + l] = a[k][l];
    }
}

// Row = previous row times the per-bin step: one complex multiplication per bin.
ORLITH_UNCHECKED_LOOP __attribute__ ((always_inline)) inline void advancePhaseBody (const double* fromRe, const double* fromIm, const double* stepRe,
                                                              const double* stepIm, double* toRe, double* toIm, size_t stride) noexcept
{
    for (size_t b = 0; b < stride; ++b)
    {
        const double r = fromRe[b] * stepRe[b] - fromIm[b] * stepIm[b];
        const double i = fromRe[b] * stepIm[b] + fromIm[b] * stepRe[b];
        toRe[b] = r;
        toIm[b] = i;
    }
}

// The loops the processor gets at load time.
ORLITH_VECTOR_CLONES
void accumulateChunk (const double* re, const double* im, size_t responseStride, size_t filters, const double* phaseRe,
                      const double* phaseIm, size_t chunk, size_t count, double* acc, size_t accStride) noexcept
{
    for (size_t f = 0; f < filters; ++f)
    {
        checkRange (re + f * responseStride, count);
        checkRange (im + f * responseStride, count);
        checkRange (acc + f * accStride, blockOffsets * lanes);
    }

    if (count > 0)
    {
        checkRange (phaseRe, (blockOffsets - 1) * chunk + count);
        checkRange (phaseIm, (blockOffsets - 1) * chunk + count);
    }

    accumulateChunkBody (re, im, responseStride, filters, phaseRe, phaseIm, chunk, count, acc, accStride);
}

ORLITH_VECTOR_CLONES
void advancePhase (const double* fromRe, const double* fromIm, const double* stepRe, const double* stepIm,
                   double* toRe, double* toIm, size_t stride) noexcept
{
    for (const double* range : { fromRe, fromIm, stepRe, stepIm, static_cast<const double*> (toRe), static_cast<const double*> (toIm) })
        checkRange (range, stride);

    advancePhaseBody (fromRe, fromIm, stepRe, stepIm, toRe, toIm, stride);
}

#ifdef ORLITH_NAMED_BUILDS
 #define ORLITH_NAMED_LOOPS(attributes, suffix)                                                                            \
     attributes void accumulateChunk##suffix (const double* re, const double* im, size_t responseStride, size_t filters,  \
                                              const double* phaseRe, const double* phaseIm, size_t chunk, size_t count,   \
                                              double* acc, size_t accStride) noexcept                                     \
     {                                                                                                                    \
         accumulateChunkBody (re, im, responseStride, filters, phaseRe, phaseIm, chunk, count, acc, accStride);           \
     }                                                                                                                    \
     attributes void advancePhase##suffix (const double* fromRe, const double* fromIm, const double* stepRe,              \
                                           const double* stepIm, double* toRe, double* toIm, size_t stride) noexcept      \
     {                                                                                                                    \
         advancePhaseBody (fromRe, fromIm, stepRe, stepIm, toRe, toIm, stride);                                          \
     }

ORLITH_NAMED_LOOPS (__attribute__ ((optimize ("fp-contract=off"))), Baseline)
ORLITH_NAMED_LOOPS (__attribute__ ((target ("avx2"), optimize ("fp-contract=off"))), Avx2)
ORLITH_NAMED_LOOPS (__attribute__ ((target ("arch=x86-64-v4"), optimize ("fp-contract=off"))), X86_64_v4)
 #undef ORLITH_NAMED_LOOPS
#endif

// Where the named builds are not made (other compilers and platforms, sanitizer builds), every build
// is the load-time one.
struct ScoringLoops
{
    void (*accumulateChunk) (const double*, const double*, size_t, size_t, const double*, const double*, size_t, size_t,
                             double*, size_t) noexcept;
    void (*advancePhase) (const double*, const double*, const double*, const double*, double*, double*, size_t) noexcept;
};

ScoringLoops scoringLoops (ScoringBuild build)
{
#ifdef ORLITH_NAMED_BUILDS
    switch (build)
    {
        case ScoringBuild::baseline: return { accumulateChunkBaseline, advancePhaseBaseline };
        case ScoringBuild::avx2: return { accumulateChunkAvx2, advancePhaseAvx2 };
        case ScoringBuild::x86_64_v4: return { accumulateChunkX86_64_v4, advancePhaseX86_64_v4 };
        case ScoringBuild::loadTime: break;
    }
#else
    (void) build;
#endif

    return { accumulateChunk, advancePhase };
}

} // namespace

const std::vector<GridFilter>& allPassGrid()
{
    static const std::vector<GridFilter> grid = []
    {
        std::vector<GridFilter> g { { 0.0, 1.0 } };

        for (const double q : { 0.5, 0.8, 1.3, 2.2 })
            for (const double f : { 35.0, 45.0, 58.0, 75.0, 95.0, 120.0, 150.0, 190.0, 240.0, 300.0, 380.0, 480.0 })
                g.push_back ({ f, q });

        return g;
    }();

    return grid;
}

FilterChoice chooseFilter (const std::vector<FilterBest>& bests)
{
    FilterChoice identity;

    if (bests.empty())
        return identity;

    const auto& own = bests.front();
    identity.negative = own.negative > own.positive;
    identity.score = identity.negative ? own.negative : own.positive;
    identity.offset = identity.negative ? own.negativeOffset : own.positiveOffset;
    identity.identityScore = identity.score;

    auto best = identity;

    for (size_t f = 1; f < bests.size(); ++f)
    {
        const auto& b = bests[f];

        if (b.positive - best.score > 0.004)
            best = { static_cast<int32_t> (f), false, b.positive, b.positiveOffset, identity.score };

        if (b.negative - best.score > 0.004)
            best = { static_cast<int32_t> (f), true, b.negative, b.negativeOffset, identity.score };
    }

    // A filter must win clearly, relatively and absolutely, to be worth applying.
    if (best.filter != 0 && ! (best.score >= 1.08 * identity.score && best.score - identity.score >= 0.02))
        return identity;

    return best;
}

double parabolicOffset (double yMinus, double y0, double yPlus)
{
    if (! (y0 >= yMinus && y0 >= yPlus))
        return 0.0;

    const double curvature = yMinus - 2.0 * y0 + yPlus;

    if (! (std::abs (curvature) > 1e-12))
        return 0.0;

    return std::clamp (0.5 * (yMinus - yPlus) / curvature, -0.5, 0.5);
}

void keepBest (FilterBest& best, double r, int32_t offset)
{
    if (r > best.positive)
    {
        best.positive = r;
        best.positiveOffset = offset;
    }

    if (-r > best.negative)
    {
        best.negative = -r;
        best.negativeOffset = offset;
    }
}

bool scoringBuildAvailable (ScoringBuild build)
{
    switch (build)
    {
        case ScoringBuild::loadTime:
        case ScoringBuild::baseline: return true;
#ifdef ORLITH_NAMED_BUILDS
        case ScoringBuild::avx2: return __builtin_cpu_supports ("avx2") != 0;
        case ScoringBuild::x86_64_v4: return __builtin_cpu_supports ("x86-64-v4") != 0;
#else
        case ScoringBuild::avx2:
        case ScoringBuild::x86_64_v4: return false;
#endif
    }

    return false;
}

SteeringSpectrum steeringSpectrum (MeasureContext& ctx, const std::vector<ComplexF>& cross,
                                   const std::vector<float>& shortPower, const std::vector<float>& longPower)
{
    const auto& z = ctx.sizes;
    const auto bins = static_cast<size_t> (z.fftSize);
    const auto gate = static_cast<size_t> (2 * z.maxLag);

    std::vector<ComplexF> copy;
    const ComplexF* source = cross.data();

    if (&cross == &ctx.micSpectrum || &cross == &ctx.referenceSpectrum)
    {
        copy = cross;
        source = copy.data();
    }

    // Keep only the correlation's lags 0 .. 2 maxLag (real parts) and return to the spectrum.
    ComplexF* correlation = ctx.micSpectrum.data();
    ComplexF* gated = ctx.referenceSpectrum.data();
    ctx.inverse (source, correlation);

    for (size_t j = 0; j < bins; ++j)
        correlation[j] = j <= gate ? ComplexF (correlation[j].real(), 0.0f) : ComplexF {};

    ctx.forward (correlation, gated);

    SteeringSpectrum s;
    double a = 0.0;
    double b = 0.0;

    if (z.topBin >= z.lowBin)
        s.tapered.resize (static_cast<size_t> (z.topBin - z.lowBin + 1));

    for (int32_t bin = z.lowBin; bin <= z.topBin; ++bin)
    {
        const double taper = bandTaper (bin, ctx.rate, z.fftSize);
        const auto j = static_cast<size_t> (bin);
        s.tapered[static_cast<size_t> (bin - z.lowBin)] = taper * std::complex<double> (gated[j].real(), gated[j].imag());
        a += taper * longPower[j];
        b += taper * shortPower[j];
    }

    s.norm = std::sqrt (a * b * z.windowLength / (z.windowLength + 2 * z.maxLag) + 1e-30);
    return s;
}

ScoredFits scoreCandidateLags (MeasureContext& ctx, ScoringBuild build)
{
    const auto loops = scoringLoops (build);
    ScoredFits fits;

    if (ctx.candidatePeaks.empty())
        return fits;

    const auto& z = ctx.sizes;
    const auto steer = steeringSpectrum (ctx, ctx.crossSpectrum, ctx.micPower, ctx.referencePower);
    const double norm = steer.norm;
    const auto& tapered = steer.tapered;
    const size_t nb = tapered.size();

    double attainable = 0.0;

    for (const auto& t : tapered)
        attainable += std::hypot (t.real(), t.imag());

    fits.attainableCoherence = static_cast<float> (attainable / norm);

    // Every filter's view of the spectrum, T conj(H), as separate real and imaginary rows padded with zeros.
    const auto& grid = allPassGrid();
    const size_t filters = grid.size();
    const size_t stride = (nb + lanes - 1) / lanes * lanes;
    std::vector<double> responseRe (filters * stride, 0.0);
    std::vector<double> responseIm (filters * stride, 0.0);
    std::vector<std::complex<double>> z1 (nb);
    std::vector<std::complex<double>> z2 (nb);

    for (size_t i = 0; i < nb; ++i)
    {
        const double omega = twoPi * static_cast<double> (z.lowBin + static_cast<int32_t> (i)) / z.fftSize;
        z1[i] = std::polar (1.0, -omega);
        z2[i] = std::polar (1.0, -2.0 * omega);
        responseRe[i] = tapered[i].real();
        responseIm[i] = tapered[i].imag();
    }

    for (size_t f = 1; f < filters; ++f)
    {
        const auto c = allPassCoefficients ({ grid[f].frequency, grid[f].q, ctx.rate });

        for (size_t i = 0; i < nb; ++i)
        {
            // The same expression as allPassResponse, with the bin's unit phasors computed once.
            const auto h = (c.b0 + c.b1 * z1[i] + c.b2 * z2[i]) / (1.0 + c.a1 * z1[i] + c.a2 * z2[i]);
            const auto r = tapered[i] * std::conj (h);
            responseRe[f * stride + i] = r.real();
            responseIm[f * stride + i] = r.imag();
        }
    }

    // Per bin, the phase step from one offset to the next.
    std::vector<double> stepRe (stride, 0.0);
    std::vector<double> stepIm (stride, 0.0);

    for (size_t i = 0; i < nb; ++i)
        unitPhase (z.lowBin + static_cast<int64_t> (i), 1, z.fftSize, stepRe[i], stepIm[i]);

    // A score straight from freshly computed phases, for the refinement's three points.
    const auto scoreAt = [&] (size_t filter, int32_t offset)
    {
        const double* re = responseRe.data() + filter * stride;
        const double* im = responseIm.data() + filter * stride;
        double sum = 0.0;

        for (size_t i = 0; i < nb; ++i)
        {
            double pr = 0.0;
            double pi = 0.0;
            unitPhase (z.lowBin + static_cast<int64_t> (i), offset + z.maxLag, z.fftSize, pr, pi);
            sum += re[i] * pr - im[i] * pi;
        }

        return sum / norm;
    };

    // The scores of a candidate's offsets are summed chunk of bins by chunk of bins, so that a chunk's phase
    // rows stay in the nearest cache while every filter reads them; each lane still sums its bins in order.
    const size_t maxBlocks = (static_cast<size_t> (2 * z.peakSpacing + 1) + blockOffsets - 1) / blockOffsets;
    const size_t accStride = maxBlocks * blockOffsets * lanes;
    std::vector<double> acc (filters * accStride, 0.0);
    std::vector<double> startRe (stride, 0.0);
    std::vector<double> startIm (stride, 0.0);
    std::vector<double> phaseRe (blockOffsets * chunkBins, 0.0);
    std::vector<double> phaseIm (blockOffsets * chunkBins, 0.0);
    std::vector<FilterBest> bests (filters);

    fits.places.reserve (ctx.candidatePeaks.size());

    for (const auto& peak : ctx.candidatePeaks)
    {
        const int32_t centre = peak.lagIndex - z.maxLag;
        const int32_t lo = std::max (-z.maxLag, centre - z.peakSpacing);
        const int32_t hi = std::min (centre + z.peakSpacing, z.maxLag);
        const auto offsets = static_cast<size_t> (hi - lo + 1);
        const size_t blocks = (offsets + blockOffsets - 1) / blockOffsets;

        std::fill (acc.begin(), acc.end(), 0.0);
        std::fill (bests.begin(), bests.end(), FilterBest {});

        for (size_t i = 0; i < nb; ++i)
            unitPhase (z.lowBin + static_cast<int64_t> (i), lo + z.maxLag, z.fftSize, startRe[i], startIm[i]);

        for (size_t c0 = 0; c0 < stride; c0 += chunkBins)
        {
            const size_t count = std::min (chunkBins, stride - c0);

            for (size_t j = 0; j < blocks; ++j)
            {
                // Row 0 continues from the previous block's last row; the first block starts from lo's phases.
                if (j == 0)
                {
                    std::copy_n (startRe.data() + c0, count, phaseRe.data());
                    std::copy_n (startIm.data() + c0, count, phaseIm.data());
                }
                else
                    loops.advancePhase (phaseRe.data() + (blockOffsets - 1) * chunkBins, phaseIm.data() + (blockOffsets - 1) * chunkBins,
                                        stepRe.data() + c0, stepIm.data() + c0, phaseRe.data(), phaseIm.data(), count);

                for (size_t k = 1; k < blockOffsets; ++k)
                    loops.advancePhase (phaseRe.data() + (k - 1) * chunkBins, phaseIm.data() + (k - 1) * chunkBins,
                                        stepRe.data() + c0, stepIm.data() + c0,
                                        phaseRe.data() + k * chunkBins, phaseIm.data() + k * chunkBins, count);

                loops.accumulateChunk (responseRe.data() + c0, responseIm.data() + c0, stride, filters,
                                       phaseRe.data(), phaseIm.data(), chunkBins, count,
                                       acc.data() + j * blockOffsets * lanes, accStride);
            }
        }

        // Offsets in increasing order per filter, so the lowest offset keeps a tie.
        for (size_t f = 0; f < filters; ++f)
        {
            auto& best = bests[f];

            for (size_t o = 0; o < offsets; ++o)
            {
                const double* a = acc.data() + f * accStride + o * lanes;
                const double r = (((a[0] + a[1]) + (a[2] + a[3])) + ((a[4] + a[5]) + (a[6] + a[7]))) / norm;
                keepBest (best, r, lo + static_cast<int32_t> (o));
            }
        }

        const auto choice = chooseFilter (bests);
        const auto filter = static_cast<size_t> (choice.filter);
        const double sign = choice.negative ? -1.0 : 1.0;
        double delta = 0.0;

        if (choice.offset > -z.maxLag && choice.offset < z.maxLag)
            delta = parabolicOffset (sign * scoreAt (filter, choice.offset - 1),
                                     sign * scoreAt (filter, choice.offset),
                                     sign * scoreAt (filter, choice.offset + 1));

        Place place;
        place.lag = -(choice.offset + delta);
        place.negative = choice.negative ? 1 : 0;
        place.coherence = static_cast<float> (choice.score);
        place.coherenceWithoutFilter = static_cast<float> (choice.identityScore);
        place.allPass = filter == 0 ? AllPass { 0.0, 1.0, 48000.0 } : AllPass { grid[filter].frequency, grid[filter].q, ctx.rate };
        fits.places.push_back (place);
    }

    return fits;
}

} // namespace align
