/*
 * Checks align::withPlanApplied, which returns the track list with each plan entry applied to the
 * tracks whose key equals the entry's name exactly. An entry's delay adds to each piece's position
 * and subtracts from its offset, a flip negates piece gains, and the entry's all-pass replaces the
 * track's. Entries for one key add their delays, combine their flips and leave the last all-pass
 * in place; tracks that no entry names keep their pieces and filter.
 */
#include "EngineTestTracks.h"

#include <gtest/gtest.h>

namespace
{
using namespace enginetest;
using align::AllPass;
using align::PlanEntry;
using align::Track;

// Kick's second piece has a negative offset and gain 0.5, so a flip must scale the existing gain
// and not overwrite it.
std::vector<Track> twoTracks()
{
    auto cache = rampCache (2, 6000);
    return { makeTrack ("Kick", { makePiece (cache, 1000, 2000, 500), makePiece (cache, 4000, 1000, -3000, 0.5f) }),
             makeTrack ("Snare", { makePiece (cache, 0, 6000) }) };
}

void expectSamePieces (const Track& a, const Track& b)
{
    // Asserting the size first stops the loop from indexing past the shorter list.
    ASSERT_EQ (a.pieces.size(), b.pieces.size());
    for (size_t i = 0; i < a.pieces.size(); ++i)
    {
        EXPECT_EQ (a.pieces[i].position, b.pieces[i].position);
        EXPECT_EQ (a.pieces[i].length, b.pieces[i].length);
        EXPECT_EQ (a.pieces[i].offset, b.pieces[i].offset);
        EXPECT_EQ (a.pieces[i].gain, b.pieces[i].gain);
        EXPECT_EQ (a.pieces[i].audio, b.pieces[i].audio);
    }
}

TEST (WithPlanApplied, EmptyPlanOrTrackListChangesNothing)
{
    auto tracks = twoTracks();
    tracks[0].allPass = { 120.0, 0.8, 48000.0 };
    const auto before = tracks;

    // An empty plan keeps the pieces and the all-pass the track already had.
    const auto after = align::withPlanApplied (tracks, {});
    ASSERT_EQ (after.size(), 2u);
    expectSamePieces (after[0], before[0]);
    EXPECT_EQ (after[0].allPass.frequency, 120.0);

    // With no tracks the entry has nothing to match, so the result is empty.
    EXPECT_TRUE (align::withPlanApplied ({}, { PlanEntry { "Kick", 10, true, {} } }).empty());
}

class MovedPieces : public ::testing::TestWithParam<int64_t> {};

// A moved piece is heard delay samples later and reads the same cache samples it read before.
TEST_P (MovedPieces, ReadTheSameSamplesLater)
{
    const int64_t delay = GetParam();
    const auto tracks = twoTracks();
    const auto moved = align::withPlanApplied (tracks, { PlanEntry { "Kick", delay, false, {} } });

    // The window 500..5500 covers both Kick pieces; moving the read window by the delay must give
    // the same mono samples.
    EXPECT_EQ (mono (moved[0], 500 + delay, 5000), mono (tracks[0], 500, 5000));
    EXPECT_EQ (moved[0].pieces[0].position, 1000 + delay);
    EXPECT_EQ (moved[0].pieces[0].length, 2000);
    // Position plus offset stays 1500 for every delay, which keeps the cache reads unchanged; with
    // delay -250 that is 750 and 750.
    EXPECT_EQ (moved[0].pieces[0].offset, 500 - delay);
    expectSamePieces (moved[1], tracks[1]);
}

INSTANTIATE_TEST_SUITE_P (Delays, MovedPieces, ::testing::Values (0, 1, 37, 1440, -250));

struct DoubleEntryCase
{
    // expectedGain is negative exactly when one of the two flips is set.
    bool firstFlip, secondFlip;
    float expectedGain;
};

class DoubleEntries : public ::testing::TestWithParam<DoubleEntryCase> {};

TEST_P (DoubleEntries, BothShiftBothFlipLaterAllPassWins)
{
    const auto c = GetParam();
    const AllPass first { 75.0, 0.5, 48000.0 }, second { 300.0, 2.2, 48000.0 };
    const auto out = align::withPlanApplied (twoTracks(), { PlanEntry { "Kick", 10, c.firstFlip, first },
                                                           PlanEntry { "Snare", 3, false, {} },
                                                           PlanEntry { "Kick", 5, c.secondFlip, second } });

    // The Kick delays add: 1000 + 10 + 5 = 1015 and 500 - 15 = 485.
    EXPECT_EQ (out[0].pieces[0].position, 1015);
    EXPECT_EQ (out[0].pieces[0].offset, 485);
    EXPECT_EQ (out[0].pieces[0].gain, c.expectedGain);
    EXPECT_EQ (out[0].pieces[1].gain, 0.5f * c.expectedGain);
    EXPECT_EQ (out[0].allPass.frequency, 300.0);
    EXPECT_EQ (out[0].allPass.q, 2.2);
    // The Snare entry between the two Kick entries is applied on its own: 0 + 3.
    EXPECT_EQ (out[1].pieces[0].position, 3);
}

INSTANTIATE_TEST_SUITE_P (Flips, DoubleEntries, ::testing::Values (
    DoubleEntryCase { false, false, 1.0f },
    DoubleEntryCase { true, false, -1.0f },
    DoubleEntryCase { false, true, -1.0f },
    DoubleEntryCase { true, true, 1.0f }));

TEST (WithPlanApplied, KeysMatchExactlyAndUnmatchedTracksKeepTheirFilter)
{
    auto tracks = twoTracks();
    tracks[1].allPass = { 95.0, 1.3, 48000.0 };
    tracks.push_back (makeTrack ("", { makePiece (rampCache (1, 100), 0, 100) }));

    // The Kick keys differ by case and by a trailing space, so neither applies; Nobody matches no
    // track and is ignored.
    const auto out = align::withPlanApplied (tracks, { PlanEntry { "kick", 7, true, { 45.0, 1.0, 48000.0 } },
                                                       PlanEntry { "Kick ", 7, true, {} },
                                                       PlanEntry { "", 4, true, {} },
                                                       PlanEntry { "Nobody", 9, false, {} } });

    expectSamePieces (out[0], tracks[0]);
    EXPECT_EQ (out[0].allPass.frequency, 0.0);
    EXPECT_EQ (out[1].allPass.frequency, 95.0);
    EXPECT_EQ (out[2].pieces[0].position, 4);     // two empty keys are equal
    EXPECT_EQ (out[2].pieces[0].gain, -1.0f);
}

TEST (WithPlanApplied, MatchingEntryReplacesTheTracksFilterEvenWithNone)
{
    auto tracks = twoTracks();
    tracks[0].allPass = { 95.0, 1.3, 48000.0 };
    const auto out = align::withPlanApplied (tracks, { PlanEntry { "Kick", 0, false, {} } });
    // An entry without an all-pass still replaces the 95 Hz setting, leaving frequency 0.
    EXPECT_EQ (out[0].allPass.frequency, 0.0);
}

} // namespace
