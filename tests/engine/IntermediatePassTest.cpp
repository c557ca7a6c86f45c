// The intermediate-microphone pass: loudness profiles and their correlations, the order of the pass,
// the choice of intermediate, the scoring through it and the rebuilt record, and a whole measurement in
// which a close microphone is matched correctly only through another one.

#include "FitFixtures.h"

#include "engine/MeasureTracks.h"
#include "engine/measure/BandSpectra.h"
#include "engine/measure/FitChoice.h"
#include "engine/measure/IntermediatePass.h"
#include "engine/measure/ListeningStatistics.h"

#include <gtest/gtest.h>

#include <ostream>

namespace
{
using namespace fitfixtures;
using align::Place;
using align::VisitedLoudness;

Place place (double lag, float coherence, int32_t negative = 0, align::AllPass allPass = {})
{
    Place p;
    p.lag = lag;
    p.coherence = coherence;
    p.coherenceWithoutFilter = coherence;
    p.negative = negative;
    p.allPass = allPass;
    return p;
}

align::TransientLag vote (bool ok, double lag)
{
    align::TransientLag v;
    v.ok = ok;
    v.lag = lag;
    return v;
}

// Running sums of per-hop energies: every hop of run k (250 hops) has energy levels[k].
std::vector<double> runningSums (const std::vector<double>& levels, int64_t hopCount)
{
    std::vector<double> sums { 0.0 };

    for (int64_t h = 0; h < hopCount; ++h)
    {
        const auto run = static_cast<size_t> (h / 250);
        sums.push_back (sums.back() + (run < levels.size() ? levels[run] : 1.0));
    }

    return sums;
}

//==== Loudness profiles =============================================================================

TEST (LoudnessProfile, OneLogValuePerWholeRunOf250Hops)
{
    const std::vector<double> levels { 1.0, 0.0, 4.0, 2.0, 3.0 };

    EXPECT_TRUE (align::loudnessProfile (runningSums (levels, 249), 249).empty());
    EXPECT_EQ (align::loudnessProfile (runningSums (levels, 250), 250).size(), 1u);
    EXPECT_EQ (align::loudnessProfile (runningSums (levels, 750), 750).size(), 3u);  // 1.5 s at 48 kHz
    EXPECT_EQ (align::loudnessProfile (runningSums (levels, 999), 999).size(), 3u);

    const auto profile = align::loudnessProfile (runningSums (levels, 1249), 1249);
    ASSERT_EQ (profile.size(), 4u);
    EXPECT_DOUBLE_EQ (profile[0], std::log (250.0 + 1e-9));
    EXPECT_DOUBLE_EQ (profile[1], std::log (1e-9)); // a silent run stays finite
    EXPECT_DOUBLE_EQ (profile[2], std::log (1000.0 + 1e-9));
    EXPECT_DOUBLE_EQ (profile[3], std::log (500.0 + 1e-9));
}

struct CorrelationCase
{
    const char* name;
    std::vector<double> x;
    std::vector<double> y;
    double expected;
};

void PrintTo (const CorrelationCase& c, std::ostream* os) { *os << c.name; }

class LoudnessCorrelation : public ::testing::TestWithParam<CorrelationCase> {};

TEST_P (LoudnessCorrelation, PearsonOverTheFirstProfilesValues)
{
    EXPECT_NEAR (align::loudnessCorrelation (GetParam().x, GetParam().y), GetParam().expected, 1e-12);
}

INSTANTIATE_TEST_SUITE_P (Cases, LoudnessCorrelation, ::testing::Values (
    CorrelationCase { "same shape, other scale and offset", { 1, 3, 2, 5 }, { 10, 16, 13, 22 }, 1.0 },
    CorrelationCase { "mirrored", { 1, 3, 2, 5 }, { -1, -3, -2, -5 }, -1.0 },
    CorrelationCase { "three values are too few however alike", { 1, 3, 2 }, { 1, 3, 2 }, 0.0 },
    CorrelationCase { "a flat profile correlates 0", { 2, 2, 2, 2 }, { 1, 3, 2, 5 }, 0.0 },
    CorrelationCase { "only the first profile's length counts", { 1, 3, 2, 5 }, { 1, 3, 2, 5, -100, 7 }, 1.0 },
    CorrelationCase { "a hand-computed value", { 1, 2, 3, 4 }, { 1, 3, 2, 4 }, 0.8 }));

//==== Pass order ====================================================================================

TEST (PassOrder, DecisiveVotesFirstThenStrongerCoherence)
{
    // Track 0 is the reference; 3 is unmeasured; 5 is measured but kept no fit.
    std::vector<align::Lag> results (7);
    std::vector<align::TransientLag> votes (7);
    std::vector<std::vector<Place>> kept (7);
    const float coherence[7] = { 0.9f, 0.2f, 0.6f, 0.95f, 0.4f, 0.99f, 0.7f };

    for (size_t t = 0; t < 7; ++t)
    {
        results[t].measured = t != 3;
        results[t].coherence = coherence[t];
        if (t != 5)
            kept[t] = { place (1.0, coherence[t]) };
    }

    votes[1].ok = true;
    votes[4].ok = true;

    EXPECT_EQ (align::passOrder (results, votes, kept, 0), (std::vector<int32_t> { 4, 1, 6, 2 }));
}

//==== Choice of intermediate ========================================================================

struct IntermediateCase
{
    const char* name;
    double withReference;
    std::vector<VisitedLoudness> visited;
    int32_t expected;
};

void PrintTo (const IntermediateCase& c, std::ostream* os) { *os << c.name; }

class IntermediateChoice : public ::testing::TestWithParam<IntermediateCase> {};

TEST_P (IntermediateChoice, FollowsTheMicButNotTheReference)
{
    EXPECT_EQ (align::chooseIntermediate (GetParam().withReference, GetParam().visited), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P (Cases, IntermediateChoice, ::testing::Values (
    IntermediateCase { "nothing visited yet: the first of the pass has none", 0.3, {}, -1 },
    IntermediateCase { "0.95 with an earlier mic, 0.3 with the reference", 0.3, { { 4, 0.5, 0.95 } }, 4 },
    IntermediateCase { "0.75 with every earlier mic", 0.3, { { 4, 0.5, 0.75 }, { 2, 0.1, 0.75 } }, -1 },
    IntermediateCase { "exactly 0.8 is enough", 0.3, { { 4, 0.5, 0.8 } }, 4 },
    IntermediateCase { "an earlier mic following the reference above 0.9 is never used", 0.3, { { 4, 0.91, 0.99 } }, -1 },
    IntermediateCase { "0.9 with the reference is still usable", 0.3, { { 4, 0.9, 0.99 } }, 4 },
    IntermediateCase { "of two equal, the later visited", 0.3, { { 4, 0.5, 0.85 }, { 2, 0.5, 0.85 } }, 2 },
    IntermediateCase { "a stronger earlier one beats a later one", 0.3, { { 4, 0.5, 0.95 }, { 2, 0.5, 0.85 } }, 4 },
    IntermediateCase { "the skipped one does not hide the others", 0.3, { { 4, 0.5, 0.85 }, { 2, 0.95, 0.99 } }, 4 },
    IntermediateCase { "a mic following the reference needs more than 0.8", 0.97, { { 4, 0.5, 0.91 } }, -1 },
    IntermediateCase { "... and gets it above its threshold", 0.97, { { 4, 0.5, 0.93 } }, 4 }));

//==== Scoring through the intermediate ===============================================================

// The tapered spectrum of a pure delay of d lag indices: it peaks at j0 = d with a score of 1.
align::SteeringSpectrum delaySpectrum (int32_t lowBin, int32_t topBin, int32_t fftSize, double d)
{
    align::SteeringSpectrum s;
    for (int32_t b = lowBin; b <= topBin; ++b)
        s.tapered.push_back (std::polar (1.0, -2.0 * pi * b * d / fftSize));
    s.norm = static_cast<double> (s.tapered.size());
    return s;
}

TEST (ViaCorrelation, PeaksAtTheImpliedLagAndTheSameFilterOnBothSidesCancels)
{
    constexpr int32_t fftSize = 16384;
    constexpr int32_t lowBin = 11;
    constexpr int32_t topBin = 4096;
    const auto steer = delaySpectrum (lowBin, topBin, fftSize, 1452.0);
    const align::AllPass none;
    const align::AllPass colour { 120.0, 0.8, 48000.0 };

    EXPECT_NEAR (align::viaCorrelation (steer, lowBin, fftSize, 48000.0, 1452.0, none, none), 1.0, 1e-9);
    EXPECT_LT (std::abs (align::viaCorrelation (steer, lowBin, fftSize, 48000.0, 1456.0, none, none)), 0.05);
    // A fractional lag is scored as it is, not rounded: half a sample over a quarter of the bins keeps
    // sin(pi/4)/(pi/4) of the peak, a whole one sin(pi/2)/(pi/2).
    EXPECT_NEAR (align::viaCorrelation (steer, lowBin, fftSize, 48000.0, 1452.5, none, none), 0.900, 0.005);
    EXPECT_NEAR (align::viaCorrelation (steer, lowBin, fftSize, 48000.0, 1453.0, none, none), 0.637, 0.005);

    // The intermediate's filter enters conjugated and the fit's plainly: the same all-pass on both sides
    // leaves the score as it was, one alone does not.
    EXPECT_NEAR (align::viaCorrelation (steer, lowBin, fftSize, 48000.0, 1452.0, colour, colour), 1.0, 1e-9);
    EXPECT_LT (align::viaCorrelation (steer, lowBin, fftSize, 48000.0, 1452.0, colour, none), 0.999);
    EXPECT_LT (align::viaCorrelation (steer, lowBin, fftSize, 48000.0, 1452.0, none, colour), 0.999);
}

//==== Re-ranking ===================================================================================

struct PenaltyCase
{
    const char* name;
    align::TransientLag vote;
    float nearCoherence;  // the fit at lag 100
    int32_t expected;
};

void PrintTo (const PenaltyCase& c, std::ostream* os) { *os << c.name; }

class VotePenalty : public ::testing::TestWithParam<PenaltyCase> {};

// Fits at lag 10 (coherence 0.5) and at lag 100; no help from the intermediate.
TEST_P (VotePenalty, DisagreeingWithADecisiveVoteCosts03)
{
    const auto& c = GetParam();
    std::vector<Place> places { place (10.0, 0.5f), place (100.0, c.nearCoherence) };
    align::Lag result;
    align::fillFitRecord (result, places);

    EXPECT_EQ (align::rerankThroughIntermediate (result, places, { 0.0, 0.0 }, c.vote, 24.0, 3), c.expected);
    EXPECT_EQ (result.lag, c.expected == 0 ? 10.0 : 100.0);
    EXPECT_EQ (places[0].lag, result.lag);
    EXPECT_EQ (result.viaTrack, 3);
}

INSTANTIATE_TEST_SUITE_P (Cases, VotePenalty, ::testing::Values (
    PenaltyCase { "no vote: the stronger fit", vote (false, 100.0), 0.21f, 0 },
    PenaltyCase { "a decisive vote at 100: 0.5 - 0.3 loses to 0.21", vote (true, 100.0), 0.21f, 1 },
    PenaltyCase { "a decisive vote at 100: 0.5 - 0.3 beats 0.19", vote (true, 100.0), 0.19f, 0 },
    PenaltyCase { "24 away still agrees", vote (true, 124.0), 0.21f, 1 },
    PenaltyCase { "24.5 away disagrees", vote (true, 124.5), 0.21f, 0 },
    PenaltyCase { "a vote between both penalises both", vote (true, 55.0), 0.21f, 0 }));

TEST (Rerank, ViaScoreDecidesAndTheFirstOfEqualsWins)
{
    std::vector<Place> places { place (10.0, 0.3f), place (-20.0, 0.4f), place (55.0, 0.2f) };
    align::Lag result;
    EXPECT_EQ (align::rerankThroughIntermediate (result, places, { 0.25, 0.0, 0.5 }, {}, 24.0, 1), 2);
    EXPECT_FLOAT_EQ (result.viaCoherence, 0.5f);

    // 0.5 + 0.25 = 0.75 against 0.25 + 0.5: equal in double; the earlier keeps it.
    std::vector<Place> tied { place (10.0, 0.5f), place (-20.0, 0.25f) };
    align::Lag second;
    EXPECT_EQ (align::rerankThroughIntermediate (second, tied, { 0.25, 0.5 }, {}, 24.0, 1), 0);
    EXPECT_FLOAT_EQ (second.viaCoherence, 0.25f);
}

TEST (Rerank, WinnerMovesToTheFrontAndTheRecordIsRebuilt)
{
    const align::AllPass filter { 240.0, 2.2, 48000.0 };
    std::vector<Place> places { place (10.0, 0.4f), place (-20.0, 0.3f), place (55.5, 0.2f, 1, filter) };
    align::Lag result;
    result.measured = true;
    result.attainableCoherence = 0.8f;
    align::fillFitRecord (result, places);

    EXPECT_EQ (align::rerankThroughIntermediate (result, places, { 0.0, 0.1, 0.45 }, {}, 24.0, 4), 2);

    EXPECT_EQ (places[0].lag, 55.5);
    EXPECT_EQ (places[1].lag, -20.0);
    EXPECT_EQ (places[2].lag, 10.0);
    EXPECT_TRUE (result.measured);
    EXPECT_EQ (result.attainableCoherence, 0.8f);
    EXPECT_EQ (result.lag, 55.5);
    EXPECT_EQ (result.polarity, -1);
    EXPECT_EQ (result.allPass.frequency, 240.0);
    EXPECT_EQ (result.coherence, 0.2f);
    EXPECT_EQ (result.confidence, static_cast<float> (160.0 * static_cast<double> (0.2f)));
    EXPECT_EQ (result.viaTrack, 4);
    EXPECT_FLOAT_EQ (result.viaCoherence, 0.45f);
    ASSERT_EQ (result.candidates.size(), 3u);
    EXPECT_EQ (result.candidates[0].lag, 55.5);
    EXPECT_EQ (result.candidates[0].relativeCoherence, 1.0f);
    EXPECT_EQ (result.candidates[2].lag, 10.0);
    EXPECT_EQ (result.candidates[2].relativeCoherence, 2.0f);
}

bool sameFit (const align::Lag& a, const align::Lag& b)
{
    if (a.candidates.size() != b.candidates.size())
        return false;

    for (size_t k = 0; k < a.candidates.size(); ++k)
        if (a.candidates[k].lag != b.candidates[k].lag || a.candidates[k].relativeCoherence != b.candidates[k].relativeCoherence
            || a.candidates[k].polarity != b.candidates[k].polarity || a.candidates[k].coherence != b.candidates[k].coherence)
            return false;

    return a.measured == b.measured && a.lag == b.lag && a.confidence == b.confidence && a.polarity == b.polarity
        && a.allPass.frequency == b.allPass.frequency && a.coherence == b.coherence
        && a.coherenceWithoutFilter == b.coherenceWithoutFilter && a.strongHits == b.strongHits
        && a.refHears == b.refHears && a.ownHits == b.ownHits && a.attainableCoherence == b.attainableCoherence;
}

TEST (Rerank, WhenTheFirstKeepsTheBestScoreOnlyTheIntermediateIsRecorded)
{
    // The first fit's coherence is not the largest (the ranking rule preferred it for its nearness to 0);
    // with the intermediate's help it still scores best (0.76 against 0.48 + 0.2 - 0.3 and -0.1 + 0.5),
    // and nothing else of the record may move.
    std::vector<Place> places { place (3.0, 0.45f), place (-40.0, 0.48f), place (25.0, -0.1f) };
    align::Lag result;
    result.measured = true;
    result.strongHits = { 100, 2000 };
    result.refHears = 0.4f;
    result.ownHits = 7;
    result.attainableCoherence = 0.7f;
    align::fillFitRecord (result, places);
    const auto before = result;

    EXPECT_EQ (align::rerankThroughIntermediate (result, places, { 0.31, 0.2, 0.5 }, vote (true, 2.0), 24.0, 2), 0);

    EXPECT_TRUE (sameFit (result, before));
    EXPECT_EQ (result.viaTrack, 2);
    EXPECT_FLOAT_EQ (result.viaCoherence, 0.31f);
    EXPECT_EQ (places[0].lag, 3.0);
}

//==== The pass on a context =========================================================================

// Three silent microphones of given length; hop energies set by hand so that mics 1 and 2 rise and
// fall together and the reference (0) does not follow them.
struct PassFixture
{
    ContextFixture f;
    std::vector<std::pair<double, std::string>> reports;

    explicit PassFixture (int64_t length)
        : f ({ trackOf ("Room", std::vector<float> (static_cast<size_t> (length), 0.0f)),
               trackOf ("Snare", std::vector<float> (static_cast<size_t> (length), 0.0f)),
               trackOf ("Bottom", std::vector<float> (static_cast<size_t> (length), 0.0f)) },
             0, 48000.0, length)
    {
        f.progress = [this] (double v, const std::string& text) { reports.emplace_back (v, text); };
        const auto hops = f->sizes.hopCount;
        f->hopEnergy[0] = runningSums ({ 3.0, 3.1, 2.9, 3.0, 3.2, 2.8 }, hops);
        f->hopEnergy[1] = runningSums ({ 1.0, 9.0, 2.0, 30.0, 4.0, 0.5 }, hops);
        f->hopEnergy[2] = runningSums ({ 0.5, 5.0, 1.0, 14.0, 2.5, 0.2 }, hops);
        align::placeAnalysisWindows (*f);

        // Snare is the stronger fit, so the pass visits it first.
        for (size_t t = 1; t < 3; ++t)
        {
            const float c = t == 1 ? 0.6f : 0.3f;
            f->keptPlaces[t] = { place (5.0, c), place (-30.0, c + 0.01f) };
            f->results[t].measured = true;
            align::fillFitRecord (f->results[t], f->keptPlaces[t]);
        }
    }
};

struct SpanCase
{
    int64_t length;
    int32_t via;
};

void PrintTo (const SpanCase& c, std::ostream* os) { *os << c.length << " samples"; }

class PassSpan : public ::testing::TestWithParam<SpanCase> {};

TEST_P (PassSpan, FourLoudnessValuesAreNeeded)
{
    PassFixture p (GetParam().length);
    ASSERT_TRUE (align::intermediatePass (*p.f));

    EXPECT_EQ (p.f->results[1].viaTrack, -1); // first of the pass
    EXPECT_EQ (p.f->results[2].viaTrack, GetParam().via);

    if (GetParam().via < 0)
    {
        EXPECT_TRUE (p.reports.empty());
        EXPECT_EQ (p.f->results[2].lag, 5.0);
    }
    else
    {
        // Silent audio lends no help, so the stronger coherence takes over.
        EXPECT_EQ (p.f->results[2].lag, -30.0);
        EXPECT_EQ (p.f->results[2].viaCoherence, 0.0f);
        EXPECT_EQ (p.f->results[1].lag, 5.0);
        ASSERT_EQ (p.reports.size(), 1u);
        EXPECT_DOUBLE_EQ (p.reports[0].first, 0.9 + 0.1 * 2 / 2);
        EXPECT_EQ (p.reports[0].second, "Matching Bottom with Snare");
    }
}

INSTANTIATE_TEST_SUITE_P (Cases, PassSpan, ::testing::Values (
    SpanCase { 72000, -1 },     // 1.5 s at 48 kHz: 750 hops, 3 loudness values
    SpanCase { 95999, -1 },     // 999 hops
    SpanCase { 96000, 1 }));    // 1000 hops

TEST (IntermediatePassCancel, PolledBeforeTheWindows)
{
    PassFixture p (96000);
    int polls = 0;
    p.f.cancel = [&polls] { ++polls; return true; };
    EXPECT_FALSE (align::intermediatePass (*p.f));
    EXPECT_EQ (polls, 1);

    PassFixture shortSpan (72000);
    shortSpan.f.cancel = [&polls] { ++polls; return true; };
    EXPECT_TRUE (align::intermediatePass (*shortSpan.f)); // nothing to match through, nothing polled
    EXPECT_EQ (polls, 1);
}

//==== The pass on real audio: sign and window weight ================================================

// An intermediate microphone S (noise whose loudness changes every half second) and a quiet microphone T
// that hears S 37 samples later, at 1/20 of its level, inverted or not; the reference's loudness runs the
// other way, so S is T's intermediate. T keeps two fits of equal coherence in the same polarity: first a
// wrong lag, then the true one. Through S the true lag correlates strongly, but only when the correlation
// is signed by T's polarity against S's (the fit's polarity times the intermediate's, negated for an
// inverted fit) and only when each window weighs the pair's share of the energy: T alone holds 1/400 of it,
// which would leave no window (0.0025^2 is far below 0.01) and no help.
struct SignCase
{
    const char* name;
    int32_t viaPolarity;    // S against the reference
    int32_t micPolarity;    // T against the reference
};

void PrintTo (const SignCase& c, std::ostream* os) { *os << c.name; }

class PassThroughAudio : public ::testing::TestWithParam<SignCase> {};

TEST_P (PassThroughAudio, TheTrueLagWinsInEitherPolarity)
{
    const auto& c = GetParam();
    const double audioRate = 48000.0;
    const int64_t span = 144000;   // 3 s: 1500 hops, six loudness values
    const int32_t delay = 37;
    const float levels[6] = { 1.0f, 0.2f, 0.6f, 0.1f, 0.9f, 0.3f };

    std::vector<float> ref (static_cast<size_t> (span)), via (ref.size());
    Noise refNoise (5), viaNoise (6);

    for (size_t i = 0; i < ref.size(); ++i)
    {
        const auto run = i / 24000;
        ref[i] = levels[5 - run] * refNoise.next();
        via[i] = levels[run] * viaNoise.next();
    }

    // T = (T's polarity against S) x 1/20 x S, heard 37 samples later.
    std::vector<float> mic (ref.size(), 0.0f);
    mixInto (mic, delayed (via, delay), 0.05f * static_cast<float> (c.viaPolarity * c.micPolarity));

    ContextFixture f ({ trackOf ("Room", ref), trackOf ("Top", via), trackOf ("Bottom", mic) }, 0, audioRate, span);
    ASSERT_TRUE (align::buildHopEnvelopes (*f));
    align::placeAnalysisWindows (*f);

    const int32_t viaNegative = c.viaPolarity < 0 ? 1 : 0;
    const int32_t micNegative = c.micPolarity < 0 ? 1 : 0;
    f->keptPlaces[1] = { place (0.0, 0.8f, viaNegative) };
    f->keptPlaces[2] = { place (delay + 300.0, 0.3f, micNegative), place (delay, 0.3f, micNegative) };

    for (size_t t = 1; t < 3; ++t)
    {
        f->results[t].measured = true;
        align::fillFitRecord (f->results[t], f->keptPlaces[t]);
    }

    ASSERT_EQ (f->results[1].polarity, c.viaPolarity);
    ASSERT_TRUE (align::intermediatePass (*f));

    const auto& bottom = f->results[2];
    EXPECT_EQ (bottom.viaTrack, 1);
    EXPECT_EQ (bottom.lag, static_cast<double> (delay));
    EXPECT_EQ (bottom.polarity, c.micPolarity);
    EXPECT_GT (bottom.viaCoherence, 0.5f);
    EXPECT_EQ (f->results[1].lag, 0.0);
    EXPECT_EQ (f->results[1].viaTrack, -1);
}

INSTANTIATE_TEST_SUITE_P (Cases, PassThroughAudio, ::testing::Values (
    SignCase { "both upright", 1, 1 },
    SignCase { "inverted fit", 1, -1 },
    SignCase { "inverted intermediate", -1, 1 },
    SignCase { "both inverted", -1, -1 }));

//==== A whole measurement ===========================================================================

constexpr double rate = 48000.0;
constexpr int64_t length = 4 * 48000; // below 5 s: no transient vote, so only the fits and the pass decide

// A distant room microphone (the reference) that hears a snare faintly and a reflection of it more
// strongly, loud kick and hats; a snare top microphone (inverted) that hears the snare and the hats; and
// a snare bottom microphone that hears the snare alone. Against the room the bottom's strongest fit is
// the reflection; through the top microphone, which the hats match to the room, the direct sound wins.
struct ViaSession
{
    static constexpr double topDelay = -180.0;
    static constexpr double bottomDelay = -250.0;
    static constexpr double reflection = 400.0;

    std::vector<align::Track> tracks;

    ViaSession()
    {
        const double snareGains[8] = { 1.0, 0.3, 0.7, 0.15, 0.9, 0.4, 0.2, 0.8 };
        const double kickGains[8] = { 0.5, 0.9, 0.3, 0.6, 0.8, 0.2, 0.9, 0.5 };
        std::vector<Hit> snareHits, kickHits, hatHits;

        for (int k = 0; k < 8; ++k)
        {
            const double t = 0.5 * k;
            snareHits.push_back ({ t + 0.1, HitKind::noiseBurst, static_cast<float> (snareGains[k]) });
            snareHits.push_back ({ t + 0.35, HitKind::noiseBurst, static_cast<float> (snareGains[k]) });
            kickHits.push_back ({ t + 0.02, HitKind::tone, static_cast<float> (kickGains[k]), 55.0 });
            kickHits.push_back ({ t + 0.27, HitKind::tone, static_cast<float> (kickGains[k]), 55.0 });
            hatHits.push_back ({ t + 0.22, HitKind::noiseBurst, 0.3f });
            hatHits.push_back ({ t + 0.47, HitKind::noiseBurst, 0.3f });
        }

        const auto snare = makeSource (snareHits, rate, length, 11);
        const auto kick = makeSource (kickHits, rate, length, 12);
        const auto hat = makeSource (hatHits, rate, length, 13);

        std::vector<float> room (static_cast<size_t> (length), 0.0f);
        mixInto (room, snare, 0.08f);
        mixInto (room, delayed (snare, reflection), 0.12f);
        mixInto (room, kick, 0.8f);
        mixInto (room, hat, 0.6f);

        std::vector<float> top (static_cast<size_t> (length), 0.0f);
        mixInto (top, snare, -1.0f);
        mixInto (top, hat, -0.5f);

        tracks.push_back (trackOf ("Room", room));
        tracks.push_back (trackOf ("Top", delayed (top, topDelay)));
        tracks.push_back (trackOf ("Bottom", delayed (snare, bottomDelay)));
    }
};

TEST (IntermediatePassSession, FaintCloseMicIsMatchedThroughAnother)
{
    const ViaSession session;

    const auto lags = align::measureTracksCohesion (session.tracks, 0, rate, {}, nullptr, nullptr, nullptr);
    ASSERT_EQ (lags.size(), 3u);


    // The top microphone is matched directly, by the hats.
    EXPECT_NEAR (lags[1].lag, ViaSession::topDelay, 0.5);
    EXPECT_EQ (lags[1].polarity, -1);
    EXPECT_EQ (lags[1].viaTrack, -1);

    EXPECT_NEAR (lags[2].lag, ViaSession::bottomDelay, 0.5);
    EXPECT_EQ (lags[2].polarity, 1);
    EXPECT_EQ (lags[2].viaTrack, 1);
    EXPECT_GT (lags[2].viaCoherence, 0.3f);

    // Without the top microphone the bottom one takes the reflection.
    const std::vector<align::Track> direct { session.tracks[0], session.tracks[2] };
    const auto alone = align::measureTracksCohesion (direct, 0, rate, {}, nullptr, nullptr, nullptr);
    ASSERT_EQ (alone.size(), 2u);
    EXPECT_TRUE (alone[1].measured);
    EXPECT_NEAR (alone[1].lag, ViaSession::bottomDelay - ViaSession::reflection, 0.5);
    EXPECT_EQ (alone[1].viaTrack, -1);
}

} // namespace
