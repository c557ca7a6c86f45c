// Whole measurements of small synthetic drum sessions: every microphone's delay, polarity and
// all-pass must come back from the engine as they were made.

#include "FitFixtures.h"

#include "engine/MeasureTracks.h"

#include <gtest/gtest.h>

namespace
{
using namespace fitfixtures;

constexpr double rate = 48000.0;
constexpr int64_t length = 4 * 48000; // below 5 s: no transient vote, so the fits alone decide

// Four drums with hits of their own, a reference hearing all of them, close microphones hearing their
// own drum loudly and the others faintly, and one microphone of unrelated sound.
struct Session
{
    std::vector<align::Track> tracks;

    // Each close microphone's delay as passed to delayed; fractional ones such as 12.6 and -4.25
    // must come back within 0.1, and the signs run both ways.
    static constexpr double kickDelay = -37.0;
    static constexpr double snareDelay = 12.6;
    static constexpr double hatDelay = -4.25;
    static constexpr double tomDelay = 8.0;
    // Centre frequency 150 and q 1.3 at the session rate; AllPassColouringIsFound expects exactly
    // these values back on the tom microphone.
    static inline const align::AllPass tomColour { 150.0, 1.3, rate };

    Session()
    {
        std::vector<Hit> kickHits, snareHits, hatHits, tomHits, otherHits;
        // Eight beats 0.48 s apart from 0.05 s: kick on the beat, snare half a beat later, hat at
        // a quarter and three quarters, the unrelated sound at 0.17 s; the last hat at 3.77 s
        // stays inside the 4 s.
        for (int beat = 0; beat < 8; ++beat)
        {
            const double t = 0.05 + 0.48 * beat;
            kickHits.push_back ({ t, HitKind::tone, 0.9f, 55.0 });
            kickHits.push_back ({ t, HitKind::noiseBurst, 0.3f });
            snareHits.push_back ({ t + 0.24, HitKind::noiseBurst, 0.8f });
            snareHits.push_back ({ t + 0.24, HitKind::tone, 0.4f, 190.0 });
            hatHits.push_back ({ t + 0.12, HitKind::noiseBurst, 0.3f });
            hatHits.push_back ({ t + 0.36, HitKind::noiseBurst, 0.25f });
            otherHits.push_back ({ t + 0.17, HitKind::noiseBurst, 0.6f });
        }
        // The tom plays four times off the beat grid, so its hits differ from every other drum's.
        for (const double t : { 0.9, 1.7, 2.6, 3.4 })
        {
            tomHits.push_back ({ t, HitKind::tone, 0.8f, 110.0 });
            tomHits.push_back ({ t, HitKind::noiseBurst, 0.5f });
        }

        const auto kick = makeSource (kickHits, rate, length, 1);
        const auto snare = makeSource (snareHits, rate, length, 2);
        const auto hat = makeSource (hatHits, rate, length, 3);
        const auto tom = makeSource (tomHits, rate, length, 4);
        const auto other = makeSource (otherHits, rate, length, 5);

        std::vector<float> overheads (static_cast<size_t> (length), 0.0f);
        mixInto (overheads, kick, 0.5f);
        mixInto (overheads, snare, 0.5f);
        mixInto (overheads, hat, 0.6f);
        mixInto (overheads, allPassed (tom, tomColour), 0.5f); // the tom reaches the overheads through an all-pass

        // Delays its own drum, scales it by gain and adds another drum at 0.05 undelayed; a
        // negative gain, as on the snare, turns its polarity over.
        const auto closeMic = [] (const std::vector<float>& own, double delay, float gain, const std::vector<float>& bleed)
        {
            auto m = delayed (own, delay);
            for (auto& v : m)
                v *= gain;
            mixInto (m, bleed, 0.05f);
            return m;
        };

        // Track order sets the indexes the tests use: 0 Kick, 1 Overheads (the reference), 2
        // Snare, 3 Hat, 4 Tom, 5 Other.
        tracks.push_back (trackOf ("Kick", closeMic (kick, kickDelay, 1.0f, snare)));
        tracks.push_back (trackOf ("Overheads", overheads));
        tracks.push_back (trackOf ("Snare", closeMic (snare, snareDelay, -0.8f, kick)));
        tracks.push_back (trackOf ("Hat", closeMic (hat, hatDelay, 1.2f, snare)));
        tracks.push_back (trackOf ("Tom", closeMic (tom, tomDelay, 0.9f, kick)));
        tracks.push_back (trackOf ("Other", other));
    }
};

class MeasureFit : public ::testing::Test
{
protected:
    // Runs one measurement for the whole suite against reference 1 and keeps its records, stretch
    // count and progress reports in static members that every test reads.
    static void SetUpTestSuite()
    {
        session = new Session();
        stretch = -1;
        // A lambda with no captures can still append to the static reports member.
        const align::ProgressFunction progress = [] (double v, const std::string& text) { reports.emplace_back (v, text); };
        lags = align::measureTracksCohesion (session->tracks, 1, rate, {}, &stretch, nullptr, &progress);
    }

    static void TearDownTestSuite()
    {
        delete session;
        session = nullptr;
    }

    static inline Session* session = nullptr;
    static inline std::vector<align::Lag> lags;
    static inline int32_t stretch = 0;
    static inline std::vector<std::pair<double, std::string>> reports;
};

struct Expected
{
    size_t track;
    double lag;
    int32_t polarity;
};

TEST_F (MeasureFit, DelaysAndPolaritiesComeBack)
{
    ASSERT_EQ (lags.size(), 6u);

    // The snare's -0.8 gain must come back as polarity -1; the others are 1.
    for (const auto& e : { Expected { 0, Session::kickDelay, 1 }, Expected { 2, Session::snareDelay, -1 },
                           Expected { 3, Session::hatDelay, 1 }, Expected { 4, Session::tomDelay, 1 } })
    {
        const auto& r = lags[e.track];
        SCOPED_TRACE (session->tracks[e.track].key);
        ASSERT_TRUE (r.measured);
        EXPECT_NEAR (r.lag, e.lag, 0.1);
        EXPECT_EQ (r.polarity, e.polarity);
        // Confidence 12 is the line these tests draw: related microphones must reach it and the
        // unrelated one must stay below.
        EXPECT_GE (r.confidence, 12.0f);
        EXPECT_GE (r.attainableCoherence, r.coherence);
        ASSERT_FALSE (r.candidates.empty());
        // The first candidate is the chosen lag, at relative coherence 1.
        EXPECT_EQ (r.candidates[0].lag, r.lag);
        EXPECT_EQ (r.candidates[0].relativeCoherence, 1.0f);
    }
}

TEST_F (MeasureFit, ReferenceIsMeasuredWithFullConfidenceAndNothingElse)
{
    const auto& r = lags[1];
    EXPECT_TRUE (r.measured);
    EXPECT_EQ (r.confidence, 99.0f);
    EXPECT_EQ (r.lag, 0.0);
    EXPECT_TRUE (r.candidates.empty());
}

// The plan filters the microphone, so the tom microphone gets the all-pass through which the
// reference hears the tom; the microphones heard plainly get none.
TEST_F (MeasureFit, AllPassColouringIsFound)
{
    const auto& r = lags[4];
    EXPECT_EQ (r.allPass.frequency, Session::tomColour.frequency);
    EXPECT_EQ (r.allPass.q, Session::tomColour.q);
    EXPECT_EQ (r.allPass.sampleRate, rate);
    // The filter must raise coherence by at least 8 percent over the unfiltered fit.
    EXPECT_GE (r.coherence, 1.08f * r.coherenceWithoutFilter);

    for (const size_t plain : { 0u, 2u, 3u })
    {
        EXPECT_EQ (lags[plain].allPass.frequency, 0.0) << session->tracks[plain].key;
        // A microphone given no all-pass has frequency 0 and the same coherence with and without
        // filter.
        EXPECT_EQ (lags[plain].coherence, lags[plain].coherenceWithoutFilter) << session->tracks[plain].key;
    }
}

TEST_F (MeasureFit, UnrelatedMicrophoneHasLowConfidence)
{
    const auto& r = lags[5];
    EXPECT_LT (r.confidence, 12.0f);

    for (const size_t related : { 0u, 2u, 3u, 4u })
        EXPECT_GT (lags[related].confidence, 3.0f * r.confidence) << session->tracks[related].key;
}

TEST_F (MeasureFit, StretchCountAndProgressAfterEachFit)
{
    EXPECT_GT (stretch, 0);

    // After each of the five microphones' fits: 0.15 + done 0.75 / 5.
    std::vector<double> afterFits;
    // Fits end at 0.3, 0.45, 0.6, 0.75 and 0.9; any other report landing on one of these is kept
    // too, hence at least five.
    for (const auto& [v, text] : reports)
        for (int done = 1; done <= 5; ++done)
            if (std::abs (v - (0.15 + done * 0.15)) < 1e-12)
                afterFits.push_back (v);

    EXPECT_GE (afterFits.size(), 5u);
    // Sorted order shows progress after fits never went back.
    EXPECT_TRUE (std::is_sorted (afterFits.begin(), afterFits.end()));
    EXPECT_EQ (reports.back().second.rfind ("Matching ", 0), 0u);
}

// Cancelling while the windows of a later microphone are summed returns nothing.
TEST_F (MeasureFit, CancelDuringTheWindowsGivesAnEmptyResult)
{
    bool hatBegun = false;
    int pollsAfter = 0;
    // Answers false until the hat's matching text has been reported, then true; pollsAfter counts
    // only the polls from then on.
    const align::CancelFunction cancel = [&] { pollsAfter += hatBegun ? 1 : 0; return hatBegun; };
    const align::ProgressFunction progress = [&hatBegun] (double, const std::string& text)
    {
        hatBegun = hatBegun || text == "Matching Hat with Overheads";
    };
    int32_t count = -7;

    EXPECT_TRUE (align::measureTracksCohesion (session->tracks, 1, rate, cancel, &count, nullptr, &progress).empty());
    EXPECT_TRUE (hatBegun);
    // Exactly one poll after the hat began: the measurement stops at the first true answer and
    // asks no more.
    EXPECT_EQ (pollsAfter, 1);
    EXPECT_EQ (count, -7);
}

} // namespace
