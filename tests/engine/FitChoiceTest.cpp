/*
 * Tests how one fit is picked among scored places for a track and written into the results.
 * rankedFit walks the places, keeping a best by unfiltered coherence. steeredFit lets a decisive
 * transient vote override that pick. fillFitRecord turns a chosen-first list into a Lag record.
 * chooseFit applies the rule and the vote on a context, swaps the pick to the front, stores the
 * places and reports progress.
 */
#include "FitFixtures.h"

#include "engine/measure/FitChoice.h"

#include <gtest/gtest.h>

#include <ostream>

namespace
{
using namespace fitfixtures;
using align::Place;

// Builds a Place with only the fields the choice reads; in the record, a nonzero negative count
// comes out as polarity -1 and zero as +1.
Place place (double lag, float withoutFilter, float coherence = 0.5f, int32_t negative = 0, align::AllPass allPass = {})
{
    Place p;
    p.lag = lag;
    p.coherenceWithoutFilter = withoutFilter;
    p.coherence = coherence;
    p.negative = negative;
    p.allPass = allPass;
    return p;
}

//==== Ranking rule ==================================================================================

struct RankCase
{
    const char* name;
    std::vector<Place> places;
    int32_t chosen;
};

// Google Test finds this overload by argument lookup, so a failing case prints its name instead of
// the raw bytes of the struct.
void PrintTo (const RankCase& c, std::ostream* os) { *os << c.name; }

class Ranking : public ::testing::TestWithParam<RankCase> {};

// A later place takes over when its unfiltered coherence is above 1.1 times the current best's, or
// when it is nearly as strong and clearly nearer zero lag. Each place is compared with the best so
// far, not with the first, and an empty list gives -1.
TEST_P (Ranking, StrongerWithoutFilterOrNearlyAsStrongAndNearerZero)
{
    EXPECT_EQ (align::rankedFit (GetParam().places), GetParam().chosen);
}

INSTANTIATE_TEST_SUITE_P (Cases, Ranking, ::testing::Values (
    RankCase { "0.50 then 0.56: the second (above 0.55)", { place (20, 0.50f), place (20, 0.56f) }, 1 },
    RankCase { "0.50 then 0.55: the first (0.55 is not above 1.1 x 0.50 in float)", { place (20, 0.50f), place (20, 0.55f) }, 0 },
    RankCase { "0.50 at 40 then 0.46 at 10: the nearer", { place (40, 0.50f), place (10, 0.46f) }, 1 },
    RankCase { "0.50 at 40 then 0.46 at 30: the first (28 is not above 30)", { place (40, 0.50f), place (30, 0.46f) }, 0 },
    RankCase { "0.50 at 40 then 0.45 at 0: too weak however near", { place (40, 0.50f), place (0, 0.45f) }, 0 },
    RankCase { "lags compare in magnitude", { place (-40, 0.50f), place (-10, 0.46f) }, 1 },
    RankCase { "a third place meets the current best, not the first",
               { place (40, 0.50f), place (40, 0.56f), place (40, 0.60f) }, 1 },
    RankCase { "a third place can beat the new best", { place (40, 0.50f), place (40, 0.56f), place (40, 0.62f) }, 2 },
    RankCase { "filtered coherence plays no part", { place (20, 0.50f, 0.9f), place (20, 0.56f, 0.1f) }, 1 },
    RankCase { "one place", { place (5, 0.1f) }, 0 },
    RankCase { "none", {}, -1 }));

//==== Steering by the transient vote ================================================================

struct SteerCase
{
    const char* name;
    bool ok;
    double voteLag;
    std::vector<double> lags;
    int32_t ruled;
    int32_t chosen;
};

void PrintTo (const SteerCase& c, std::ostream* os) { *os << c.name; }

class VoteSteering : public ::testing::TestWithParam<SteerCase> {};

// With an ok vote, the place nearest the vote wins if it lies within the tolerance of 24,
// inclusive, and ties keep the earlier place; otherwise the ruled index stands. For example, with
// vote 64, lag 40 is 24 away and lag 100 is 36 away, so index 0 beats ruled 1.
TEST_P (VoteSteering, NearestPlaceWithinToleranceWins)
{
    const auto& c = GetParam();
    std::vector<Place> places;
    for (const double lag : c.lags)
        places.push_back (place (lag, 0.5f));

    align::TransientLag vote;
    vote.ok = c.ok;
    vote.lag = c.voteLag;
    EXPECT_EQ (align::steeredFit (places, vote, 24.0, c.ruled), c.chosen);
}

INSTANTIATE_TEST_SUITE_P (Cases, VoteSteering, ::testing::Values (
    SteerCase { "vote 12.3 picks 11.0 over the rule's 40.0", true, 12.3, { 40.0, 11.0 }, 0, 1 },
    SteerCase { "vote 100 is too far from both", true, 100.0, { 40.0, 11.0 }, 0, 0 },
    SteerCase { "not decisive changes nothing", false, 11.0, { 40.0, 11.0 }, 0, 0 },
    SteerCase { "exactly 24 away still agrees", true, 64.0, { 40.0, 100.0 }, 1, 0 },
    SteerCase { "the first of two equally near", true, 20.0, { 10.0, 30.0, 10.0 }, 1, 0 }));

//==== The result record =============================================================================

TEST (FitRecord, ChosenFitAndAlternatives)
{
    // The first place fills the record, and every place becomes a candidate whose relative
    // coherence is its filtered coherence over the chosen one's: 0.25 / 0.5 = 0.5. Negative
    // coherence is clamped to zero.
    const align::AllPass filter { 150.0, 1.3, 48000.0 };
    const std::vector<Place> ordered { place (12.25, 0.4f, 0.5f, 1, filter), place (-3.0, 0.3f, 0.25f), place (7.0, 0.2f, -0.1f) };
    align::Lag lag;
    lag.candidates.resize (9); // stale alternatives from before are replaced

    align::fillFitRecord (lag, ordered);
    EXPECT_FALSE (lag.measured); // left to the caller
    EXPECT_EQ (lag.lag, 12.25);
    EXPECT_EQ (lag.polarity, -1);
    EXPECT_EQ (lag.allPass.frequency, 150.0);
    EXPECT_EQ (lag.coherence, 0.5f);
    EXPECT_EQ (lag.coherenceWithoutFilter, 0.4f);
    EXPECT_EQ (lag.confidence, 80.0f);

    ASSERT_EQ (lag.candidates.size(), 3u);
    EXPECT_EQ (lag.candidates[0].lag, 12.25);
    EXPECT_EQ (lag.candidates[0].relativeCoherence, 1.0f);
    EXPECT_EQ (lag.candidates[0].polarity, -1);
    EXPECT_EQ (lag.candidates[0].allPass.q, 1.3);
    EXPECT_EQ (lag.candidates[1].lag, -3.0);
    EXPECT_EQ (lag.candidates[1].relativeCoherence, 0.5f);
    EXPECT_EQ (lag.candidates[1].polarity, 1);
    EXPECT_EQ (lag.candidates[1].coherence, 0.25f);
    EXPECT_EQ (lag.candidates[2].relativeCoherence, 0.0f); // negative coherence
    EXPECT_EQ (lag.candidates[2].coherence, 0.0f);
}

struct ConfidenceCase
{
    float coherence;
    float confidence;
};

void PrintTo (const ConfidenceCase& c, std::ostream* os) { *os << c.coherence; }

class Confidence : public ::testing::TestWithParam<ConfidenceCase> {};

// Confidence is 160 times the chosen coherence, held within 0..99: 0.075 gives 12, 0.61875 gives
// exactly 99, and anything higher stays at 99. Both coherence fields are never below zero.
TEST_P (Confidence, HundredSixtyTimesCoherenceUpTo99)
{
    align::Lag lag;
    align::fillFitRecord (lag, { place (1.0, GetParam().coherence, GetParam().coherence) });
    EXPECT_FLOAT_EQ (lag.confidence, GetParam().confidence);
    EXPECT_GE (lag.coherence, 0.0f);
    EXPECT_GE (lag.coherenceWithoutFilter, 0.0f);
    // A chosen fit without positive coherence has no relative coherence either.
    EXPECT_EQ (lag.candidates[0].relativeCoherence, GetParam().coherence > 0.0f ? 1.0f : 0.0f);
}

INSTANTIATE_TEST_SUITE_P (Cases, Confidence, ::testing::Values (
    ConfidenceCase { -0.2f, 0.0f },
    ConfidenceCase { 0.0f, 0.0f },
    ConfidenceCase { 0.075f, 12.0f },
    ConfidenceCase { 0.5f, 80.0f },
    ConfidenceCase { 0.61875f, 99.0f },
    ConfidenceCase { 0.62f, 99.0f },
    ConfidenceCase { 1.3f, 99.0f }));

//==== The whole choice on a context ================================================================

struct ChooseFixture : ::testing::Test
{
    // Three silent tracks of 48000 samples with Ref first, so that indices 1 and 2 are the tracks
    // being matched.
    ContextFixture f { { trackOf ("Ref", std::vector<float> (48000, 0.0f)),
                         trackOf ("Kick", std::vector<float> (48000, 0.0f)),
                         trackOf ("Snare", std::vector<float> (48000, 0.0f)) },
                       0, 48000.0, 48000 };
    std::vector<std::pair<double, std::string>> reports;

    void SetUp() override
    {
        // Each progress report is recorded, so tests can check its value and text.
        f.progress = [this] (double v, const std::string& text) { reports.emplace_back (v, text); };
    }
};

TEST_F (ChooseFixture, ChosenPlaceIsSwappedToTheFront)
{
    // P2 wins by strength (0.7 > 1.1 x 0.56); P0, P1, P2 become P2, P1, P0.
    align::ScoredFits fits;
    fits.places = { place (40.0, 0.50f, 0.5f), place (30.0, 0.56f, 0.56f), place (-8.5, 0.70f, 0.72f, 1) };
    fits.attainableCoherence = 0.9f;

    // The pick goes into results[2] with measured set, and keptPlaces[2] receives the same
    // reordered list; track 1 stays untouched.
    align::chooseFit (*f, 2, fits);

    const auto& r = f->results[2];
    EXPECT_TRUE (r.measured);
    EXPECT_EQ (r.lag, -8.5);
    EXPECT_EQ (r.polarity, -1);
    EXPECT_EQ (r.attainableCoherence, 0.9f);
    ASSERT_EQ (r.candidates.size(), 3u);
    EXPECT_EQ (r.candidates[1].lag, 30.0);
    EXPECT_EQ (r.candidates[2].lag, 40.0);

    ASSERT_EQ (f->keptPlaces[2].size(), 3u);
    EXPECT_EQ (f->keptPlaces[2][0].lag, -8.5);
    EXPECT_EQ (f->keptPlaces[2][1].lag, 30.0);
    EXPECT_EQ (f->keptPlaces[2][2].lag, 40.0);
    EXPECT_FALSE (f->results[1].measured);

    // Each chosen track adds one to done and sends one report, here 0.15 + 0.75 × 1 / 2 = 0.525,
    // naming the track and Ref.
    EXPECT_EQ (f->done, 1);
    ASSERT_EQ (reports.size(), 1u);
    EXPECT_NEAR (reports[0].first, 0.15 + 0.75 / 2.0, 1e-12);
    EXPECT_EQ (reports[0].second, "Matching Snare with Ref");
}

TEST_F (ChooseFixture, DecisiveVoteOverridesTheRule)
{
    align::ScoredFits fits;
    fits.places = { place (40.0, 0.60f), place (11.0, 0.30f) }; // the rule keeps 40
    // The ok vote at 12.3 lies 1.3 from 11 and 27.7 from 40, so 11 wins and the rule's 40 drops to
    // the second candidate.
    f->transientLags[1].ok = true;
    f->transientLags[1].lag = 12.3;

    align::chooseFit (*f, 1, fits);
    EXPECT_EQ (f->results[1].lag, 11.0);
    EXPECT_EQ (f->results[1].candidates[1].lag, 40.0);

    // A vote too far from every fit leaves the rule's choice.
    fits.places = { place (40.0, 0.60f), place (11.0, 0.30f) };
    // A vote at 100 is 60 from 40 and 89 from 11, both beyond the tolerance of 24, so the rule's
    // pick stays.
    f->transientLags[2].ok = true;
    f->transientLags[2].lag = 100.0;
    align::chooseFit (*f, 2, fits);
    EXPECT_EQ (f->results[2].lag, 40.0);
    EXPECT_EQ (f->done, 2);
}

TEST_F (ChooseFixture, NoPlacesChangesNothing)
{
    // With nothing to choose, chooseFit leaves the results, kept places, done count and progress
    // as they were.
    align::chooseFit (*f, 1, {});
    EXPECT_FALSE (f->results[1].measured);
    EXPECT_TRUE (f->keptPlaces[1].empty());
    EXPECT_EQ (f->done, 0);
    EXPECT_TRUE (reports.empty());
}

} // namespace
