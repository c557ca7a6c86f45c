#include "EngineTestTracks.h"

#include "engine/MeasureTracks.h"
#include "engine/measure/ListeningStatistics.h"
#include "engine/measure/MeasureContext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <utility>

namespace
{
using namespace enginetest;

using Report = std::pair<double, std::string>;
using SampleFn = std::function<float (int64_t)>;

// One mono track whose timeline sample i is f(i) over [0, length).
align::Track signalTrack (const std::string& name, int64_t length, const SampleFn& f)
{
    return makeTrack (name, { makePiece (makeCache (1, length, [&f] (int, int64_t i) { return f (i); }), 0, length) });
}

// A track without audio in memory: silence wherever it plays.
align::Track silentTrack (const std::string& name, int64_t length)
{
    return makeTrack (name, { makePiece (nullptr, 0, length) });
}

// A measurement context over [spanStart, spanStart + spanLength) that records its progress reports.
struct Session
{
    Session (std::vector<align::Track> tracksToUse, double rate, int64_t spanStart, int64_t spanLength,
             int32_t reference = 0, align::CancelFunction cancelFunction = {})
        : tracks (std::move (tracksToUse)),
          cancel (std::move (cancelFunction)),
          progress ([this] (double v, const std::string& text) { reports.emplace_back (v, text); }),
          ctx (tracks, reference, rate, spanStart, spanStart + spanLength,
               align::measureSizes (rate, spanLength), cancel, &progress)
    {
    }

    const std::vector<float>& envelope (int32_t t) const { return ctx.hopEnvelope[static_cast<size_t> (t)]; }

    std::vector<align::Track> tracks;
    align::CancelFunction cancel;
    std::vector<Report> reports;
    align::ProgressFunction progress;
    align::MeasureContext ctx;
};

//==== Coefficients ======================================================================================

struct RateCase
{
    double rate;
    int32_t hop;
    float a;
    float r;
    int64_t neighbourhood;
    int64_t spacing;
};

void PrintTo (const RateCase& c, std::ostream* os) { *os << c.rate << " Hz"; }

class Coefficients : public ::testing::TestWithParam<RateCase> {};

TEST_P (Coefficients, MatchTheRate)
{
    const auto& c = GetParam();
    EXPECT_EQ (align::measureSizes (c.rate, 480000).hop, c.hop);

    const auto k = align::hopEnvelopeCoefficients (c.rate, c.hop);
    EXPECT_EQ (k.a, c.a);
    EXPECT_EQ (k.r, c.r);

    const auto s = align::strongHitSpacing (c.rate, c.hop);
    EXPECT_EQ (s.neighbourhood, c.neighbourhood);
    EXPECT_EQ (s.spacing, c.spacing);
}

INSTANTIATE_TEST_SUITE_P (Rates, Coefficients, ::testing::Values (
    RateCase { 44100.0, 88, 0.99148786f, 0.77924240f, 38, 251 },
    RateCase { 48000.0, 96, 0.99217677f, 0.77880079f, 38, 250 },
    RateCase { 96000.0, 192, 0.99608070f, 0.77880079f, 38, 250 })); // B: 37.5 rounds up

// Very coarse hops (a tiny rate) still keep both spacings at least 1.
TEST (Coefficients, SpacingsNeverBelowOne)
{
    const auto s = align::strongHitSpacing (100.0, 16);
    EXPECT_EQ (s.neighbourhood, 1);  // lround (0.47) = 0
    EXPECT_EQ (s.spacing, 3);        // lround (3.125)
    EXPECT_EQ (align::strongHitSpacing (300.0, 16).neighbourhood, 1); // lround (1.41) = 1
    EXPECT_EQ (align::strongHitSpacing (500.0, 16).neighbourhood, 2); // lround (2.34) = 2
}

//==== Hop envelopes and energy ==========================================================================

// A level step of 0.5 at hop 10 of a span that starts at sample 5000: the envelope is zero before it,
// jumps to the high-pass's first output and then falls with the 8 ms release, state carried across reads.
TEST (HopEnvelope, StepRisesAtOnceAndFallsWithTheRelease)
{
    constexpr int64_t spanStart = 5000;
    constexpr int64_t stepAt = spanStart + 10 * 96;
    Session s ({ signalTrack ("Step", 80000, [] (int64_t i) { return i >= stepAt ? 0.5f : 0.0f; }) },
               48000.0, spanStart, 600 * 96);
    ASSERT_TRUE (align::buildHopEnvelopes (s.ctx));

    const auto [a, r] = align::hopEnvelopeCoefficients (48000.0, 96);
    const auto& env = s.envelope (0);
    ASSERT_EQ (env.size(), 600u);

    for (size_t h = 0; h < 10; ++h)
        EXPECT_EQ (env[h], 0.0f) << h;

    EXPECT_EQ (env[10], a * 0.5f);

    // Next hop: the release from env[10] plus the share of that hop's own (decayed) peak.
    const double m11 = 0.5 * std::pow (static_cast<double> (a), 97.0);
    EXPECT_NEAR (env[11], r * env[10] + (1.0 - r) * m11, 1e-6);

    for (size_t h = 11; h < env.size(); ++h)
        EXPECT_LE (env[h], env[h - 1]) << h;

    // Across the first read boundary (hop 256) the filter keeps its state: no new rise (a restart would
    // give 0.5 a again). What stays is float rounding of the high-pass on a constant input.
    EXPECT_LT (env[256], 1e-4f);
    EXPECT_LT (env[599], 1e-4f);

    const auto& energy = s.ctx.hopEnergy[0];
    ASSERT_EQ (energy.size(), 601u);
    EXPECT_EQ (energy[0], 0.0);
    double sum = 0.0;

    for (size_t h = 0; h < env.size(); ++h)
    {
        sum += static_cast<double> (env[h]) * static_cast<double> (env[h]);
        EXPECT_EQ (energy[h + 1], sum) << h;
    }
}

// A hit inside the last, partial read is seen, and every hop of every track has its value.
TEST (HopEnvelope, EveryTrackEveryHopIncludingAPartialLastRead)
{
    constexpr int64_t hops = 300; // one full read of 256 hops and one of 44
    const auto click = [] (int64_t at) { return [at] (int64_t i) { return i == at ? 1.0f : 0.0f; }; };
    Session s ({ signalTrack ("A", hops * 96, click (290 * 96)), signalTrack ("B", hops * 96, click (5 * 96)),
                 silentTrack ("C", hops * 96) },
               48000.0, 0, hops * 96, 1);
    ASSERT_TRUE (align::buildHopEnvelopes (s.ctx));

    const float a = align::hopEnvelopeCoefficients (48000.0, 96).a;

    for (int32_t t = 0; t < 3; ++t)
    {
        ASSERT_EQ (s.envelope (t).size(), static_cast<size_t> (hops));
        ASSERT_EQ (s.ctx.hopEnergy[static_cast<size_t> (t)].size(), static_cast<size_t> (hops + 1));
    }

    EXPECT_EQ (s.envelope (0)[289], 0.0f);
    EXPECT_EQ (s.envelope (0)[290], a);
    EXPECT_EQ (s.envelope (1)[5], a);
    EXPECT_EQ (s.ctx.hopEnergy[2].back(), 0.0);
    EXPECT_GT (s.ctx.hopEnergy[0].back(), static_cast<double> (a) * a);
}

// The envelopes hear a track through its own all-pass: one read of 256 hops gives exactly the envelope of
// an unfiltered track holding that read's filtered mix.
TEST (HopEnvelope, TrackIsHeardThroughItsOwnAllPass)
{
    constexpr int64_t length = 256 * 96;
    auto filtered = makeTrack ("Filtered", { makePiece (noiseCache (2, length + 5000, 5), 0, length + 5000, 0) });
    filtered.allPass = { 90.0, 1.7, 48000.0 };

    std::vector<float> heard (static_cast<size_t> (length));
    align::fillRange (filtered, 0, static_cast<int32_t> (length), heard.data());
    const auto copy = signalTrack ("Copy", length, [&heard] (int64_t i) { return heard[static_cast<size_t> (i)]; });
    auto plain = filtered;
    plain.allPass = {};

    Session s ({ filtered, copy, plain }, 48000.0, 0, length);
    ASSERT_TRUE (align::buildHopEnvelopes (s.ctx));
    EXPECT_EQ (s.envelope (0), s.envelope (1));
    EXPECT_NE (s.envelope (0), s.envelope (2));
}

//==== Cancel and progress ===============================================================================

struct PollCase
{
    int64_t hopCount;
    int tracks;
    int polls; // one per read of 256 hops per track
};

void PrintTo (const PollCase& c, std::ostream* os) { *os << c.hopCount << " hops, " << c.tracks << " tracks"; }

class CancelPolls : public ::testing::TestWithParam<PollCase> {};

TEST_P (CancelPolls, OncePerReadOfEveryTrack)
{
    const auto& c = GetParam();
    std::vector<align::Track> tracks;

    for (int i = 0; i < c.tracks; ++i)
        tracks.push_back (silentTrack ("Mic " + std::to_string (i), c.hopCount * 96));

    int polls = 0;
    Session s (std::move (tracks), 48000.0, 0, c.hopCount * 96, 0, [&polls] { ++polls; return false; });
    EXPECT_TRUE (align::buildHopEnvelopes (s.ctx));
    EXPECT_EQ (polls, c.polls);
}

INSTANTIATE_TEST_SUITE_P (Reads, CancelPolls, ::testing::Values (
    PollCase { 256, 1, 1 }, PollCase { 257, 1, 2 }, PollCase { 513, 2, 6 }, PollCase { 40, 3, 3 }));

TEST (CancelPolls, CancelAtTheFirstPollStopsBeforeAnyReport)
{
    int polls = 0;
    Session s ({ silentTrack ("A", 96000), silentTrack ("B", 96000) }, 48000.0, 0, 96000, 0,
               [&polls] { ++polls; return true; });
    EXPECT_FALSE (align::buildHopEnvelopes (s.ctx));
    EXPECT_EQ (polls, 1);
    EXPECT_TRUE (s.reports.empty());
}

// Through the whole measurement (4 s: no transient vote): the frame polls once, then the envelopes do.
TEST (CancelPolls, MeasurementCancelledAtTheFirstEnvelopePollIsEmptyAndNeverListens)
{
    const std::vector<align::Track> tracks { makeTrack ("A", { makePiece (noiseCache (1, 192000, 3), 0, 192000) }),
                                             makeTrack ("B", { makePiece (noiseCache (1, 192000, 4), 0, 192000) }) };
    int polls = 0;
    const align::CancelFunction cancel = [&polls] { return ++polls >= 2; };
    std::vector<Report> reports;
    const align::ProgressFunction progress = [&reports] (double v, const std::string& text) { reports.emplace_back (v, text); };
    int32_t stretch = -3;

    EXPECT_TRUE (align::measureTracksCohesion (tracks, 0, 48000.0, cancel, &stretch, nullptr, &progress).empty());
    EXPECT_EQ (polls, 2);
    EXPECT_EQ (stretch, -3);

    for (const auto& r : reports)
        EXPECT_EQ (r.second.rfind ("Listening to ", 0), std::string::npos) << r.second;
}

struct ProgressCase
{
    int64_t hopCount;
    int tracks;
    std::vector<int64_t> reportedHops; // per track
};

void PrintTo (const ProgressCase& c, std::ostream* os) { *os << c.hopCount << " hops, " << c.tracks << " tracks"; }

class ListeningProgress : public ::testing::TestWithParam<ProgressCase> {};

TEST_P (ListeningProgress, EveryTrackReportsWithinItsShare)
{
    const auto& c = GetParam();
    std::vector<align::Track> tracks;

    for (int i = 0; i < c.tracks; ++i)
        tracks.push_back (silentTrack ("Mic " + std::to_string (i), c.hopCount * 96));

    Session s (std::move (tracks), 48000.0, 0, c.hopCount * 96);
    ASSERT_TRUE (align::buildHopEnvelopes (s.ctx));
    ASSERT_EQ (s.reports.size(), c.reportedHops.size() * static_cast<size_t> (c.tracks));

    const double n = c.tracks;
    size_t i = 0;

    for (int t = 0; t < c.tracks; ++t)
        for (const auto h : c.reportedHops)
        {
            const auto& [value, text] = s.reports[i++];
            EXPECT_EQ (text, "Listening to Mic " + std::to_string (t));
            EXPECT_DOUBLE_EQ (value, 0.15 * (static_cast<double> (h) / static_cast<double> (c.hopCount) + t) / n);
            EXPECT_GE (value, 0.15 * t / n);
            EXPECT_LT (value, 0.15 * (t + 1) / n);
        }
}

INSTANTIATE_TEST_SUITE_P (Tracks, ListeningProgress, ::testing::Values (
    ProgressCase { 8192, 2, { 0 } },
    ProgressCase { 8193, 1, { 0, 8192 } },
    ProgressCase { 16385, 3, { 0, 8192, 16384 } }));

//==== Listening statistics on envelopes made in the test ===============================================

// Silent tracks over hopCount hops whose envelopes the test then writes itself (energies follow).
struct EnvelopeSession : Session
{
    EnvelopeSession (int count, int64_t hopCount, double rate = 48000.0, int64_t spanStart = 0, int32_t reference = 0)
        : Session (silentTracks (count, spanStart + hopCount * align::measureSizes (rate, 0).hop), rate, spanStart,
                   hopCount * align::measureSizes (rate, 0).hop, reference)
    {
        for (int t = 0; t < count; ++t)
            set (t, std::vector<float> (static_cast<size_t> (hopCount), 0.0f));
    }

    static std::vector<align::Track> silentTracks (int count, int64_t length)
    {
        std::vector<align::Track> tracks;
        for (int i = 0; i < count; ++i)
            tracks.push_back (silentTrack ("Mic " + std::to_string (i), length));
        return tracks;
    }

    void set (int t, std::vector<float> envelope)
    {
        auto& energy = ctx.hopEnergy[static_cast<size_t> (t)];
        energy.assign (envelope.size() + 1, 0.0);
        for (size_t h = 0; h < envelope.size(); ++h)
            energy[h + 1] = energy[h] + static_cast<double> (envelope[h]) * envelope[h];
        ctx.hopEnvelope[static_cast<size_t> (t)] = std::move (envelope);
    }

    // Every hop of block b at value v.
    void setBlock (int t, int64_t b, float v)
    {
        auto env = ctx.hopEnvelope[static_cast<size_t> (t)];
        for (int64_t h = 5 * b; h < 5 * b + 5; ++h)
            env[static_cast<size_t> (h)] = v;
        set (t, std::move (env));
    }

    void fill (int t, float v) { set (t, std::vector<float> (ctx.hopEnvelope[static_cast<size_t> (t)].size(), v)); }

    const align::Lag& written (int32_t t)
    {
        align::writeListeningAndStrongHits (ctx, t);
        return ctx.results[static_cast<size_t> (t)];
    }
};

struct GateCase
{
    int64_t hopCount;
    int tracks;
    bool refHearsMeasured;
    bool ownHitsMeasured;
    bool unexplainedMeasured;
};

void PrintTo (const GateCase& c, std::ostream* os) { *os << c.hopCount << " hops, " << c.tracks << " tracks"; }

class StatisticsGates : public ::testing::TestWithParam<GateCase> {};

// Reference flat at 0.3 with one louder block (level 1); microphone k flat at 0.05 k with a loud block of
// its own every 30 blocks. Measured values are refHears 0.3 (so a different sound), ownHits the loud
// blocks among the strong ones and unexplained below 1.
TEST_P (StatisticsGates, EachStepRunsOnlyWithEnoughMaterialAndMicrophones)
{
    const auto& c = GetParam();
    EnvelopeSession s (c.tracks, c.hopCount);
    const int64_t blockCount = c.hopCount / 5;

    s.fill (0, 0.3f);
    s.setBlock (0, 5, 1.0f);

    std::vector<int> ownBlocks (static_cast<size_t> (c.tracks), 0);

    for (int k = 1; k < c.tracks; ++k)
    {
        s.fill (k, 0.05f * static_cast<float> (k));

        for (int64_t b = 20 + 2 * k; b < blockCount; b += 30)
        {
            s.setBlock (k, b, 1.0f);
            if (b <= blockCount - 11)
                ++ownBlocks[static_cast<size_t> (k)];
        }
    }

    align::gatherListeningStatistics (s.ctx);

    for (int k = 1; k < c.tracks; ++k)
    {
        SCOPED_TRACE (k);
        const auto i = static_cast<size_t> (k);
        EXPECT_EQ (s.ctx.refHears[i], c.refHearsMeasured ? 0.3f : 1.0f);
        EXPECT_EQ (s.ctx.ownHits[i], c.ownHitsMeasured ? ownBlocks[i] : 99);

        if (c.unexplainedMeasured)
            EXPECT_LT (s.ctx.unexplained[i], 1.0f);
        else
            EXPECT_EQ (s.ctx.unexplained[i], 1.0f);

        // Starting values make a microphone played and not different.
        const auto& lag = s.written (k);
        EXPECT_EQ (lag.differentSound, c.refHearsMeasured);
        EXPECT_EQ (lag.ownHits, s.ctx.ownHits[i]);
    }

    EXPECT_EQ (s.ctx.refHears[0], 1.0f);
    EXPECT_EQ (s.ctx.ownHits[0], 99);
    EXPECT_EQ (s.ctx.unexplained[0], 1.0f);
}

INSTANTIATE_TEST_SUITE_P (Sizes, StatisticsGates, ::testing::Values (
    GateCase { 504, 4, false, false, false },
    GateCase { 505, 3, true, false, false },
    GateCase { 600, 4, true, false, false },   // 120 blocks: 100 strong reference blocks are not enough
    GateCase { 605, 4, true, true, false },    // 121 blocks: 101 strong blocks
    GateCase { 1024, 4, true, true, false },
    GateCase { 1025, 4, true, true, true },
    GateCase { 1025, 3, true, false, false },
    GateCase { 1025, 2, true, false, false }));

// Up to 1000 blocks the level is the reference's loudest block; from 1001 on the 99.9th percentile is the
// second loudest. The microphone hears the flat 0.25 everywhere, so refHears is 0.25 / level.
TEST (ReferenceLevel, LoudestBlockUpTo1000BlocksThenThePercentile)
{
    for (const auto& [hops, expected] : { std::pair<int64_t, float> { 5000, 0.25f }, { 5005, 0.5f } })
    {
        SCOPED_TRACE (hops);
        EnvelopeSession s (2, hops);
        s.fill (0, 0.25f);
        s.setBlock (0, 2, 0.5f);
        auto env = s.ctx.hopEnvelope[0];
        env[6] = 1.0f; // one hop inside block 1 makes the block's peak
        s.set (0, env);
        s.setBlock (1, 500, 0.8f);
        align::gatherListeningStatistics (s.ctx);
        EXPECT_EQ (s.ctx.refHears[1], expected);
    }
}

struct MaximaCase
{
    const char* name;
    std::vector<std::pair<int64_t, float>> micBlocks; // loud blocks of the microphone over a base of 0.1
    int64_t referenceLoudBlock;                       // the reference is 1 here, 0.5 elsewhere
    bool hearsOnlyHalf;                                // refHears exactly 0.5, else above it
};

void PrintTo (const MaximaCase& c, std::ostream* os) { *os << c.name; }

class RefHearsMaxima : public ::testing::TestWithParam<MaximaCase> {};

// Only the accepted maxima count: 50 blocks apart and at most 12 of them. A maximum that is rejected would
// have looked at the reference's loud block and raised refHears above 0.5.
TEST_P (RefHearsMaxima, SpacingAndCap)
{
    const auto& c = GetParam();
    EnvelopeSession s (2, 5000); // 1000 blocks: level 1
    s.fill (0, 0.5f);
    s.setBlock (0, c.referenceLoudBlock, 1.0f);
    s.fill (1, 0.1f);

    for (const auto& [b, v] : c.micBlocks)
        s.setBlock (1, b, v);

    align::gatherListeningStatistics (s.ctx);

    // The flat 0.1 elsewhere gives further maxima, all hearing 0.5: the mean stays below 1.
    if (c.hearsOnlyHalf)
        EXPECT_EQ (s.ctx.refHears[1], 0.5f);
    else
        EXPECT_TRUE (s.ctx.refHears[1] > 0.5f && s.ctx.refHears[1] < 1.0f) << s.ctx.refHears[1];
}

std::vector<std::pair<int64_t, float>> twelveLoudThenOneQuieter()
{
    std::vector<std::pair<int64_t, float>> blocks;
    for (int64_t i = 0; i < 12; ++i)
        blocks.push_back ({ 60 + 60 * i, 1.0f });
    blocks.push_back ({ 60 + 60 * 12, 0.9f });
    return blocks;
}

INSTANTIATE_TEST_SUITE_P (Cases, RefHearsMaxima, ::testing::Values (
    MaximaCase { "49 blocks apart: the quieter is rejected", { { 300, 1.0f }, { 349, 0.9f } }, 349, true },
    MaximaCase { "50 blocks apart: both count", { { 300, 1.0f }, { 350, 0.9f } }, 350, false },
    MaximaCase { "a thirteenth maximum is never looked at", twelveLoudThenOneQuieter(), 780, true },
    MaximaCase { "equal neighbours both stay maxima", { { 300, 1.0f }, { 301, 1.0f } }, 302, false },
    MaximaCase { "the reference seen three blocks away", { { 300, 1.0f } }, 303, false },
    MaximaCase { "but not four", { { 300, 1.0f } }, 304, true }));

struct OwnHitCase
{
    const char* name;
    std::vector<std::pair<int64_t, float>> micBlocks; // over the microphone's base of 0.1 (ratio 0.2)
    int32_t ownHits;
};

void PrintTo (const OwnHitCase& c, std::ostream* os) { *os << c.name; }

class OwnHits : public ::testing::TestWithParam<OwnHitCase> {};

// The threshold is three times the median ratio: (0.2 + 1e-9) 3 in float, reached by a block at half of it
// (the reference is 0.5 there). Accepted hits lie at least 15 blocks apart.
TEST_P (OwnHits, ThresholdAndSpacing)
{
    const auto& c = GetParam();
    EnvelopeSession s (4, 1000);
    s.fill (0, 0.5f);

    for (int t = 1; t < 4; ++t)
        s.fill (t, 0.1f);

    for (const auto& [b, v] : c.micBlocks)
        s.setBlock (1, b, v);

    align::gatherListeningStatistics (s.ctx);
    EXPECT_EQ (s.ctx.ownHits[1], c.ownHits);
    EXPECT_EQ (s.ctx.ownHits[2], 0);
}

const float atThreshold = 0.5f * ((0.2f + 1e-9f) * 3.0f);

INSTANTIATE_TEST_SUITE_P (Cases, OwnHits, ::testing::Values (
    OwnHitCase { "none", {}, 0 },
    OwnHitCase { "exactly at the threshold", { { 100, atThreshold } }, 1 },
    OwnHitCase { "just below it", { { 100, std::nextafter (atThreshold, 0.0f) } }, 0 },
    OwnHitCase { "14 blocks apart", { { 100, 1.0f }, { 114, 0.9f } }, 1 },
    OwnHitCase { "15 blocks apart", { { 100, 1.0f }, { 115, 0.9f } }, 2 },
    OwnHitCase { "no cap", { { 20, 1.0f }, { 40, 1.0f }, { 60, 1.0f }, { 80, 1.0f }, { 100, 1.0f }, { 120, 1.0f },
                             { 140, 1.0f }, { 160, 1.0f }, { 180, 1.0f }, { 189, 1.0f } }, 9 },
    OwnHitCase { "outside the strong blocks", { { 9, 1.0f }, { 189, 1.0f }, { 190, 1.0f } }, 1 }));

// A microphone that is a non-negative mix of two others is fully explained; one whose loud moments
// nobody else has keeps most of its energy unexplained; a silent one keeps 1.
TEST (Unexplained, MixOfOthersAloneAndSilent)
{
    EnvelopeSession s (6, 2000);
    s.fill (0, 0.5f);
    std::vector<float> a (2000, 0.0f), b (2000, 0.0f), mix (2000, 0.0f), alone (2000, 0.0f);

    for (size_t h = 0; h < 2000; ++h)
    {
        a[h] = (h / 25) % 3 == 0 ? 1.0f : 0.01f;
        b[h] = (h / 25) % 3 == 1 ? 0.5f : 0.01f;
        mix[h] = std::sqrt (0.3f * a[h] * a[h] + 0.6f * b[h] * b[h]);
        alone[h] = (h / 25) % 3 == 2 ? 0.8f : 0.0f;
    }

    s.set (1, a);
    s.set (2, b);
    s.set (3, mix);
    s.set (4, alone);
    align::gatherListeningStatistics (s.ctx);

    EXPECT_LT (s.ctx.unexplained[3], 1e-4f);
    EXPECT_GT (s.ctx.unexplained[4], 0.99f);
    EXPECT_EQ (s.ctx.unexplained[5], 1.0f);
    EXPECT_EQ (s.ctx.ownHits[5], 0);
    EXPECT_TRUE (s.written (5).played);
    EXPECT_TRUE (s.written (5).strongHits.empty());
    EXPECT_FALSE (s.written (3).played);
}

// The median ratio is the element at count / 2 of the sorted ratios: for an even count the upper of the
// two middle ones. 120 strong blocks (an even count) with 60 ratios of 1 and 60 of 2 or more have the
// median 2 and the threshold 6, which only a 7 reaches; one more strong block of ratio 1.5 makes the
// count odd and 1.5 the median, so the threshold 4.5 lets the three 5s in as well.
struct MedianCase
{
    const char* name;
    int64_t lastStrongBlock;
    int32_t ownHits;
};

void PrintTo (const MedianCase& c, std::ostream* os) { *os << c.name; }

class OwnHitsMedian : public ::testing::TestWithParam<MedianCase> {};

TEST_P (OwnHitsMedian, IsTheElementAtHalfTheCount)
{
    const auto& c = GetParam();
    EnvelopeSession s (4, 1000);

    // The reference is loud (1) over the strong blocks 10 .. lastStrongBlock and silent elsewhere, so each
    // ratio is the microphone's own value there.
    for (int64_t b = 10; b <= c.lastStrongBlock; ++b)
        s.setBlock (0, b, 1.0f);

    for (int64_t b = 10; b < 70; ++b)
        s.setBlock (1, b, 1.0f);

    for (int64_t b = 70; b < 130; ++b)
        s.setBlock (1, b, 2.0f);

    s.setBlock (1, 130, 1.5f);

    // 15 blocks apart, so spacing rejects none of them.
    for (const auto& [b, v] : { std::pair<int64_t, float> { 70, 5.0f }, { 85, 7.0f }, { 100, 5.0f }, { 115, 5.0f } })
        s.setBlock (1, b, v);

    align::gatherListeningStatistics (s.ctx);
    EXPECT_EQ (s.ctx.ownHits[1], c.ownHits);
    EXPECT_EQ (s.ctx.ownHits[2], 0);
}

INSTANTIATE_TEST_SUITE_P (Cases, OwnHitsMedian, ::testing::Values (
    MedianCase { "120 strong blocks: the upper middle", 129, 1 },
    MedianCase { "121 strong blocks: the middle", 130, 4 }));

// The fit runs exactly 60 sweeps. A microphone whose squared 25-hop peaks are exactly the sum of two
// others' (Pythagorean triples: 3^2 + 4^2 = 5^2 ...) is explained in the limit, but the two others point
// almost the same way (cosine rho about 0.97), so coordinate descent gets there slowly: the first step
// leaves the part of the microphone's vector across the first other, and every later step (one per other
// per sweep) leaves rho times the residual before it. After 60 sweeps, 119 steps after the first, the
// unexplained share is (1 - cos^2 (own, first other)) rho^(2 * 119).
TEST (Unexplained, SixtySweepsOfCoordinateDescent)
{
    const int64_t groups = 41;
    EnvelopeSession s (4, 25 * groups);
    s.fill (0, 0.5f);

    const int triples[3][3] = { { 3, 4, 5 }, { 20, 21, 29 }, { 8, 15, 17 } };
    const int pattern[10] = { 0, 0, 1, 0, 0, 2, 0, 1, 0, 0 };
    std::vector<float> own (static_cast<size_t> (25 * groups)), first (own.size()), second (own.size());
    std::vector<double> p, a, b;

    for (int64_t j = 0; j < groups; ++j)
    {
        const auto& abc = triples[pattern[j % 10]];
        const float scale = static_cast<float> (1 + j % 3) / 64.0f;

        for (int64_t h = 25 * j; h < 25 * j + 25; ++h)
        {
            first[static_cast<size_t> (h)] = static_cast<float> (abc[0]) * scale;
            second[static_cast<size_t> (h)] = static_cast<float> (abc[1]) * scale;
            own[static_cast<size_t> (h)] = static_cast<float> (abc[2]) * scale;
        }

        // Squared in float, as the fit takes them (exact here).
        const float x = static_cast<float> (abc[0]) * scale, y = static_cast<float> (abc[1]) * scale, z = static_cast<float> (abc[2]) * scale;
        a.push_back (static_cast<double> (x * x));
        b.push_back (static_cast<double> (y * y));
        p.push_back (static_cast<double> (z * z));
        ASSERT_EQ (a.back() + b.back(), p.back());
    }

    s.set (1, own);
    s.set (2, first);
    s.set (3, second);
    align::gatherListeningStatistics (s.ctx);

    const auto dot = [] (const std::vector<double>& x, const std::vector<double>& y)
    {
        double sum = 0.0;
        for (size_t i = 0; i < x.size(); ++i)
            sum += x[i] * y[i];
        return sum;
    };

    const double rho = dot (a, b) / std::sqrt (dot (a, a) * dot (b, b));
    const double across = 1.0 - dot (a, p) * dot (a, p) / (dot (a, a) * dot (p, p));
    ASSERT_GT (rho, 0.96);
    ASSERT_LT (rho, 0.97);

    const double expected = across * std::pow (rho, 2.0 * 119.0);
    EXPECT_NEAR (s.ctx.unexplained[1], expected, 1e-3 * expected);
}

//==== Flags =============================================================================================

struct FlagCase
{
    float refHears;
    int32_t ownHits;
    float unexplained;
    bool differentSound;
    bool played;
};

void PrintTo (const FlagCase& c, std::ostream* os)
{
    *os << "refHears " << c.refHears << ", ownHits " << c.ownHits << ", unexplained " << c.unexplained;
}

class Flags : public ::testing::TestWithParam<FlagCase> {};

TEST_P (Flags, FromTheWorkingValues)
{
    const auto& c = GetParam();
    EnvelopeSession s (2, 600);
    s.ctx.refHears[1] = c.refHears;
    s.ctx.ownHits[1] = c.ownHits;
    s.ctx.unexplained[1] = c.unexplained;

    const auto& lag = s.written (1);
    EXPECT_EQ (lag.refHears, c.refHears);
    EXPECT_EQ (lag.ownHits, c.ownHits);
    EXPECT_EQ (lag.differentSound, c.differentSound);
    EXPECT_EQ (lag.played, c.played);
}

INSTANTIATE_TEST_SUITE_P (Cases, Flags, ::testing::Values (
    FlagCase { 0.4f, 0, 1.0f, false, true },
    FlagCase { std::nextafter (0.4f, 0.0f), 0, 1.0f, true, true },
    FlagCase { 1.0f, 1, 0.3f, false, false },            // 0.3f lies above 0.3: compared in float
    FlagCase { 1.0f, 1, std::nextafter (0.3f, 1.0f), false, true },
    FlagCase { 1.0f, 2, 0.0f, false, true },
    FlagCase { 1.0f, 99, 1.0f, false, true },
    FlagCase { 0.0f, 0, 0.0f, true, false }));

//==== Strong hits =======================================================================================

struct HitCase
{
    const char* name;
    double rate;
    int64_t hopCount;
    std::vector<std::pair<int64_t, float>> peaks; // single-hop spikes of the microphone's envelope
    std::vector<int64_t> hitHops;                  // expected, highest score first
};

void PrintTo (const HitCase& c, std::ostream* os) { *os << c.name; }

class StrongHits : public ::testing::TestWithParam<HitCase> {};

TEST_P (StrongHits, PeaksScoredSpacedAndCapped)
{
    const auto& c = GetParam();
    constexpr int64_t spanStart = 12345;
    EnvelopeSession s (2, c.hopCount, c.rate, spanStart);
    std::vector<float> env (static_cast<size_t> (c.hopCount), 0.0f);

    for (const auto& [h, v] : c.peaks)
        env[static_cast<size_t> (h)] = v;

    s.set (1, env);
    const auto hop = s.ctx.sizes.hop;

    std::vector<int64_t> expected;
    for (const auto h : c.hitHops)
        expected.push_back (spanStart + h * hop);

    EXPECT_EQ (s.written (1).strongHits, expected);
}

std::vector<std::pair<int64_t, float>> fifteenSpikes()
{
    std::vector<std::pair<int64_t, float>> peaks;
    for (int64_t i = 0; i < 15; ++i)
        peaks.push_back ({ 100 + 300 * i, 0.1f + 0.05f * static_cast<float> ((i * 7) % 15) });
    return peaks;
}

std::vector<int64_t> twelveHighest()
{
    auto peaks = fifteenSpikes();
    std::sort (peaks.begin(), peaks.end(), [] (const auto& x, const auto& y) { return x.second > y.second; });
    std::vector<int64_t> hops;
    for (size_t i = 0; i < 12; ++i)
        hops.push_back (peaks[i].first);
    return hops;
}

INSTANTIATE_TEST_SUITE_P (Cases, StrongHits, ::testing::Values (
    HitCase { "249 hops apart at 48 kHz: the louder only", 48000.0, 2000, { { 500, 0.5f }, { 749, 0.8f } }, { 749 } },
    HitCase { "250 hops apart: both", 48000.0, 2000, { { 500, 0.5f }, { 750, 0.8f } }, { 750, 500 } },
    HitCase { "at most 12, highest first", 48000.0, 4600, fifteenSpikes(), twelveHighest() },
    HitCase { "70 hops before the end", 48000.0, 1000, { { 929, 0.5f } }, { 929 } },
    HitCase { "69 hops before the end", 48000.0, 1000, { { 930, 0.5f } }, {} },
    HitCase { "hop 12 with short neighbourhoods (B 9)", 2000.0, 1000, { { 12, 0.5f } }, { 12 } },
    HitCase { "hop 11 never", 2000.0, 1000, { { 11, 0.5f } }, {} },
    HitCase { "a higher hop within B masks a peak", 48000.0, 1000, { { 400, 0.5f }, { 438, 0.6f } }, { 438 } },
    HitCase { "but not beyond B", 48000.0, 1000, { { 400, 0.5f }, { 439, 0.6f }, { 700, 0.1f } }, { 439, 700 } },
    HitCase { "a silent microphone has none", 48000.0, 1000, {}, {} }));

// A peak whose hops another microphone dominates scores by its share of the energy, squared; the
// reference's energy does not count.
TEST (StrongHits, ScoredByShareOfTheMicrophonesEnergy)
{
    EnvelopeSession s (3, 2000);
    std::vector<float> mic (2000, 0.0f), other (2000, 0.0f), ref (2000, 0.0f);
    mic[500] = 1.0f;
    mic[1000] = 0.6f;
    other[510] = 2.0f;  // within the 70 hops scored around hop 500
    ref[1000] = 50.0f;
    s.set (0, ref);
    s.set (1, mic);
    s.set (2, other);

    // Hop 500: share 1 / 5, score 0.04; hop 1000: share 1, score 0.6.
    EXPECT_EQ (s.written (1).strongHits, (std::vector<int64_t> { 1000 * 96, 500 * 96 }));
}

// The score is the envelope value times the share squared, share * share formed first. These two peaks
// score 0x1.91ee84p-1 s1^2 > 0x1.54a574p-1 s2^2, while (v s) s would rank them the other way round.
// Each share is exact: own s, the other microphone 1 - s, so the total is 1.
TEST (StrongHits, ScoreSquaresTheShareBeforeScaling)
{
    constexpr float v1 = 0x1.91ee84p-1f, v2 = 0x1.54a574p-1f;
    constexpr double s1 = 0x1.205438631fba9p-1, s2 = 0x1.3931826415b4dp-1;
    ASSERT_GT (static_cast<double> (v1) * (s1 * s1), static_cast<double> (v2) * (s2 * s2));
    ASSERT_LT (static_cast<double> (v1) * s1 * s1, static_cast<double> (v2) * s2 * s2);

    EnvelopeSession s (3, 2000);
    std::vector<float> mic (2000, 0.0f);
    mic[500] = v1;
    mic[1000] = v2;
    s.set (1, mic);

    // Only the energies of the 70 hops from h - 10 are read: hopEnergy[h + 60] - hopEnergy[h - 10].
    auto& own = s.ctx.hopEnergy[1];
    auto& other = s.ctx.hopEnergy[2];
    for (auto* e : { &own, &other })
        std::fill (e->begin(), e->end(), 0.0);
    own[560] = s1;
    other[560] = 1.0 - s1;
    own[1060] = s2;
    other[1060] = 1.0 - s2;

    EXPECT_EQ (s.written (1).strongHits, (std::vector<int64_t> { 500 * 96, 1000 * 96 }));
}

// The share's total is 1e-20 plus the sum of the non-reference energies, summed first. Peak 500's own
// energy is tiny, so adding 1e-20 to it before the other microphone's would round its share up and rank it
// above peak 1000 (whose share is exact: own s, the other 1 - s).
TEST (StrongHits, ShareTotalAddsTheSmallTermToTheSum)
{
    constexpr double d = 0x1.f9f8ff90954fdp-20, e = 0x1.52be244ccfbdbp-25, s2 = 0x1.ea3c0e665f5b8p-1;
    constexpr float v1 = 0x1.41e79p-1f, v2 = 0x1.50e11ep-1f;
    const double summedFirst = d / (1e-20 + (d + e)), accumulated = d / ((1e-20 + d) + e);
    const double second = static_cast<double> (v2) * (s2 * s2);
    ASSERT_LT (static_cast<double> (v1) * (summedFirst * summedFirst), second);
    ASSERT_GT (static_cast<double> (v1) * (accumulated * accumulated), second);

    EnvelopeSession s (3, 2000);
    std::vector<float> mic (2000, 0.0f);
    mic[500] = v1;
    mic[1000] = v2;
    s.set (1, mic);

    auto& own = s.ctx.hopEnergy[1];
    auto& other = s.ctx.hopEnergy[2];
    for (auto* energy : { &own, &other })
        std::fill (energy->begin(), energy->end(), 0.0);
    own[560] = d;
    other[560] = e;
    own[1060] = s2;
    other[1060] = 1.0 - s2;

    EXPECT_EQ (s.written (1).strongHits, (std::vector<int64_t> { 1000 * 96, 500 * 96 }));
}

//==== A drum kit ========================================================================================

// Deterministic noise in -0.5 .. 0.5.
float noiseAt (int64_t i, uint32_t seed)
{
    uint32_t x = static_cast<uint32_t> (i) * 2654435761u + seed * 40503u;
    x ^= x >> 13;
    x *= 0x5bd1e995u;
    x ^= x >> 15;
    return static_cast<float> (x & 0xffff) / 65536.0f - 0.5f;
}

// Decaying noise bursts (15 ms) every 600 ms from the given offset, 13 of them over 8 s at 48 kHz.
std::vector<float> hits (int64_t firstAt, uint32_t seed)
{
    std::vector<float> x (384000, 0.0f);
    for (int64_t onset = firstAt; onset < 384000; onset += 28800)
        for (int64_t i = 0; i < 4800 && onset + i < 384000; ++i)
            x[static_cast<size_t> (onset + i)] = noiseAt (i, seed) * std::exp (-static_cast<float> (i) / 720.0f);
    return x;
}

// Overhead reference, three close mics with a little bleed of the other drums, a shaker the reference
// barely hears, a room mic that is only a quieter copy of the overhead, and a mic without audio.
class DrumKit : public ::testing::Test
{
protected:
    static constexpr int64_t kickAt = 4800;

    static void SetUpTestSuite()
    {
        const auto kick = hits (kickAt, 1), snare = hits (kickAt + 7200, 2), tom = hits (kickAt + 14400, 3),
                   shaker = hits (kickAt + 21600, 4);
        const auto mixOf = [&] (float k, float s, float t, float sh)
        {
            return [&kick, &snare, &tom, &shaker, k, s, t, sh] (int64_t i)
            {
                const auto j = static_cast<size_t> (i);
                return k * kick[j] + s * snare[j] + t * tom[j] + sh * shaker[j];
            };
        };

        std::vector<align::Track> tracks { signalTrack ("Overhead", 384000, mixOf (0.5f, 0.5f, 0.5f, 0.02f)),
                                           signalTrack ("Kick", 384000, mixOf (1.0f, 0.1f, 0.1f, 0.0f)),
                                           signalTrack ("Snare", 384000, mixOf (0.1f, 1.0f, 0.1f, 0.0f)),
                                           signalTrack ("Tom", 384000, mixOf (0.1f, 0.1f, 1.0f, 0.0f)),
                                           signalTrack ("Shaker", 384000, mixOf (0.0f, 0.0f, 0.0f, 1.0f)),
                                           signalTrack ("Room", 384000, mixOf (0.3f, 0.3f, 0.3f, 0.012f)),
                                           silentTrack ("Off", 384000) };
        session = std::make_unique<Session> (std::move (tracks), 48000.0, 0, 384000);
        ASSERT_TRUE (align::buildHopEnvelopes (session->ctx));
        align::gatherListeningStatistics (session->ctx);

        for (int32_t t = 1; t < session->ctx.numTracks; ++t)
            align::writeListeningAndStrongHits (session->ctx, t);
    }

    static void TearDownTestSuite() { session.reset(); }

    static const align::Lag& lag (int32_t t) { return session->ctx.results[static_cast<size_t> (t)]; }

    static std::unique_ptr<Session> session;
};

std::unique_ptr<Session> DrumKit::session;

TEST_F (DrumKit, CloseMicWithItsOwnDrumIsPlayedAndSoundsLikeTheReference)
{
    for (int32_t t = 1; t <= 3; ++t)
    {
        SCOPED_TRACE (t);
        EXPECT_TRUE (lag (t).played);
        EXPECT_GE (lag (t).ownHits, 10);
        EXPECT_FALSE (lag (t).differentSound);
        EXPECT_GT (session->ctx.unexplained[static_cast<size_t> (t)], 0.3f);
    }
}

TEST_F (DrumKit, MicWithOnlyTheOthersBleedIsNotPlayed)
{
    EXPECT_FALSE (lag (5).played);
    EXPECT_LE (lag (5).ownHits, 1);
    EXPECT_LE (session->ctx.unexplained[5], 0.3f);
}

TEST_F (DrumKit, ShakerTheReferenceBarelyHearsSoundsDifferent)
{
    EXPECT_TRUE (lag (4).differentSound);
    EXPECT_LT (lag (4).refHears, 0.1f);
    EXPECT_TRUE (lag (4).played);
}

TEST_F (DrumKit, SilentMicHasNoHitsAndCountsAsPlayed)
{
    EXPECT_EQ (lag (6).ownHits, 0);
    EXPECT_EQ (session->ctx.unexplained[6], 1.0f);
    EXPECT_TRUE (lag (6).played);
    EXPECT_TRUE (lag (6).strongHits.empty());
}

// The kick mic's strong hits are its own kicks: 12 of the 13, each on the first hops of a kick.
TEST_F (DrumKit, StrongHitsLieOnTheMicsOwnHits)
{
    const auto& strong = lag (1).strongHits;
    ASSERT_EQ (strong.size(), 12u);

    for (const auto p : strong)
    {
        EXPECT_EQ (p % 96, 0) << p;
        const auto intoKick = (p - kickAt) % 28800;
        EXPECT_TRUE (intoKick >= 0 && intoKick < 3 * 96) << p;
    }

    // The reference itself is never given any.
    EXPECT_TRUE (session->ctx.results[0].strongHits.empty());
}

// Through the whole measurement the reference keeps the defaults of the listening fields.
TEST (ReferenceRecord, KeepsItsListeningDefaults)
{
    const auto a = hits (4800, 1), b = hits (12000, 2);
    const std::vector<align::Track> tracks {
        signalTrack ("A", 384000, [&a, &b] (int64_t i) { return a[static_cast<size_t> (i)] + 0.2f * b[static_cast<size_t> (i)]; }),
        signalTrack ("B", 384000, [&a, &b] (int64_t i) { return b[static_cast<size_t> (i)] + 0.01f * a[static_cast<size_t> (i)]; }) };

    const auto lags = align::measureTracksCohesion (tracks, 1, 48000.0, {}, nullptr, nullptr, nullptr);
    ASSERT_EQ (lags.size(), 2u);

    const auto& ref = lags[1];
    EXPECT_EQ (ref.refHears, 1.0f);
    EXPECT_FALSE (ref.differentSound);
    EXPECT_TRUE (ref.played);
    EXPECT_EQ (ref.ownHits, 0);
    EXPECT_TRUE (ref.strongHits.empty());

    // The microphone's fields are written: A is barely heard by B, and with two tracks it is played.
    EXPECT_TRUE (lags[0].differentSound);
    EXPECT_TRUE (lags[0].played);
    EXPECT_EQ (lags[0].ownHits, 99);
    EXPECT_FALSE (lags[0].strongHits.empty());
}

} // namespace
