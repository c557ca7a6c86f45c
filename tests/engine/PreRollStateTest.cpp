// The all-pass's state after a pre-roll from the kernel's dot products against running the pre-roll:
// the block filtered on from that state must be the block as a filtered render with its pre-roll
// gives it, within rounding, for every corner of the fit grid at every common rate.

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
