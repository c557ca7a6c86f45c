/*
 * Checks that bestshift::search returns the same shift as bestshift::plainSearch, first on a table
 * of hand-made wave pairs and then on 400 random pairs, and finally on a wave holding a NaN or an
 * infinity. The small helpers build the waves: silence, impulses, seeded noise, delayed copies and
 * sums. In the table, each case also pins plainSearch to an expected shift. A positive result
 * means b's event comes later than a's. Exact ties between shifts resolve to the smaller one.
 */
#include "editor/BestShift.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{
using Wave = std::vector<float>;

Wave silence (int n) { return Wave ((size_t) n, 0.0f); }

// Precondition: at must lie in [0, n), since the write is unchecked.
Wave impulse (int n, int at, float height = 1.0f)
{
    auto w = silence (n);
    w[(size_t) at] = height;
    return w;
}

// The same seed always yields the same wave, so a and its shifted copy share identical samples.
Wave noise (int n, unsigned seed, float scale = 1.0f)
{
    std::mt19937 random (seed);
    std::normal_distribution<float> normal (0.0f, scale);
    Wave w ((size_t) n);
    for (auto& x : w)
        x = normal (random);
    return w;
}

// b[i] = a[i - d] (zero where it runs off): b's event lies d samples later.
Wave shifted (const Wave& a, int d)
{
    Wave b (a.size(), 0.0f);
    for (int i = 0; i < (int) a.size(); ++i)
        if (i - d >= 0 && i - d < (int) a.size())
            b[(size_t) i] = a[(size_t) (i - d)];
    return b;
}

// Zeroes the even indices and keeps the odd ones, so n = 5 keeps only samples 1 and 3.
Wave oddOnly (Wave w)
{
    for (size_t i = 0; i < w.size(); i += 2)
        w[i] = 0.0f;
    return w;
}

// Precondition: b is at least as long as a, since it is indexed up to a.size().
Wave plus (Wave a, const Wave& b)
{
    for (size_t i = 0; i < a.size(); ++i)
        a[i] += b[i];
    return a;
}

struct Case
{
    std::string name;
    Wave a, b;
    int expected;   // the plain search's answer, checked too so that the table cannot pass vacuously
};

std::vector<Case> cases()
{
    std::vector<Case> c;
    // For period 8, each cycle is four samples of 1 followed by four of -1.
    const auto periodic = [] (int n, int period)
    {
        Wave w ((size_t) n);
        for (int i = 0; i < n; ++i)
            w[(size_t) i] = (i % period) < period / 2 ? 1.0f : -1.0f;
        return w;
    };

    c.push_back ({ "noise later", noise (2880, 1), shifted (noise (2880, 1), 37), 37 });
    c.push_back ({ "noise earlier, odd n", noise (2881, 2), shifted (noise (2881, 2), -123), -123 });
    c.push_back ({ "96 kHz excerpt", noise (5760, 3), shifted (noise (5760, 3), 1000), 1000 });
    c.push_back ({ "impulses, even lag", impulse (900, 300), impulse (900, 420), 120 });
    c.push_back ({ "impulses, odd negative lag on odd samples", impulse (901, 301), impulse (901, 250), -51 });
    c.push_back ({ "impulse on an odd sample, positive lag sums even samples only", impulse (900, 301), impulse (900, 350), 0 });
    // a's impulse at 200 meets b's impulses at 160 and 240, giving shifts -40 and +40 with equal
    // peaks.
    c.push_back ({ "tie between -40 and +40 keeps the smaller", impulse (600, 200),
                   plus (impulse (600, 160), impulse (600, 240)), -40 });
    // A -0.5 at shift -20 and a 0.5 at shift +30 tie, and -20 is expected, so a negative peak
    // counts as much as a positive one.
    c.push_back ({ "tie of opposite signs keeps the smaller", impulse (600, 200),
                   plus (impulse (600, 180, -0.5f), impulse (600, 230, 0.5f)), -20 });
    // Raising the height at 240 by one float step breaks the tie, so +40 wins.
    c.push_back ({ "near tie: one step of a float apart", impulse (600, 200),
                   plus (impulse (600, 160), impulse (600, 240, std::nextafter (1.0f, 2.0f))), 40 });
    // The noise sits on a's odd samples, which the even shifts do not read but the estimates do.
    c.push_back ({ "near tie beside noise", plus (impulse (2880, 1000, 50.0f), oddOnly (noise (2880, 4))),
                   plus (impulse (2880, 900, 50.0f), impulse (2880, 1100, std::nextafter (50.0f, 0.0f))), -100 });
    c.push_back ({ "silence a", silence (2880), noise (2880, 5), 0 });
    c.push_back ({ "silence b", noise (2880, 6), silence (2880), 0 });
    c.push_back ({ "silence both", silence (2880), silence (2880), 0 });
    c.push_back ({ "equal constants", Wave (9, 1.0f), Wave (9, 1.0f), 0 });
    // Over the odd samples, shift -1 pairs samples within one half period just as 0 does: a tie.
    c.push_back ({ "square wave of period 8", periodic (2880, 8), periodic (2880, 8), -1 });
    c.push_back ({ "shortest searched wave", impulse (8, 2), impulse (8, 4), 2 });
    c.push_back ({ "tiny amplitudes", noise (1000, 8, 1e-30f), shifted (noise (1000, 8, 1e-30f), 64), 64 });
    c.push_back ({ "huge amplitudes", noise (1000, 9, 1e30f), shifted (noise (1000, 9, 1e30f), -64), -64 });
    // std::max gives n = 0 a length of 1, so lengths 1 through 7 are covered and length 1 appears
    // twice. Each impulse sits at sample 0.
    for (int n = 0; n < 8; ++n)
        c.push_back ({ "short wave of " + std::to_string (n), impulse (std::max (n, 1), 0), impulse (std::max (n, 1), 0), 0 });
    // Mismatched lengths and an empty b both fall back to 0.
    c.push_back ({ "lengths differ", impulse (1000, 100), impulse (1001, 150), 0 });
    c.push_back ({ "empty b", impulse (1000, 100), Wave {}, 0 });
    return c;
}
}

TEST (BestShift, FastSearchEqualsThePlainOneOnATableOfCases)
{
    for (const auto& t : cases())
    {
        SCOPED_TRACE (t.name);
        const int plain = bestshift::plainSearch (t.a, t.b);
        EXPECT_EQ (plain, t.expected);
        EXPECT_EQ (bestshift::search (t.a, t.b), plain);
    }
}

TEST (BestShift, FastSearchEqualsThePlainOneOnRandomWaves)
{
    // The fixed seed makes every trial reproducible from the trial number in the failure message.
    std::mt19937 random (20240611);
    std::uniform_int_distribution<int> length (8, 900), kind (0, 4), lag (-300, 300);

    int nonZero = 0;
    for (int trial = 0; trial < 400; ++trial)
    {
        const int n = length (random);
        Wave a ((size_t) n), b ((size_t) n);
        const int k = kind (random);

        if (k == 0)   // noise against noise
        {
            a = noise (n, random());
            b = noise (n, random());
        }
        else if (k == 1)   // a shifted copy under a little noise
        {
            a = noise (n, random());
            // The remainder keeps the lag within a third of n, and C++ keeps its sign: for n = 90,
            // lag 250 gives 250 % 31 = 2 and lag -250 gives -2.
            b = plus (shifted (a, lag (random) % (n / 3 + 1)), noise (n, random(), 0.01f));
        }
        else if (k == 2)   // few levels: many exact ties
        {
            std::uniform_int_distribution<int> level (-1, 1);
            for (int i = 0; i < n; ++i)
            {
                a[(size_t) i] = (float) level (random);
                b[(size_t) i] = (float) level (random);
            }
        }
        else if (k == 3)   // sparse impulses of two heights: ties and near ties
        {
            std::uniform_int_distribution<int> at (0, n - 1);
            a.assign ((size_t) n, 0.0f);
            b.assign ((size_t) n, 0.0f);
            // Random positions may repeat, so a later impulse can overwrite an earlier one.
            for (int i = 0; i < 3; ++i)
            {
                a[(size_t) at (random)] = (i % 2) == 0 ? 1.0f : std::nextafter (1.0f, 0.0f);
                b[(size_t) at (random)] = (i % 2) == 0 ? -1.0f : 1.0f;
            }
        }
        else   // a periodic wave: shifts by its period tie
        {
            // The period ranges from 2 to 14 samples.
            const int period = 2 + (int) (random() % 13);
            for (int i = 0; i < n; ++i)
                a[(size_t) i] = b[(size_t) i] = std::sin (6.283185307f * (float) i / (float) period);
        }

        const int plain = bestshift::plainSearch (a, b);
        nonZero += plain != 0 ? 1 : 0;
        // ASSERT_EQ stops at the first mismatch, so later trials do not flood the log.
        ASSERT_EQ (bestshift::search (a, b), plain) << "trial " << trial << ", kind " << k << ", n " << n;
    }
    // The sweep must produce a nonzero answer in more than half of the 400 trials.
    EXPECT_GT (nonZero, 200);   // the sweep is not all silence and zeros
}

TEST (BestShift, AWaveWithANonFiniteSampleIsSearchedLikeThePlainSearch)
{
    auto a = noise (600, 11);
    const auto b = shifted (a, 30);
    // Only agreement with plainSearch is required here, not any particular shift. The infinity
    // then replaces the NaN at the same index.
    a[7] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ (bestshift::search (a, b), bestshift::plainSearch (a, b));
    a[7] = std::numeric_limits<float>::infinity();
    EXPECT_EQ (bestshift::search (a, b), bestshift::plainSearch (a, b));
}
