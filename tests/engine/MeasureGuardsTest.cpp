/*
 * Checks the guards of measureTracksCohesion: which inputs make it return one default Lag per
 * track with the stretch count untouched, and which go on to a measurement whose reference record
 * is measured with confidence 99. A parameter table varies the reference index, the amount and
 * position of material, an optional range and the sample rate, putting each limit just inside and
 * just outside the minimum of 40 hops. Separate tests cover an empty track list, tracks with no
 * pieces, the exact contents of the reference record and a lone track.
 */
#include "EngineTestTracks.h"

#include "engine/MeasureTracks.h"

#include <gtest/gtest.h>

#include <optional>

namespace
{
using namespace enginetest;
using align::Lag;
using align::Range;

constexpr int32_t untouched = -7;

struct Outcome
{
    std::vector<Lag> lags;
    int32_t stretch = untouched;
};

// Runs one measurement with an empty progress function and no cancel, the stretch count preset to
// untouched.
Outcome measure (const std::vector<align::Track>& tracks, int32_t reference, const Range* range = nullptr, double rate = 48000.0)
{
    Outcome o;
    const align::ProgressFunction progress;
    o.lags = align::measureTracksCohesion (tracks, reference, rate, {}, &o.stretch, range, &progress);
    return o;
}

// n tracks whose pieces cover [position, position + length).
std::vector<align::Track> tracksOf (int n, int64_t length, int64_t position = 0)
{
    std::vector<align::Track> tracks;
    for (int i = 0; i < n; ++i)
        tracks.push_back (makeTrack ("Mic " + std::to_string (i), { makePiece (noiseCache (1, std::max<int64_t> (length, 1), static_cast<uint32_t> (i + 1)), position, length, -position) }));
    return tracks;
}

// True when every field checked here equals a default-constructed Lag's and there are no strong
// hits or candidates.
bool isDefault (const Lag& lag)
{
    const Lag d;
    return lag.measured == d.measured && lag.lag == d.lag && lag.confidence == d.confidence && lag.polarity == d.polarity
        && lag.allPass.frequency == d.allPass.frequency && lag.coherence == d.coherence && lag.strongHits.empty()
        && lag.refHears == d.refHears && lag.differentSound == d.differentSound && lag.played == d.played
        && lag.ownHits == d.ownHits && lag.viaTrack == d.viaTrack && lag.candidates.empty();
}

struct GuardCase
{
    const char* name;
    int tracks;
    int64_t length;
    int64_t position;
    int32_t reference;
    std::optional<Range> range;
    double rate;
    bool measured; // false: one default record per track and the stretch count untouched
};

void PrintTo (const GuardCase& c, std::ostream* os) { *os << c.name; }

class Guards : public ::testing::TestWithParam<GuardCase> {};

TEST_P (Guards, DefaultRecordsOrAMeasuredReference)
{
    const auto& c = GetParam();
    const auto tracks = tracksOf (c.tracks, c.length, c.position);
    // A range is passed only when the case sets one.
    const auto o = measure (tracks, c.reference, c.range ? &*c.range : nullptr, c.rate);

    ASSERT_EQ (o.lags.size(), static_cast<size_t> (c.tracks));

    if (! c.measured)
    {
        for (const auto& lag : o.lags)
            EXPECT_TRUE (isDefault (lag));
        EXPECT_EQ (o.stretch, untouched);
        return;
    }

    // Only the reference is checked: confidence 99 and a written count show the guards let the
    // call through.
    const auto& ref = o.lags[static_cast<size_t> (c.reference)];
    EXPECT_TRUE (ref.measured);
    EXPECT_EQ (ref.confidence, 99.0f);
    EXPECT_GE (o.stretch, 0);
}

// At 48 kHz a hop is 96 samples, and 40 hops (3840 samples) is the least that is measured. Ranges
// are clipped to the material before counting, so 1000 to 4840 and 44160 onward both give exactly
// 40 hops, while a reversed or empty range stands for all of it. At 44.1 kHz the hop is 88, so the
// limit there is 3520.
INSTANTIATE_TEST_SUITE_P (Cases, Guards, ::testing::Values (
    GuardCase { "reference -1", 2, 48000, 0, -1, std::nullopt, 48000.0, false },
    GuardCase { "reference n", 2, 48000, 0, 2, std::nullopt, 48000.0, false },
    GuardCase { "39 hops of material", 2, 3839, 0, 0, std::nullopt, 48000.0, false },
    GuardCase { "40 hops of material", 2, 3840, 0, 1, std::nullopt, 48000.0, true },
    GuardCase { "material far from zero", 2, 3840, 5000000, 0, std::nullopt, 48000.0, true },
    GuardCase { "pieces of zero length", 2, 0, 100, 0, std::nullopt, 48000.0, false },
    GuardCase { "range outside the material", 2, 48000, 0, 0, Range { 60000, 90000 }, 48000.0, false },
    GuardCase { "reversed range means everything", 2, 48000, 0, 0, Range { 40000, 100 }, 48000.0, true },
    GuardCase { "empty range means everything", 2, 48000, 0, 0, Range { 500, 500 }, 48000.0, true },
    GuardCase { "range narrowed to 39 hops", 2, 48000, 0, 0, Range { 1000, 4839 }, 48000.0, false },
    GuardCase { "range narrowed to 40 hops", 2, 48000, 0, 0, Range { 1000, 4840 }, 48000.0, true },
    GuardCase { "range reaching before the material", 2, 48000, 0, 0, Range { -100000, 3840 }, 48000.0, true },
    GuardCase { "range cut by the material's end", 2, 48000, 0, 0, Range { 44160, 900000 }, 48000.0, true },
    GuardCase { "range cut to 39 hops by the end", 2, 48000, 0, 0, Range { 44161, 900000 }, 48000.0, false },
    GuardCase { "44.1 kHz, 40 hops of 88", 2, 3520, 0, 0, std::nullopt, 44100.0, true },
    GuardCase { "44.1 kHz, 39 hops of 88", 2, 3519, 0, 0, std::nullopt, 44100.0, false },
    GuardCase { "rate 0", 2, 48000, 0, 0, std::nullopt, 0.0, false },
    GuardCase { "rate not a number", 2, 48000, 0, 0, std::nullopt, std::nan (""), false }));

TEST (MeasureGuards, EmptyTrackListGivesEmptyResult)
{
    int32_t stretch = untouched;
    const align::ProgressFunction progress;
    // An empty list gives an empty vector, not default records, and the count stays untouched.
    EXPECT_TRUE (align::measureTracksCohesion ({}, 0, 48000.0, {}, &stretch, nullptr, &progress).empty());
    EXPECT_EQ (stretch, untouched);
}

TEST (MeasureGuards, TracksWithoutPiecesAreNoMaterial)
{
    // Tracks with no pieces have no material, so each gets a default record.
    const auto o = measure ({ makeTrack ("a", {}), makeTrack ("b", {}) }, 0);
    ASSERT_EQ (o.lags.size(), 2u);
    EXPECT_TRUE (isDefault (o.lags[0]));
    EXPECT_EQ (o.stretch, untouched);
}

// The reference's record is measured with confidence 99 and keeps every other default.
TEST (MeasureGuards, ReferenceRecord)
{
    for (const int n : { 1, 3 })
    {
        // Reference 0 of one track, reference 1 of three.
        const int32_t ref = n / 2;
        const auto o = measure (tracksOf (n, 48000), ref);
        ASSERT_EQ (o.lags.size(), static_cast<size_t> (n));

        auto expected = o.lags[static_cast<size_t> (ref)];
        EXPECT_TRUE (expected.measured);
        EXPECT_EQ (expected.confidence, 99.0f);
        // Clearing the two fields set on the reference shows that no other field was changed.
        expected.measured = false;
        expected.confidence = 0.0f;
        EXPECT_TRUE (isDefault (expected));
        EXPECT_GE (o.stretch, 0);
    }
}

// A single track has no microphone to match, so it uses no analysis window.
TEST (MeasureGuards, SingleTrackUsesNoWindows)
{
    const auto o = measure (tracksOf (1, 480000), 0);
    ASSERT_EQ (o.lags.size(), 1u);
    EXPECT_TRUE (o.lags[0].measured);
    // A count of exactly 0: ten seconds of material, yet with no other microphone no window is
    // used.
    EXPECT_EQ (o.stretch, 0);
}

} // namespace
