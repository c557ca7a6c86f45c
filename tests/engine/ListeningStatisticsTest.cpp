#include "EngineTestTracks.h"

#include "engine/MeasureTracks.h"
#include "engine/measure/ListeningStatistics.h"
#include "engine/measure/MeasureContext.h"

#include <gtest/gtest.h>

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

} // namespace
