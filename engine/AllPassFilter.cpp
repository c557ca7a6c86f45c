/*
 * Computes the coefficients of the second-order all-pass from its setting, filters float buffers
 * with them while keeping a double-precision state, sizes the pre-roll a filtered render starts
 * early by, and evaluates the frequency response. A filtered render uses allPassCoefficients once
 * and then runAllPass.
 */
#include "engine/AllPassFilter.h"

#include <algorithm>
#include <cmath>

namespace align
{

AllPassCoefficients allPassCoefficients (const AllPass& allPass) noexcept
{
    // 2π times f over the rate; for 1000 Hz at 48000 Hz this is about 0.1309 rad.
    const double w0 = 6.283185307179586 * allPass.frequency / allPass.sampleRate;
    const double s = std::sin (w0);
    const double c = std::cos (w0);
    const double alpha = s / (2.0 * allPass.q);

    AllPassCoefficients k;
    k.b0 = (1.0 - alpha) / (1.0 + alpha);
    k.b1 = -2.0 * c / (1.0 + alpha);
    // This ratio is exactly 1.
    k.b2 = (1.0 + alpha) / (1.0 + alpha);
    // Mirroring the numerator into the denominator makes the magnitude 1 at every frequency, so
    // only the phase changes.
    k.a1 = k.b1;
    k.a2 = k.b0;
    return k;
}

void runAllPass (const AllPassCoefficients& c, AllPassState& state, float* samples, int64_t count) noexcept
{
    for (int64_t i = 0; i < count; ++i)
        samples[i] = allPassStep (c, state, samples[i]);
}

void runAllPass (const AllPassCoefficients& c, float* samples, int64_t count) noexcept
{
    AllPassState state;
    runAllPass (c, state, samples, count);
}

int32_t preRoll (const AllPass& allPass) noexcept
{
    constexpr double pi = 3.141592653589793;
    // For Q 1, 100 Hz at 48000 Hz: 10 / (100 π) × 48000 ≈ 1527.9, which rounds up to 1528.
    const double samples = std::ceil ((allPass.q * 10.0) / (std::max (allPass.frequency, 10.0) * pi) * allPass.sampleRate);

    // Clamp before converting so that huge or undefined values cannot overflow the integer.
    if (samples >= 48000.0)
        return 48000;

    // The negated test also sends NaN to the 1024-sample floor.
    if (! (samples > 1024.0))
        return 1024;

    return static_cast<int32_t> (samples);
}

std::complex<double> allPassResponse (const AllPassCoefficients& c, double omega) noexcept
{
    const auto z1 = std::polar (1.0, -omega);
    const auto z2 = std::polar (1.0, -2.0 * omega);
    return (c.b0 + c.b1 * z1 + c.b2 * z2) / (1.0 + c.a1 * z1 + c.a2 * z2);
}

} // namespace align
