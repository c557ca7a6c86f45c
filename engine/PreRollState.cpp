#include "engine/PreRollState.h"

#include <cstdlib>
#include <cstring>

namespace align
{

namespace
{

// Each output is summed in eight partial sums, sample n into lane n mod 8, and the lanes are added up
// in one order at the end; every path keeps that order, so a state does not depend on the machine.
// A path holds the lanes in registers of its own width, so that none spills to memory: one 512-bit
// register per output with AVX-512, two 256-bit ones with AVX2 (8 of its 16 for two channels at
// once), four 128-bit ones with NEON (16 of its 32) and SSE2, which has 16 and so sums one channel
// at a time.
constexpr int32_t lanes = 8;

// Samples per pass: a cache line of them.
constexpr int32_t step = 16;

// At a jump the pre-roll is rarely in the processor's caches and the sums wait for memory: the
// samples are asked for this far ahead, and two channels are summed in one pass, so that more of
// them are on their way at once.
constexpr int32_t prefetchAhead = 1024;

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
 #define ORLITH_X86_PATHS 1
#endif

#if defined(__aarch64__)
constexpr bool baselineInPairs = true;
#else
constexpr bool baselineInPairs = false;
#endif

struct LastTwo
{
    double last = 0.0, beforeLast = 0.0;
};

// One register of SSE2 or NEON, of AVX2, of AVX-512.
typedef double Doubles2 __attribute__ ((vector_size (16)));
typedef double Doubles4 __attribute__ ((vector_size (32)));
typedef double Doubles8 __attribute__ ((vector_size (64)));

// The lanes of one channel's two outputs in vectors of the path's width: vector j holds lanes
// j width .. j width + width - 1. last: samples times w[n], beforeLast: times w[n + 1].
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

// Adds samples[n .. n + step) times the weights into the lanes they belong to.
template <typename Vector>
[[gnu::always_inline]] inline void addPass (Lanes<Vector>& sums, const double* w, const float* samples, int32_t n) noexcept
{
    constexpr auto width = Lanes<Vector>::width;
    for (int32_t i = 0; i < step; i += width)
    {
        Vector x, wLast, wBefore;
        widen (x, samples + n + i);
        load (wLast, w + n + i);
        load (wBefore, w + n + i + 1);
        const auto j = (size_t) ((i % lanes) / width);
        sums.last[j] += x * wLast;
        sums.beforeLast[j] += x * wBefore;
    }
}

// The same for two channels, each weight loaded once and used at once for both (loaded for the
// whole pass first, the weights took 16 more of NEON's 32 registers beside the 16 of partial sums).
template <typename Vector>
[[gnu::always_inline]] inline void addPass (Lanes<Vector>& left, Lanes<Vector>& right, const double* w, const float* leftSamples,
                                            const float* rightSamples, int32_t n) noexcept
{
    constexpr auto width = Lanes<Vector>::width;
    for (int32_t i = 0; i < step; i += width)
    {
        Vector wLast, wBefore, x;
        load (wLast, w + n + i);
        load (wBefore, w + n + i + 1);
        const auto j = (size_t) ((i % lanes) / width);
        widen (x, leftSamples + n + i);
        left.last[j] += x * wLast;
        left.beforeLast[j] += x * wBefore;
        widen (x, rightSamples + n + i);
        right.last[j] += x * wLast;
        right.beforeLast[j] += x * wBefore;
    }
}

// last = sum of samples[n] w[n], beforeLast = sum of samples[n] w[n + 1], over the whole passes
// within the first length - 1 samples (length at least 2); returns where the passes end.
template <typename Vector>
[[gnu::always_inline]] inline int32_t sumPasses (const double* w, const float* samples, int32_t length, LastTwo& sums) noexcept
{
    Lanes<Vector> lanesOf;
    int32_t n = 0;
    for (; n + step <= length - 1; n += step)
    {
        __builtin_prefetch (samples + n + prefetchAhead, 0, 0);
        addPass (lanesOf, w, samples, n);
    }
    sums = lanesOf.summed();
    return n;
}

// The same for two channels in one pass over the weights.
template <typename Vector>
[[gnu::always_inline]] inline int32_t sumPasses (const double* w, const float* left, const float* right, int32_t length,
                                                 LastTwo& leftSums, LastTwo& rightSums) noexcept
{
    Lanes<Vector> leftLanes, rightLanes;
    int32_t n = 0;
    for (; n + step <= length - 1; n += step)
    {
        __builtin_prefetch (left + n + prefetchAhead, 0, 0);
        __builtin_prefetch (right + n + prefetchAhead, 0, 0);
        addPass (leftLanes, rightLanes, w, left, right, n);
    }
    leftSums = leftLanes.summed();
    rightSums = rightLanes.summed();
    return n;
}

// The samples after the last whole pass, added to the passes' sums in order.
LastTwo finish (LastTwo sums, const double* w, const float* samples, int32_t from, int32_t length) noexcept
{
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

// Every path's body; each path compiles it for its own processor. The vector registers are summed
// within it, so that nothing outside touches them: a path for 256-bit registers then clears their
// upper halves on return, without which the processor's scalar code after it runs markedly slower.
template <typename Vector>
[[gnu::always_inline]] inline void states (const PreRollKernel& kernel, const float* const* samples, int channels,
                                           AllPassState* out, bool inPairs) noexcept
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
    if (inPairs)
        for (; c + 1 < channels; c += 2)
        {
            LastTwo left, right;
            const auto n = sumPasses<Vector> (w, samples[c], samples[c + 1], length, left, right);
            out[c] = stateFrom (kernel.coefficients, finish (left, w, samples[c], n, length), samples[c], length);
            out[c + 1] = stateFrom (kernel.coefficients, finish (right, w, samples[c + 1], n, length), samples[c + 1], length);
        }
    for (; c < channels; ++c)
    {
        LastTwo sums;
        const auto n = sumPasses<Vector> (w, samples[c], length, sums);
        out[c] = stateFrom (kernel.coefficients, finish (sums, w, samples[c], n, length), samples[c], length);
    }
}

void statesBaseline (const PreRollKernel& kernel, const float* const* samples, int channels, AllPassState* out) noexcept
{
    states<Doubles2> (kernel, samples, channels, out, baselineInPairs);
}

#ifdef ORLITH_X86_PATHS
__attribute__ ((target ("avx2"))) void statesAvx2 (const PreRollKernel& kernel, const float* const* samples, int channels,
                                                   AllPassState* out) noexcept
{
    states<Doubles4> (kernel, samples, channels, out, true);
}

__attribute__ ((target ("arch=x86-64-v4"))) void statesX86_64_v4 (const PreRollKernel& kernel, const float* const* samples,
                                                                   int channels, AllPassState* out) noexcept
{
    states<Doubles8> (kernel, samples, channels, out, true);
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
