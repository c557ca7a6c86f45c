/*
 * Checks how measureTracksCohesion and MeasureContext use their cancel and progress callbacks.
 * Whole measurements over noise tracks show three things: a cancel answering true yields an empty
 * result with the stretch count unwritten, empty or absent callbacks are skipped, and progress
 * starts at 0.02 and stays within 0 to 1. A fixture builds a MeasureContext directly over three
 * named tracks so its report helpers can be called one at a time. Their values are traced against
 * the phase shares: 0.15 for listening, then 0.75 spread over the microphones other than the
 * reference, with clamping to 1. Further tests check the context's starting buffers and its
 * forward and inverse transforms.
 */
#include "EngineTestTracks.h"

#include "engine/MeasureTracks.h"
#include "engine/measure/MeasureContext.h"

#include <gtest/gtest.h>

#include <utility>

namespace
{
using namespace enginetest;

using Report = std::pair<double, std::string>;

// Builds n tracks named Mic 0, Mic 1 and so on, each holding one piece over samples 0 to length of
// noise seeded i + 7, so no two tracks share a seed.
std::vector<align::Track> tracksOf (int n, int64_t length)
{
    std::vector<align::Track> tracks;
    for (int i = 0; i < n; ++i)
        tracks.push_back (makeTrack ("Mic " + std::to_string (i), { makePiece (noiseCache (1, length, static_cast<uint32_t> (i + 7)), 0, length) }));
    return tracks;
}

// One parameter set for CancelAtOnce; name is only what PrintTo writes into the test's name.
struct CancelCase
{
    const char* name;
    int tracks;
    int64_t length; // at 48 kHz; 6 s runs the transient vote, 4 s does not
};

void PrintTo (const CancelCase& c, std::ostream* os) { *os << c.name; }

class CancelAtOnce : public ::testing::TestWithParam<CancelCase> {};

// A cancel that answers true gives an empty result and leaves the stretch count alone.
TEST_P (CancelAtOnce, EmptyResultStretchUntouched)
{
    const auto tracks = tracksOf (GetParam().tracks, GetParam().length);
    int polls = 0;
    // Answers true on its first poll, so the measurement must stop wherever it first asks; polls
    // proves it asked at least once.
    const align::CancelFunction cancel = [&polls] { ++polls; return true; };
    const align::ProgressFunction progress;
    // Preset to -7 so that any write of the count would show.
    int32_t stretch = -7;

    EXPECT_TRUE (align::measureTracksCohesion (tracks, 0, 48000.0, cancel, &stretch, nullptr, &progress).empty());
    EXPECT_GE (polls, 1);
    EXPECT_EQ (stretch, -7);
}

// The 6 s case reaches the transient vote and the 4 s case does not, so the cancel is checked on
// both paths; the single track has no microphone to match.
INSTANTIATE_TEST_SUITE_P (Cases, CancelAtOnce, ::testing::Values (
    CancelCase { "two tracks, 4 s, no vote", 2, 192000 },
    CancelCase { "two tracks, 6 s, vote", 2, 288000 },
    CancelCase { "single track", 1, 192000 }));

TEST (MeasureCallbacks, EmptyCancelNeverCancelsAndEmptyProgressIsNotCalled)
{
    const auto tracks = tracksOf (3, 192000);
    const align::ProgressFunction empty; // calling it would throw
    int32_t stretch = -7;

    // The cancel is an empty function, which must count as never cancelling, so reference 1's
    // record comes back measured.
    const auto lags = align::measureTracksCohesion (tracks, 1, 48000.0, {}, &stretch, nullptr, &empty);
    ASSERT_EQ (lags.size(), 3u);
    EXPECT_TRUE (lags[1].measured);
    // A finished measurement writes a count of zero or more over the -7.
    EXPECT_GE (stretch, 0);

    // No progress function at all behaves the same.
    EXPECT_EQ (align::measureTracksCohesion (tracks, 1, 48000.0, {}, nullptr, nullptr, nullptr).size(), 3u);
}

TEST (MeasureCallbacks, ProgressStartsWithStrongHitsAndStaysInRange)
{
    const auto tracks = tracksOf (2, 192000);
    std::vector<Report> reports;
    const align::ProgressFunction progress = [&reports] (double v, const std::string& text) { reports.emplace_back (v, text); };

    const auto lags = align::measureTracksCohesion (tracks, 0, 48000.0, {}, nullptr, nullptr, &progress);
    ASSERT_EQ (lags.size(), 2u);
    ASSERT_FALSE (reports.empty());
    // The first report is the strong-hit phase at 0.02 with its fixed text.
    EXPECT_EQ (reports.front(), Report (0.02, "Finding each mic's strong hits"));

    for (const auto& r : reports)
        EXPECT_TRUE (r.first >= 0.0 && r.first <= 1.0) << r.second;
}

TEST (MeasureCallbacks, GuardedCallReportsNothing)
{
    std::vector<Report> reports;
    const align::ProgressFunction progress = [&reports] (double v, const std::string& text) { reports.emplace_back (v, text); };
    // 3839 samples are 39 hops of 96 at 48 kHz, one short of the 40 the guards need, so the call
    // returns before any phase and the progress function is never called.
    align::measureTracksCohesion (tracksOf (2, 3839), 0, 48000.0, {}, nullptr, nullptr, &progress);
    EXPECT_TRUE (reports.empty());
}

// The frame's helpers that the phases report through.
class ContextReports : public ::testing::Test
{
protected:
    // Three one-second noise tracks named Kick, Snare and a non-ASCII name, which checks that
    // report texts carry UTF-8 bytes through unchanged.
    ContextReports()
    {
        tracks = tracksOf (3, 48000);
        tracks[0].displayName = "Kick";
        tracks[1].displayName = "Snare";
        tracks[2].displayName = juce::String::fromUTF8 ("Überkopf");
    }

    // Reference 1 and a span of 786432 samples, which at hop 96 gives 8192 hops; cancel is the
    // member, left empty.
    align::MeasureContext make (const align::ProgressFunction* p)
    {
        return { tracks, 1, 48000.0, 0, 786432, align::measureSizes (48000.0, 786432), cancel, p };
    }

    std::vector<align::Track> tracks;
    align::CancelFunction cancel;
    std::vector<Report> reports;
    // Declared after reports, so the vector exists before this lambda is built; each call appends
    // one value and text pair.
    align::ProgressFunction progress = [this] (double v, const std::string& text) { reports.emplace_back (v, text); };
};

TEST_F (ContextReports, ValuesAreClampedAndTextsNamed)
{
    auto ctx = make (&progress);
    ASSERT_EQ (ctx.sizes.hopCount, 8192);

    // Out-of-range values are clamped: 1.7 reports as 1.0 and -0.3 as 0.0.
    ctx.report (1.7, "a");
    ctx.report (-0.3, "b");
    // 4096 of the 8192 hops is half of track 2's listening, which gives the 0.5.
    ctx.reportListening (2, 4096);                 // 0.15 (0.5 + 2) / 3
    // 0.375 is 0.75 shared by the two non-reference microphones, and the windows fill 0.85 of it,
    // so window 17 of 34 adds 0.159375 to 0.15.
    ctx.reportWindow (ctx.matchingText (0, 1), 17, 34); // done 0: 0.15 + 17 * 0.85 * 0.375 / 34
    // Choosing track 0's fit raises done to 1 and reports the finished share, 0.15 + 0.375 =
    // 0.525, under the same matching text.
    ctx.markFitChosen (0);                         // done 1: 0.15 + 0.75 / 2
    ctx.reportWindow (ctx.matchingText (2, 1), 1, 10);  // done 1: 0.525 + 0.85 * 0.375 / 10
    // The value would pass 1, so the report is clamped to 1.0; its text names track 2 with track
    // 0.
    ctx.reportIntermediate (2, 0, 3, 2);           // 0.9 + 0.15, clamped
    ctx.reportFindingHits();

    // Eight calls give eight reports: each helper reports once per call here.
    ASSERT_EQ (reports.size(), 8u);
    EXPECT_EQ (reports[0], Report (1.0, "a"));
    EXPECT_EQ (reports[1], Report (0.0, "b"));
    EXPECT_DOUBLE_EQ (reports[2].first, 0.125);
    EXPECT_EQ (reports[2].second, "Listening to \xC3\x9C" "berkopf");
    EXPECT_DOUBLE_EQ (reports[3].first, 0.309375);
    EXPECT_EQ (reports[3].second, "Matching Kick with Snare");
    EXPECT_EQ (ctx.done, 1);
    EXPECT_DOUBLE_EQ (reports[4].first, 0.525);
    EXPECT_EQ (reports[4].second, "Matching Kick with Snare");
    EXPECT_DOUBLE_EQ (reports[5].first, 0.556875);
    EXPECT_EQ (reports[6], Report (1.0, "Matching \xC3\x9C" "berkopf with Kick"));
    EXPECT_EQ (reports[7], Report (0.02, "Finding each mic's strong hits"));
}

// After each chosen fit the value is 0.15 + done s with s = 0.75 / (n - 1) formed first; with these
// track counts done 0.75 / (n - 1) would round differently in the last place.
TEST (FitChosenProgress, IsDoneTimesTheMicrophoneShare)
{
    for (const auto& [n, fits] : { std::pair { 8, 6 }, std::pair { 12, 3 }, std::pair { 10, 9 } })
    {
        const auto tracks = tracksOf (n, 4800);
        std::vector<Report> reports;
        const align::ProgressFunction progress = [&reports] (double v, const std::string& text) { reports.emplace_back (v, text); };
        const align::CancelFunction cancel;
        align::MeasureContext ctx (tracks, 0, 48000.0, 0, 4800, align::measureSizes (48000.0, 4800), cancel, &progress);

        // The same track is marked every time, and each call still counts and reports, so the last
        // value holds fits shares.
        for (int i = 0; i < fits; ++i)
            ctx.markFitChosen (1);

        const double share = 0.75 / static_cast<double> (n - 1);
        ASSERT_EQ (reports.size(), static_cast<size_t> (fits));
        // Compared bit for bit: with n = 8 and six fits the value must equal 0.15 + 6 * (0.75 / 7)
        // exactly.
        EXPECT_EQ (reports.back().first, 0.15 + fits * share) << n << " tracks";
        EXPECT_EQ (reports.back().second, "Matching Mic 1 with Mic 0");
    }
}

TEST_F (ContextReports, EmptyFunctionsNeitherCancelNorReport)
{
    const align::ProgressFunction empty;
    auto ctx = make (&empty);
    // An empty progress function counts as none and an empty cancel never cancels, so the calls
    // below must neither throw nor report while done still counts.
    EXPECT_FALSE (ctx.hasProgress());
    EXPECT_FALSE (ctx.cancelled());
    ctx.reportFindingHits();
    ctx.markFitChosen (0);
    EXPECT_EQ (ctx.done, 1);

    // No progress function at all: nothing to call, and the counting goes on.
    auto silent = make (nullptr);
    EXPECT_FALSE (silent.hasProgress());
    silent.reportListening (0, 0);
    silent.reportIntermediate (2, 0, 1, 2);
    silent.markFitChosen (2);
    EXPECT_EQ (silent.done, 1);
}

TEST_F (ContextReports, StartingValuesAndBuffers)
{
    auto ctx = make (&progress);
    const auto n = tracks.size();
    const auto bins = static_cast<size_t> (ctx.sizes.fftSize);

    EXPECT_EQ (ctx.results.size(), n);
    EXPECT_EQ (ctx.transientLags.size(), n);
    // Each per-track vector holds one entry per track: refHears and unexplained start at 1 and
    // ownHits at 99.
    EXPECT_EQ (ctx.refHears, std::vector<float> (n, 1.0f));
    EXPECT_EQ (ctx.ownHits, std::vector<int32_t> (n, 99));
    EXPECT_EQ (ctx.unexplained, std::vector<float> (n, 1.0f));
    EXPECT_EQ (ctx.micWindow.size(), static_cast<size_t> (ctx.sizes.windowLength));
    // The reference window is wider than the microphone window by maxLag on each side.
    EXPECT_EQ (ctx.referenceWindow.size(), static_cast<size_t> (ctx.sizes.windowLength + 2 * ctx.sizes.maxLag));
    // Spectra and band weights hold all fftSize bins, not half of them.
    EXPECT_EQ (ctx.crossSpectrum.size(), bins);
    EXPECT_EQ (ctx.bandCrossSpectra[2].size(), bins);
    EXPECT_EQ (ctx.hannWindow.size(), static_cast<size_t> (ctx.sizes.windowLength));
    EXPECT_EQ (ctx.bandWeights[0].size(), bins);
}

// forwardReal zero-pads (even after a longer input), the forward transform is unscaled and the inverse
// divides by the size.
TEST_F (ContextReports, TransformsRoundTrip)
{
    auto ctx = make (&progress);
    const auto bins = static_cast<size_t> (ctx.sizes.fftSize);
    std::vector<align::ComplexF> spectrum (bins), back (bins);

    std::vector<float> longInput (bins, 0.5f);
    // All fftSize samples at 0.5: the unscaled transform puts 0.5 times fftSize into bin 0.
    ctx.forwardReal (longInput.data(), static_cast<int32_t> (bins), spectrum.data());
    EXPECT_NEAR (spectrum[0].real(), 0.5f * static_cast<float> (bins), 1e-2f);

    const float shortInput[3] = { 0.0f, 1.0f, 0.0f };
    // Only three samples after a full-length input: unless the tail is zeroed, the old 0.5s would
    // remain and this unit impulse at sample 1 would not have magnitude 1 in every bin.
    ctx.forwardReal (shortInput, 3, spectrum.data());
    for (size_t k : { size_t { 0 }, size_t { 1 }, bins / 3, bins - 1 })
        EXPECT_NEAR (std::abs (spectrum[k]), 1.0f, 1e-5f) << k;

    // The inverse divides by fftSize, so the impulse returns as 1 at sample 1 and 0 elsewhere.
    ctx.inverse (spectrum.data(), back.data());
    for (size_t i = 0; i < bins; ++i)
        ASSERT_NEAR (back[i].real(), i == 1 ? 1.0f : 0.0f, 1e-5f) << i;
}

} // namespace
