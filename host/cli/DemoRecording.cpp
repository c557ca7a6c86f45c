/*
 * Builds a synthetic drum recording whose true lags, polarities and all-pass settings are known
 * exactly. Each drum's dry signal is made from a list of hits as decaying noise plus an optional
 * decaying sine. Each microphone then mixes delayed, scaled copies of the drums it picks up,
 * delayed by distance times sampleRate over speedOfSound. The first microphone, the overhead, is
 * the reference. Every other one gets a Truth whose lag is its own drum's distance minus the
 * overhead's distance to that drum. Fixed noise seeds make equal arguments give equal output.
 */
#include "DemoRecording.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace host::demo
{

namespace
{
    constexpr double pi = 3.141592653589793;

    // xorshift: the same recording on every machine.
    struct Noise
    {
        uint32_t state;
        // Multiplying and offsetting the seed spreads small consecutive seeds (1 to 4 for the
        // drums, 100 upward for the noise floors) apart in the state.
        explicit Noise (uint32_t seed) : state (seed * 2654435761u + 12345u) {}

        float next()
        {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            // The low 24 bits divided by 2^23 lie in [0, 2), so the result lies in [-1, 1);
            // 0xffffff gives about 0.99999988.
            return (float) (state & 0xffffff) / 8388608.0f - 1.0f;
        }
    };

    struct Hit
    {
        double seconds;
        float gain;
        double toneHz;      // 0: no tone, only the stick's noise
        double toneDecay;   // seconds
        double noiseDecay;  // seconds
        float noiseGain;
    };

    std::vector<float> drum (const std::vector<Hit>& hits, double rate, size_t length, uint32_t seed)
    {
        std::vector<float> out (length, 0.0f);
        Noise noise (seed);
        for (auto& hit : hits)
        {
            const auto start = (size_t) std::llround (hit.seconds * rate);
            // A hit lasts six times its longer decay, where exp(-6) leaves about 0.25% of its
            // start, clipped to the recording; a start past the end gives an empty loop.
            const auto end = std::min (length, start + (size_t) (rate * 6.0 * std::max (hit.toneDecay, hit.noiseDecay)));
            for (size_t i = start; i < end; ++i)
            {
                const double t = (double) (i - start) / rate;
                double v = hit.noiseGain * std::exp (-t / hit.noiseDecay) * noise.next();
                if (hit.toneHz > 0.0)
                    v += std::exp (-t / hit.toneDecay) * std::sin (2.0 * pi * hit.toneHz * t);
                out[i] += (float) (hit.gain * v);
            }
        }
        return out;
    }

    void mixInto (std::vector<float>& out, const std::vector<float>& in, float gain)
    {
        // Mixes only over the shorter of the two signals.
        for (size_t i = 0; i < out.size() && i < in.size(); ++i)
            out[i] += gain * in[i];
    }

    enum Drum { kick, snare, tom, hat, drumCount };

    struct Pickup
    {
        Drum drum;
        double metres;
        float gain;         // sign: the polarity in which the microphone hears that drum
        bool throughAllPass = false;
    };

    struct MicSetup
    {
        const char* name;
        Drum own;           // the drum the microphone is for; the overhead's own is unused
        std::vector<Pickup> pickups;
    };

    // The overhead hears the tom through this all-pass (one of the engine's search settings, so the
    // measurement can find it exactly).
    constexpr double tomAllPassHz = 150.0;
    constexpr double tomAllPassQ = 1.3;
}

void allPassInPlace (std::vector<float>& samples, double frequency, double q, double sampleRate)
{
    if (frequency <= 0.0)
        return;
    // RBJ all-pass coefficients divided by a0 = 1 + alpha; the numerator is the denominator
    // reversed (a1 = b1, a2 = b0, b2 = 1), which keeps the gain at 1 for every frequency.
    const double w0 = 2.0 * pi * frequency / sampleRate;
    const double alpha = std::sin (w0) / (2.0 * q);
    const double b0 = (1.0 - alpha) / (1.0 + alpha);
    const double b1 = -2.0 * std::cos (w0) / (1.0 + alpha);
    const double b2 = 1.0;
    const double a1 = b1, a2 = b0;
    double z1 = 0.0, z2 = 0.0;
    for (auto& s : samples)
    {
        const double x = s;
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        s = (float) y;
    }
}

std::vector<float> delayed (const std::vector<float>& in, double delay)
{
    // The delay splits into whole samples and a fraction in [0, 1): 2.75 gives 2 and 0.75, and
    // -1.25 gives -2 and 0.75.
    const auto whole = (int64_t) std::floor (delay);
    const double fraction = delay - (double) whole;
    const auto n = (int64_t) in.size();
    std::vector<float> out (in.size(), 0.0f);

    if (fraction == 0.0)
    {
        // A whole-sample delay is a plain shift: a negative one starts copying at 0 and reads
        // later input, and i - whole < n keeps the read inside the input.
        for (int64_t i = std::max<int64_t> (0, whole); i < n && i - whole < n; ++i)
            out[(size_t) i] = in[(size_t) (i - whole)];
        return out;
    }

    // Blackman-windowed sinc, 129 taps.
    constexpr int half = 64;
    double taps[2 * half + 1];
    for (int k = -half; k <= half; ++k)
    {
        // The fraction here lies strictly between 0 and 1, so x is never zero and the sinc never
        // divides by zero.
        const double x = (double) k - fraction;
        const double sinc = std::sin (pi * x) / (pi * x);
        // u maps the taps' span into the open range (0, 1), where the Blackman window stays above
        // zero.
        const double u = (x + half + 1.0) / (2.0 * half + 2.0);
        taps[k + half] = sinc * (0.42 - 0.5 * std::cos (2.0 * pi * u) + 0.08 * std::cos (4.0 * pi * u));
    }

    // Only where the input is not silent: the drums are mostly quiet between hits.
    for (int64_t j = 0; j < n; ++j)
    {
        const float x = in[(size_t) j];
        if (x == 0.0f)
            continue;
        for (int k = -half; k <= half; ++k)
        {
            // Tap k of input sample j lands at j + whole + k, which gives sinc(k - fraction) as
            // the delayed interpolator; results before 0 or past the end are dropped.
            const int64_t i = j + whole + k;
            if (i >= 0 && i < n)
                out[(size_t) i] += (float) (taps[k + half] * x);
        }
    }
    return out;
}

Recording makeDrumRecording (double sampleRate, double seconds)
{
    const auto length = (size_t) std::llround (sampleRate * seconds);

    std::vector<Hit> hits[drumCount];
    const double beat = 0.48;
    // Beats come every 0.48 s from 0.25 s while (b + 1) * beat < seconds - 0.5; for 6 s that is b
    // = 0 to 10, eleven beats.
    for (int b = 0; (b + 1) * beat < seconds - 0.5; ++b)
    {
        const double t = 0.25 + b * beat;
        // The first beat of each four is full; the others get 0.8, 0.85 or 0.9 by b % 3, so b = 5
        // gives 0.85.
        const float accent = b % 4 == 0 ? 1.0f : 0.8f + 0.05f * (float) (b % 3);
        // Even beats are kicks and odd beats snares, with two hi-hat strokes per beat at 0.12 s
        // and 0.36 s after it.
        if (b % 2 == 0)
            hits[kick].push_back ({ t, 0.9f * accent, 55.0, 0.12, 0.01, 0.35f });
        else
            hits[snare].push_back ({ t, 0.8f * accent, 190.0, 0.06, 0.05, 1.1f });
        hits[hat].push_back ({ t + 0.12, 0.25f, 0.0, 0.0, 0.02, 1.0f });
        hits[hat].push_back ({ t + 0.36, 0.2f, 0.0, 0.0, 0.02, 1.0f });
    }
    // A fill on the tom between the hi-hat's strokes, twice a bar.
    for (double t = 0.97; t < seconds - 0.5; t += 0.96)
        hits[tom].push_back ({ t, 0.8f, 110.0, 0.12, 0.025, 0.6f });

    std::vector<float> drums[drumCount];
    for (int d = 0; d < drumCount; ++d)
        drums[d] = drum (hits[d], sampleRate, length, (uint32_t) (d + 1));

    const std::vector<MicSetup> mics {
        { "Overhead", kick, { { kick, 1.40, 0.5f }, { snare, 0.95, 0.5f }, { tom, 0.85, 0.5f, true }, { hat, 0.90, 0.6f } } },
        { "Kick In", kick, { { kick, 0.12, 1.0f }, { snare, 0.75, 0.05f } } },
        { "Snare Top", snare, { { snare, 0.05, 0.9f }, { hat, 0.35, 0.08f }, { kick, 0.70, 0.04f } } },
        { "Snare Bottom", snare, { { snare, 0.28, -0.8f }, { kick, 0.60, 0.05f } } },
        { "Tom", tom, { { tom, 0.07, 0.9f }, { snare, 0.45, 0.05f } } },
    };

    // Only the overhead's tom pickup (throughAllPass) reads this filtered copy; every other pickup
    // reads the dry drum.
    auto tomThroughAllPass = drums[tom];
    allPassInPlace (tomThroughAllPass, tomAllPassHz, tomAllPassQ, sampleRate);

    // At 48 kHz this is about 139.94 samples per metre.
    const double samplesPerMetre = sampleRate / speedOfSound;
    const auto& overhead = mics.front();
    auto overheadMetres = [&] (Drum d)
    {
        for (auto& p : overhead.pickups)
            if (p.drum == d)
                return p.metres;
        return 0.0;
    };

    Recording result;
    result.sampleRate = sampleRate;
    uint32_t seed = 100;
    for (auto& mic : mics)
    {
        std::vector<float> samples (length, 0.0f);
        for (auto& p : mic.pickups)
            mixInto (samples, delayed (p.throughAllPass ? tomThroughAllPass : drums[p.drum], p.metres * samplesPerMetre), p.gain);

        // A quiet noise floor of its own (about -74 dB).
        Noise floorNoise (seed++);
        for (auto& s : samples)
            s += 0.0002f * floorNoise.next();

        AudioFile file;
        file.name = mic.name;
        file.sampleRate = sampleRate;
        file.channels.push_back (std::move (samples));
        result.tracks.push_back (std::move (file));

        Truth truth;
        truth.name = mic.name;
        truth.reference = &mic == &overhead;
        if (! truth.reference)
        {
            const Pickup* own = nullptr;
            for (auto& p : mic.pickups)
                if (p.drum == mic.own)
                    own = &p;
            truth.distance = own->metres;
            truth.referenceDistance = overheadMetres (mic.own);
            // Kick In: (0.12 - 1.40) m * 139.94 gives about -179.13 samples; Snare Bottom: (0.28 -
            // 0.95) * 139.94 gives about -93.76, with polarity -1 from its negative gain.
            truth.lag = (truth.distance - truth.referenceDistance) * samplesPerMetre;
            truth.polarity = own->gain < 0.0f ? -1 : 1;
            if (mic.own == tom)
            {
                truth.allPassFrequency = tomAllPassHz;
                truth.allPassQ = tomAllPassQ;
            }
        }
        result.truth.push_back (truth);
    }
    return result;
}

} // namespace host::demo
