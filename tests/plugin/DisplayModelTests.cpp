// The display model and the excerpts, built from plain copies of the controller's state.

#include "MeasurementBuilders.h"

#include "plugin/AlignDisplayModel.h"

#include "engine/TrackRender.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace ruduriru;
using testrows::row;
using testrows::RowFacts;

namespace
{
// Wraps a measurement in the shared const pointer that DisplaySources expects.
std::shared_ptr<const Measurement> share (Measurement m) { return std::make_shared<const Measurement> (std::move (m)); }

// A measured document of the given rows: every track known and in memory.
DisplaySources measured (Measurement m)
{
    // Every track is reported as known and ready. Each name is paired with a null first element,
    // in the row order given.
    DisplaySources s;
    s.status.trackCount = (int32_t) m.rows.size();
    s.status.readyCount = s.status.trackCount;
    for (const auto& r : m.rows)
        s.status.trackNames.emplace_back (nullptr, r.name);
    s.measurement = share (std::move (m));
    return s;
}

// A missing name records a test failure and returns a static default row, so the caller can keep
// checking without crashing.
const AlignRow& rowNamed (const AlignDisplay& d, const std::string& name)
{
    for (const auto& r : d.rows)
        if (r.name == name)
            return r;
    ADD_FAILURE() << "no row " << name;
    static AlignRow none;
    return none;
}
} // namespace

//==============================================================================
TEST (DisplayModel, NothingKnownGivesTheDefaults)
{
    // With nothing known, the sample rate falls back to 48000.
    const auto d = buildDisplay ({});
    EXPECT_EQ (d.measureState, 0);
    EXPECT_TRUE (d.rows.empty());
    EXPECT_EQ (d.sampleRate, 48000.0);
    EXPECT_EQ (d.progress, -1.0f);
    EXPECT_EQ (d.changeKey, 0);
    EXPECT_FALSE (d.planHeard);
    EXPECT_FALSE (d.hasSelection);
}

TEST (DisplayModel, TracksWithoutAMeasurementGetOneDefaultRowEachInTrackOrder)
{
    DisplaySources s;
    s.status.trackCount = 2;
    s.status.readyCount = 1;
    s.status.sampleRate = 44100.0;
    s.status.trackNames = { { nullptr, "Kick" }, { nullptr, "Tom" } };
    s.settings.appliedMics = { "Kick" };   // settings alone show nothing without a measurement
    s.settings.trims["Kick"] = 7;

    const auto d = buildDisplay (s);
    EXPECT_EQ (d.measureState, 1);
    EXPECT_EQ (d.sampleRate, 44100.0);
    ASSERT_EQ (d.rows.size(), 2u);
    EXPECT_EQ (d.rows[0].name, "Kick");
    EXPECT_EQ (d.rows[0].label, "Kick");
    EXPECT_EQ (d.rows[1].name, "Tom");
    for (const auto& r : d.rows)
    {
        EXPECT_FALSE (r.measured);
        EXPECT_TRUE (r.played);
        EXPECT_TRUE (r.allPassOn);
        EXPECT_EQ (r.choiceCount, 1);
        EXPECT_FALSE (r.applied);
        EXPECT_EQ (r.trim, 0);
        EXPECT_EQ (r.checkStatus, 0);
    }
    EXPECT_TRUE (d.anyApplied); // taken from the settings, measured or not
}

TEST (DisplayModel, MeasureStateFollowsTracksAudioMeasurementAndJob)
{
    // Five cases. State 0 is no tracks, even with a measurement. State 1 is audio not all read.
    // State 2 is no measurement yet, or a job still running. State 3 is everything ready, measured
    // and idle.
    struct Case { int tracks; int ready; bool hasMeasurement; bool measuring; int state; };
    const Case cases[] = {
        { 0, 0, true, false, 0 },
        { 3, 2, true, false, 1 },
        { 3, 3, false, false, 2 },
        { 3, 3, true, true, 2 },
        { 3, 3, true, false, 3 },
    };
    for (const auto& c : cases)
    {
        DisplaySources s;
        s.status.trackCount = c.tracks;
        s.status.readyCount = c.ready;
        s.status.sampleRate = 44100.0;
        if (c.hasMeasurement)
            s.measurement = share (testrows::measurement ({ row ({ "OH", 0.0, 99.0f, 1, true }) }, 96000.0));
        s.measuring = c.measuring;
        const auto d = buildDisplay (s);
        EXPECT_EQ (d.measureState, c.state) << c.tracks << " " << c.ready << " " << c.hasMeasurement << " " << c.measuring;
        // The measurement's sample rate wins over the host's whenever a measurement exists.
        EXPECT_EQ (d.sampleRate, c.hasMeasurement ? 96000.0 : 44100.0);
    }
}

TEST (DisplayModel, RowsComeInHostOrderWithTheFitInUseAndTheSettings)
{
    auto ref = row ({ "OH", 0.0, 99.0f, 1, true });
    ref.order = 0;
    ref.result.played = false;              // the reference always counts as played
    ref.result.differentSound = true;       // and never as sounding different
    ref.result.candidates.clear();          // as a single track's own measurement has none
    // The kick row has a second candidate from withAlternative, with lag -31.5 and inverted
    // polarity, so choice 1 can select it.
    auto kick = testrows::withAlternative (row ({ "Kick", 24.0, 40.0f, 1, false, true, true, false, testrows::allPass (200.0, 0.7) }),
                                           -31.5, -1, testrows::allPass (90.0, 1.3));
    kick.order = 2;
    kick.result.coherence = 0.95f;
    auto snare = row ({ "Snare", 60.0, 20.0f, -1, false, true, false, true });
    snare.order = 1;
    snare.result.coherence = 0.5f;

    // The rows are given as kick, ref, snare; their order fields 2, 0, 1 put them back into host
    // order.
    auto s = measured (testrows::measurement ({ kick, ref, snare }));
    s.settings.choices = { { "Kick", 1 }, { "Snare", 4 } };  // Snare's choice is out of range
    s.settings.appliedMics = { "Kick" };
    s.settings.pinnedDelays = { { "Kick", 92 } };
    s.settings.pinnedAllPass = { { "Kick", testrows::allPass (150.0, 2.0) }, { "Snare", testrows::allPass (55.0, 3.0) } };
    s.settings.allPassOff = { "Snare" };
    s.settings.flippedMics = { "Snare" };
    s.settings.trims = { { "Snare", -3 } };

    const auto d = buildDisplay (s);
    ASSERT_EQ (d.rows.size(), 3u);
    EXPECT_EQ (d.rows[0].name, "OH");
    EXPECT_EQ (d.rows[1].name, "Snare");
    EXPECT_EQ (d.rows[2].name, "Kick");

    const auto& oh = d.rows[0];
    EXPECT_TRUE (oh.isReference);
    EXPECT_TRUE (oh.played);
    EXPECT_FALSE (oh.differentSound);
    EXPECT_EQ (oh.choiceCount, 1);
    EXPECT_EQ (oh.choice, 0);

    const auto& k = d.rows[2];
    EXPECT_EQ (k.lag, -31.5);               // the alternative in use
    EXPECT_EQ (k.polarity, -1);
    // The coherence shown is the chosen alternative's, not the row's own 0.95. The confidence, by
    // contrast, stays the engine fit's.
    EXPECT_FLOAT_EQ (k.coherence, 0.7f);
    EXPECT_FLOAT_EQ (k.confidence, 40.0f);  // the engine's own fit's
    EXPECT_EQ (k.choiceCount, 2);
    EXPECT_EQ (k.choice, 1);
    EXPECT_EQ (k.allPassFrequency, 150.0);  // applied: the pinned all-pass is shown
    EXPECT_EQ (k.allPassQ, 2.0);
    EXPECT_TRUE (k.hasAllPass);
    EXPECT_TRUE (k.allPassOn);
    EXPECT_TRUE (k.applied);
    EXPECT_TRUE (k.hasAppliedDelay);
    // Kick's pinned delay of 92 shows as its applied delay because Kick is applied. Snare has no
    // pin and shows none.
    EXPECT_EQ (k.appliedDelay, 92);
    EXPECT_TRUE (k.played);

    const auto& sn = d.rows[1];
    EXPECT_EQ (sn.lag, 60.0);               // out-of-range choice: the engine's fit
    EXPECT_EQ (sn.polarity, -1);
    EXPECT_FLOAT_EQ (sn.coherence, 0.5f);
    // A choice past the available candidates falls back to 0, the engine's fit.
    EXPECT_EQ (sn.choice, 0);
    EXPECT_EQ (sn.choiceCount, 1);
    EXPECT_EQ (sn.allPassFrequency, 0.0);   // not applied: its pinned all-pass is not shown
    EXPECT_FALSE (sn.hasAllPass);
    EXPECT_FALSE (sn.allPassOn);
    EXPECT_TRUE (sn.flipped);
    EXPECT_EQ (sn.trim, -3);
    EXPECT_TRUE (sn.differentSound);
    EXPECT_FALSE (sn.played);
    EXPECT_FALSE (sn.hasAppliedDelay);
}

TEST (DisplayModel, APinIsStaleFromTwoSamplesOffTheRule)
{
    // To the latest mic: Kick's rule is 50 - 20 = 30 samples.
    for (const auto& [pin, stale] : std::vector<std::pair<int64_t, bool>> { { 30, false }, { 31, false }, { 29, false },
                                                                             { 32, true }, { 28, true }, { 0, true } })
    {
        auto s = measured (testrows::measurement ({ row ({ "OH", 0.0, 99.0f, 1, true }), row ({ "Kick", 20.0 }),
                                                    row ({ "Snare", 50.0 }) }));
        s.settings.appliedMics = { "Kick" };
        s.settings.pinnedDelays = { { "Kick", pin }, { "Snare", 0 } }; // a pin without "applied" is never stale
        const auto d = buildDisplay (s);
        EXPECT_EQ (rowNamed (d, "Kick").stale, stale) << pin;
        EXPECT_FALSE (rowNamed (d, "Snare").stale);
        EXPECT_EQ (d.staleCount, stale ? 1 : 0);
    }

    // To the reference mic the rule is minus the lag, and an unmeasured row is never stale.
    auto s = measured (testrows::measurement ({ row ({ "OH", 0.0, 99.0f, 1, true }), row ({ "Kick", 20.0 }),
                                                row ({ "Tom", 0.0, 0.0f, 1, false, false }) }));
    // Aligning to the reference makes Kick's rule -20. The pin -20 matches, and 30 later sits 50
    // off.
    s.toLatest = false;
    s.settings.appliedMics = { "Kick", "Tom" };
    s.settings.pinnedDelays = { { "Kick", -20 }, { "Tom", 400 } };
    auto d = buildDisplay (s);
    EXPECT_FALSE (rowNamed (d, "Kick").stale);
    EXPECT_FALSE (rowNamed (d, "Tom").stale);
    s.settings.pinnedDelays["Kick"] = 30;
    d = buildDisplay (s);
    EXPECT_TRUE (rowNamed (d, "Kick").stale);
    EXPECT_EQ (d.staleCount, 1);
}

//==============================================================================
// The check of one applied microphone "Kick" against a check row built from the facts.
struct CheckCase
{
    // what names the case. checkRow gives the facts of the check's Kick row. alternatives are that
    // row's candidates as lag and polarity pairs. status, lag and polarity are what the display
    // row must show.
    const char* what;
    RowFacts checkRow;
    std::vector<std::pair<double, int>> alternatives;
    int status;
    double lag;
    int polarity;
};

// Lets gtest print a case by its description in failure messages.
void PrintTo (const CheckCase& c, std::ostream* os) { *os << c.what; }

class CheckStatus : public ::testing::TestWithParam<CheckCase>
{
};

// gtest accepts only letters, digits and underscores in parameter names. Other characters are
// dropped and spaces become underscores, so "within 0.1 ms" becomes "within_01_ms".
std::string caseName (const ::testing::TestParamInfo<CheckCase>& p)
{
    auto name = juce::String (p.param.what).retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ");
    return name.replaceCharacter (' ', '_').toStdString();
}

TEST_P (CheckStatus, ComesFromTheCheckRowOfTheSameName)
{
    const auto& c = GetParam();
    auto s = measured (testrows::measurement ({ row ({ "OH", 0.0, 99.0f, 1, true }), row ({ "Kick", 20.0 }) }));
    s.settings.appliedMics = { "Kick" };

    auto checked = row (c.checkRow);
    // The candidates are cleared so the check row carries only the alternatives the case lists.
    checked.result.candidates.clear();
    for (const auto& [lag, polarity] : c.alternatives)
        checked.result.candidates.push_back ({ lag, 0.5f, polarity, {}, 0.5f });
    s.check = share (testrows::measurement ({ row ({ "OH", 0.0, 99.0f, 1, true }), checked }));

    const auto d = buildDisplay (s);
    const auto& k = rowNamed (d, "Kick");
    EXPECT_EQ (k.checkStatus, c.status);
    EXPECT_EQ (k.checkLag, c.lag);
    EXPECT_EQ (k.checkPolarity, c.polarity);
    // Status 2 counts as matched and status 3 as unmatched. No row stays "being checked" because a
    // check exists.
    EXPECT_EQ (d.matchedCount, c.status == 2 ? 1 : 0);
    EXPECT_EQ (d.unmatchedCount, c.status == 3 ? 1 : 0);
    EXPECT_EQ (d.checkingCount, 0);
}

// 0.1 ms at 48 kHz is 4.8 samples, so a lag of ±4 matches and 5 does not. Polarity must also be 1.
// A confidence below 12, or an unmeasured row, gives 4, "cannot tell". The candidate nearest zero
// replaces the own fit only if it is strictly nearer.
INSTANTIATE_TEST_SUITE_P (
    DisplayModel, CheckStatus,
    ::testing::Values (
        CheckCase { "four samples at 48 kHz is within 0.1 ms", { "Kick", 4.0, 12.0f }, {}, 2, 4.0, 1 },
        CheckCase { "five samples is not", { "Kick", 5.0, 12.0f }, {}, 3, 5.0, 1 },
        CheckCase { "minus four is within too", { "Kick", -4.0, 50.0f }, {}, 2, -4.0, 1 },
        CheckCase { "the right delay but inverted", { "Kick", 0.0, 50.0f, -1 }, {}, 3, 0.0, -1 },
        CheckCase { "not sure enough", { "Kick", 0.0, 11.9f }, {}, 4, 0.0, 1 },
        CheckCase { "not measured", { "Kick", 0.0, 0.0f, 1, false, false }, {}, 4, 0.0, 1 },
        CheckCase { "the check's reference always matches", { "Kick", 300.0, 0.0f, -1, true, false }, {}, 2, 300.0, -1 },
        CheckCase { "an alternative nearer zero is what is left", { "Kick", 30.0, 50.0f, -1 }, { { 30.0, -1 }, { -2.0, 1 }, { 3.0, -1 } }, 2, -2.0, 1 },
        CheckCase { "an alternative only as near does not replace the own fit", { "Kick", 3.0, 50.0f, -1 }, { { -3.0, 1 } }, 3, 3.0, -1 }),
    caseName);

TEST (DisplayModel, CheckStatusIsForAppliedOrFlippedRowsAndATrimIsSetByHand)
{
    auto s = measured (testrows::measurement ({ row ({ "OH", 0.0, 99.0f, 1, true }), row ({ "Kick", 20.0 }),
                                                row ({ "Snare", 20.0 }), row ({ "Tom", 20.0 }), row ({ "Hat", 20.0 }) }));
    // OH, Kick and Snare are applied and Tom is flipped. Hat's trim alone does not make it
    // checked.
    s.settings.appliedMics = { "OH", "Kick", "Snare" };
    s.settings.flippedMics = { "Tom" };
    s.settings.trims = { { "Snare", 12 }, { "Hat", 5 } }; // Hat is neither applied nor flipped

    // Without a current check: applied or flipped rows are being checked, a trimmed one is set by hand.
    auto d = buildDisplay (s);
    EXPECT_EQ (rowNamed (d, "OH").checkStatus, 1);
    EXPECT_EQ (rowNamed (d, "Kick").checkStatus, 1);
    EXPECT_EQ (rowNamed (d, "Snare").checkStatus, 5);
    EXPECT_EQ (rowNamed (d, "Tom").checkStatus, 1);
    EXPECT_EQ (rowNamed (d, "Hat").checkStatus, 0);
    EXPECT_EQ (d.checkingCount, 3);
    // Before any check, the one match counted is Snare, the hand-set row with status 5. That count
    // rises to 2 with OH once a check exists.
    EXPECT_EQ (d.matchedCount, 1);
    EXPECT_EQ (d.unmatchedCount, 0);

    // With one: the last check row of a name wins; "cannot tell" is not counted.
    s.check = share (testrows::measurement ({ row ({ "OH", 0.0, 99.0f, 1, true }),
                                              row ({ "Kick", 0.0, 50.0f }), row ({ "Kick", 40.0, 50.0f }),
                                              row ({ "Snare", 40.0, 50.0f }),
                                              row ({ "Tom", 0.0, 5.0f }),
                                              row ({ "Hat", 0.0, 50.0f }) }));
    d = buildDisplay (s);
    EXPECT_EQ (rowNamed (d, "OH").checkStatus, 2);
    EXPECT_EQ (rowNamed (d, "Kick").checkStatus, 3);
    EXPECT_EQ (rowNamed (d, "Kick").checkLag, 40.0);
    // A hand-set row keeps status 5, but its check lag is still filled in from the check row.
    EXPECT_EQ (rowNamed (d, "Snare").checkStatus, 5);
    EXPECT_EQ (rowNamed (d, "Snare").checkLag, 40.0);
    EXPECT_EQ (rowNamed (d, "Tom").checkStatus, 4);
    EXPECT_EQ (rowNamed (d, "Hat").checkStatus, 0);
    EXPECT_EQ (d.checkingCount, 0);
    EXPECT_EQ (d.matchedCount, 2);
    EXPECT_EQ (d.unmatchedCount, 1);
}

//==============================================================================
TEST (DisplayModel, TheExportMessageShowsWhileExportingAndFor29999MsAfter)
{
    struct Case { bool exporting; uint32_t age; bool shown; };
    // A message 30000 or more old is hidden along with its failure flag. 0xfffffff0 counts as old,
    // not as a negative age, and while exporting the message shows whatever its age.
    for (const auto& c : { Case { false, 0, true }, Case { false, 29999, true }, Case { false, 30000, false },
                           Case { false, 0xfffffff0u, false }, Case { true, 10000000, true } })
    {
        DisplaySources s;
        s.exporting = c.exporting;
        s.exportMessage = "Could not write x.";
        s.exportFailed = true;
        s.exportMessageAge = c.age;
        const auto d = buildDisplay (s);
        EXPECT_EQ (d.exportMessage.isNotEmpty(), c.shown) << c.age;
        EXPECT_EQ (d.exportFailed, c.shown) << c.age;
        EXPECT_EQ (d.exporting, c.exporting);
    }
}

TEST (DisplayModel, ProgressIsTheExportsWhileItRunsElseTheMeasuringJobs)
{
    DisplaySources s;
    s.activeMeasureJobs = 1;
    s.measureProgress = 0.25f;
    s.measureStage = "Measuring: Listening to Kick";
    // With no export running, the progress and text come from the measuring job.
    auto d = buildDisplay (s);
    EXPECT_EQ (d.progress, 0.25f);
    EXPECT_EQ (d.progressText, "Measuring: Listening to Kick");

    s.exporting = true;
    s.exportProgress = 0.5f;
    s.exportMessage = "Writing the aligned files... 50%";
    // While exporting, the export's progress and message take over the bar, even with a measuring
    // job active.
    d = buildDisplay (s);
    EXPECT_EQ (d.progress, 0.5f);
    EXPECT_EQ (d.progressText, "Writing the aligned files... 50%");

    s.exporting = false;
    s.activeMeasureJobs = 0;
    d = buildDisplay (s);
    // With neither running, the bar is hidden at -1 and the text is empty.
    EXPECT_EQ (d.progress, -1.0f);
    EXPECT_TRUE (d.progressText.isEmpty());
}

TEST (DisplayModel, ThePlanIsHeardWhileSomethingIsAppliedAndUsedWithin1500Ms)
{
    struct Case { bool applied; bool flipped; uint32_t age; bool heard; };
    // The plan counts as heard only with some mic applied or flipped, and a use report younger
    // than 1500 ms.
    for (const auto& c : { Case { true, false, 0, true }, Case { true, false, 1499, true }, Case { true, false, 1500, false },
                           Case { false, true, 10, true }, Case { false, false, 10, false } })
    {
        DisplaySources s;
        if (c.applied)
            s.settings.appliedMics = { "Kick" };
        if (c.flipped)
            s.settings.flippedMics = { "Kick" };
        s.planUseAge = c.age;
        EXPECT_EQ (buildDisplay (s).planHeard, c.heard) << c.applied << c.flipped << " " << c.age;
    }
}

TEST (DisplayModel, TheChangeKeyFollowsMeasurementCheckAndSettingsVersion)
{
    auto s = measured (testrows::measurement ({ row ({ "OH", 0.0, 99.0f, 1, true }) }));
    s.check = share (testrows::measurement ({ row ({ "OH", 0.0, 99.0f, 1, true }) }));
    s.settingsVersion = -3;

    // The key is computed in unsigned 64-bit arithmetic as twice the check pointer, XORed with the
    // measurement pointer and with the settings version times 1000003. A negative version wraps
    // before the multiply.
    const auto expected = (int64_t) (((uint64_t) (uintptr_t) s.check.get() * 2u) ^ (uint64_t) (uintptr_t) s.measurement.get()
                                     ^ ((uint64_t) (int64_t) -3 * 1000003u));
    const auto key = buildDisplay (s).changeKey;
    EXPECT_EQ (key, expected);

    auto other = s;
    other.settingsVersion = -2;
    EXPECT_NE (buildDisplay (other).changeKey, key);
    other = s;
    // A copy of the same content has a new address, so the key changes even though nothing in it
    // differs.
    other.check = share (*s.check);
    EXPECT_NE (buildDisplay (other).changeKey, key);
    other = s;
    other.measurement = share (*s.measurement);
    EXPECT_NE (buildDisplay (other).changeKey, key);
}

TEST (DisplayModel, TheChangeKeyFollowsTheTrackListTheExcerptsAreBuiltFrom)
{
    auto s = measured (testrows::measurement ({ row ({ "OH", 0.0, 99.0f, 1, true }) }));
    s.tracksSerial = 1;
    const auto key = buildDisplay (s).changeKey;

    // Every new serial gives a new key, also one that lands on the settings version's multiples.
    for (const uint64_t serial : { 2ull, 3ull, 1000003ull, 2000006ull, 1ull << 32 })
    {
        auto other = s;
        other.tracksSerial = serial;
        EXPECT_NE (buildDisplay (other).changeKey, key) << serial;
    }

    // Without a measurement there are no excerpts: the track list leaves the key alone.
    DisplaySources none;
    none.tracksSerial = 5;
    // With no measurement the key is 0, whatever the serial.
    EXPECT_EQ (buildDisplay (none).changeKey, 0);
}

TEST (DisplayModel, SelectionAndEnvelopeAreCarried)
{
    DisplaySources s;
    s.settings.selectionStart = 1.5;
    s.settings.selectionEnd = 4.0;
    s.referenceEnvelope = std::make_shared<const std::vector<float>> (1200, 0.5f);
    s.spanStart = -0.5;
    s.spanEnd = 12.0;
    s.status.problemText = "Kick is too long to keep in memory.";
    auto d = buildDisplay (s);
    EXPECT_TRUE (d.hasSelection);
    EXPECT_EQ (d.selectionStart, 1.5);
    EXPECT_EQ (d.selectionEnd, 4.0);
    EXPECT_EQ (d.referenceEnvelope, s.referenceEnvelope);
    EXPECT_EQ (d.spanStart, -0.5);
    EXPECT_EQ (d.spanEnd, 12.0);
    EXPECT_EQ (d.problemText, s.status.problemText);

    s.settings.selectionEnd = 1.5;
    // An end equal to the start counts as no selection.
    EXPECT_FALSE (buildDisplay (s).hasSelection);
}

//==============================================================================
// Excerpts

namespace
{
constexpr double rate = 48000.0;

std::shared_ptr<const align::AudioCache> cacheOf (std::vector<std::vector<float>> channels)
{
    auto c = std::make_shared<align::AudioCache>();
    // The sample count is taken from the first channel, so at least one channel is required.
    c->numSamples = (int64_t) channels[0].size();
    c->channels = std::move (channels);
    return c;
}

// A track of one piece at position 0 playing the whole cache.
align::Track track (const std::string& key, std::shared_ptr<const align::AudioCache> audio)
{
    align::Track t;
    t.key = key;
    t.displayName = juce::String (key);
    align::Piece p;
    p.position = 0;
    p.length = audio->numSamples;
    p.audio = std::move (audio);
    t.pieces.push_back (p);
    return t;
}

// A short decaying burst at `at`, so a pair of them sums like a drum hit.
std::vector<float> burst (size_t length, size_t at, float level)
{
    // The burst is 200 samples long, clipped at the buffer's end. It decays with a time constant
    // of 40 samples, in a pattern of three samples up and four at -0.6 in every seven.
    std::vector<float> x (length, 0.0f);
    for (size_t i = 0; i < 200 && at + i < length; ++i)
        x[at + i] = level * std::exp (-(float) i / 40.0f) * ((i % 7) < 3 ? 1.0f : -0.6f);
    return x;
}

class Overlay : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const size_t length = 20000;
        // The kick hears the hit 300 samples after the overhead (the bursts do not overlap); the
        // stereo snare 300 after as well.
        tracks.push_back (track ("OH", cacheOf ({ burst (length, 5000, 0.5f) })));
        tracks.push_back (track ("Kick", cacheOf ({ burst (length, 5300, 0.5f) })));
        // The snare's stereo channels mix to mono at (0.4 + 0.2) / 2 = 0.3.
        tracks.push_back (track ("Snare", cacheOf ({ burst (length, 5300, 0.4f), burst (length, 5300, 0.2f) })));

        auto ref = row ({ "OH", 0.0, 99.0f, 1, true });
        ref.label = "Overheads";
        auto kick = row ({ "Kick", 300.0 });
        kick.label = "Kick In";
        // Only Kick has strong hits, three of them. Snare has none, which makes its excerpts
        // invalid.
        kick.result.strongHits = { 5300, 9000, 12000 };
        m = testrows::measurement ({ ref, kick, row ({ "Snare", 300.0 }) });
    }

    std::vector<align::Track> tracks;
    Measurement m;
};
} // namespace

TEST_F (Overlay, ExcerptsAre60MsFrom22MsBeforeTheHit)
{
    const auto o = buildOverlay (m, tracks, {}, "Kick", 0);
    ASSERT_TRUE (o.valid);
    EXPECT_EQ (o.sampleRate, rate);
    ASSERT_EQ (o.refRecorded.size(), 2880u);
    ASSERT_EQ (o.micRecorded.size(), 2880u);
    ASSERT_EQ (o.refPlayed.size(), 2880u);
    ASSERT_EQ (o.micPlayed.size(), 2880u);
    // The start is 5300 - 1056 = 4244. The window 4244..7123 holds both the overhead burst at 5000
    // and the kick burst at 5300.
    const int64_t start = 5300 - 1056;
    EXPECT_DOUBLE_EQ (o.startTime, (double) start / rate);
    EXPECT_DOUBLE_EQ (o.hitTime, 5300.0 / rate);
    EXPECT_EQ (o.hitCount, 3);
    EXPECT_EQ (o.hitIndex, 0);
    EXPECT_EQ (o.refLabel, "Overheads");
    EXPECT_EQ (o.micLabel, "Kick In");
    EXPECT_FALSE (o.micChanged);

    const auto oh = burst (20000, 5000, 0.5f);
    const auto kick = burst (20000, 5300, 0.5f);
    for (size_t i = 0; i < 2880; ++i)
    {
        ASSERT_EQ (o.refRecorded[i], oh[(size_t) start + i]) << i;
        ASSERT_EQ (o.micRecorded[i], kick[(size_t) start + i]) << i;
    }
    // Without a plan the played excerpts are the recorded ones.
    EXPECT_EQ (o.refPlayed, o.refRecorded);
    EXPECT_EQ (o.micPlayed, o.micRecorded);
    // Bursts that do not overlap add only their powers: 0 dB.
    EXPECT_NEAR (o.pairRecordedDb, 0.0, 1e-9);
    // With an empty plan, the aligned level equals the recorded one.
    EXPECT_NEAR (o.pairAlignedDb, 0.0, 1e-9);
}

TEST_F (Overlay, ThePlayedWindowFollowsTheReferencesDelaySoTheHitStaysPut)
{
    // To the latest mic: the overhead is delayed by 300, the others by 0; the kick is flipped.
    const std::vector<align::PlanEntry> plan { { "OH", 300, false, {} }, { "Kick", 0, true, {} }, { "Snare", 0, false, {} } };
    const auto o = buildOverlay (m, tracks, plan, "Kick", 0);
    ASSERT_TRUE (o.valid);
    EXPECT_EQ (o.refPlayed, o.refRecorded);   // moved by 300, and so is the window
    const auto kick = burst (20000, 5300, 0.5f);
    // The kick has no delay, but the window moves 300 with the reference's delay. Its played
    // excerpt is therefore read from 4544, inverted by the flip.
    const int64_t played = 5300 - 1056 + 300;
    for (size_t i = 0; i < 2880; ++i)
        ASSERT_EQ (o.micPlayed[i], -kick[(size_t) played + i]) << i;
    EXPECT_TRUE (o.micChanged);

    // In line but inverted: the pair cancels (10 log10 of 1e-20).
    EXPECT_NEAR (o.pairAlignedDb, -200.0, 1e-6);
    const std::vector<align::PlanEntry> inPhase { { "OH", 300, false, {} } };
    const auto p = buildOverlay (m, tracks, inPhase, "Kick", 0);
    EXPECT_NEAR (p.pairAlignedDb, 10.0 * std::log10 (2.0), 1e-6);   // two equal signals: +3 dB
    // With only the reference shifted, the two bursts line up. A summed amplitude of twice one
    // gives 4 / 2 in power, +3 dB.
    EXPECT_FALSE (p.micChanged);                                     // no entry of its own

    // The kit: overhead 0.5, kick 0.5, snare mono mix (0.4 + 0.2) / 2 = 0.3; played all in line,
    // recorded with the overhead apart.
    const double own = 0.25 + 0.25 + 0.09;
    EXPECT_NEAR (p.allAlignedDb, 10.0 * std::log10 (1.3 * 1.3 / own), 1e-5);
    EXPECT_NEAR (p.allRecordedDb, 10.0 * std::log10 ((0.8 * 0.8 + 0.25) / own), 1e-5);
}

TEST_F (Overlay, AnAllPassInThePlanFiltersOnlyThePlayedExcerpt)
{
    // The all-pass is given by frequency, Q and sample rate.
    const std::vector<align::PlanEntry> plan { { "Kick", 0, false, { 300.0, 0.7, rate } } };
    const auto o = buildOverlay (m, tracks, plan, "Kick", 0);
    ASSERT_TRUE (o.valid);
    EXPECT_TRUE (o.micChanged);
    EXPECT_EQ (o.micRecorded, buildOverlay (m, tracks, {}, "Kick", 0).micRecorded);

    auto filtered = tracks[1];
    filtered.allPass = { 300.0, 0.7, rate };
    std::vector<float> expected (2880);
    // The expected played excerpt is fillRange of a copy of the kick track carrying the plan's
    // all-pass, over the same window.
    align::fillRange (filtered, 5300 - 1056, 2880, expected.data());
    EXPECT_EQ (o.micPlayed, expected);
    EXPECT_NE (o.micPlayed, o.micRecorded);

    // A track that carries an all-pass of its own is recorded without it.
    auto withOwn = tracks;
    withOwn[1].allPass = { 300.0, 0.7, rate };
    EXPECT_EQ (buildOverlay (m, withOwn, {}, "Kick", 0).micRecorded, o.micRecorded);
}

TEST_F (Overlay, TheHitNumberIsClampedToTheHitsThereAre)
{
    // Asked hit numbers outside 0..2 are clamped: 7 gives the last, 2, and -1 gives the first, 0.
    for (const auto& [asked, used] : std::vector<std::pair<int, int>> { { 7, 2 }, { -1, 0 }, { 1, 1 } })
    {
        const auto o = buildOverlay (m, tracks, {}, "Kick", asked);
        ASSERT_TRUE (o.valid);
        EXPECT_EQ (o.hitIndex, used);
        EXPECT_DOUBLE_EQ (o.hitTime, (double) m.rows[1].result.strongHits[(size_t) used] / rate);
    }
}

TEST_F (Overlay, IsInvalidForTheReferenceAMicWithoutHitsOrAMissingTrack)
{
    // In order, the cases are: the reference itself, a mic without strong hits, a name not in the
    // measurement, a missing reference track, a missing mic track and no reference row. An empty
    // measurement is also invalid and keeps the 48000 default rate.
    EXPECT_FALSE (buildOverlay (m, tracks, {}, "OH", 0).valid);
    EXPECT_FALSE (buildOverlay (m, tracks, {}, "Snare", 0).valid);  // no strong hits
    EXPECT_FALSE (buildOverlay (m, tracks, {}, "Tom", 0).valid);
    EXPECT_FALSE (buildOverlay (m, { tracks[0], tracks[2] }, {}, "Kick", 0).valid);
    EXPECT_FALSE (buildOverlay (m, { tracks[1], tracks[2] }, {}, "Kick", 0).valid);
    auto noReference = m;
    noReference.rows[0].isReference = false;
    EXPECT_FALSE (buildOverlay (noReference, tracks, {}, "Kick", 0).valid);
    const auto invalid = buildOverlay (Measurement {}, tracks, {}, "Kick", 0);
    EXPECT_FALSE (invalid.valid);
    EXPECT_EQ (invalid.sampleRate, 48000.0);
    EXPECT_TRUE (invalid.micRecorded.empty());
}

TEST_F (Overlay, SilenceOutsideTheCacheAndAPieceWithoutAudioGiveZeros)
{
    auto early = m;
    // With the hit at 100, the window starts at -956 and ends before the kick's burst at 5300.
    // Every sample is zero.
    early.rows[1].result.strongHits = { 100 };       // the window starts before the timeline
    const auto e = buildOverlay (early, tracks, {}, "Kick", 0);
    ASSERT_TRUE (e.valid);
    EXPECT_EQ (e.startTime, (100.0 - 1056.0) / rate);
    ASSERT_EQ (e.micRecorded.size(), 2880u);
    for (auto x : e.micRecorded)
        ASSERT_EQ (x, 0.0f);
    EXPECT_NEAR (e.pairRecordedDb, -200.0, 1e-9);    // nothing at all: 10 log10 of 1e-20

    auto partial = tracks;
    partial[0].pieces[0].audio = nullptr;            // the reference's audio is not in memory
    const auto o = buildOverlay (m, partial, {}, "Kick", 0);
    ASSERT_TRUE (o.valid);
    for (auto x : o.refRecorded)
        ASSERT_EQ (x, 0.0f);
    // The reference is silent, so the pair's sum is just the kick's own power: ratio 1, 0 dB.
    EXPECT_NEAR (o.pairRecordedDb, 0.0, 1e-9);       // one silent signal: the sum is the other's own power
}

TEST (OverlayLevels, SumEachPairSampleAndEachTracksPowerBeforeAddingThemUp)
{
    // Values whose squares lose a small addend when it meets the large one alone: the levels must
    // add r² + m² per sample, and each track's own power over the window before adding the tracks.
    const size_t length = 8000;
    const int64_t hit = 3000, start = hit - 1056;
    auto samples = [&] (std::initializer_list<std::pair<int64_t, float>> at)
    {
        std::vector<float> x (length, 0.0f);
        for (const auto& [i, v] : at)
            x[(size_t) i] = v;
        return x;
    };
    const auto tom = samples ({ { start, 1.0f }, { start + 1, 1.0f } });
    // Squared, 1.0e8 is 1e16. Adding 1 to that in double rounds the 1 away, so the order of
    // summation decides the result.
    const auto oh = samples ({ { start, 1.0e8f }, { start + 1, 1.0f } });
    const auto kick = samples ({ { start + 1, 1.0f } });
    const std::vector<align::Track> tracks { track ("Tom", cacheOf ({ tom })), track ("OH", cacheOf ({ oh })),
                                             track ("Kick", cacheOf ({ kick })) };
    auto kickRow = row ({ "Kick", 0.0 });
    kickRow.result.strongHits = { hit };
    const auto m = testrows::measurement ({ row ({ "Tom", 0.0 }), row ({ "OH", 0.0, 99.0f, 1, true }), kickRow });

    const auto o = buildOverlay (m, tracks, {}, "Kick", 0);
    ASSERT_TRUE (o.valid);

    // This mirrors the level the overlay must compute. The 1e-20 terms keep an empty window at
    // -200 dB rather than dividing by zero.
    auto level = [] (double sumSquares, double own) { return 10.0 * std::log10 (sumSquares / (1e-20 + own) + 1e-20); };
    const std::vector<const std::vector<float>*> kit { &tom, &oh, &kick };
    double pairSum = 0.0, pairOwn = 0.0, kitSum = 0.0, kitOwn = 0.0;
    for (int64_t i = start; i < start + 2880; ++i)
    {
        const double r = oh[(size_t) i], x = kick[(size_t) i];
        pairSum += (r + x) * (r + x);
        pairOwn += r * r + x * x;
        double mixed = 0.0;
        for (const auto* track : kit)
            mixed += (*track)[(size_t) i];
        kitSum += mixed * mixed;
    }
    for (const auto* track : kit)
    {
        double own = 0.0;
        for (int64_t i = start; i < start + 2880; ++i)
            own += (double) (*track)[(size_t) i] * (*track)[(size_t) i];
        kitOwn += own;
    }

    EXPECT_DOUBLE_EQ (o.pairRecordedDb, level (pairSum, pairOwn));
    // With no plan, aligned and recorded levels must be the same numbers.
    EXPECT_DOUBLE_EQ (o.pairAlignedDb, level (pairSum, pairOwn));
    EXPECT_DOUBLE_EQ (o.allRecordedDb, level (kitSum, kitOwn));
    EXPECT_DOUBLE_EQ (o.allAlignedDb, level (kitSum, kitOwn));
}
