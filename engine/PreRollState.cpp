#include "engine/PreRollState.h"

#include <cstring>

namespace align
{

namespace
{

// Eight samples at a time in GCC's vector types: one instruction per operation where the processor
// has 512-bit registers, split into narrower ones where not. Every sum is taken in the same order
// whichever function and clone takes it.
typedef float Floats __attribute__ ((vector_size (32)));
typedef double Doubles __attribute__ ((vector_size (64)));
constexpr int32_t width = 8;

// At a jump the pre-roll is rarely in the processor's caches and the sums wait for memory: the
// samples are asked for this far ahead, and two channels are summed in one pass, so that more of
// them are on their way at once.
constexpr int32_t prefetchAhead = 1024;

// Built for wider vector units as well where the platform picks among clones at load time; every
// clone sums in the same order and rounds every product, so the result does not depend on the
// machine. Sanitizer builds go without: the clone resolver runs before the sanitizer's runtime.
#if defined(__x86_64__) && defined(__linux__) && defined(__GNUC__) && ! defined(__clang__) && __GNUC__ >= 11 \
    && ! defined(__SANITIZE_THREAD__) && ! defined(__SANITIZE_ADDRESS__)
 #define ORLITH_DOT_CLONES __attribute__ ((target_clones ("arch=x86-64-v4", "avx2", "default"), optimize ("fp-contract=off")))
#else
 #define ORLITH_DOT_CLONES
#endif

struct LastTwo
{
    double last = 0.0, beforeLast = 0.0;
};

// Eight samples widened to double, and eight weights (loads that need no alignment); macros rather
// than functions, as a function returning a vector this wide would depend on the clone's ABI.
#define ORLITH_WIDENED(to, samples) \
    Floats to##Floats; \
    std::memcpy (&to##Floats, (samples), sizeof (Floats)); \
    const Doubles to = __builtin_convertvector (to##Floats, Doubles)
#define ORLITH_LOADED(to, values) \
    Doubles to; \
    std::memcpy (&to, (values), sizeof (Doubles))

// last = sum of samples[n] w[n] over n < length; beforeLast = sum of samples[n] w[n + 1] over
// n < length - 1 (length at least 2), over whole steps of sixteen samples (a cache line) in two
// partial sums per output; returns where the steps end. The vector registers are summed here, so
// that nothing outside the clone touches them: the clone then clears their upper halves on return,
// without which the processor's scalar code after it runs markedly slower.
ORLITH_DOT_CLONES
int32_t sumSteps (const double* w, const float* samples, int32_t length, LastTwo& sums) noexcept
{
    Doubles a0 = {}, a1 = {}, b0 = {}, b1 = {};
    int32_t n = 0;
    for (; n + 2 * width <= length - 1; n += 2 * width)
    {
        __builtin_prefetch (samples + n + prefetchAhead, 0, 0);
        ORLITH_WIDENED (x0, samples + n);
        ORLITH_WIDENED (x1, samples + n + width);
        ORLITH_LOADED (w0, w + n);
        ORLITH_LOADED (w1, w + n + width);
        ORLITH_LOADED (v0, w + n + 1);
        ORLITH_LOADED (v1, w + n + width + 1);
        a0 += x0 * w0;
        a1 += x1 * w1;
        b0 += x0 * v0;
        b1 += x1 * v1;
    }
    const Doubles a = a0 + a1, b = b0 + b1;
    LastTwo s;
    for (int32_t l = 0; l < width; ++l)
    {
        s.last += a[l];
        s.beforeLast += b[l];
    }
    sums = s;
    return n;
}

// The same for two channels in one pass over the weights.
ORLITH_DOT_CLONES
int32_t sumSteps (const double* w, const float* left, const float* right, int32_t length, LastTwo& leftSums, LastTwo& rightSums) noexcept
{
    Doubles al0 = {}, al1 = {}, bl0 = {}, bl1 = {}, ar0 = {}, ar1 = {}, br0 = {}, br1 = {};
    int32_t n = 0;
    for (; n + 2 * width <= length - 1; n += 2 * width)
    {
        __builtin_prefetch (left + n + prefetchAhead, 0, 0);
        __builtin_prefetch (right + n + prefetchAhead, 0, 0);
        ORLITH_WIDENED (xl0, left + n);
        ORLITH_WIDENED (xl1, left + n + width);
        ORLITH_WIDENED (xr0, right + n);
        ORLITH_WIDENED (xr1, right + n + width);
        ORLITH_LOADED (w0, w + n);
        ORLITH_LOADED (w1, w + n + width);
        ORLITH_LOADED (v0, w + n + 1);
        ORLITH_LOADED (v1, w + n + width + 1);
        al0 += xl0 * w0;
        al1 += xl1 * w1;
        bl0 += xl0 * v0;
        bl1 += xl1 * v1;
        ar0 += xr0 * w0;
        ar1 += xr1 * w1;
        br0 += xr0 * v0;
        br1 += xr1 * v1;
    }
    const Doubles al = al0 + al1, bl = bl0 + bl1, ar = ar0 + ar1, br = br0 + br1;
    LastTwo l, r;
    for (int32_t i = 0; i < width; ++i)
    {
        l.last += al[i];
        l.beforeLast += bl[i];
        r.last += ar[i];
        r.beforeLast += br[i];
    }
    leftSums = l;
    rightSums = r;
    return n;
}

// The samples after the last whole step, added to the steps' sums.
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

void statesAfterPreRoll (const PreRollKernel& kernel, const float* const* samples, int channels, AllPassState* states) noexcept
{
    const auto length = (int32_t) kernel.weights.size();
    const auto* w = kernel.weights.data();
    int c = 0;
    if (length >= 2)
    {
        for (; c + 1 < channels; c += 2)
        {
            LastTwo left, right;
            const auto n = sumSteps (w, samples[c], samples[c + 1], length, left, right);
            states[c] = stateFrom (kernel.coefficients, finish (left, w, samples[c], n, length), samples[c], length);
            states[c + 1] = stateFrom (kernel.coefficients, finish (right, w, samples[c + 1], n, length), samples[c + 1], length);
        }
        if (c < channels)
        {
            LastTwo sums;
            const auto n = sumSteps (w, samples[c], length, sums);
            states[c] = stateFrom (kernel.coefficients, finish (sums, w, samples[c], n, length), samples[c], length);
        }
        return;
    }
    for (; c < channels; ++c)
        states[c] = {};
}

AllPassState stateAfterPreRoll (const PreRollKernel& kernel, const float* samples) noexcept
{
    AllPassState state;
    statesAfterPreRoll (kernel, &samples, 1, &state);
    return state;
}

} // namespace align
