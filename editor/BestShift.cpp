#include "editor/BestShift.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

namespace bestshift
{
namespace
{
constexpr int minimumLength = 8;

bool searchable (const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() >= (size_t) minimumLength && b.size() == a.size();
}

// The sum for shift e over i = max(0, -e), +2, ... < min(n, n - e). Both searches call this one
// function, so a shift's |sum| is bit for bit the same in either.
double shiftSum (const std::vector<float>& a, const std::vector<float>& b, int e)
{
    const int n = (int) a.size();
    double sum = 0.0;
    for (int i = std::max (0, -e); i < std::min (n, n - e); i += 2)
        sum += (double) a[(size_t) i] * (double) b[(size_t) (i + e)];
    return sum;
}

// Split complex values: a radix-2 transform in place, twiddles taken from std::cos/std::sin one
// by one (a recurrence would lose the precision the candidate bound counts on).
struct Spectrum
{
    std::vector<double> re, im;
};

void transform (Spectrum& x, const std::vector<double>& cosines, const std::vector<double>& sines, bool inverse)
{
    const size_t size = x.re.size();

    for (size_t i = 1, j = 0; i < size; ++i)
    {
        size_t bit = size >> 1;
        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
        {
            std::swap (x.re[i], x.re[j]);
            std::swap (x.im[i], x.im[j]);
        }
    }

    const double sign = inverse ? 1.0 : -1.0;
    for (size_t length = 2; length <= size; length <<= 1)
    {
        const size_t half = length / 2, step = size / length;
        for (size_t start = 0; start < size; start += length)
            for (size_t k = 0; k < half; ++k)
            {
                const double wr = cosines[k * step], wi = sign * sines[k * step];
                const size_t p = start + k, q = p + half;
                const double tr = wr * x.re[q] - wi * x.im[q];
                const double ti = wr * x.im[q] + wi * x.re[q];
                x.re[q] = x.re[p] - tr;
                x.im[q] = x.im[p] - ti;
                x.re[p] += tr;
                x.im[p] += ti;
            }
    }
}
}

int plainSearch (const std::vector<float>& a, const std::vector<float>& b)
{
    if (! searchable (a, b))
        return 0;

    const int K = (int) a.size() / 3;
    int kept = 0;
    double best = 0.0;

    for (int e = -K; e <= K; ++e)
    {
        const double sum = std::abs (shiftSum (a, b, e));
        if (sum > best)
        {
            best = sum;
            kept = e;
        }
    }

    return kept;
}

int search (const std::vector<float>& a, const std::vector<float>& b)
{
    if (! searchable (a, b))
        return 0;

    const int n = (int) a.size();
    const int K = n / 3;

    double energyA = 0.0, energyB = 0.0;
    for (int i = 0; i < n; ++i)
    {
        energyA += (double) a[(size_t) i] * (double) a[(size_t) i];
        energyB += (double) b[(size_t) i] * (double) b[(size_t) i];
    }
    if (! std::isfinite (energyA) || ! std::isfinite (energyB))
        return plainSearch (a, b);   // the transform would spread a NaN or an infinity over every shift
    if (energyA == 0.0 || energyB == 0.0)
        return 0;                    // every sum is 0

    // A shift e >= 0 sums over the even i, a shift e < 0 over the i of e's parity: the even samples
    // of a go into the real part and the odd ones into the imaginary part of one complex wave, so
    // one correlation against b gives both sums for every shift. The wave is stored reversed
    // (index -i mod size), which turns the correlation into a convolution; size >= n + K keeps the
    // circular wrap away from the shifts searched.
    size_t size = 1;
    while (size < (size_t) (n + K))
        size <<= 1;

    // The twiddles of the last size, kept per thread: a fetch searches dozens of pairs of one size.
    thread_local std::vector<double> cosines, sines;
    if (cosines.size() != size / 2)
    {
        cosines.resize (size / 2);
        sines.resize (size / 2);
        const double step = 2.0 * 3.14159265358979323846 / (double) size;
        for (size_t k = 0; k < size / 2; ++k)
        {
            cosines[k] = std::cos (step * (double) k);
            sines[k] = std::sin (step * (double) k);
        }
    }

    Spectrum x { std::vector<double> (size, 0.0), std::vector<double> (size, 0.0) };
    Spectrum y { std::vector<double> (size, 0.0), std::vector<double> (size, 0.0) };
    for (int i = 0; i < n; ++i)
    {
        const size_t reversed = (size - (size_t) i) & (size - 1);
        ((i & 1) == 0 ? x.re : x.im)[reversed] = (double) a[(size_t) i];
        y.re[(size_t) i] = (double) b[(size_t) i];
    }

    transform (x, cosines, sines, false);
    transform (y, cosines, sines, false);
    for (size_t k = 0; k < size; ++k)
    {
        const double re = x.re[k] * y.re[k] - x.im[k] * y.im[k];
        const double im = x.re[k] * y.im[k] + x.im[k] * y.re[k];
        x.re[k] = re;
        x.im[k] = im;
    }
    transform (x, cosines, sines, true);

    std::vector<double> estimate ((size_t) (2 * K + 1));
    double largest = 0.0;
    for (int e = -K; e <= K; ++e)
    {
        const size_t at = (size_t) (e + (int) size) & (size - 1);
        const bool evenSamples = e >= 0 || (e & 1) == 0;
        const double sum = std::abs ((evenSamples ? x.re[at] : x.im[at]) / (double) size);
        estimate[(size_t) (e + K)] = sum;
        largest = std::max (largest, sum);
    }

    // Each estimate lies within `error` of its exact sum (the transform's rounding is some 1e-13 of
    // |a| |b| at these sizes, the sum's own rounding below n * 1e-16 of it), so every shift whose
    // exact |sum| is the largest has an estimate within 2 * error of the largest estimate. Those
    // candidates are summed exactly in increasing order under the same strictly-larger rule; when
    // the estimates cannot tell the shifts apart (near silence, a periodic wave) every shift is a
    // candidate and this is the plain search.
    const double error = 1e-9 * std::sqrt (energyA) * std::sqrt (energyB);
    const double threshold = largest - 2.0 * error;

    int kept = 0;
    double best = 0.0;
    for (int e = -K; e <= K; ++e)
    {
        if (estimate[(size_t) (e + K)] < threshold)
            continue;

        const double sum = std::abs (shiftSum (a, b, e));
        if (sum > best)
        {
            best = sum;
            kept = e;
        }
    }

    return kept;
}
}
