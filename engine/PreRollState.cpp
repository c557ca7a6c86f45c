#include "engine/PreRollState.h"

#include <cstdlib>
#include <cstring>

namespace align
{

namespace
{

// Each output is summed in partial sums of its own over four equal quarters of the pre-roll's whole
// passes: within a quarter, sample n goes into lane n mod 8; each quarter's lanes are added up in one
// order, then the quarters in order, then the samples after the last quarter. Every path keeps that
// order, so a state does not depend on the machine; the partial sums do not depend on each other,
// so a path takes as many of them at once as its registers hold, enough to keep the processor's
// adders busy (an addition waits 3 to 4 cycles for the one before it in the same sum, and two are
// started per cycle): x86-64-v4 two channels' two quarters at once in 8 of its 32 512-bit registers
// (a lone channel all four quarters); avx2 two channels' one quarter in 8 of its 16 256-bit
// registers (a lone channel two quarters); the default path, the build's own target, one channel's
// one quarter in 8 of SSE2's 16 128-bit registers, or two channels' in 16 of NEON's 32. None spills
// a partial sum to memory (each loop's code was read for that).
constexpr int32_t lanes = 8;
constexpr int quarters = 4;

// Samples per pass: a cache line of them.
constexpr int32_t step = 16;

// At a jump the pre-roll is rarely in the processor's caches and the sums wait for memory: the
// samples are asked for this far ahead of each pass, into the outer caches. Not as non-temporal
// data: that kept them out of the last-level cache, so a pre-roll read again soon came from memory
// again, and on some processors brings them into the first-level cache alone, whose few misses in
// flight then bound the stream.
constexpr int32_t prefetchAhead = 1024;
constexpr int prefetchLocality = 1;

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
 #define ORLITH_X86_PATHS 1
#endif

struct LastTwo
{
    double last = 0.0, beforeLast = 0.0;
};

// One register of SSE2 or NEON, of AVX2, of AVX-512.
typedef double Doubles2 __attribute__ ((vector_size (16)));
typedef double Doubles4 __attribute__ ((vector_size (32)));
typedef double Doubles8 __attribute__ ((vector_size (64)));

// The lanes of one channel's quarter, both outputs, in vectors of the path's width: vector j holds
// lanes j width .. j width + width - 1. last: samples times w[n], beforeLast: times w[n + 1].
template <typename Vector>
struct Lanes
{
    static constexpr int32_t width = (int32_t) (sizeof (Vector) / sizeof (double));
    static constexpr size_t vectors = (size_t) (lanes / width);
    Vector last[vectors] = {}, beforeLast[vectors] = {};

    // The lanes added up: lane l and lane l + 4 first, then those four sums in order.
    [[gnu::always_inline]] LastTwo summed() const noexcept
    {
        auto lane = [] (const Vector* v, int32_t l) { return v[l / width][l % width]; };
        LastTwo s { lane (last, 0) + lane (last, 4), lane (beforeLast, 0) + lane (beforeLast, 4) };
        for (int32_t l = 1; l < lanes / 2; ++l)
        {
            s.last += lane (last, l) + lane (last, l + 4);
            s.beforeLast += lane (beforeLast, l) + lane (beforeLast, l + 4);
        }
        return s;
    }
};

// Loads that need no alignment; out-parameters, as a function returning a vector would depend on
// the path's ABI. Widened sample by sample, which the compiler makes one conversion for the path's
// processor (GCC 12 splits __builtin_convertvector into halves through memory).
[[gnu::always_inline]] inline void widen (Doubles2& to, const float* samples) noexcept
{
    to = Doubles2 { samples[0], samples[1] };
}

[[gnu::always_inline]] inline void widen (Doubles4& to, const float* samples) noexcept
{
    to = Doubles4 { samples[0], samples[1], samples[2], samples[3] };
}

[[gnu::always_inline]] inline void widen (Doubles8& to, const float* samples) noexcept
{
    to = Doubles8 { samples[0], samples[1], samples[2], samples[3], samples[4], samples[5], samples[6], samples[7] };
}

template <typename Vector>
[[gnu::always_inline]] inline void load (Vector& to, const double* values) noexcept
{
    std::memcpy (&to, values, sizeof (to));
}

// Each channel's sums, per quarter.
typedef LastTwo QuarterSums[quarters];

// Sums Quarters quarters of Channels channels at once, samples[c] into sums[c]: last = sum of
// samples[n] w[n], beforeLast = sum of samples[n] w[n + 1], lane by lane. The quarters are first,
// first + 4 / Quarters, ...: each then runs on into the one summed next, so that memory sees one
// stream per 4 / Quarters quarters and what is asked for ahead at a quarter's end is what comes
// next. Each weight is loaded once and used at once for every channel (loaded for the whole pass
// first, the weights took 16 more of NEON's 32 registers beside the 16 of partial sums).
template <typename Vector, size_t Channels, size_t Quarters>
[[gnu::always_inline]] inline void sumQuarters (const double* w, const float* const* samples, int32_t quarterLength, int first,
                                                QuarterSums* sums) noexcept
{
    constexpr auto width = Lanes<Vector>::width;
    constexpr int apart = quarters / (int) Quarters;
    // Every loop within a pass unrolled, so that each partial sum has a register of its own.
    Lanes<Vector> lanesOf[Channels][Quarters];
    for (int32_t n = 0; n < quarterLength; n += step)
#pragma GCC unroll 4
        for (size_t q = 0; q < Quarters; ++q)
        {
            const int32_t at = (first + (int) q * apart) * quarterLength + n;
#pragma GCC unroll 2
            for (size_t c = 0; c < Channels; ++c)
                __builtin_prefetch (samples[c] + at + prefetchAhead, 0, prefetchLocality);
#pragma GCC unroll 8
            for (int32_t i = 0; i < step; i += width)
            {
                Vector wLast, wBefore;
                load (wLast, w + at + i);
                load (wBefore, w + at + i + 1);
                const auto j = (size_t) ((i % lanes) / width);
#pragma GCC unroll 2
                for (size_t c = 0; c < Channels; ++c)
                {
                    Vector x;
                    widen (x, samples[c] + at + i);
                    lanesOf[c][q].last[j] += x * wLast;
                    lanesOf[c][q].beforeLast[j] += x * wBefore;
                }
            }
        }
    for (size_t c = 0; c < Channels; ++c)
        for (size_t q = 0; q < Quarters; ++q)
            sums[c][(size_t) (first + (int) q * apart)] = lanesOf[c][q].summed();
}

// The quarters added in order, then the samples after them (from 4 quarterLength on) in order.
LastTwo finish (const QuarterSums& quarterSums, const double* w, const float* samples, int32_t from, int32_t length) noexcept
{
    LastTwo sums = quarterSums[0];
    for (int q = 1; q < quarters; ++q)
    {
        sums.last += quarterSums[q].last;
        sums.beforeLast += quarterSums[q].beforeLast;
    }
    for (int32_t n = from; n < length - 1; ++n)
    {
        const double x = samples[n];
        sums.last += x * w[n];
        sums.beforeLast += x * w[n + 1];
    }
    sums.last += (double) samples[length - 1] * w[length - 1];
    return sums;
}

// As the recursion's last two steps leave the state: s2 from the last step, s1 from the last step
// and the s2 that the step before left.
AllPassState stateFrom (const AllPassCoefficients& k, const LastTwo& outputs, const float* samples, int32_t length) noexcept
{
    const double x1 = samples[length - 1], x2 = samples[length - 2];
    AllPassState state;
    state.s2 = k.b2 * x1 - k.a2 * outputs.last;
    state.s1 = k.b1 * x1 - k.a1 * outputs.last + (k.b2 * x2 - k.a2 * outputs.beforeLast);
    return state;
}

// Every path's body; each path compiles it for its own processor, with the number of quarters it
// sums at once for a pair of channels (PairQuarters; 0: one channel at a time) and for one channel.
// The vector registers are summed within it, so that nothing outside touches them: a path for
// 256-bit registers then clears their upper halves on return, without which the processor's scalar
// code after it runs markedly slower.
template <typename Vector, size_t PairQuarters, size_t SingleQuarters>
[[gnu::always_inline]] inline void states (const PreRollKernel& kernel, const float* const* samples, int channels,
                                           AllPassState* out) noexcept
{
    const auto length = (int32_t) kernel.weights.size();
    const auto* w = kernel.weights.data();
    int c = 0;
    if (length < 2)
    {
        for (; c < channels; ++c)
            out[c] = {};
        return;
    }
    // Whole passes only, the same number in every quarter, within the first length - 1 samples.
    const int32_t quarterLength = (length - 1) / (quarters * step) * step;
    const int32_t rest = quarters * quarterLength;
    if constexpr (PairQuarters > 0)
        for (; c + 1 < channels; c += 2)
        {
            QuarterSums sums[2];
            for (int first = 0; first < quarters / (int) PairQuarters; ++first)
                sumQuarters<Vector, 2, PairQuarters> (w, samples + c, quarterLength, first, sums);
            out[c] = stateFrom (kernel.coefficients, finish (sums[0], w, samples[c], rest, length), samples[c], length);
            out[c + 1] = stateFrom (kernel.coefficients, finish (sums[1], w, samples[c + 1], rest, length), samples[c + 1], length);
        }
    for (; c < channels; ++c)
    {
        QuarterSums sums[1];
        for (int first = 0; first < quarters / (int) SingleQuarters; ++first)
            sumQuarters<Vector, 1, SingleQuarters> (w, samples + c, quarterLength, first, sums);
        out[c] = stateFrom (kernel.coefficients, finish (sums[0], w, samples[c], rest, length), samples[c], length);
    }
}

void statesBaseline (const PreRollKernel& kernel, const float* const* samples, int channels, AllPassState* out) noexcept
{
#if defined(__aarch64__)
    states<Doubles2, 1, 1> (kernel, samples, channels, out);
#else
    states<Doubles2, 0, 1> (kernel, samples, channels, out);
#endif
}

#ifdef ORLITH_X86_PATHS
__attribute__ ((target ("avx2"))) void statesAvx2 (const PreRollKernel& kernel, const float* const* samples, int channels,
                                                   AllPassState* out) noexcept
{
    states<Doubles4, 1, 2> (kernel, samples, channels, out);
}

__attribute__ ((target ("arch=x86-64-v4"))) void statesX86_64_v4 (const PreRollKernel& kernel, const float* const* samples,
                                                                   int channels, AllPassState* out) noexcept
{
    states<Doubles8, 2, 4> (kernel, samples, channels, out);
}
#endif

const VectorPath pathInUse = vectorPathFor (std::getenv ("MB_ALIGN_VECTOR_PATH"));

void statesWith (VectorPath path, const PreRollKernel& kernel, const float* const* samples, int channels,
                 AllPassState* states) noexcept
{
    switch (path)
    {
#ifdef ORLITH_X86_PATHS
        case VectorPath::avx2: return statesAvx2 (kernel, samples, channels, states);
        case VectorPath::x86_64_v4: return statesX86_64_v4 (kernel, samples, channels, states);
#else
        case VectorPath::avx2:
        case VectorPath::x86_64_v4:
#endif
        case VectorPath::baseline: break;
    }
    statesBaseline (kernel, samples, channels, states);
}

} // namespace

PreRollKernel preRollKernel (const AllPass& allPass)
{
    PreRollKernel kernel;
    kernel.allPass = allPass;
    kernel.coefficients = allPassCoefficients (allPass);
    if (! hasFilter (allPass))
        return kernel;

    // The impulse response in double, from the same steps as allPassStep but unrounded.
    const auto length = (size_t) preRoll (allPass);
    const auto& k = kernel.coefficients;
    kernel.weights.resize (length);
    AllPassState state;
    for (size_t m = 0; m < length; ++m)
    {
        const double x = m == 0 ? 1.0 : 0.0;
        const double y = k.b0 * x + state.s1;
        state.s1 = k.b1 * x - k.a1 * y + state.s2;
        state.s2 = k.b2 * x - k.a2 * y;
        kernel.weights[length - 1 - m] = y;
    }
    return kernel;
}

const char* nameOf (VectorPath path) noexcept
{
    switch (path)
    {
        case VectorPath::avx2: return "avx2";
        case VectorPath::x86_64_v4: return "x86-64-v4";
        case VectorPath::baseline: break;
    }
    return "default";
}

bool processorRuns (VectorPath path) noexcept
{
#ifdef ORLITH_X86_PATHS
    __builtin_cpu_init();   // may run before the runtime's own constructors: at load, for pathInUse
    switch (path)
    {
        case VectorPath::baseline: return true;
        case VectorPath::avx2: return __builtin_cpu_supports ("avx2");
        case VectorPath::x86_64_v4:
            // x86-64-v4 as its processors have it: AVX-512 F, VL, BW, DQ and CD beside the AVX2 level.
            return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma") && __builtin_cpu_supports ("bmi2")
                && __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512vl")
                && __builtin_cpu_supports ("avx512bw") && __builtin_cpu_supports ("avx512dq")
                && __builtin_cpu_supports ("avx512cd");
    }
    return false;
#else
    return path == VectorPath::baseline;
#endif
}

VectorPath vectorPathFor (const char* requested) noexcept
{
    const VectorPath bestFirst[] = { VectorPath::x86_64_v4, VectorPath::avx2, VectorPath::baseline };
    if (requested != nullptr)
        for (const auto path : bestFirst)
            if (std::strcmp (requested, nameOf (path)) == 0 && processorRuns (path))
                return path;
    for (const auto path : bestFirst)
        if (processorRuns (path))
            return path;
    return VectorPath::baseline;
}

VectorPath vectorPath() noexcept
{
    return pathInUse;
}

void statesAfterPreRoll (const PreRollKernel& kernel, const float* const* samples, int channels, AllPassState* states,
                         VectorPath path) noexcept
{
    statesWith (processorRuns (path) ? path : VectorPath::baseline, kernel, samples, channels, states);
}

void statesAfterPreRoll (const PreRollKernel& kernel, const float* const* samples, int channels, AllPassState* states) noexcept
{
    statesWith (pathInUse, kernel, samples, channels, states);
}

AllPassState stateAfterPreRoll (const PreRollKernel& kernel, const float* samples) noexcept
{
    AllPassState state;
    statesAfterPreRoll (kernel, &samples, 1, &state);
    return state;
}

} // namespace align
