#include "EngineTestTracks.h"

#include "engine/MeasureTracks.h"
#include "engine/measure/TransientVote.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace
{
using namespace enginetest;
using align::TransientLag;
using align::Vote;

constexpr double rate = 48000.0;
constexpr double pi = 3.14159265358979323846;

//==== Counting votes ==================================================================================

struct TallyCase
{
    const char* name;
    std::vector<Vote> votes;
    bool ok;
    double lag;
    int32_t support;
    int32_t rivalSupport;
    int32_t polarity;
};

void PrintTo (const TallyCase& c, std::ostream* os) { *os << c.name; }

// count votes at lag, each with corr
std::vector<Vote> repeat (int count, double lag, float corr = 0.9f)
{
    return std::vector<Vote> (static_cast<size_t> (count), Vote { lag, corr });
}

std::vector<Vote> operator+ (std::vector<Vote> a, const std::vector<Vote>& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

// count lone votes far from each other and from 0
std::vector<Vote> scattered (int count)
{
    std::vector<Vote> v;
    for (int i = 0; i < count; ++i)
        v.push_back ({ 1000.0 + 100.0 * i, 0.5f });
    return v;
}

class Tally : public ::testing::TestWithParam<TallyCase> {};

TEST_P (Tally, CountsAroundTheMode)
{
    const auto& c = GetParam();
    const auto r = align::countVotes (c.votes, 16.0);

    EXPECT_EQ (r.voteCount, static_cast<int32_t> (c.votes.size()));
    EXPECT_EQ (r.ok, c.ok);
    EXPECT_DOUBLE_EQ (r.lag, c.lag);
    EXPECT_EQ (r.support, c.support);
    EXPECT_EQ (r.rivalSupport, c.rivalSupport);
    EXPECT_EQ (r.polarity, c.polarity);

    if (c.votes.size() >= 6)
        EXPECT_DOUBLE_EQ (r.supportFraction, static_cast<double> (c.support) / static_cast<double> (c.votes.size()));
    else
        EXPECT_EQ (r.supportFraction, 0.0);
}

INSTANTIATE_TEST_SUITE_P (Cases, Tally, ::testing::Values (
    TallyCase { "eight agreeing votes are decisive", repeat (8, 100.0), true, 100.0, 8, 0, 1 },
    TallyCase { "seven agreeing votes are not", repeat (7, 100.0), false, 100.0, 7, 0, 1 },
    TallyCase { "five votes are too few to count", repeat (5, 100.0), false, 0.0, 0, 0, 1 },
    TallyCase { "six votes are counted", repeat (6, 42.0, -0.5f), false, 42.0, 6, 0, -1 },
    TallyCase { "10 at 20 against 8 at 200", repeat (10, 20.0) + repeat (8, 200.0), false, 20.0, 10, 8, 1 },
    TallyCase { "12 at 20 against 8 at 200 is 1.5 times", repeat (12, 20.0) + repeat (8, 200.0), true, 20.0, 12, 8, 1 },
    TallyCase { "a cluster exactly 3 tolerances away is no rival", repeat (10, 20.0) + repeat (8, 68.0), true, 20.0, 10, 0, 1 },
    TallyCase { "just beyond 3 tolerances it is", repeat (10, 20.0) + repeat (8, 68.5), false, 20.0, 10, 8, 1 },
    TallyCase { "support fraction below a quarter", repeat (8, 0.0) + scattered (25), false, 0.0, 8, 1, 1 },
    TallyCase { "support fraction of exactly a quarter", repeat (8, 0.0) + scattered (24), true, 0.0, 8, 1, 1 },
    TallyCase { "tolerance is inclusive; the first mode wins", repeat (4, 0.0) + repeat (4, 16.0), true, 16.0, 8, 0, 1 },
    TallyCase { "just beyond tolerance splits the cluster", repeat (4, 0.0) + repeat (4, 16.5), false, 0.0, 4, 0, 1 },
    TallyCase { "median of the cluster at index count / 2",
                { { 10, 1 }, { 2, 1 }, { 7, 1 }, { 4, 1 }, { 12, 1 }, { 0, 1 }, { 9, 1 }, { 5, 1 } }, true, 7.0, 8, 0, 1 },
    // The mode is 12 (it sees all 13 votes); the median of its cluster is 0, and the polarity is summed
    // around 0 (the zeros and the twelves: -0.8 + 0.6), not around the mode (which would add +3).
    TallyCase { "median and polarity follow the voted lag, not the mode",
                repeat (8, 0.0, -0.1f) + repeat (2, 12.0, 0.3f) + repeat (3, 24.0, 1.0f), true, 0.0, 13, 0, -1 },
    TallyCase { "negative correlations vote for an inverted microphone", repeat (9, -30.0, -0.7f) + repeat (3, -31.0, 0.2f), true, -30.0, 12, 0, -1 },
    TallyCase { "a sum of exactly zero keeps the polarity", repeat (4, 5.0, 0.5f) + repeat (4, 5.0, -0.5f), true, 5.0, 8, 0, 1 }));

TEST (TransientVoteTally, NoVotesAtAll)
{
    const auto r = align::countVotes ({}, 16.0);
    EXPECT_FALSE (r.ok);
    EXPECT_EQ (r.voteCount, 0);
    EXPECT_EQ (r.support, 0);
}

//==== Synthetic drum hits =============================================================================

uint32_t nextRandom (uint32_t& state)
{
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

double unit (uint32_t& state) { return nextRandom (state) / 16777216.0; }

// One hit: a dozen decaying partials between 500 Hz and 7 kHz with a 0.5 ms raised-cosine attack;
// defined in continuous time so it can be placed at fractional positions.
struct HitShape
{
    std::array<double, 12> frequency {};
    std::array<double, 12> phase {};

    explicit HitShape (uint32_t seed)
    {
        for (size_t k = 0; k < frequency.size(); ++k)
        {
            frequency[k] = 500.0 + 6500.0 * unit (seed);
            phase[k] = 2.0 * pi * unit (seed);
        }
    }

    // tau in seconds after the onset
    double at (double tau) const
    {
        if (tau <= 0.0)
            return 0.0;

        const double attack = tau < 0.0005 ? 0.5 - 0.5 * std::cos (pi * tau / 0.0005) : 1.0;
        double sum = 0.0;

        for (size_t k = 0; k < frequency.size(); ++k)
            sum += std::sin (2.0 * pi * frequency[k] * tau + phase[k]);

        return 0.15 * attack * std::exp (-tau / 0.01) * sum;
    }
};

struct Hit
{
    double seconds;     // onset on the reference
    HitShape shape;
};

// Hits every spacing seconds from first to last (inclusive), each a different sound.
std::vector<Hit> hitTrain (double first, double last, double spacing, uint32_t seed)
{
    std::vector<Hit> hits;
    for (double t = first; t <= last + 1e-9; t += spacing)
        hits.push_back ({ t, HitShape (seed++) });
    return hits;
}

// What one microphone hears of some hits: delayed by delay samples (fractions allowed) and scaled.
struct Heard
{
    const std::vector<Hit>* hits;
    double delay;
    double gain;
};

// One track of length samples: the sum of what it hears plus a faint noise floor of its own.
align::Track micTrack (const std::string& key, int64_t length, const std::vector<Heard>& sources, uint32_t noiseSeed)
{
    std::vector<float> samples (static_cast<size_t> (length));

    for (auto& s : samples)
        s = static_cast<float> (0.001 * (unit (noiseSeed) - 0.5));

    for (const auto& source : sources)
        for (const auto& hit : *source.hits)
        {
            const double onset = hit.seconds * rate + source.delay;
            const auto first = std::max<int64_t> (0, static_cast<int64_t> (std::floor (onset)));
            const auto last = std::min<int64_t> (length, first + static_cast<int64_t> (0.12 * rate));

            for (int64_t i = first; i < last; ++i)
                samples[static_cast<size_t> (i)] += static_cast<float> (source.gain * hit.shape.at ((static_cast<double> (i) - onset) / rate));
        }

    auto cache = makeCache (1, length, [&samples] (int, int64_t i) { return samples[static_cast<size_t> (i)]; });
    return makeTrack (key, { makePiece (cache, 0, length) });
}

struct VoteRun
{
    std::vector<TransientLag> lags;
    int polls = 0;
};

// Runs the vote alone over the whole material; cancel answers true from poll number stopAt (0: never).
VoteRun runVote (const std::vector<align::Track>& tracks, int32_t reference, int stopAt = 0)
{
    int64_t start = std::numeric_limits<int64_t>::max();
    int64_t end = 0;

    for (const auto& t : tracks)
        for (const auto& p : t.pieces)
        {
            start = std::min (start, p.position);
            end = std::max (end, p.position + p.length);
        }

    VoteRun run;
    const align::CancelFunction cancel = [&run, stopAt] { return ++run.polls >= stopAt && stopAt > 0; };
    const align::ProgressFunction progress;
    align::MeasureContext ctx (tracks, reference, rate, start, end, align::measureSizes (rate, end - start), cancel, &progress);
    align::transientLags (ctx);
    run.lags = ctx.transientLags;
    return run;
}

bool isDefault (const TransientLag& v)
{
    return ! v.ok && v.lag == 0.0 && v.supportFraction == 0.0 && v.voteCount == 0 && v.support == 0
        && v.rivalSupport == 0 && v.polarity == 1;
}

constexpr int64_t sixSeconds = 288000;

const std::vector<Hit>& sharedHits()
{
    static const auto hits = hitTrain (0.3, 5.6, 0.29, 11);
    return hits;
}

// The reference hears every hit at once; each microphone hears them delayed and scaled.
std::vector<align::Track> delayedCopies (const std::vector<std::pair<double, double>>& mics, int64_t length = sixSeconds)
{
    std::vector<align::Track> tracks { micTrack ("Ref", length, { { &sharedHits(), 0.0, 1.0 } }, 1) };

    for (size_t m = 0; m < mics.size(); ++m)
        tracks.push_back (micTrack ("Mic " + std::to_string (m + 1), length, { { &sharedHits(), mics[m].first, mics[m].second } },
                                    static_cast<uint32_t> (m + 2)));

    return tracks;
}

//==== End to end: known delays and polarities are voted for ===========================================

struct MicCase
{
    const char* name;
    std::vector<std::pair<double, double>> mics; // delay in samples, gain (its sign is the polarity)
    double within;                               // allowed distance of the voted lag from the delay
};

void PrintTo (const MicCase& c, std::ostream* os) { *os << c.name; }

class KnownDelays : public ::testing::TestWithParam<MicCase> {};

TEST_P (KnownDelays, EveryVoteAgrees)
{
    const auto& c = GetParam();
    const auto run = runVote (delayedCopies (c.mics), 0);

    ASSERT_EQ (run.lags.size(), c.mics.size() + 1);
    EXPECT_TRUE (isDefault (run.lags[0])) << "the reference's own entry";

    for (size_t m = 0; m < c.mics.size(); ++m)
    {
        const auto& v = run.lags[m + 1];
        SCOPED_TRACE ("mic " + std::to_string (m + 1));

        EXPECT_TRUE (v.ok);
        EXPECT_GE (v.voteCount, 8);
        EXPECT_EQ (v.support, v.voteCount);
        EXPECT_EQ (v.rivalSupport, 0);
        EXPECT_EQ (v.supportFraction, 1.0);
        EXPECT_NEAR (v.lag, c.mics[m].first, c.within);
        EXPECT_EQ (v.polarity, c.mics[m].second < 0.0 ? -1 : 1);
    }

    // Both 6 s tracks take five 65,536-sample envelope blocks; then one poll per onset, and every one
    // of these clean onsets votes.
    int expectedPolls = 5 * static_cast<int> (run.lags.size());
    for (const auto& v : run.lags)
        expectedPolls += v.voteCount;
    EXPECT_EQ (run.polls, expectedPolls);
}

INSTANTIATE_TEST_SUITE_P (Cases, KnownDelays, ::testing::Values (
    MicCase { "delayed 100 samples", { { 100.0, 0.8 } }, 0.05 },
    MicCase { "inverted", { { 100.0, -0.8 } }, 0.05 },
    MicCase { "heard earlier than the reference", { { -260.0, 0.5 } }, 0.05 },
    MicCase { "fractional delay", { { 37.4, 0.7 } }, 0.05 },
    MicCase { "negative fractional delay", { { -812.65, -1.2 } }, 0.05 },
    MicCase { "three tracks", { { 100.0, 0.9 }, { 250.3, -0.4 } }, 0.05 }));

// More onsets than 60: the clearest are kept. Source B (first 2.8 s) is loud on mic 2 and bleeds into
// mic 1 300 samples late; source A (last 2.8 s) only mic 1 hears, 100 samples late. Mic 1 keeps its
// isolated A onsets before any B onset, so A wins 60 votes that taken in time order would go to B.
TEST (TransientVote, IsolatedOnsetsAreKeptFirst)
{
    const auto b = hitTrain (0.15, 2.85, 0.075, 100);
    const auto a = hitTrain (3.1, 5.85, 0.075, 300);
    ASSERT_GT (a.size() + b.size(), 60u);
    ASSERT_LT (a.size(), 60u);
    ASSERT_GT (b.size(), 60u - a.size());

    const std::vector<align::Track> tracks {
        micTrack ("Ref", sixSeconds, { { &a, 0.0, 0.6 }, { &b, 0.0, 0.5 } }, 1),
        micTrack ("Mic 1", sixSeconds, { { &a, 100.0, 1.0 }, { &b, 300.0, 0.8 } }, 2),
        micTrack ("Mic 2", sixSeconds, { { &b, 0.0, 1.0 } }, 3)
    };

    const auto run = runVote (tracks, 0);
    const auto& mic1 = run.lags[1];
    EXPECT_EQ (mic1.voteCount, 60);
    EXPECT_EQ (mic1.support, static_cast<int32_t> (a.size()));
    EXPECT_EQ (mic1.rivalSupport, 60 - static_cast<int32_t> (a.size()));
    EXPECT_TRUE (mic1.ok);
    EXPECT_NEAR (mic1.lag, 100.0, 0.05);

    // Mic 2 hears only B, at the reference's time; A leaves it no onsets.
    const auto& mic2 = run.lags[2];
    EXPECT_EQ (mic2.voteCount, static_cast<int32_t> (b.size()));
    EXPECT_EQ (mic2.support, mic2.voteCount);
    EXPECT_NEAR (mic2.lag, 0.0, 0.05);
    EXPECT_TRUE (mic2.ok);
}

// A microphone that hears nothing but its noise floor, or nothing at all, gets no decisive vote.
TEST (TransientVote, SilentMicrophoneIsNotDecisive)
{
    auto tracks = delayedCopies ({ { 100.0, 1.0 } });
    tracks.push_back (micTrack ("Floor", sixSeconds, {}, 9));
    tracks.push_back (makeTrack ("Empty", { makePiece (nullptr, 0, sixSeconds) }));

    const auto run = runVote (tracks, 0);
    EXPECT_TRUE (run.lags[1].ok);
    EXPECT_FALSE (run.lags[2].ok);
    EXPECT_FALSE (run.lags[3].ok);
    EXPECT_EQ (run.lags[3].voteCount, 0);
}

// The reference need not be the first track.
TEST (TransientVote, ReferenceInTheMiddle)
{
    auto tracks = delayedCopies ({ { 100.0, 1.0 } });
    std::swap (tracks[0], tracks[1]);

    const auto run = runVote (tracks, 1);
    EXPECT_TRUE (isDefault (run.lags[1]));
    EXPECT_TRUE (run.lags[0].ok);
    EXPECT_NEAR (run.lags[0].lag, 100.0, 0.05);
}

//==== Plans and the track's own all-pass ==============================================================

bool sameVerdict (const TransientLag& x, const TransientLag& y)
{
    return x.ok == y.ok && x.lag == y.lag && x.supportFraction == y.supportFraction && x.voteCount == y.voteCount
        && x.support == y.support && x.rivalSupport == y.rivalSupport && x.polarity == y.polarity;
}

TEST (TransientVote, TrackAllPassIsIgnored)
{
    const auto plain = delayedCopies ({ { 100.0, 0.8 } });
    auto filtered = plain;
    filtered[1].allPass = { 1500.0, 0.7, rate };
    filtered[0].allPass = { 900.0, 2.0, rate };

    const auto a = runVote (plain, 0);
    const auto b = runVote (filtered, 0);
    ASSERT_TRUE (a.lags[1].ok);
    EXPECT_TRUE (sameVerdict (a.lags[1], b.lags[1]));
}

TEST (TransientVote, PlanDelayAndFlipAreHeard)
{
    const auto tracks = delayedCopies ({ { 100.0, 0.8 } });
    const auto planned = align::withPlanApplied (tracks, { { "Mic 1", 150, true, { 1500.0, 0.7, rate } } });

    const auto v = runVote (planned, 0).lags[1];
    EXPECT_TRUE (v.ok);
    EXPECT_NEAR (v.lag, 250.0, 0.05);
    EXPECT_EQ (v.polarity, -1);
}

//==== Cancel ==========================================================================================

// 2 tracks x 5 envelope blocks = 10 polls before the first vote.
struct CancelCase
{
    const char* name;
    int stopAt;
};

void PrintTo (const CancelCase& c, std::ostream* os) { *os << c.name; }

class CancelDuringVote : public ::testing::TestWithParam<CancelCase> {};

TEST_P (CancelDuringVote, EndsAtOnceWithoutAVerdict)
{
    const auto tracks = delayedCopies ({ { 100.0, 1.0 } });
    ASSERT_GT (runVote (tracks, 0).polls, 14) << "the fixture must vote more than a few times";

    const auto run = runVote (tracks, 0, GetParam().stopAt);
    EXPECT_EQ (run.polls, GetParam().stopAt) << "no poll after a true answer";
    EXPECT_TRUE (isDefault (run.lags[1]));
}

INSTANTIATE_TEST_SUITE_P (Cases, CancelDuringVote, ::testing::Values (
    CancelCase { "first envelope block", 1 },
    CancelCase { "reference's last block", 5 },
    CancelCase { "microphone's block", 7 },
    CancelCase { "first vote", 11 },
    CancelCase { "fourth vote", 14 }));

// Through the whole measurement: the vote stops and the frame's own poll returns the empty result.
TEST (TransientVote, CancelInTheVoteEmptiesTheMeasurement)
{
    const auto tracks = delayedCopies ({ { 100.0, 1.0 } });
    int polls = 0;
    const align::CancelFunction cancel = [&polls] { return ++polls >= 13; };
    const align::ProgressFunction progress;
    int32_t stretch = -7;

    EXPECT_TRUE (align::measureTracksCohesion (tracks, 0, rate, cancel, &stretch, nullptr, &progress).empty());
    EXPECT_EQ (polls, 14);
    EXPECT_EQ (stretch, -7);
}

// The vote finishes without a true answer; the frame's own poll right after it then cancels.
TEST (TransientVote, CancelAtTheFirstPollAfterTheVoteEmptiesTheMeasurement)
{
    const auto tracks = delayedCopies ({ { 100.0, 1.0 } });
    const int votePolls = runVote (tracks, 0).polls;
    ASSERT_GT (votePolls, 10);

    int polls = 0;
    const align::CancelFunction cancel = [&polls, votePolls] { return ++polls > votePolls; };
    const align::ProgressFunction progress;
    int32_t stretch = -7;

    EXPECT_TRUE (align::measureTracksCohesion (tracks, 0, rate, cancel, &stretch, nullptr, &progress).empty());
    EXPECT_EQ (polls, votePolls + 1);
    EXPECT_EQ (stretch, -7);
}

//==== When the vote runs at all =======================================================================

// A cancel that answers true at once: when the vote runs it asks first and then the frame asks once
// more (2 polls); without the vote only the frame asks (1 poll).
struct GateCase
{
    const char* name;
    int mics;
    int64_t length;
    bool votes;
};

void PrintTo (const GateCase& c, std::ostream* os) { *os << c.name; }

class VoteGate : public ::testing::TestWithParam<GateCase> {};

TEST_P (VoteGate, RunsOnlyForFiveSecondsAndTwoTracks)
{
    const auto& c = GetParam();
    std::vector<std::pair<double, double>> mics (static_cast<size_t> (c.mics), { 100.0, 1.0 });
    const auto tracks = delayedCopies (mics, c.length);

    int polls = 0;
    const align::CancelFunction cancel = [&polls] { ++polls; return true; };
    const align::ProgressFunction progress;

    EXPECT_TRUE (align::measureTracksCohesion (tracks, 0, rate, cancel, nullptr, nullptr, &progress).empty());
    EXPECT_EQ (polls, c.votes ? 2 : 1);
}

INSTANTIATE_TEST_SUITE_P (Cases, VoteGate, ::testing::Values (
    GateCase { "two tracks, 6 s", 1, sixSeconds, true },
    GateCase { "two tracks, exactly 5 s", 1, 240000, true },
    GateCase { "two tracks, one sample short of 5 s", 1, 239999, false },
    GateCase { "two tracks, 4 s", 1, 192000, false },
    GateCase { "a single track, 6 s", 0, sixSeconds, false }));

//==== The onset steps on plain data ===================================================================

// The norm is the value at index floor(0.999 size) of the sorted envelope, plus 1e-9: envelopes holding
// 0, 1 .. size - 1 in a shuffled order.
TEST (OnsetNorm, TheValueAtThe999thPermille)
{
    const std::vector<std::pair<size_t, float>> cases { { 2000, 1998.0f }, { 1001, 999.0f }, { 1000, 999.0f },
                                                        { 10, 9.0f }, { 1, 1e-9f }, { 0, 1e-9f } };

    for (const auto& [size, expected] : cases)
    {
        std::vector<float> envelope (size);
        for (size_t i = 0; i < size; ++i)
            envelope[i] = static_cast<float> ((i * 7919) % size);

        EXPECT_EQ (align::onsetNorm (envelope), expected) << size << " values";
    }
}

// Onsets of microphone 1 at 48 kHz (peak window 120 frames) over envelopes of 1000 frames: the strength
// against the microphone's norm (2 here), and the bleed of the other microphone (2, norm 1 unless said)
// at every second frame from 20 before the onset up to, not including, 160 after it, never below 0.02;
// the reference (0) is no bleed.
struct OnsetCase
{
    const char* name;
    float micValue;                              // at frame 400
    std::vector<std::pair<int64_t, float>> otherMic;
    float otherNorm;
    std::vector<std::pair<int64_t, float>> reference;
    std::vector<align::OnsetPeak> expected;
};

void PrintTo (const OnsetCase& c, std::ostream* os) { *os << c.name; }

class OnsetPeaks : public ::testing::TestWithParam<OnsetCase> {};

TEST_P (OnsetPeaks, StrengthAndIsolation)
{
    const auto& c = GetParam();
    std::vector<std::vector<float>> envelopes (3, std::vector<float> (1000, 0.0f));
    envelopes[1][400] = c.micValue;

    for (const auto& [frame, v] : c.otherMic)
        envelopes[2][static_cast<size_t> (frame)] = v;

    for (const auto& [frame, v] : c.reference)
        envelopes[0][static_cast<size_t> (frame)] = v;

    const auto peaks = align::onsetPeaks (envelopes, { 1.0f, 2.0f, c.otherNorm }, 1, 0, rate);
    ASSERT_EQ (peaks.size(), c.expected.size());

    for (size_t i = 0; i < peaks.size(); ++i)
    {
        EXPECT_EQ (peaks[i].frame, c.expected[i].frame);
        EXPECT_EQ (peaks[i].strength, c.expected[i].strength);
        EXPECT_EQ (peaks[i].isolation, c.expected[i].isolation);
    }
}

const float belowAFifth = std::nextafter (0.4f, 0.0f);

INSTANTIATE_TEST_SUITE_P (Cases, OnsetPeaks, ::testing::Values (
    OnsetCase { "a fifth of the norm is strong enough", 0.4f, {}, 1.0f, {}, { { 400, 0.2f, 0.2f / 0.02f } } },
    OnsetCase { "just below a fifth is not", belowAFifth, {}, 1.0f, {}, {} },
    OnsetCase { "a twentieth is not", 0.12f, {}, 1.0f, {}, {} },
    OnsetCase { "no bleed: the floor", 1.6f, {}, 1.0f, {}, { { 400, 0.8f, 0.8f / 0.02f } } },
    OnsetCase { "bleed below the floor", 1.6f, { { 400, 0.01f } }, 1.0f, {}, { { 400, 0.8f, 0.8f / 0.02f } } },
    OnsetCase { "bleed 20 frames before", 1.6f, { { 380, 0.5f } }, 1.0f, {}, { { 400, 0.8f, 0.8f / 0.5f } } },
    OnsetCase { "22 frames before is not heard", 1.6f, { { 378, 0.5f } }, 1.0f, {}, { { 400, 0.8f, 0.8f / 0.02f } } },
    OnsetCase { "bleed 158 frames after", 1.6f, { { 558, 0.5f } }, 1.0f, {}, { { 400, 0.8f, 0.8f / 0.5f } } },
    OnsetCase { "160 frames after is not heard", 1.6f, { { 560, 0.5f } }, 1.0f, {}, { { 400, 0.8f, 0.8f / 0.02f } } },
    OnsetCase { "odd frames are not looked at", 1.6f, { { 401, 0.5f }, { 557, 0.5f } }, 1.0f, {}, { { 400, 0.8f, 0.8f / 0.02f } } },
    OnsetCase { "bleed against its own norm", 1.6f, { { 400, 1.0f } }, 4.0f, {}, { { 400, 0.8f, 0.8f / 0.25f } } },
    OnsetCase { "a moderate bleed", 1.6f, { { 500, 0.1f } }, 1.0f, {}, { { 400, 0.8f, 0.8f / 0.1f } } },
    OnsetCase { "the reference is no bleed", 1.6f, {}, 1.0f, { { 400, 5.0f } }, { { 400, 0.8f, 0.8f / 0.02f } } }));

// Where the snippet starts: 1 ms before the attack, which is found by walking back from the maximum of
// the excerpt's 1 ms follower (which rises at once and falls with exp(-1 / (0.001 rate)) per sample) to
// the first value at most a fifth of it. Excerpts of 1200 samples starting at timeline sample 10000.
struct AttackCase
{
    const char* name;
    double rate;
    std::vector<float> excerpt;
    int64_t attack;     // index in the excerpt
};

void PrintTo (const AttackCase& c, std::ostream* os) { *os << c.name; }

class SnippetStart : public ::testing::TestWithParam<AttackCase> {};

TEST_P (SnippetStart, OneMillisecondBeforeTheAttack)
{
    const auto& c = GetParam();
    std::vector<float> follower;
    EXPECT_EQ (align::snippetStart (c.excerpt, 10000, c.rate, follower), 10000 + c.attack - static_cast<int64_t> (0.001 * c.rate));
}

// 0 before index 100, then |x| rising by 0.01 a sample to 1 at index 200, then silence: the follower is
// the ramp itself up to its maximum, and the first value at most a fifth of 1 going back is 0.2 at 120.
std::vector<float> ramp()
{
    std::vector<float> x (1200, 0.0f);
    for (int i = 100; i <= 200; ++i)
        x[static_cast<size_t> (i)] = static_cast<float> (i % 2 == 0 ? 1 : -1) * static_cast<float> (i - 100) / 100.0f;
    return x;
}

// Single samples of the given heights.
std::vector<float> spikes (const std::vector<std::pair<int, float>>& at)
{
    std::vector<float> x (1200, 0.0f);
    for (const auto& [i, v] : at)
        x[static_cast<size_t> (i)] = v;
    return x;
}

// Loud from the first sample: 0.5 rising to 1 at index 50, then silence.
std::vector<float> loudFromTheStart()
{
    std::vector<float> x (1200, 0.0f);
    for (int i = 0; i <= 50; ++i)
        x[static_cast<size_t> (i)] = 0.5f + 0.5f * static_cast<float> (i) / 50.0f;
    return x;
}

INSTANTIATE_TEST_SUITE_P (Cases, SnippetStart, ::testing::Values (
    AttackCase { "a fifth of the ramp", 48000.0, ramp(), 120 },
    AttackCase { "a fifth of the ramp at 44.1 kHz", 44100.0, ramp(), 120 },
    // A half-height spike 100 samples before the maximum: a 1 ms follower has fallen to 0.5 e^(-99/48),
    // about 0.06, by the sample before the maximum, so the walk stops there.
    AttackCase { "an earlier spike has faded", 48000.0, spikes ({ { 100, 0.5f }, { 200, -1.0f } }), 199 },
    // Two equal maxima: the first is the follower's maximum.
    AttackCase { "the first of equal maxima", 48000.0, spikes ({ { 100, 1.0f }, { 300, 1.0f } }), 99 },
    AttackCase { "loud from the first sample", 48000.0, loudFromTheStart(), 0 }));

// The band read starts its filters 10 ms early: the values over [start, start + count) are exactly the
// definition's filters run from zero state at start - 10 ms, and (the filters having settled) agree with
// the same span cut from a read that started much earlier.
TEST (OnsetBand, FiltersSettleOverTenMillisecondsBeforeTheStart)
{
    for (const double r : { 48000.0, 44100.0 })
    {
        const int64_t length = 20000;
        std::vector<float> x (static_cast<size_t> (length));
        uint32_t seed = 3;
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = static_cast<float> (unit (seed) - 0.5 + 0.3 * std::sin (2.0 * pi * 2000.0 * static_cast<double> (i) / r));

        const auto track = makeTrack ("Mic", { makePiece (makeCache (1, length, [&x] (int, int64_t i) { return x[static_cast<size_t> (i)]; }), 0, length) });
        const int64_t start = 9000;
        const int32_t count = 300;
        std::vector<float> out, longer, mix;
        align::onsetBand (track, r, start, count, out, mix);
        align::onsetBand (track, r, start - 3000, count + 3000, longer, mix);
        ASSERT_EQ (out.size(), static_cast<size_t> (count));

        const float a = std::exp (static_cast<float> (6000.0 / r) * -6.2831855f);
        const float b = std::exp (static_cast<float> (800.0 / r) * -6.2831855f);
        const auto settle = static_cast<int64_t> (0.01 * r);
        float s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;

        for (int64_t i = start - settle; i < start + count; ++i)
        {
            s1 = x[static_cast<size_t> (i)] * (1.0f - a) + s1 * a;
            s2 = (1.0f - a) * s1 + s2 * a;
            s3 = (1.0f - b) * s2 + s3 * b;

            if (i >= start)
            {
                const auto k = static_cast<size_t> (i - start);
                ASSERT_EQ (out[k], s2 - s3) << r << " Hz, sample " << k;
                ASSERT_NEAR (out[k], longer[k + 3000], 1e-5f) << r << " Hz, sample " << k;
            }
        }
    }
}

// A snippet whose energy is below 1e-12 casts no vote. The same clean microphone heard 1e-8 as loud keeps
// its onsets (strength is relative), but its 6 ms snippets hold about 1e-15 of energy: no votes at all;
// at 1e-5 of the level every onset votes as at full level.
TEST (TransientVote, SnippetsWithoutEnergyCastNoVote)
{
    const auto full = runVote (delayedCopies ({ { 100.0, 1.0 } }), 0).lags[1];
    ASSERT_TRUE (full.ok);
    ASSERT_EQ (full.voteCount, static_cast<int32_t> (sharedHits().size()));

    for (const auto& [gain, votes] : { std::pair { 1e-5f, full.voteCount }, std::pair { 1e-8f, 0 } })
    {
        auto tracks = delayedCopies ({ { 100.0, 1.0 } });
        tracks[1].pieces[0].gain = gain;
        const auto quiet = runVote (tracks, 0).lags[1];
        EXPECT_EQ (quiet.voteCount, votes) << gain;
    }
}

} // namespace
