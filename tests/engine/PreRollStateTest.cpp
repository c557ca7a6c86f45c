// The all-pass's state after a pre-roll from the kernel's dot products against running the pre-roll:
// the block filtered on from that state must be the block as a filtered render with its pre-roll
// gives it, within rounding, for every corner of the fit grid at every common rate. And every vector
// path the processor runs must give the state of the kernel's one order of summation, bit for bit.

#include "engine/PreRollState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
using align::AllPass;

constexpr double pi = 3.141592653589793;

// Noise with decaying bursts (a steady part, so that no sample is silent), or a sine at the
// filter's own frequency with an offset, which drives its state hardest.
std::vector<float> testSignal (size_t length, uint32_t seed, double sineHz, double rate)
{
    std::vector<float> x (length);
    uint32_t state = seed;
    auto next = [&state] { state = state * 1664525u + 1013904223u; return (float) ((state >> 8) & 0xffff) / 32768.0f - 1.0f; };
    for (size_t i = 0; i < length; ++i)
    {
        if (sineHz > 0.0)
            x[i] = 0.3f + 0.6f * (float) std::sin (2.0 * pi * sineHz * (double) i / rate);
        else
            x[i] = 0.05f * next() + ((i / 3000) % 4 == 1 ? 0.8f * next() * std::exp (-(float) (i % 3000) / 500.0f) : 0.0f);
    }
    return x;
}

struct Case
{
    double frequency, q;
    bool sine;
};

TEST (PreRollState, FiltersOnFromTheKernelsStateAsFromThePreRollOverTheGridsCornersAndRates)
{
    const Case corners[] = {
        { 35.0, 0.5, false }, { 35.0, 2.2, false }, { 480.0, 0.5, false }, { 480.0, 2.2, false },
        { 35.0, 2.2, true }, { 480.0, 0.5, true },
    };
    const int block = 512;
    for (const double rate : { 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
        for (const auto& c : corners)
        {
            const AllPass allPass { c.frequency, c.q, rate };
            SCOPED_TRACE (std::to_string (c.frequency) + " Hz Q " + std::to_string (c.q) + " at " + std::to_string (rate)
                          + (c.sine ? ", sine" : ", noise"));
            const auto kernel = align::preRollKernel (allPass);
            const auto preRoll = align::preRoll (allPass);
            ASSERT_EQ ((int32_t) kernel.weights.size(), preRoll);

            // The pre-roll's way: the whole span filtered from zero state, its last block kept.
            const auto input = testSignal ((size_t) preRoll + block, (uint32_t) rate + (uint32_t) c.frequency, c.sine ? c.frequency : 0.0, rate);
            auto expected = input;
            align::runAllPass (kernel.coefficients, expected.data(), (int64_t) expected.size());

            // The kernel's way: the state from the pre-roll's samples, then the block alone.
            auto state = align::stateAfterPreRoll (kernel, input.data());
            std::vector<float> got (input.begin() + preRoll, input.end());
            align::runAllPass (kernel.coefficients, state, got.data(), block);

            float peak = 0.0f, worst = 0.0f;
            for (int i = 0; i < block; ++i)
            {
                peak = std::max (peak, std::abs (expected[(size_t) (preRoll + i)]));
                worst = std::max (worst, std::abs (got[(size_t) i] - expected[(size_t) (preRoll + i)]));
            }
            ASSERT_GT (peak, 0.05f);
            EXPECT_LE (worst, 1.0e-6f * peak) << 20.0 * std::log10 (std::max (worst, 1.0e-30f) / peak) << " dB";
        }
}

TEST (PreRollState, ChannelsSummedInPairsGiveEachChannelsOwnStateBitForBit)
{
    // An odd count, so that one channel is summed alone; lengths that do and do not fill whole steps.
    for (const AllPass allPass : { AllPass { 35.0, 2.2, 48000.0 }, AllPass { 100.0, 1.0, 44100.0 }, AllPass { 480.0, 0.5, 96000.0 } })
    {
        const auto kernel = align::preRollKernel (allPass);
        std::vector<std::vector<float>> channels;
        for (uint32_t c = 0; c < 3; ++c)
            channels.push_back (testSignal (kernel.weights.size(), 7u + c, 0.0, allPass.sampleRate));
        const float* samples[3] = { channels[0].data(), channels[1].data(), channels[2].data() };
        align::AllPassState states[3];
        align::statesAfterPreRoll (kernel, samples, 3, states);
        for (size_t c = 0; c < 3; ++c)
        {
            const auto alone = align::stateAfterPreRoll (kernel, samples[c]);
            EXPECT_EQ (states[c].s1, alone.s1) << allPass.frequency << " Hz, channel " << c;
            EXPECT_EQ (states[c].s2, alone.s2) << allPass.frequency << " Hz, channel " << c;
            EXPECT_NE (alone.s1, 0.0);
        }
    }
}

// The state as the recursion's last two steps leave it, from the two dot products.
align::AllPassState stateFromSums (const align::PreRollKernel& kernel, const float* x, double sumLast, double sumBeforeLast)
{
    const auto length = kernel.weights.size();
    const auto& k = kernel.coefficients;
    const double x1 = x[length - 1], x2 = x[length - 2];
    align::AllPassState state;
    state.s2 = k.b2 * x1 - k.a2 * sumLast;
    state.s1 = k.b1 * x1 - k.a1 * sumLast + (k.b2 * x2 - k.a2 * sumBeforeLast);
    return state;
}

// The kernel's order of summation written out one product at a time: the whole passes of 16 samples
// within the first length - 1 split into four quarters of as many passes each; within a quarter,
// sample n into partial sum n mod 8; each quarter's partial sums l and l + 4 added, then those four in
// order; the quarters added in order; then the samples after the quarters in order; then the state
// as the recursion's last two steps leave it.
align::AllPassState stateInTheKernelsOrder (const align::PreRollKernel& kernel, const float* x)
{
    const auto& w = kernel.weights;
    const auto length = (int32_t) w.size();
    const int32_t quarter = (length - 1) / 64 * 16;
    double sumLast = 0.0, sumBeforeLast = 0.0;
    for (int32_t q = 0; q < 4; ++q)
    {
        double last[8] = {}, beforeLast[8] = {};
        for (int32_t n = q * quarter; n < (q + 1) * quarter; ++n)
        {
            last[n % 8] += (double) x[n] * w[(size_t) n];
            beforeLast[n % 8] += (double) x[n] * w[(size_t) (n + 1)];
        }
        double quarterLast = last[0] + last[4], quarterBeforeLast = beforeLast[0] + beforeLast[4];
        for (int l = 1; l < 4; ++l)
        {
            quarterLast += last[l] + last[l + 4];
            quarterBeforeLast += beforeLast[l] + beforeLast[l + 4];
        }
        if (q == 0)
        {
            sumLast = quarterLast;
            sumBeforeLast = quarterBeforeLast;
        }
        else
        {
            sumLast += quarterLast;
            sumBeforeLast += quarterBeforeLast;
        }
    }
    for (int32_t n = 4 * quarter; n < length - 1; ++n)
    {
        sumLast += (double) x[n] * w[(size_t) n];
        sumBeforeLast += (double) x[n] * w[(size_t) (n + 1)];
    }
    sumLast += (double) x[length - 1] * w[(size_t) (length - 1)];

    return stateFromSums (kernel, x, sumLast, sumBeforeLast);
}

// The same dot products each in one sum, sample after sample: another order, the same value within
// rounding.
align::AllPassState stateSummedInOneSum (const align::PreRollKernel& kernel, const float* x)
{
    const auto& w = kernel.weights;
    const auto length = (int32_t) w.size();
    double sumLast = 0.0, sumBeforeLast = 0.0;
    for (int32_t n = 0; n < length - 1; ++n)
    {
        sumLast += (double) x[n] * w[(size_t) n];
        sumBeforeLast += (double) x[n] * w[(size_t) (n + 1)];
    }
    sumLast += (double) x[length - 1] * w[(size_t) (length - 1)];
    return stateFromSums (kernel, x, sumLast, sumBeforeLast);
}

constexpr align::VectorPath allPaths[] = { align::VectorPath::baseline, align::VectorPath::avx2, align::VectorPath::x86_64_v4 };

TEST (PreRollState, EveryVectorPathTheProcessorRunsSumsInTheKernelsOneOrderBitForBit)
{
    // Real kernels, and one cut to lengths around a pass of 16 and four of them (one per quarter):
    // none, one exactly, with a tail of samples or of passes.
    std::vector<align::PreRollKernel> kernels;
    for (const AllPass allPass : { AllPass { 35.0, 2.2, 48000.0 }, AllPass { 100.0, 1.0, 44100.0 }, AllPass { 480.0, 0.5, 96000.0 },
                                   AllPass { 35.0, 2.2, 96000.0 } })
        kernels.push_back (align::preRollKernel (allPass));
    for (const size_t length : { 2u, 3u, 16u, 17u, 18u, 33u, 47u, 64u, 65u, 66u, 81u, 128u, 129u, 1000u })
    {
        auto cut = kernels.front();
        cut.weights.erase (cut.weights.begin(), cut.weights.end() - (std::ptrdiff_t) length);
        kernels.push_back (cut);
    }
    // A real kernel's weights fall by e^-10 over the pre-roll, so that the sums of its first quarters
    // barely reach the last bits of the total: each kernel again with weights of one size
    // throughout, in which an order that differs anywhere shows.
    const auto realAndCut = kernels.size();
    uint32_t seed = 5;
    for (size_t k = 0; k < realAndCut; ++k)
    {
        auto even = kernels[k];
        for (auto& w : even.weights)
        {
            seed = seed * 1664525u + 1013904223u;
            w = 0.5 + (double) (seed >> 8) / 16777216.0;
        }
        kernels.push_back (even);
    }

    std::string ran;
    int notAsInOrder = 0;
    for (const auto path : allPaths)
    {
        if (! align::processorRuns (path))
            continue;
        ran += std::string (ran.empty() ? "" : ", ") + align::nameOf (path);
        for (const auto& kernel : kernels)
        {
            // Five channels: two pairs and one alone, each its own signal.
            std::vector<std::vector<float>> channels;
            std::vector<const float*> samples;
            for (uint32_t c = 0; c < 5; ++c)
                channels.push_back (testSignal (kernel.weights.size(), 31u + c + (uint32_t) kernel.weights.size(), 0.0, 48000.0));
            for (const auto& channel : channels)
                samples.push_back (channel.data());
            align::AllPassState states[5];
            align::statesAfterPreRoll (kernel, samples.data(), 5, states, path);
            for (size_t c = 0; c < 5; ++c)
            {
                const auto expected = stateInTheKernelsOrder (kernel, samples[c]);
                EXPECT_EQ (states[c].s1, expected.s1) << align::nameOf (path) << ", " << kernel.weights.size() << " samples, channel " << c;
                EXPECT_EQ (states[c].s2, expected.s2) << align::nameOf (path) << ", " << kernel.weights.size() << " samples, channel " << c;
                const auto inOrder = stateSummedInOneSum (kernel, samples[c]);
                notAsInOrder += inOrder.s1 != expected.s1 || inOrder.s2 != expected.s2 ? 1 : 0;
            }
        }
    }
    // The signals tell one order from another: states differ from the one sum's in their last bits.
    EXPECT_GT (notAsInOrder, 0);
    EXPECT_TRUE (align::processorRuns (align::VectorPath::baseline));
    RecordProperty ("paths", ran);
}

// MB_ALIGN_VECTOR_PATH may name a lower path, to time or test it; never one the processor cannot run.
TEST (PreRollState, APathIsUsedWhenNamedAndRunnableOtherwiseTheBestThatRuns)
{
    const auto best = align::vectorPathFor (nullptr);
    EXPECT_TRUE (align::processorRuns (best));
    for (const auto path : allPaths)
    {
        if (! align::processorRuns (path))
            continue;
        EXPECT_GE ((int) best, (int) path) << align::nameOf (path) << " runs, yet " << align::nameOf (best) << " was chosen";
    }

    for (const auto path : allPaths)
    {
        const auto chosen = align::vectorPathFor (align::nameOf (path));
        EXPECT_TRUE (align::processorRuns (chosen)) << align::nameOf (path);
        EXPECT_EQ (chosen, align::processorRuns (path) ? path : best) << align::nameOf (path);
    }
    for (const char* unknown : { "", "sse2", "AVX2", "avx2 " })
        EXPECT_EQ (align::vectorPathFor (unknown), best) << '"' << unknown << '"';
    EXPECT_TRUE (align::processorRuns (align::vectorPath()));
}

TEST (PreRollState, ASettingThatFiltersNothingHasNoKernelAndLeavesZeroState)
{
    for (const double frequency : { 0.0, -5.0, std::nan ("") })
    {
        const auto kernel = align::preRollKernel ({ frequency, 1.0, 48000.0 });
        EXPECT_TRUE (kernel.weights.empty());
        const float samples[4] = { 1.0f, 1.0f, 1.0f, 1.0f };
        const auto state = align::stateAfterPreRoll (kernel, samples);
        EXPECT_EQ (state.s1, 0.0);
        EXPECT_EQ (state.s2, 0.0);
    }
}
} // namespace
