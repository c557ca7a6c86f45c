#pragma once

// The second-order all-pass (RBJ audio-EQ cookbook) that every filtered render uses: the engine's
// mixes and renders and the playback renderer alike. Double precision, transposed direct form II.

#include "engine/EngineTypes.h"

#include <complex>

namespace align
{

struct AllPassCoefficients
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0;
    double a1 = 0.0, a2 = 0.0;
};

// The filter's two state words; zero is the state every filtered render starts from.
struct AllPassState
{
    double s1 = 0.0;
    double s2 = 0.0;
};

// True when the setting filters at all: frequency > 0 (false for 0, negatives and NaN).
inline bool hasFilter (const AllPass& allPass) noexcept { return allPass.frequency > 0.0; }

// w0 = 2pi f / rate, alpha = sin w0 / 2Q; b0 = a2 = (1 - alpha)/(1 + alpha), b1 = a1 = -2 cos w0/(1 + alpha), b2 = 1.
AllPassCoefficients allPassCoefficients (const AllPass& allPass) noexcept;

// One sample: y = b0 x + s1; s1 = b1 x - a1 y + s2; s2 = b2 x - a2 y (all double); returns y as float.
inline float allPassStep (const AllPassCoefficients& c, AllPassState& state, float input) noexcept
{
    const double x = input;
    const double y = c.b0 * x + state.s1;
    state.s1 = c.b1 * x - c.a1 * y + state.s2;
    state.s2 = c.b2 * x - c.a2 * y;
    return static_cast<float> (y);
}

// Filters count samples in place, carrying the given state.
void runAllPass (const AllPassCoefficients& c, AllPassState& state, float* samples, int64_t count) noexcept;

// Filters count samples in place from zero state.
void runAllPass (const AllPassCoefficients& c, float* samples, int64_t count) noexcept;

// Samples a filtered render starts early and drops: ceil(10 Q / (pi max(f, 10)) rate), kept within 1024..48000.
int32_t preRoll (const AllPass& allPass) noexcept;

// H(e^{i omega}) = (b0 + b1 e^{-i omega} + b2 e^{-2i omega}) / (1 + a1 e^{-i omega} + a2 e^{-2i omega}).
std::complex<double> allPassResponse (const AllPassCoefficients& c, double omega) noexcept;

} // namespace align
