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

// The same for several channels: states[c] from samples[c], each the state stateAfterPreRoll gives,
// bit for bit (where the registers allow, two channels are summed in one pass, which streams from
// memory faster).
void statesAfterPreRoll (const PreRollKernel& kernel, const float* const* samples, int channels, AllPassState* states) noexcept;

// The code that sums the pre-roll, built for several kinds of processor, in ascending order. Every
// path adds in the same order, so a state does not depend on the machine.
enum class VectorPath
{
    baseline,   // "default": the build's own target (SSE2 on x86-64, NEON on arm64)
    avx2,       // "avx2" (x86-64 only)
    x86_64_v4,  // "x86-64-v4": AVX-512 (x86-64 only)
};

const char* nameOf (VectorPath path) noexcept;

// True when this build has the path and this processor can run it.
bool processorRuns (VectorPath path) noexcept;

// The path named by `requested` when the processor runs it, otherwise the best one it runs.
VectorPath vectorPathFor (const char* requested) noexcept;

// The path in use: vectorPathFor the environment variable MB_ALIGN_VECTOR_PATH (unset: the best),
// chosen once, when the library is loaded.
VectorPath vectorPath() noexcept;

// statesAfterPreRoll with the given path (tests and benchmarks compare and time each); the baseline
// instead of a path that the processor does not run.
void statesAfterPreRoll (const PreRollKernel& kernel, const float* const* samples, int channels, AllPassState* states,
                         VectorPath path) noexcept;

} // namespace align
