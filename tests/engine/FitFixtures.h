#pragma once

// Synthetic drum sessions for the fit suites: hits made of noise bursts and decaying tones, microphones
// that hear them delayed (by fractions of a sample too), scaled, inverted or through an all-pass, and a
// measurement context built by hand for the phase functions.

#include "EngineTestTracks.h"

#include "engine/AllPassFilter.h"
#include "engine/measure/MeasureContext.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace fitfixtures
{

constexpr double pi = 3.141592653589793;

// A small deterministic generator (xorshift) giving values in -1 .. 1.
struct Noise
{
    uint32_t state;
    explicit Noise (uint32_t seed) : state (seed * 2654435761u + 12345u) {}

    float next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<float> (state & 0xffffff) / 8388608.0f - 1.0f;
    }
};

enum class HitKind { noiseBurst, tone };

struct Hit
{
    double seconds;
    HitKind kind;
    float gain;
    double frequency = 0.0;  // tones only
};

// One source: its hits added into silence. Bursts decay in 25 ms, tones in 120 ms.
inline std::vector<float> makeSource (const std::vector<Hit>& hits, double rate, int64_t length, uint32_t seed)
{
    std::vector<float> out (static_cast<size_t> (length), 0.0f);
    Noise noise (seed);

    for (const auto& hit : hits)
    {
        const auto start = static_cast<int64_t> (hit.seconds * rate);
        const double decay = (hit.kind == HitKind::noiseBurst ? 0.025 : 0.12) * rate;
        const auto end = std::min<int64_t> (length, start + static_cast<int64_t> (6.0 * decay));

        for (int64_t i = start; i < end; ++i)
        {
            const double t = static_cast<double> (i - start);
            const double envelope = std::exp (-t / decay);
            const double value = hit.kind == HitKind::noiseBurst ? noise.next()
                                                                 : std::sin (2.0 * pi * hit.frequency * t / rate);
            out[static_cast<size_t> (i)] += static_cast<float> (hit.gain * envelope * value);
        }
    }

    return out;
}

// The signal heard `delay` samples later (any real delay), by a Blackman-windowed sinc of 129 taps.
inline std::vector<float> delayed (const std::vector<float>& in, double delay)
{
    const auto whole = static_cast<int64_t> (std::floor (delay));
    const double fraction = delay - static_cast<double> (whole);
    std::vector<float> out (in.size(), 0.0f);
    const auto n = static_cast<int64_t> (in.size());

    if (fraction == 0.0)
    {
        for (int64_t i = 0; i < n; ++i)
            if (i - whole >= 0 && i - whole < n)
                out[static_cast<size_t> (i)] = in[static_cast<size_t> (i - whole)];
        return out;
    }

    constexpr int half = 64;
    std::vector<double> taps;

    for (int k = -half; k <= half; ++k)
    {
        const double x = static_cast<double> (k) - fraction;
        const double sinc = std::sin (pi * x) / (pi * x);
        const double u = (x + half + 1.0) / (2.0 * half + 2.0);
        const double window = 0.42 - 0.5 * std::cos (2.0 * pi * u) + 0.08 * std::cos (4.0 * pi * u);
        taps.push_back (sinc * window);
    }

    for (int64_t i = 0; i < n; ++i)
    {
        double sum = 0.0;

        for (int k = -half; k <= half; ++k)
        {
            const int64_t j = i - whole - k;
            if (j >= 0 && j < n)
                sum += taps[static_cast<size_t> (k + half)] * in[static_cast<size_t> (j)];
        }

        out[static_cast<size_t> (i)] = static_cast<float> (sum);
    }

    return out;
}

inline std::vector<float> allPassed (std::vector<float> in, const align::AllPass& setting)
{
    align::runAllPass (align::allPassCoefficients (setting), in.data(), static_cast<int64_t> (in.size()));
    return in;
}

// out += gain * in
inline void mixInto (std::vector<float>& out, const std::vector<float>& in, float gain)
{
    for (size_t i = 0; i < out.size() && i < in.size(); ++i)
        out[i] += gain * in[i];
}

inline align::Track trackOf (const std::string& name, const std::vector<float>& samples)
{
    const auto length = static_cast<int64_t> (samples.size());
    auto cache = std::make_shared<align::AudioCache>();
    cache->numSamples = length;
    cache->channels.push_back (samples);
    return enginetest::makeTrack (name, { enginetest::makePiece (cache, 0, length) });
}

// A measurement context over [0, length) of the given tracks, as the frame would make it, for calling the
// phase functions one by one. The tracks and callbacks live as long as the context.
struct ContextFixture
{
    std::vector<align::Track> tracks;
    align::CancelFunction cancel;
    align::ProgressFunction progress;
    std::unique_ptr<align::MeasureContext> context;

    ContextFixture (std::vector<align::Track> t, int32_t reference, double rate, int64_t length)
        : tracks (std::move (t))
    {
        context = std::make_unique<align::MeasureContext> (tracks, reference, rate, 0, length,
                                                           align::measureSizes (rate, length), cancel, &progress);
    }

    align::MeasureContext& operator*() { return *context; }
    align::MeasureContext* operator->() { return context.get(); }

    // hopEnergy of a track from per-hop energies: running sums from 0.
    void setHopEnergies (int32_t track, const std::vector<double>& perHop)
    {
        auto& sums = context->hopEnergy[static_cast<size_t> (track)];
        sums.assign (1, 0.0);
        for (const double e : perHop)
            sums.push_back (sums.back() + e);
    }

    // Every track gets energy 1 in every hop.
    void setFlatHopEnergies()
    {
        const std::vector<double> ones (static_cast<size_t> (context->sizes.hopCount), 1.0);
        for (int32_t k = 0; k < context->numTracks; ++k)
            setHopEnergies (k, ones);
    }
};

} // namespace fitfixtures
