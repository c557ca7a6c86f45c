/*
 * Tests the stage that feeds the all-pass search. placeAnalysisWindows picks hop positions.
 * sumWindowSpectra weighs each window by the measured track's share of non-reference energy, polls
 * cancel per window, reports progress and fills full-band and three per-band spectra and energies.
 * pickCandidateLags chooses a band with chooseBand, takes the strongest peaks of its normalised
 * correlation and may add a transient vote's lag. Tests either run these steps in order on
 * synthetic tracks or write band spectra and energies straight into the context before picking
 * lags.
 */
#include "FitFixtures.h"

#include "engine/measure/BandSpectra.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <utility>

namespace
{
using namespace fitfixtures;
using align::Peak;

// Silent tracks named Mic 0, Mic 1, ..., for tests that set energies or spectra directly.
std::vector<align::Track> silentTracks (int n, int64_t length)
{
    std::vector<align::Track> tracks;
    for (int i = 0; i < n; ++i)
        tracks.push_back (trackOf ("Mic " + std::to_string (i), std::vector<float> (static_cast<size_t> (length), 0.0f)));
    return tracks;
}

//==== Window placement ===============================================================================

struct PlacementCase
{
    const char* name;
    double rate;
    int64_t length;
    // Expected window positions, in hops.
    std::vector<uint64_t> hops;
};

void PrintTo (const PlacementCase& c, std::ostream* os) { *os << c.name; }

class WindowPlacement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P (WindowPlacement, HopsFollowLeadStepAndEnd)
{
    const auto& c = GetParam();
    ContextFixture f (silentTracks (2, c.length), 0, c.rate, c.length);
    align::placeAnalysisWindows (*f);
    EXPECT_EQ (f->windowHops, c.hops);
}

// At 48 kHz a hop is 96 samples. The first window sits at hop 11, and each next one 75 hops on,
// while hop + 85 stays below the hop count. With 96 hops, 11 + 85 = 96 fails; with 97 it passes. A
// second window at 86 needs 172 hops, since 86 + 85 = 171. At 44.1k and 96k the hops are 88 and
// 192 samples, giving the same positions.
INSTANTIATE_TEST_SUITE_P (Cases, WindowPlacement, ::testing::Values (
    PlacementCase { "48k, 96 hops: none", 48000.0, 96 * 96, {} },
    PlacementCase { "48k, 97 hops: one at hop 11", 48000.0, 97 * 96, { 11 } },
    PlacementCase { "48k, 171 hops: still one", 48000.0, 171 * 96, { 11 } },
    PlacementCase { "48k, 172 hops: a second 75 hops on", 48000.0, 172 * 96, { 11, 86 } },
    PlacementCase { "44.1k, 97 hops of 88: one at hop 11", 44100.0, 97 * 88, { 11 } },
    PlacementCase { "96k, 172 hops of 192", 96000.0, 172 * 192, { 11, 86 } },
    PlacementCase { "100 Hz: a step of 0 is raised to 1", 100.0, 5 * 16, { 1, 2, 3 } }));

//==== Window weights ================================================================================

struct WeightCase
{
    const char* name;
    std::vector<std::pair<int, double>> micEnergy;   // hop, energy of microphone 1
    double otherPerHop;                              // energy of microphone 2 in every hop
    // Whether the window should count: sums ready and stretchTotal raised by one.
    bool used;
};

void PrintTo (const WeightCase& c, std::ostream* os) { *os << c.name; }

class WindowWeight : public ::testing::TestWithParam<WeightCase> {};

// One window at hop 11 of 97 hops at 48 kHz, weighted by hops 1 to 85, against a reference that is
// loud everywhere (the reference's energy never counts).
TEST_P (WindowWeight, ShareOfNonReferenceEnergySquaredAgainstOnePercent)
{
    const auto& c = GetParam();
    const int64_t length = 97 * 96;
    ContextFixture f (silentTracks (3, length), 0, 48000.0, length);
    const auto hops = static_cast<size_t> (f->sizes.hopCount);

    std::vector<double> mic (hops, 0.0);
    for (const auto& [hop, e] : c.micEnergy)
        mic[static_cast<size_t> (hop)] = e;

    // The reference is loud in every hop, which shows its energy stays out of the share.
    f.setHopEnergies (0, std::vector<double> (hops, 1e6));
    f.setHopEnergies (1, mic);
    f.setHopEnergies (2, std::vector<double> (hops, c.otherPerHop));
    // stretchTotal starts at 5, so a used window shows as 6 and a skipped one leaves 5.
    f->stretchTotal = 5;

    align::placeAnalysisWindows (*f);
    ASSERT_EQ (f->windowHops.size(), 1u);

    const auto sums = align::sumWindowSpectra (*f, 1);
    EXPECT_EQ (sums, c.used ? align::WindowSums::ready : align::WindowSums::unmeasured);
    EXPECT_EQ (f->stretchTotal, c.used ? 6 : 5);
}

std::vector<std::pair<int, double>> everyHop (double e)
{
    std::vector<std::pair<int, double>> v;
    for (int h = 0; h < 97; ++h)
        v.emplace_back (h, e);
    return v;
}

// With 1.0 in every hop, microphone 1 sums 85 over hops 1 to 85 and microphone 2 sums 85·9 = 765.
// That is a share of 85/850 = 0.1, whose square is exactly the 0.01 limit. With 9.2 the share is
// 85/867 ≈ 0.098, squared about 0.0096. A lone microphone has share 1.
INSTANTIATE_TEST_SUITE_P (Cases, WindowWeight, ::testing::Values (
    WeightCase { "share exactly 0.1 is used", everyHop (1.0), 9.0, true },
    WeightCase { "share just below 0.1 is skipped", everyHop (1.0), 9.2, false },
    WeightCase { "silent microphone is skipped", {}, 1.0, false },
    WeightCase { "alone, any energy gives weight 1", { { 40, 1e-9 } }, 0.0, true },
    WeightCase { "first counted hop is 1", { { 1, 1.0 } }, 0.0, true },
    WeightCase { "hop 0 is not counted", { { 0, 1.0 } }, 0.0, false },
    WeightCase { "last counted hop is 85", { { 85, 1.0 } }, 0.0, true },
    WeightCase { "hop 86 is not counted", { { 86, 1.0 } }, 0.0, false }));

//==== Cancel and progress per window ================================================================

TEST (WindowVisits, CancelIsPolledPerWindowAndProgressEverySixteenth)
{
    // 40 windows at 48 kHz: hops 11 + 75 k while h + 85 < 3022.
    const int64_t length = 3022 * 96;
    ContextFixture f (silentTracks (3, length), 0, 48000.0, length);
    std::vector<std::pair<double, std::string>> reports;
    // Records each progress report with its value and text.
    f.progress = [&reports] (double v, const std::string& text) { reports.emplace_back (v, text); };
    int polls = 0;
    // Counts polls and never cancels.
    f.cancel = [&polls] { ++polls; return false; };
    f->done = 1;
    f.setFlatHopEnergies();

    align::placeAnalysisWindows (*f);
    ASSERT_EQ (f->windowHops.size(), 40u);
    EXPECT_EQ (align::sumWindowSpectra (*f, 2), align::WindowSums::ready);
    // One poll per window, 40 in all.
    EXPECT_EQ (polls, 40);
    EXPECT_EQ (f->stretchTotal, 40); // share 0.5 weighs 0.25: every window is used

    // Reports come at windows 1, 17 and 33, every sixteenth from the first. With s = 0.375 the
    // first is 0.15 + 0.375 + 0.85·0.375/40 ≈ 0.5330, and each text names the measured track
    // against track 0.
    const double s = 0.75 / 2.0;
    ASSERT_EQ (reports.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
    {
        const double count = 1.0 + 16.0 * static_cast<double> (i);
        EXPECT_NEAR (reports[i].first, 0.15 + s + count * 0.85 * s / 40.0, 1e-12);
        EXPECT_EQ (reports[i].second, "Matching Mic 2 with Mic 0");
    }
}

TEST (WindowVisits, CancelEndsAtTheWindowThatAsksAndCountsNothing)
{
    const int64_t length = 3022 * 96;
    ContextFixture f (silentTracks (2, length), 0, 48000.0, length);
    int polls = 0;
    // Asks to cancel on the fifth poll, that is, at the fifth window.
    f.cancel = [&polls] { return ++polls == 5; };
    f.setFlatHopEnergies();

    align::placeAnalysisWindows (*f);
    EXPECT_EQ (align::sumWindowSpectra (*f, 1), align::WindowSums::cancelled);
    EXPECT_EQ (polls, 5);
    // The four windows visited before the cancel are not counted.
    EXPECT_EQ (f->stretchTotal, 0);
}

TEST (WindowVisits, NoWindowPositionMeansUnmeasuredWithoutReports)
{
    // 96 hops leave no window position, so nothing is summed or reported.
    const int64_t length = 96 * 96;
    ContextFixture f (silentTracks (2, length), 0, 48000.0, length);
    int reports = 0;
    f.progress = [&reports] (double, const std::string&) { ++reports; };
    f.setFlatHopEnergies();

    align::placeAnalysisWindows (*f);
    EXPECT_EQ (align::sumWindowSpectra (*f, 1), align::WindowSums::unmeasured);
    EXPECT_EQ (reports, 0);
}

// A silent reference: windows are used and counted, but no band qualifies and no peak exists.
TEST (WindowVisits, SilentReferenceCountsWindowsButGivesNoCandidate)
{
    const int64_t length = 48000;
    const auto source = makeSource ({ { 0.1, HitKind::noiseBurst, 0.8f }, { 0.5, HitKind::tone, 0.6f, 180.0 } }, 48000.0, length, 3);
    ContextFixture f ({ trackOf ("Ref", std::vector<float> (static_cast<size_t> (length), 0.0f)), trackOf ("Mic", source) },
                      0, 48000.0, length);
    f.setFlatHopEnergies();

    align::placeAnalysisWindows (*f);
    EXPECT_EQ (align::sumWindowSpectra (*f, 1), align::WindowSums::ready);
    // Every placed window still counts toward stretchTotal, although the reference is silent.
    EXPECT_EQ (f->stretchTotal, static_cast<int32_t> (f->windowHops.size()));
    EXPECT_EQ (f->bandRefEnergy, (std::array<double, 3> {}));
    EXPECT_FALSE (align::pickCandidateLags (*f, 1));
    EXPECT_TRUE (f->candidatePeaks.empty());
}

// Band sums follow the spectrum: a low tone fills band 0 only, a 2 kHz tone band 2 only.
TEST (WindowVisits, BandEnergiesFollowTheMaterial)
{
    const int64_t length = 48000;
    // An 80 Hz tone should land in band 0, 300 Hz in band 1 and 2 kHz in band 2, each with more
    // than 1000 times the other two bands' sum.
    for (const auto& [frequency, band] : { std::pair<double, size_t> { 80.0, 0 }, { 300.0, 1 }, { 2000.0, 2 } })
    {
        std::vector<float> tone (static_cast<size_t> (length));
        for (size_t i = 0; i < tone.size(); ++i)
            tone[i] = static_cast<float> (0.5 * std::sin (2.0 * pi * frequency * static_cast<double> (i) / 48000.0));

        ContextFixture f ({ trackOf ("Ref", tone), trackOf ("Mic", tone) }, 0, 48000.0, length);
        f.setFlatHopEnergies();
        align::placeAnalysisWindows (*f);
        ASSERT_EQ (align::sumWindowSpectra (*f, 1), align::WindowSums::ready);

        const auto& e = f->bandMicEnergy;
        EXPECT_GT (e[band], 1000.0 * (e[0] + e[1] + e[2] - e[band])) << frequency;

        // The same tone on both tracks still yields at least one candidate.
        EXPECT_TRUE (align::pickCandidateLags (*f, 1)) << frequency;
    }
}

// A band takes a window only when both of its energies exceed 1e-12. A reference that is a faint 6 kHz
// tone (amplitude 3e-9) holds about 1e-10 of high-band energy per window and far below 1e-12 in the low and
// middle bands, while the microphone (loud noise) fills every band: only the high band qualifies, and
// the other two take nothing from any window although the microphone has plenty there.
TEST (WindowVisits, ABandTakesAWindowOnlyWhenBothSidesHaveItsEnergy)
{
    const int64_t length = 48000;
    std::vector<float> faint (static_cast<size_t> (length)), noise (static_cast<size_t> (length));
    Noise generator (7);

    for (size_t i = 0; i < faint.size(); ++i)
    {
        faint[i] = static_cast<float> (3e-9 * std::sin (2.0 * pi * 6000.0 * static_cast<double> (i) / 48000.0));
        noise[i] = 0.5f * generator.next();
    }

    ContextFixture f ({ trackOf ("Ref", faint), trackOf ("Mic", noise) }, 0, 48000.0, length);
    f.setFlatHopEnergies();
    align::placeAnalysisWindows (*f);
    ASSERT_EQ (align::sumWindowSpectra (*f, 1), align::WindowSums::ready);

    EXPECT_GT (f->bandRefEnergy[2], 1e-12);
    EXPECT_GT (f->bandMicEnergy[2], 1.0);

    for (const size_t band : { size_t { 0 }, size_t { 1 } })
    {
        // The low and middle bands took no window, so their energies and cross spectra stay
        // exactly zero.
        EXPECT_EQ (f->bandMicEnergy[band], 0.0) << band;
        EXPECT_EQ (f->bandRefEnergy[band], 0.0) << band;
        EXPECT_TRUE (std::all_of (f->bandCrossSpectra[band].begin(), f->bandCrossSpectra[band].end(),
                                  [] (align::ComplexF c) { return c == align::ComplexF {}; })) << band;
    }

    // The full-band sums take every used window whatever the bands do.
    EXPECT_GT (f->micPower[2048], 0.0f);
    EXPECT_GT (f->referencePower[2048], 0.0f);
}

//==== Band choice and peaks =========================================================================

struct BandCase
{
    std::array<double, 3> energy;
    int32_t band;
};

void PrintTo (const BandCase& c, std::ostream* os) { *os << c.energy[0] << ", " << c.energy[1] << ", " << c.energy[2]; }

class BandChoice : public ::testing::TestWithParam<BandCase> {};

// Expected: the first band, in order 0, 1, 2, holding at least 12% of the summed energy. 12 of 100
// is exactly 12% and picks band 0, while 11.9 falls short. When neither earlier band qualifies,
// band 2 is expected. All zeros give band 0.
TEST_P (BandChoice, FirstBandWithTwelvePercent)
{
    EXPECT_EQ (align::chooseBand (GetParam().energy), GetParam().band);
}

INSTANTIATE_TEST_SUITE_P (Cases, BandChoice, ::testing::Values (
    BandCase { { 12.0, 0.0, 88.0 }, 0 },
    BandCase { { 11.9, 0.0, 88.1 }, 2 },
    BandCase { { 5.0, 7.0, 88.0 }, 2 },
    BandCase { { 1.0, 50.0, 49.0 }, 1 },
    BandCase { { 0.0, 0.0, 0.0 }, 0 }));

struct PeakCase
{
    const char* name;
    std::vector<std::pair<int, float>> values;       // index, correlation
    std::vector<std::pair<int, int>> expected;       // lagIndex, negative, in acceptance order
};

void PrintTo (const PeakCase& c, std::ostream* os) { *os << c.name; }

class PeakPicking : public ::testing::TestWithParam<PeakCase> {};

TEST_P (PeakPicking, LargestFirstSpacedAndCapped)
{
    // 2881 = 2·1440 + 1 lag indices, from 0 to 2880.
    std::vector<float> r (2881, 0.0f);
    for (const auto& [k, v] : GetParam().values)
        r[static_cast<size_t> (k)] = v;

    // 96 is the minimum spacing between accepted peaks, as the first two cases pin down.
    const auto peaks = align::strongestPeaks (r, 96);
    std::vector<std::pair<int, int>> got;
    for (const auto& p : peaks)
    {
        got.emplace_back (p.lagIndex, p.negative);
        // magnitude is the absolute correlation; a negative value sets negative to 1.
        EXPECT_EQ (p.magnitude, std::abs (r[static_cast<size_t> (p.lagIndex)]));
    }
    EXPECT_EQ (got, GetParam().expected);
}

// Peaks are taken largest first, and each is kept if it lies at least 96 indices from every kept
// peak, up to six. In the last case 1050 is refused (50 from 1000), but 1120 is kept: it is 120
// from 1000, though only 70 from the refused 1050. A plateau counts once, at its last index, and
// indices 0 and 2880 never count.
INSTANTIATE_TEST_SUITE_P (Cases, PeakPicking, ::testing::Values (
    PeakCase { "exactly 96 apart: both", { { 500, 1.0f }, { 596, 0.5f } }, { { 500, 0 }, { 596, 0 } } },
    PeakCase { "95 apart: the larger", { { 500, 0.5f }, { 595, 1.0f } }, { { 595, 0 } } },
    PeakCase { "negative correlation", { { 300, 0.5f }, { 800, -0.9f } }, { { 800, 1 }, { 300, 0 } } },
    PeakCase { "seven peaks: the six largest",
               { { 200, 0.1f }, { 400, 0.7f }, { 600, 0.3f }, { 800, 0.5f }, { 1000, 0.2f }, { 1200, 0.6f }, { 1400, 0.4f } },
               { { 400, 0 }, { 1200, 0 }, { 800, 0 }, { 1400, 0 }, { 600, 0 }, { 1000, 0 } } },
    PeakCase { "flat top: its last index", { { 700, 0.6f }, { 701, 0.6f } }, { { 701, 0 } } },
    PeakCase { "rise to a flat top, then a fall", { { 699, 0.3f }, { 700, 0.6f }, { 701, 0.6f }, { 702, 0.2f } }, { { 701, 0 } } },
    PeakCase { "ends never count", { { 0, 1.0f }, { 2880, 1.0f } }, {} },
    PeakCase { "a rejected peak does not block later ones",
               { { 1000, 1.0f }, { 1050, 0.9f }, { 1120, 0.8f } }, { { 1000, 0 }, { 1120, 0 } } }));

//==== Candidate lags through the band correlation, with the transient vote ==========================

struct VoteCase
{
    const char* name;
    int peakIndex;
    bool ok;
    double voteLag;
    int added;          // the index appended, or -1
};

void PrintTo (const VoteCase& c, std::ostream* os) { *os << c.name; }

class TransientCandidate : public ::testing::TestWithParam<VoteCase> {};

// Band 0's correlation made with six spikes (the one under test and five far below 1440), so the
// six accepted peaks are known; a decisive vote adds its own candidate unless it is too near one of
// them or at the very ends of the lag range.
TEST_P (TransientCandidate, AddedWhenDecisiveInsideAndApart)
{
    const auto& c = GetParam();
    const int64_t length = 97 * 96;
    ContextFixture f (silentTracks (2, length), 0, 48000.0, length);
    const auto& z = f->sizes;
    ASSERT_EQ (z.maxLag, 1440);

    // The tested spike at 1.0 and five spikes of 0.5 at 200 to 1000 make six separated local
    // peaks, with the tested one strongest.
    std::vector<float> r (static_cast<size_t> (z.fftSize), 0.0f);
    r[static_cast<size_t> (c.peakIndex)] = 1.0f;
    for (const int k : { 200, 400, 600, 800, 1000 })
        r[static_cast<size_t> (k)] = 0.5f;

    // Writes r's spectrum into band 0, so the band correlation gives back these spikes. Energy of
    // 1 in band 0 only makes band 0 the chosen, qualifying band.
    f->forwardReal (r.data(), z.fftSize, f->bandCrossSpectra[0].data());
    f->bandMicEnergy = { 1.0, 0.0, 0.0 };
    f->bandRefEnergy = { 1.0, 0.0, 0.0 };
    // The transient vote for track 1, the measured microphone.
    f->transientLags[1].ok = c.ok;
    f->transientLags[1].lag = c.voteLag;

    ASSERT_TRUE (align::pickCandidateLags (*f, 1));
    ASSERT_GE (f->candidatePeaks.size(), 6u);
    EXPECT_EQ (f->candidatePeaks[0].lagIndex, c.peakIndex);

    if (c.added < 0)
    {
        EXPECT_EQ (f->candidatePeaks.size(), 6u);
    }
    else
    {
        ASSERT_EQ (f->candidatePeaks.size(), 7u);
        EXPECT_EQ (f->candidatePeaks[6].lagIndex, c.added);
        EXPECT_EQ (f->candidatePeaks[6].negative, 0);
        EXPECT_EQ (f->candidatePeaks[6].magnitude, 0.0f);
    }
}

INSTANTIATE_TEST_SUITE_P (Cases, TransientCandidate, ::testing::Values (
    VoteCase { "lag 1439.5 gives index 0: not added", 2000, true, 1439.5, -1 },
    VoteCase { "lag -1439.5 gives index 2M: not added", 2000, true, -1439.5, -1 },
    VoteCase { "lag -1439.4, peak 24 away: added", 2855, true, -1439.4, 2879 },
    VoteCase { "lag -1439.4, peak 23 away: not added", 2856, true, -1439.4, -1 },
    VoteCase { "not decisive: nothing", 2000, false, 100.0, -1 },
    VoteCase { "lag 10 far from every peak", 2000, true, 10.0, 1430 },
    VoteCase { "halves round away from zero", 2000, true, -2.5, 1443 },
    VoteCase { "23 from a smaller peak: not added", 2000, true, 617.0, -1 }));

TEST (TransientCandidate, NoPeakMeansUnmeasuredEvenWithAVote)
{
    const int64_t length = 97 * 96;
    ContextFixture f (silentTracks (2, length), 0, 48000.0, length);
    f->transientLags[1].ok = true;
    f->transientLags[1].lag = 5.0;
    // Silent tracks leave no peak, and the vote alone does not make a measurement.
    EXPECT_FALSE (align::pickCandidateLags (*f, 1));
    EXPECT_TRUE (f->candidatePeaks.empty());
}

// The chosen band's correlation gives the candidates: each band holds a spike at its own lag.
TEST (BandChoice, CandidatesComeFromTheChosenBand)
{
    const int64_t length = 97 * 96;
    ContextFixture f (silentTracks (2, length), 0, 48000.0, length);
    const auto& z = f->sizes;
    const int spikes[3] = { 1000, 1500, 2000 };

    for (size_t b = 0; b < 3; ++b)
    {
        std::vector<float> r (static_cast<size_t> (z.fftSize), 0.0f);
        r[static_cast<size_t> (spikes[b])] = 1.0f;
        f->forwardReal (r.data(), z.fftSize, f->bandCrossSpectra[b].data());
    }

    // The energies select bands 0, 2 and 1, and each time the first candidate must be that band's
    // spike. Reference energies of 1 let every band qualify.
    for (const auto& c : { BandCase { { 12.0, 0.0, 88.0 }, 0 }, BandCase { { 11.9, 0.0, 88.1 }, 2 }, BandCase { { 1.0, 50.0, 49.0 }, 1 } })
    {
        f->bandMicEnergy = c.energy;
        f->bandRefEnergy = { 1.0, 1.0, 1.0 };
        ASSERT_TRUE (align::pickCandidateLags (*f, 1));
        EXPECT_EQ (f->candidatePeaks.front().lagIndex, spikes[c.band]);
    }
}

// The correlation's normaliser is formed as the energies' product times windowLength, divided by
// windowLength + 2 maxLag: energies chosen so that scaling by the length ratio instead would round the
// peak's magnitude to a different float.
TEST (BandCorrelation, NormaliserMultipliesByTheLengthThenDivides)
{
    const int64_t length = 97 * 96;
    ContextFixture f (silentTracks (2, length), 0, 48000.0, length);
    const auto& z = f->sizes;
    const int spike = 1000;

    std::vector<float> r (static_cast<size_t> (z.fftSize), 0.0f);
    r[static_cast<size_t> (spike)] = 0.7f;
    f->forwardReal (r.data(), z.fftSize, f->bandCrossSpectra[0].data());

    std::vector<align::ComplexF> back (static_cast<size_t> (z.fftSize));
    f->inverse (f->bandCrossSpectra[0].data(), back.data());
    // The spike's value after a forward and an inverse transform, scaled by fftSize as the
    // expected magnitude uses it.
    const double value = static_cast<double> (z.fftSize) * static_cast<double> (back[static_cast<size_t> (spike)].real());

    const double l = z.windowLength;
    const double l2 = z.windowLength + 2 * z.maxLag;
    // expected multiplies by l and then divides by l2; byRatio multiplies by the precomputed l/l2,
    // which can round differently.
    const auto expected = [&] (double e) { return static_cast<float> (value / std::sqrt (e * 1.0 * l / l2 + 1e-20)); };
    const auto byRatio = [&] (double e) { return static_cast<float> (value / std::sqrt (e * 1.0 * (l / l2) + 1e-20)); };

    // Aim at the halfway point between two floats near the magnitude and step through neighbouring energies.
    const float near = static_cast<float> (value / 0.9);
    const double halfway = 0.5 * (static_cast<double> (near) + static_cast<double> (std::nextafter (near, 2.0f * near)));
    // Solving value / sqrt(e·l/l2) = halfway gives e = (value/halfway)²·l2/l. This is the energy
    // whose magnitude lands between two floats, where the two rounding orders are most likely to
    // split.
    double energy = (value / halfway) * (value / halfway) * l2 / l;
    bool found = false;

    // Steps the energy down one double at a time, up to 4000 steps, until the two formulas give
    // different floats.
    for (int i = 0; i < 4000 && ! found; ++i, energy = std::nextafter (energy, 0.0))
        found = expected (energy) != byRatio (energy);

    energy = std::nextafter (energy, 10.0); // the loop stepped once past the energy it found
    ASSERT_TRUE (found);

    f->bandMicEnergy = { energy, 0.0, 0.0 };
    // A reference energy of 1 makes the product equal to the found energy, so only the order of
    // operations decides the magnitude.
    f->bandRefEnergy = { 1.0, 0.0, 0.0 };
    ASSERT_TRUE (align::pickCandidateLags (*f, 1));
    EXPECT_EQ (f->candidatePeaks.front().lagIndex, spike);
    // Exact float equality tells the two orders apart.
    EXPECT_EQ (f->candidatePeaks.front().magnitude, expected (energy));
}

} // namespace
