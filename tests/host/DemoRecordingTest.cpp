/*
 * Tests the synthetic drum recording that the demo command writes. The first tests check that its
 * five tracks agree with the truth record returned beside them. Another measures the claimed lags
 * and polarities back out of the audio with peakLag, a cross-correlation peak search refined to a
 * fraction of a sample. The rest check that equal arguments give equal audio, and that the
 * all-pass filter and fractional delay helpers do what the recording relies on.
 */
#include "DemoRecording.h"

#include <gtest/gtest.h>

#include <cmath>

namespace demo = host::demo;

namespace
{
constexpr double pi = 3.141592653589793;

// Lag (samples, positive when b hears later than a) of the largest |cross-correlation| within
// +-range, refined by a parabola through the peak and its neighbours; sign of the correlation there.
std::pair<double, int> peakLag (const std::vector<float>& a, const std::vector<float>& b, int range)
{
    // Sums a[i] * b[i + lag] over the samples both signals share; for a negative lag, i starts at
    // -lag so the index into b never goes below zero.
    auto corr = [&] (int lag)
    {
        double s = 0.0;
        for (size_t i = (size_t) std::max (0, -lag); i < a.size() && i + lag < b.size(); ++i)
            s += (double) a[i] * b[i + (size_t) lag];
        return s;
    };
    // Only a strictly larger magnitude replaces the best, so ties keep the most negative lag, and
    // all-zero signals leave best at -range.
    int best = -range;
    double bestValue = 0.0;
    for (int lag = -range; lag <= range; ++lag)
        if (const auto c = std::abs (corr (lag)); c > bestValue)
        {
            bestValue = c;
            best = lag;
        }
    // Flipping by the sign makes an inverted peak a maximum too, so one parabola formula serves
    // both polarities.
    const double sign = corr (best) < 0.0 ? -1.0 : 1.0;
    const double l = sign * corr (best - 1), m = sign * corr (best), r = sign * corr (best + 1);
    // Vertex of the parabola through the three points: with l = 0.5, m = 1, r = 0.9 the offset is
    // 0.5 * -0.4 / -0.6 = +0.33, toward the larger neighbour.
    return { best + 0.5 * (l - r) / (l - 2.0 * m + r), (int) sign };
}
}

TEST (DemoRecording, KnowsWhatItRecorded)
{
    const auto r = demo::makeDrumRecording (48000.0, 6.0);
    ASSERT_EQ (r.tracks.size(), 5u);
    ASSERT_EQ (r.truth.size(), 5u);

    // Samples of delay per metre of extra distance at 343 m/s: about 139.9, so a mic 1 m further
    // away than the reference lags by about 139.9 samples.
    const double perMetre = 48000.0 / 343.0;
    int references = 0, inverted = 0, phaseShifted = 0;
    for (size_t i = 0; i < r.tracks.size(); ++i)
    {
        const auto& t = r.truth[i];
        EXPECT_EQ (r.tracks[i].name, t.name);
        EXPECT_EQ (r.tracks[i].channelCount(), 1);
        // Six seconds at 48 kHz is 288000 frames per track.
        EXPECT_EQ (r.tracks[i].frameCount(), 288000);
        // The bools add as 0 or 1, so each counter counts the tracks with that property.
        references += t.reference;
        inverted += t.polarity < 0;
        phaseShifted += t.allPassFrequency > 0.0;
        // The reference's lag is not checked here; every other track's lag must come from its
        // distance alone.
        if (! t.reference)
            EXPECT_DOUBLE_EQ (t.lag, (t.distance - t.referenceDistance) * perMetre) << t.name;
    }
    EXPECT_EQ (references, 1);
    EXPECT_EQ (inverted, 1);
    EXPECT_EQ (phaseShifted, 1);
    EXPECT_TRUE (r.truth[0].reference);
    EXPECT_EQ (r.truth[0].name, "Overhead");   // the plug-in picks an overhead as the reference
}

TEST (DemoRecording, TheFilesHoldTheKnownDelaysAndPolarity)
{
    const auto r = demo::makeDrumRecording (48000.0, 6.0);
    // Both lookups throw when a name is missing, so a renamed track fails the test with that name
    // instead of reading a wrong track.
    auto track = [&] (const std::string& name) -> const host::AudioFile&
    {
        for (auto& t : r.tracks)
            if (t.name == name)
                return t;
        throw std::runtime_error ("no track " + name);
    };
    auto truth = [&] (const std::string& name)
    {
        for (auto& t : r.truth)
            if (t.name == name)
                return t;
        throw std::runtime_error ("no truth " + name);
    };

    // The kick dominates its own microphone, so the pair lines up at the kick's known lag.
    const auto kick = peakLag (track ("Overhead").channels[0], track ("Kick In").channels[0], 400);
    EXPECT_NEAR (kick.first, truth ("Kick In").lag, 0.25);
    EXPECT_EQ (kick.second, 1);

    // Both snare microphones hear the snare: the bottom one later by their difference, inverted.
    const auto snare = peakLag (track ("Snare Top").channels[0], track ("Snare Bottom").channels[0], 200);
    // Both lags are measured to the reference, so their difference is the lag of the bottom mic
    // behind the top one.
    EXPECT_NEAR (snare.first, truth ("Snare Bottom").lag - truth ("Snare Top").lag, 0.25);
    // A peak of negative correlation shows the bottom mic's polarity is inverted.
    EXPECT_EQ (snare.second, -1);
}

TEST (DemoRecording, SameArgumentsSameRecording)
{
    const auto a = demo::makeDrumRecording (44100.0, 2.0);
    const auto b = demo::makeDrumRecording (44100.0, 2.0);
    ASSERT_EQ (a.tracks.size(), b.tracks.size());
    for (size_t i = 0; i < a.tracks.size(); ++i)
        EXPECT_EQ (a.tracks[i].channels, b.tracks[i].channels);
    // Two seconds at 44.1 kHz is 88200 frames.
    EXPECT_EQ (a.tracks[0].frameCount(), 88200);
    // The same lag formula holds at another sample rate, within rounding.
    EXPECT_NEAR (a.truth[1].lag, (a.truth[1].distance - a.truth[1].referenceDistance) * 44100.0 / 343.0, 1e-9);
}

TEST (DemoRecording, AllPassKeepsTheLevelAndInvertsItsCentreFrequency)
{
    const double rate = 48000.0, f0 = 150.0;
    std::vector<float> tone (48000);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = (float) std::sin (2.0 * pi * f0 * (double) i / rate);
    auto filtered = tone;
    demo::allPassInPlace (filtered, f0, 1.3, rate);

    // After it settles, the all-pass gives the centre frequency back at full level, inverted.
    double dot = 0.0, in = 0.0, out = 0.0;
    // The first half second (24000 samples) is left out, so the filter's start-up transient does
    // not count.
    for (size_t i = 24000; i < tone.size(); ++i)
    {
        dot += (double) tone[i] * filtered[i];
        in += (double) tone[i] * tone[i];
        out += (double) filtered[i] * filtered[i];
    }
    // Equal energy in and out: the filter keeps the level.
    EXPECT_NEAR (out / in, 1.0, 1e-3);
    // A projection of -1 onto the input means the output at the centre frequency is the input
    // negated.
    EXPECT_NEAR (dot / in, -1.0, 1e-3);

    auto untouched = tone;
    // A centre frequency of zero must leave the samples bit for bit unchanged.
    demo::allPassInPlace (untouched, 0.0, 1.0, rate);
    EXPECT_EQ (untouched, tone);
}

TEST (DemoRecording, FractionalDelaysAddUp)
{
    std::vector<float> burst (4000, 0.0f);
    for (int i = 0; i < 400; ++i)   // a smooth burst: well inside the band the sinc passes
        burst[(size_t) (1000 + i)] = (float) (std::sin (pi * i / 400.0) * std::sin (2.0 * pi * 0.05 * i));

    // A whole-sample delay must copy exactly, so ASSERT_EQ and not a tolerance.
    const auto whole = demo::delayed (burst, 5.0);
    for (size_t i = 0; i + 5 < burst.size(); ++i)
        ASSERT_EQ (whole[i + 5], burst[i]);

    // Two half-way delays of 2.5 samples must add up to the 5-sample one, within 2e-3.
    const auto twice = demo::delayed (demo::delayed (burst, 2.5), 2.5);
    for (size_t i = 0; i < burst.size(); ++i)
        ASSERT_NEAR (twice[i], whole[i], 2e-3) << i;
}
