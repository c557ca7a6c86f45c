#pragma once

// The all-pass's state after a pre-roll, without running the pre-roll. The filter runs from zero
// state over the pre-roll, so everything it leaves is linear in the pre-roll's samples: its last
// two outputs are dot products of those samples with the filter's impulse response, and its two
// state words follow from those outputs and the last two inputs. The response is made once per
// setting (off the audio thread: it is allocated); a render that jumps then pays two dot products
// over the pre-roll, which vectorise, instead of the recursion over every pre-roll sample.

#include "engine/AllPassFilter.h"

#include <vector>

namespace align
{

struct PreRollKernel
{
    AllPass allPass;                    // the setting and rate it was made for
    AllPassCoefficients coefficients;   // allPassCoefficients (allPass)
    // preRoll (allPass) values: weights[n] multiplies pre-roll sample n in the pre-roll's last
    // output (the impulse response read backwards), weights[n + 1] in the output before it.
    std::vector<double> weights;
};

// The kernel of a filtering setting (frequency above 0); empty weights for a setting that filters
// nothing.
PreRollKernel preRollKernel (const AllPass& allPass);

// The state that running the filter from zero state over the kernel's weights.size() samples
// leaves, within rounding; samples holds that many pre-roll samples. Zero state for a kernel
// without weights.
AllPassState stateAfterPreRoll (const PreRollKernel& kernel, const float* samples) noexcept;

// The same for several channels: states[c] from samples[c]. Each channel's state is the one
// stateAfterPreRoll gives, bit for bit; channels are summed in pairs, which streams from memory faster.
void statesAfterPreRoll (const PreRollKernel& kernel, const float* const* samples, int channels, AllPassState* states) noexcept;

} // namespace align
