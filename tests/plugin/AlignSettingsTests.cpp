/*
 * Tests for the alignment settings. They cover the rule that turns a lag into a whole-sample
 * delay, the delay and fit each mic gets now, the edits that change UserSettings, the plans built
 * from a measurement plus settings, and the archive record that stores and restores those
 * settings. Measurements come from the testrows builders, and settings are changed through the
 * edits functions or set directly before planFor is checked. Archive tests write into memory and
 * read back through an in-memory reader that can refuse reads from any chosen byte. The last group
 * feeds out-of-range values through the record and checks they come back only as the setters would
 * allow.
 */
#include "MeasurementBuilders.h"

#include "plugin/AlignSettings.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

using namespace ruduriru;
using testrows::row;

namespace
{
// A kit whose latest lag is Kick's 30.4: Room is too unsure, Tom is not played and Far sounds
// different, so none of them counts for the latest.
Measurement kit (double rate = 44100.0)
{
    // The rate is handed to the measurement unchanged, and plan entries take their all-pass sample
    // rate from it, as the AlignAll test checks with the default 44100.
    return testrows::measurement ({
        row ({ "OH", 0.0, 99.0f, 1, true }),
        row ({ "Kick", 30.4, 80.0f, 1, false, true, true, false, testrows::allPass (120.0, 0.8) }),
        row ({ "Snare", 12.5, 40.0f, -1 }),
        row ({ "Room", 250.0, 20.0f }),
        row ({ "Tom", 500.0, 90.0f, 1, false, true, false }),
        row ({ "Far", 400.0, 50.0f, 1, false, true, true, true }),
        row ({ "Quiet", 5.0, 5.0f }),
    }, rate);
}

// Linear search that returns the first entry with the key, or nullptr if none has it; the pointer
// points into plan, so plan must outlive it.
const align::PlanEntry* entryFor (const std::vector<align::PlanEntry>& plan, const std::string& key)
{
    for (const auto& e : plan)
        if (e.key == key)
            return &e;
    return nullptr;
}
} // namespace

//==============================================================================
TEST (RuleDelay, RoundsHalvesAwayFromZeroAndNeverDelaysBelowZeroToTheLatest)
{
    // Each case is checked against ruleDelay directly, e.g. latest 30.4 and lag 12.5 toward the
    // latest give 17.9, which rounds to 18.
    struct Case { double latest, lag; bool toLatest; int64_t expected; };
    // Halves round away from zero in both signs (2.5 to 3, -2.5 to -3), a lag past the latest
    // clamps to 0 in the toLatest mode, and with latest 0 the reference mode gives minus the lag
    // (-0.4 rounds to 0).
    const Case cases[] = {
        { 2.5, 0.0, true, 3 },     { 0.0, 2.5, false, -3 },  { 0.0, -2.5, false, 3 },
        { 1.0, 5.0, true, 0 },     { -1e18, 3.0, true, 0 },  { 30.4, 12.5, true, 18 },
        { 30.4, 30.4, true, 0 },   { 0.0, -0.4, false, 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (ruleDelay (c.latest, c.lag, c.toLatest), c.expected)
            << "latest " << c.latest << " lag " << c.lag << " toLatest " << c.toLatest;
}

TEST (CurrentDelay, FollowsTheModeFromTheLatestCountingLag)
{
    const auto m = kit();
    // Kick's 30.4 is the latest even though Room, Tom and Far have larger lags, so those rows must
    // be excluded from the latest.
    EXPECT_DOUBLE_EQ (latestLag (m, {}), 30.4);

    struct Case { const char* name; int64_t toLatest, toReference; };
    // Toward the latest: OH 30.4 - 0 rounds to 30, Quiet 30.4 - 5 = 25.4 gives 25, and Room's 250
    // is past the latest so it gets 0. Toward the reference it is minus the lag, so Snare's 12.5
    // becomes -13. An unknown name gives 0 in both modes.
    const Case cases[] = {
        { "OH", 30, 0 }, { "Kick", 0, -30 }, { "Snare", 18, -13 }, { "Room", 0, -250 },
        { "Quiet", 25, -5 }, { "Nobody", 0, 0 },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (currentDelay (m, c.name, {}, true), c.toLatest) << c.name;
        EXPECT_EQ (currentDelay (m, c.name, {}, false), c.toReference) << c.name;
    }
}

TEST (CurrentDelay, UsesTheFirstMeasuredRowOfTheName)
{
    // Three rows share the name Dup; the first is not measured, so the 3.0 row is the one that
    // should be used, not the 7.0 or the later 1.0.
    const auto m = testrows::measurement ({
        row ({ "OH", 0.0, 99.0f, 1, true }),
        row ({ "Dup", 7.0, 50.0f, 1, false, false }), // not measured: skipped
        row ({ "Dup", 3.0, 50.0f }),
        row ({ "Dup", 1.0, 50.0f }),
    });
    // Reference mode gives minus the lag, so 3.0 becomes -3.
    EXPECT_EQ (currentDelay (m, "Dup", {}, false), -3);
}

TEST (EffectiveFit, UsesTheChosenAlternativeOnlyWithinTheFits)
{
    // The Kick row gets one alternative: lag 25, polarity -1, and an all-pass at 90 Hz.
    const auto r = testrows::withAlternative (row ({ "Kick", 10.0, 50.0f }), 25.0, -1, testrows::allPass (90.0, 2.0));
    struct Case { int choice; double lag; int polarity; double frequency; };
    // Choice 1 picks the alternative. Choice 0 and every out-of-range choice (2, 5, -1) fall back
    // to the main fit, which has polarity 1 and no all-pass (frequency 0).
    const Case cases[] = { { 0, 10.0, 1, 0.0 }, { 1, 25.0, -1, 90.0 }, { 2, 10.0, 1, 0.0 }, { 5, 10.0, 1, 0.0 }, { -1, 10.0, 1, 0.0 } };
    for (const auto& c : cases)
    {
        const auto fit = effectiveFit (r, { { "Kick", c.choice } });
        EXPECT_DOUBLE_EQ (fit.lag, c.lag) << "choice " << c.choice;
        EXPECT_EQ (fit.polarity, c.polarity) << "choice " << c.choice;
        EXPECT_DOUBLE_EQ (fit.allPass.frequency, c.frequency) << "choice " << c.choice;
    }
}

//==============================================================================
TEST (AlignAll, AppliesTheSureMicsPinsTheirDelaysAndFlipsNegativeOnes)
{
    const auto m = kit();
    UserSettings s;
    // Trims and the all-pass switch are set beforehand to show that alignAll clears them, and
    // Room's choice 3 shows that a choice survives even with no matching alternative.
    s.trims["Kick"] = 40;
    s.allPassOff.insert ("Kick");
    s.choices["Room"] = 3;
    edits::alignAll (s, &m, true);

    // Only Kick, OH, Room and Snare are applied; Tom, Far and Quiet are left alone.
    EXPECT_EQ (s.appliedMics, (std::set<std::string> { "Kick", "OH", "Room", "Snare" }));
    // Snare is the only sure row with polarity -1, so it alone is flipped.
    EXPECT_EQ (s.flippedMics, (std::set<std::string> { "Snare" }));
    // The pinned values equal the toLatest column of the CurrentDelay table, fixed at the time of
    // the call.
    EXPECT_EQ (s.pinnedDelays, (std::map<std::string, int64_t> { { "Kick", 0 }, { "OH", 30 }, { "Room", 0 }, { "Snare", 18 } }));
    EXPECT_TRUE (s.trims.empty());
    EXPECT_TRUE (s.allPassOff.empty());
    EXPECT_EQ (s.choices.size(), 1u); // choices survive "Align all"
    // Kick's all-pass is pinned from its fit (120 Hz) even though Kick's all-pass was switched off
    // before the call.
    ASSERT_EQ (s.pinnedAllPass.count ("Kick"), 1u);
    EXPECT_DOUBLE_EQ (s.pinnedAllPass["Kick"].frequency, 120.0);

    // The plan rebuilt from the pins has one entry per applied mic, in measurement row order.
    const auto plan = planFor (m, s, true);
    ASSERT_EQ (plan.size(), 4u);
    EXPECT_EQ (plan[0].key, "OH"); // row order
    EXPECT_EQ (plan[3].key, "Room");
    const auto* kick = entryFor (plan, "Kick");
    ASSERT_NE (kick, nullptr);
    EXPECT_DOUBLE_EQ (kick->allPass.frequency, 120.0);
    EXPECT_DOUBLE_EQ (kick->allPass.q, 0.8);
    // The sample rate comes from the measurement, not from the pinned all-pass.
    EXPECT_DOUBLE_EQ (kick->allPass.sampleRate, 44100.0); // plans use the measurement's rate
    const auto* snare = entryFor (plan, "Snare");
    EXPECT_EQ (snare->delay, 18);
    EXPECT_TRUE (snare->flip);
}

TEST (AlignAll, WithoutAMeasurementReleasesEverythingButTheChoices)
{
    UserSettings s;
    // Settings are seeded by hand so that a null measurement has something to clear.
    s.appliedMics = { "Kick" };
    s.flippedMics = { "Kick" };
    s.pinnedDelays["Kick"] = 3;
    s.choices["Kick"] = 2;
    // With no measurement there is nothing to pin, so applied, flipped and pinned entries all go
    // and only choices stay.
    edits::alignAll (s, nullptr, true);
    EXPECT_TRUE (s.appliedMics.empty());
    EXPECT_TRUE (s.flippedMics.empty());
    EXPECT_TRUE (s.pinnedDelays.empty());
    EXPECT_EQ (s.choices.at ("Kick"), 2);

    // resetAll goes further than alignAll and clears the choices as well.
    edits::resetAll (s);
    EXPECT_TRUE (s.choices.empty());
}

TEST (AlignAll, AChosenAlternativeMovesTheLatestLagAndTheFlip)
{
    auto m = kit();
    // Kick's alternative at 40 with polarity -1 replaces the measured 30.4 once it is chosen.
    m.rows[1] = testrows::withAlternative (m.rows[1], 40.0, -1);
    UserSettings s;
    s.choices["Kick"] = 1;
    edits::alignAll (s, &m, true);
    // OH at lag 0 is now pinned 40 behind the chosen 40, and Kick, being the latest, gets 0.
    EXPECT_EQ (s.pinnedDelays.at ("OH"), 40);
    EXPECT_EQ (s.pinnedDelays.at ("Kick"), 0);
    EXPECT_EQ (s.flippedMics.count ("Kick"), 1u);
}

TEST (Plan, ReleasedButFlippedMicGetsOnlyTheFlip)
{
    const auto m = kit();
    UserSettings s;
    // Applying Snare flips it because its sure fit has polarity -1.
    edits::apply (s, "Snare", &m, true);
    EXPECT_EQ (s.flippedMics.count ("Snare"), 1u); // the automatic flip of a sure negative fit
    edits::trim (s, "Snare", 12);
    // Release drops the applied state and trim but keeps the flip, so the plan carries a flip with
    // no delay.
    edits::release (s, "Snare");

    const auto plan = planFor (m, s, true);
    ASSERT_EQ (plan.size(), 1u);
    EXPECT_EQ (plan[0].delay, 0);
    EXPECT_TRUE (plan[0].flip);
    // A neutral all-pass has frequency 0 and Q 1.
    EXPECT_DOUBLE_EQ (plan[0].allPass.frequency, 0.0);
    EXPECT_DOUBLE_EQ (plan[0].allPass.q, 1.0);
}

TEST (Plan, ATrimOrAChoiceAloneGivesNoEntry)
{
    const auto m = kit();
    UserSettings s;
    edits::trim (s, "Kick", 100);
    edits::choose (s, "Snare", 1, &m, true);
    // Neither a trim nor a choice makes a mic applied or flipped, so the plan stays empty.
    EXPECT_TRUE (planFor (m, s, true).empty());
}

TEST (Plan, AnUnmeasuredAppliedMicHasNoEntryUnlessFlipped)
{
    // Gone's row is not measured, so it has no fit to plan from.
    const auto m = testrows::measurement ({ row ({ "OH", 0.0, 99.0f, 1, true }), row ({ "Gone", 5.0, 50.0f, 1, false, false }) });
    UserSettings s;
    edits::apply (s, "Gone", &m, true);
    // Applied but unmeasured gives no entry; the flip below is enough to make one with delay 0.
    EXPECT_TRUE (planFor (m, s, true).empty());
    edits::flip (s, "Gone", true);
    const auto plan = planFor (m, s, true);
    ASSERT_EQ (plan.size(), 1u);
    EXPECT_EQ (plan[0].delay, 0);
    EXPECT_TRUE (plan[0].flip);
}

TEST (Plan, AppliedReferenceWaitsForTheLatestAndTheReferenceModeAllowsNegativeDelays)
{
    const auto m = kit();
    UserSettings s;
    // The sets are written directly so no delays are pinned, and the plan computes them at build
    // time.
    s.appliedMics = { "OH", "Kick" }; // nothing pinned: the rule's value now
    auto plan = planFor (m, s, true);
    EXPECT_EQ (entryFor (plan, "OH")->delay, 30);
    EXPECT_EQ (entryFor (plan, "Kick")->delay, 0);

    // The same settings in reference mode give minus each lag: OH 0 and Kick -30.
    plan = planFor (m, s, false);
    EXPECT_EQ (entryFor (plan, "OH")->delay, 0);
    EXPECT_EQ (entryFor (plan, "Kick")->delay, -30);
}

TEST (Plan, PinsAndTrimsOutliveANewMeasurement)
{
    const auto first = kit();
    UserSettings s;
    // Applied in reference mode, Kick is pinned at -30 and its all-pass at 120 Hz.
    edits::apply (s, "Kick", &first, false);
    edits::trim (s, "Kick", -4);

    auto second = kit();
    // The new measurement moves Kick's lag and all-pass, but the plan must keep the pinned -30 and
    // 120 Hz.
    second.rows[1].result.lag = 99.0;
    second.rows[1].result.allPass = testrows::allPass (300.0, 3.0);
    const auto plan = planFor (second, s, false);
    ASSERT_EQ (plan.size(), 1u);
    // Pinned -30 plus trim -4 gives -34.
    EXPECT_EQ (plan[0].delay, -30 - 4);
    EXPECT_DOUBLE_EQ (plan[0].allPass.frequency, 120.0);

    // Switching the all-pass off makes it neutral; switching it back on restores the pinned 120 Hz
    // rather than the new 300 Hz.
    edits::allPass (s, "Kick", false);
    EXPECT_DOUBLE_EQ (planFor (second, s, false)[0].allPass.frequency, 0.0);
    edits::allPass (s, "Kick", true);
    EXPECT_DOUBLE_EQ (planFor (second, s, false)[0].allPass.frequency, 120.0);
}

TEST (Plan, TwoRowsOfOneNameGiveTwoEntries)
{
    // Each row is planned separately, so a flipped name with two rows gives two entries.
    const auto m = testrows::measurement ({ row ({ "OH", 0.0, 99.0f, 1, true }), row ({ "Tom", 4.0, 50.0f }), row ({ "Tom", 8.0, 50.0f }) });
    UserSettings s;
    s.flippedMics = { "Tom" };
    EXPECT_EQ (planFor (m, s, true).size(), 2u);
}

TEST (Edits, ModeSwitchRepinsEveryPinnedDelay)
{
    const auto m = kit();
    UserSettings s;
    edits::apply (s, "Snare", &m, true);
    edits::apply (s, "OH", &m, true);
    EXPECT_EQ (s.pinnedDelays.at ("Snare"), 18);
    // Switching mode re-pins every pinned mic from the measurement: Snare goes from 30.4 - 12.5 =
    // 18 to -13, and OH from 30 to 0.
    edits::repinDelays (s, &m, false);
    EXPECT_EQ (s.pinnedDelays.at ("Snare"), -13);
    EXPECT_EQ (s.pinnedDelays.at ("OH"), 0);
}

TEST (Edits, ApplyWithoutMeasurementPinsNothing)
{
    UserSettings s;
    // Without a measurement the mic is still marked applied, but no delay is pinned.
    edits::apply (s, "Kick", nullptr, true);
    EXPECT_EQ (s.appliedMics.count ("Kick"), 1u);
    EXPECT_TRUE (s.pinnedDelays.empty());
}

TEST (Edits, ApplyDoesNotFlipTheReferenceOrAnUnsureMic)
{
    // OH is the reference, and the two other rows differ only in 11.9 against 12.0, which puts the
    // sureness cutoff between them.
    const auto m = testrows::measurement ({ row ({ "OH", 0.0, 99.0f, -1, true }), row ({ "Unsure", 4.0, 11.9f, -1 }), row ({ "Sure", 4.0, 12.0f, -1 }) });
    UserSettings s;
    for (const char* name : { "OH", "Unsure", "Sure" })
        edits::apply (s, name, &m, true);
    // Only Sure is flipped; the reference and the unsure row keep their polarity despite -1.
    EXPECT_EQ (s.flippedMics, (std::set<std::string> { "Sure" }));
}

TEST (Edits, ChoosingAFitRepinsAnAppliedMicAndSetsItsFlipBothWays)
{
    auto m = kit();
    // Kick's alternative has lag 20, polarity -1 and a 60 Hz all-pass, while its main fit has
    // polarity 1 and 120 Hz.
    m.rows[1] = testrows::withAlternative (m.rows[1], 20.0, -1, testrows::allPass (60.0, 1.5));
    UserSettings s;
    edits::apply (s, "Kick", &m, true);
    EXPECT_EQ (s.flippedMics.count ("Kick"), 0u);

    // Choosing the alternative for an applied mic pins again: the flip follows the new polarity,
    // the delay and all-pass come from the new fit.
    edits::choose (s, "Kick", 1, &m, true);
    EXPECT_EQ (s.choices.at ("Kick"), 1);
    EXPECT_EQ (s.flippedMics.count ("Kick"), 1u);
    EXPECT_EQ (s.pinnedDelays.at ("Kick"), 0); // its alternative is now the latest lag
    EXPECT_DOUBLE_EQ (s.pinnedAllPass.at ("Kick").frequency, 60.0);

    // Choice 0 is stored as no choice at all, and it restores the main fit's polarity and 120 Hz
    // all-pass.
    edits::choose (s, "Kick", 0, &m, true);
    EXPECT_EQ (s.choices.count ("Kick"), 0u);
    EXPECT_EQ (s.flippedMics.count ("Kick"), 0u);
    EXPECT_DOUBLE_EQ (s.pinnedAllPass.at ("Kick").frequency, 120.0);

    // A mic that is not applied only remembers the choice.
    edits::choose (s, "Snare", 1, &m, true);
    // Snare is not applied, so choosing only records the choice and pins or flips nothing.
    EXPECT_EQ (s.pinnedDelays.count ("Snare"), 0u);
    EXPECT_EQ (s.flippedMics.count ("Snare"), 0u);
}

TEST (Edits, AnotherReferenceKeepsOnlyTheAllPassSwitches)
{
    const auto m = kit();
    UserSettings s;
    edits::alignAll (s, &m, true);
    edits::choose (s, "Kick", 1, &m, true);
    edits::trim (s, "Kick", 5);
    edits::allPass (s, "Snare", false);
    edits::select (s, 1.0, 2.0);
    // A new reference clears applied, flipped, pinned, trimmed and chosen state; the expected
    // value shows that the all-pass switches and the selection stay.
    edits::chooseReference (s, "Kick");

    UserSettings expected;
    expected.referenceName = "Kick";
    expected.allPassOff = { "Snare" };
    expected.selectionStart = 1.0;
    expected.selectionEnd = 2.0;
    EXPECT_EQ (s, expected);
}

TEST (Edits, TrimIsClampedAndZeroRemovesIt)
{
    struct Case { int in; int stored; };
    // Trims clamp to ±5000, 5000 itself is kept, and 0 removes the stored 9 rather than storing
    // zero.
    const Case cases[] = { { 7000, 5000 }, { -7000, -5000 }, { 5000, 5000 }, { -1, -1 }, { 0, 0 } };
    for (const auto& c : cases)
    {
        UserSettings s;
        s.trims["Kick"] = 9;
        edits::trim (s, "Kick", c.in);
        if (c.stored == 0)
            EXPECT_EQ (s.trims.count ("Kick"), 0u);
        else
            EXPECT_EQ (s.trims.at ("Kick"), c.stored) << c.in;
    }
}

TEST (Edits, ASelectionShorterThanTwentyMillisecondsIsNone)
{
    struct Case { double start, end, storedStart, storedEnd; };
    // 10 ms, a backwards range, an empty range and NaN all clear the selection; 1.0 to 1.02 is
    // kept.
    const Case cases[] = {
        { 3.00, 3.01, 0, 0 }, { 5, 2, 0, 0 }, { 2, 5, 2, 5 }, { 0, 0, 0, 0 }, { 1.0, 1.02, 1.0, 1.02 },
        { 1.0, std::numeric_limits<double>::quiet_NaN(), 0, 0 },
    };
    for (const auto& c : cases)
    {
        UserSettings s;
        // The earlier 7..9 selection must be replaced even when the new one counts as none.
        s.selectionStart = 7;
        s.selectionEnd = 9;
        edits::select (s, c.start, c.end);
        EXPECT_DOUBLE_EQ (s.selectionStart, c.storedStart) << c.start << ".." << c.end;
        EXPECT_DOUBLE_EQ (s.selectionEnd, c.storedEnd) << c.start << ".." << c.end;
    }
}

//==============================================================================
namespace
{
// Archive bytes held in memory; reads from refuseAt on are refused the way a host's archive
// reader refuses them (nothing delivered, the failure remembered).
class ArchiveReader : public juce::InputStream
{
public:
    // A negative refuse, the default, never refuses.
    explicit ArchiveReader (juce::MemoryBlock bytes, int64_t refuse = -1) : data (std::move (bytes)), refuseAt (refuse) {}

    juce::int64 getTotalLength() override { return (juce::int64) data.getSize(); }
    bool isExhausted() override { return pos >= getTotalLength(); }
    juce::int64 getPosition() override { return pos; }
    // The position is clamped to the data, so seeking past either end cannot leave pos out of
    // range.
    bool setPosition (juce::int64 p) override { pos = juce::jlimit ((juce::int64) 0, getTotalLength(), p); return true; }

    int read (void* dest, int n) override
    {
        // count is the request cut to what remains, so a read at the end asks for 0 bytes.
        const auto count = (int) juce::jmin ((juce::int64) n, getTotalLength() - pos);
        // A read that would reach past refuseAt delivers nothing and leaves pos where it was; with
        // refuseAt equal to the size this never triggers.
        if (refuseAt >= 0 && pos + count > refuseAt)
        {
            refused = true;
            return 0;
        }
        memcpy (dest, static_cast<const char*> (data.getData()) + pos, (size_t) count);
        pos += count;
        return count;
    }

    // Public so the restore callback can tell a refused read from the end of the data.
    bool refused = false;

private:
    juce::MemoryBlock data;
    int64_t refuseAt;
    juce::int64 pos = 0;
};

RestoredSettings restore (const juce::MemoryBlock& bytes, int64_t refuseAt = -1)
{
    ArchiveReader in (bytes, refuseAt);
    // The callback lets readSettingsRecord ask whether a short read was a refusal, which must fail
    // the read, or just the end of the record.
    return readSettingsRecord (in, [&] { return in.refused; });
}

juce::MemoryBlock store (const UserSettings& s, bool toLatest)
{
    juce::MemoryOutputStream out;
    // A failed write is a test failure here, so callers can rely on the bytes being complete.
    EXPECT_TRUE (writeSettingsRecord (out, s, toLatest));
    return out.getMemoryBlock();
}

UserSettings everything()
{
    // Every field is set, including a name with non-ASCII bytes and values at the limits (trim
    // 5000, pin -maxPinnedDelay), so a round trip must neither clamp nor drop anything.
    UserSettings s;
    s.referenceName = "OH L";
    s.appliedMics = { "Kick", "Snare \xc3\xa9" };
    s.flippedMics = { "Snare \xc3\xa9" };
    s.trims = { { "Kick", -12 }, { "Tom", 5000 } };
    s.selectionStart = 1.25;
    s.selectionEnd = 4.5;
    s.pinnedDelays = { { "Kick", 30 }, { "Snare \xc3\xa9", -maxPinnedDelay } };
    s.choices = { { "Kick", 2 } };
    s.allPassOff = { "Room" };
    s.pinnedAllPass = { { "Kick", { 120.5, 0.75, 44100.0 } } };
    return s;
}

// A record of an older version, written field by field the way those versions did.
juce::MemoryBlock olderRecord (int version, const UserSettings& s)
{
    juce::MemoryOutputStream out;
    // Names are written as raw bytes plus a terminating zero, matching the layout below.
    auto name = [&] (const std::string& n) { out.write (n.data(), n.size()); out.writeByte (0); };
    // Version first, then the mode flag as false, then the reference name.
    out.writeInt (version);
    out.writeBool (false);
    name (s.referenceName);
    out.writeInt ((int) s.appliedMics.size());
    for (auto& n : s.appliedMics) name (n);
    // Each version adds fields only after the earlier ones: flipped in 2, trims in 3, selection
    // and pins in 4, choices in 5.
    if (version >= 2) { out.writeInt ((int) s.flippedMics.size()); for (auto& n : s.flippedMics) name (n); }
    if (version >= 3) { out.writeInt ((int) s.trims.size()); for (auto& [n, v] : s.trims) { name (n); out.writeInt (v); } }
    if (version >= 4)
    {
        out.writeDouble (s.selectionStart);
        out.writeDouble (s.selectionEnd);
        out.writeInt ((int) s.pinnedDelays.size());
        for (auto& [n, v] : s.pinnedDelays) { name (n); out.writeInt64 (v); }
    }
    if (version >= 5) { out.writeInt ((int) s.choices.size()); for (auto& [n, v] : s.choices) { name (n); out.writeInt (v); } }
    return out.getMemoryBlock();
}
} // namespace

TEST (Archive, WritesTheVersionSixLayoutByteForByte)
{
    UserSettings s;
    s.referenceName = "OH";
    s.appliedMics = { "b", "a" };
    s.trims = { { "a", -2 } };
    s.selectionEnd = 1.0;
    s.pinnedDelays = { { "a", 3 } };
    s.pinnedAllPass = { { "a", { 2.0, 0.5, 96000.0 } } };

    // Integers are little-endian, the mode is one byte, names end in zero, set and map members
    // come in ascending order, trim -2 is stored as 0xfffffffe and pins take eight bytes. The
    // pinned all-pass stores frequency and Q but not its 96000 rate.
    const unsigned char expected[] = {
        6, 0, 0, 0,  1,  'O', 'H', 0,
        2, 0, 0, 0,  'a', 0, 'b', 0,                               // applied, ascending
        0, 0, 0, 0,                                                // flipped
        1, 0, 0, 0,  'a', 0,  0xfe, 0xff, 0xff, 0xff,              // trims
        0, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0xf0, 0x3f,     // selection 0.0, 1.0
        1, 0, 0, 0,  'a', 0,  3, 0, 0, 0, 0, 0, 0, 0,              // pinned delays
        0, 0, 0, 0,                                                // choices
        0, 0, 0, 0,                                                // all-pass off
        1, 0, 0, 0,  'a', 0,  0, 0, 0, 0, 0, 0, 0, 0x40,  0, 0, 0, 0, 0, 0, 0xe0, 0x3f, // 2.0, 0.5
    };
    // Written in the toLatest mode, hence the 1 after the version.
    EXPECT_EQ (store (s, true), juce::MemoryBlock (expected, sizeof (expected)));
}

TEST (Archive, RoundTripsEverySettingButThePinnedAllPassRate)
{
    const auto original = everything();
    // Stored in reference mode so that restoring the mode flag as false is also checked.
    const auto r = restore (store (original, false));
    EXPECT_TRUE (r.readOk);
    EXPECT_TRUE (r.recognised);
    EXPECT_FALSE (r.toLatest);

    auto expected = original;
    // The rate is not in the record, so every restored pinned all-pass comes back at 48000
    // whatever it was.
    expected.pinnedAllPass["Kick"].sampleRate = 48000.0;
    EXPECT_EQ (r.settings, expected);
}

TEST (Archive, OlderVersionsLeaveTheFieldsTheyLackEmpty)
{
    const auto full = everything();
    // Versions 1 to 5 are read with the current reader, and each must leave the fields it lacks
    // empty.
    for (int version = 1; version <= 5; ++version)
    {
        const auto r = restore (olderRecord (version, full));
        ASSERT_TRUE (r.readOk);
        ASSERT_TRUE (r.recognised) << version;
        const auto& s = r.settings;
        EXPECT_EQ (s.referenceName, full.referenceName);
        EXPECT_EQ (s.appliedMics, full.appliedMics);
        EXPECT_EQ (s.flippedMics.empty(), version < 2) << version;
        EXPECT_EQ (s.trims.empty(), version < 3) << version;
        EXPECT_EQ (s.pinnedDelays.empty(), version < 4) << version;
        // Before version 4 there is no selection, so its end stays 0.
        EXPECT_DOUBLE_EQ (s.selectionEnd, version < 4 ? 0.0 : 4.5) << version;
        EXPECT_EQ (s.choices.empty(), version < 5) << version;
        // No older version carries all-pass switches or pins.
        EXPECT_TRUE (s.allPassOff.empty());
        EXPECT_TRUE (s.pinnedAllPass.empty());
    }
}

TEST (Archive, ARecordThatEndsEarlyRestoresWhatItHolds)
{
    const auto full = everything();
    auto bytes = store (full, true);
    // Version, mode, "OH L\0", and the applied list: 4 + 1 + 5 + 4 + 5 + 9.
    bytes.setSize (28);
    const auto r = restore (bytes);
    // Running out of data is not a failure; the fields read so far are kept and the rest stay
    // empty.
    EXPECT_TRUE (r.readOk);
    EXPECT_TRUE (r.recognised);
    UserSettings expected;
    expected.referenceName = full.referenceName;
    expected.appliedMics = full.appliedMics;
    EXPECT_EQ (r.settings, expected);
}

TEST (Archive, OnlyVersionsOneToSixAreRecognised)
{
    for (int version : { 0, -1, 7, 100 })
    {
        auto bytes = store (everything(), true);
        // The version is overwritten in little-endian order, as the record stores it.
        const auto le = juce::ByteOrder::swapIfBigEndian ((uint32_t) version);
        memcpy (bytes.getData(), &le, 4);
        const auto r = restore (bytes);
        // An unknown version is read without error but reported as not recognised.
        EXPECT_TRUE (r.readOk) << version;
        EXPECT_FALSE (r.recognised) << version;
    }
}

TEST (Archive, ARefusedReadIsReportedWhereverItHappens)
{
    const auto bytes = store (everything(), true);
    // A refusal at the start, inside the version, in the middle or near the end each fails the
    // read.
    for (int64_t at : { (int64_t) 0, (int64_t) 2, (int64_t) 30, (int64_t) bytes.getSize() - 3 })
        EXPECT_FALSE (restore (bytes, at).readOk) << "refused from " << at;
    // Refusing at the size never triggers, because no read reaches past the end.
    EXPECT_TRUE (restore (bytes, (int64_t) bytes.getSize()).readOk);
}

TEST (Archive, ACorruptCountStopsAtTheEndOfTheRecord)
{
    juce::MemoryOutputStream out;
    // Version 6, toLatest mode, an empty reference name, then an applied count far beyond the one
    // name that follows.
    out.writeInt (6);
    out.writeBool (true);
    out.writeByte (0);
    out.writeInt (0x7fffffff);
    out.write ("Kick", 5);
    const auto r = restore (out.getMemoryBlock());
    // The huge count is not a failure; reading stops at the end with the one name it holds.
    EXPECT_TRUE (r.readOk);
    EXPECT_EQ (r.settings.appliedMics, (std::set<std::string> { "Kick" }));
}

TEST (Archive, AFailingWriterStopsAndReportsFailure)
{
    // An output stream that accepts a fixed number of bytes and then refuses.
    struct Limited : juce::OutputStream
    {
        // attemptsAfterFailure counts writes made after the first refusal.
        size_t room, written = 0, attemptsAfterFailure = 0;
        bool failed = false;
        explicit Limited (size_t r) : room (r) {}
        void flush() override {}
        bool setPosition (juce::int64) override { return false; }
        juce::int64 getPosition() override { return (juce::int64) written; }
        bool write (const void*, size_t n) override
        {
            if (failed) ++attemptsAfterFailure;
            // The write that would overflow the room fails without counting its bytes, and every
            // later write counts as an attempt.
            if (written + n > room) { failed = true; return false; }
            written += n;
            return true;
        }
    };
    // Ten bytes is far less than the everything() record, so some write must fail.
    Limited out (10);
    EXPECT_FALSE (writeSettingsRecord (out, everything(), true));
    // Zero shows the writer stops at the first failed write instead of carrying on.
    EXPECT_EQ (out.attemptsAfterFailure, 0u);
    Limited roomy (1 << 20);
    EXPECT_TRUE (writeSettingsRecord (roomy, everything(), true));
}

//==============================================================================
// A project file is outside input: whatever its record holds, the settings that come back are ones
// a person could have set, and the plans built from them stay small.
namespace
{
UserSettings settable()
{
    // All values sit inside the setter limits, so a case that changes nothing expects exactly
    // these back.
    UserSettings s;
    s.referenceName = "OH";
    s.appliedMics = { "Kick", "Snare" };
    s.flippedMics = { "Snare" };
    s.trims = { { "Kick", 12 } };
    s.selectionStart = 1.0;
    s.selectionEnd = 3.0;
    s.pinnedDelays = { { "Kick", 30 }, { "Snare", -18 } };
    s.choices = { { "Snare", 1 } };
    s.pinnedAllPass = { { "Kick", { 120.0, 0.8, 48000.0 } } };
    return s;
}

bool planIsSane (const std::vector<align::PlanEntry>& plan)
{
    for (const auto& e : plan)
    {
        // The widest delay a plan can have is a pin at the limit plus a trim at the limit, in
        // either direction.
        if (e.delay < -(maxPinnedDelay + maxTrim) || e.delay > maxPinnedDelay + maxTrim)
            return false;
        const auto& ap = e.allPass;
        // A frequency of 0 means no all-pass; any other frequency, with its Q, must lie within the
        // bounds. NaN fails every comparison and so is rejected.
        if (ap.frequency != 0.0 && ! (ap.frequency >= minAllPassFrequency && ap.frequency <= maxAllPassFrequency
                                      && ap.q >= minAllPassQ && ap.q <= maxAllPassQ))
            return false;
    }
    return true;
}
} // namespace

TEST (Archive, HostileValuesComeBackOnlyAsTheSettersAllowThem)
{
    using Edit = std::function<void (UserSettings&)>;
    constexpr auto int64Max = std::numeric_limits<int64_t>::max();
    constexpr auto int64Min = std::numeric_limits<int64_t>::min();
    constexpr auto int32Max = std::numeric_limits<int32_t>::max();
    constexpr auto int32Min = std::numeric_limits<int32_t>::min();
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto inf = std::numeric_limits<double>::infinity();
    const auto noSelection = [] (UserSettings& s) { s.selectionStart = s.selectionEnd = 0.0; };

    struct Case { const char* what; Edit hostile; Edit expected; };
    // Pins out of range are dropped, not clamped; trims clamp to ±maxTrim; zero or negative
    // choices are removed while a large one is kept; any selection that is not finite, ordered and
    // at least 20 ms long becomes none. An all-pass with NaN or negative frequency becomes
    // neutral, and one with an out-of-range frequency or Q is removed.
    const Case cases[] = {
        { "pin 1e12", [] (auto& s) { s.pinnedDelays["Kick"] = 1000000000000LL; }, [] (auto& s) { s.pinnedDelays.erase ("Kick"); } },
        { "pin -1e9", [] (auto& s) { s.pinnedDelays["Kick"] = -1000000000LL; }, [] (auto& s) { s.pinnedDelays.erase ("Kick"); } },
        { "pin max", [=] (auto& s) { s.pinnedDelays["Kick"] = int64Max; }, [] (auto& s) { s.pinnedDelays.erase ("Kick"); } },
        { "pin min", [=] (auto& s) { s.pinnedDelays["Kick"] = int64Min; }, [] (auto& s) { s.pinnedDelays.erase ("Kick"); } },
        { "pin just over", [] (auto& s) { s.pinnedDelays["Kick"] = -maxPinnedDelay - 1; }, [] (auto& s) { s.pinnedDelays.erase ("Kick"); } },
        { "pin at the limit", [] (auto& s) { s.pinnedDelays["Kick"] = maxPinnedDelay; }, [] (auto& s) { s.pinnedDelays["Kick"] = maxPinnedDelay; } },
        { "pin max with trim max", [=] (auto& s) { s.pinnedDelays["Kick"] = int64Max; s.trims["Kick"] = int32Max; },
          [] (auto& s) { s.pinnedDelays.erase ("Kick"); s.trims["Kick"] = maxTrim; } },
        { "trim max", [=] (auto& s) { s.trims["Kick"] = int32Max; }, [] (auto& s) { s.trims["Kick"] = maxTrim; } },
        { "trim min", [=] (auto& s) { s.trims["Kick"] = int32Min; }, [] (auto& s) { s.trims["Kick"] = -maxTrim; } },
        { "trim 0", [] (auto& s) { s.trims["Kick"] = 0; }, [] (auto& s) { s.trims.erase ("Kick"); } },
        { "choice 0", [] (auto& s) { s.choices["Snare"] = 0; }, [] (auto& s) { s.choices.erase ("Snare"); } },
        { "choice min", [=] (auto& s) { s.choices["Snare"] = int32Min; }, [] (auto& s) { s.choices.erase ("Snare"); } },
        { "choice max", [=] (auto& s) { s.choices["Snare"] = int32Max; }, [=] (auto& s) { s.choices["Snare"] = int32Max; } },
        { "selection to 1e300", [] (auto& s) { s.selectionEnd = 1e300; }, noSelection },
        { "selection from -1e8", [] (auto& s) { s.selectionStart = -1e8; }, noSelection },
        { "selection NaN", [=] (auto& s) { s.selectionStart = nan; }, noSelection },
        { "selection infinite", [=] (auto& s) { s.selectionStart = -inf; s.selectionEnd = inf; }, noSelection },
        { "selection backwards", [] (auto& s) { s.selectionStart = 5.0; s.selectionEnd = 2.0; }, noSelection },
        { "selection too short", [] (auto& s) { s.selectionStart = 1.0; s.selectionEnd = 1.01; }, noSelection },
        { "all-pass NaN", [=] (auto& s) { s.pinnedAllPass["Kick"] = { nan, nan, 48000.0 }; },
          [] (auto& s) { s.pinnedAllPass["Kick"] = { 0.0, 1.0, 48000.0 }; } },
        { "all-pass negative", [] (auto& s) { s.pinnedAllPass["Kick"] = { -5.0, 1e300, 48000.0 }; },
          [] (auto& s) { s.pinnedAllPass["Kick"] = { 0.0, 1.0, 48000.0 }; } },
        { "all-pass 1e300 Hz", [] (auto& s) { s.pinnedAllPass["Kick"] = { 1e300, 1.0, 48000.0 }; }, [] (auto& s) { s.pinnedAllPass.erase ("Kick"); } },
        { "all-pass infinite", [=] (auto& s) { s.pinnedAllPass["Kick"] = { inf, 1.0, 48000.0 }; }, [] (auto& s) { s.pinnedAllPass.erase ("Kick"); } },
        { "all-pass Q 0", [] (auto& s) { s.pinnedAllPass["Kick"] = { 120.0, 0.0, 48000.0 }; }, [] (auto& s) { s.pinnedAllPass.erase ("Kick"); } },
        { "all-pass Q -1", [] (auto& s) { s.pinnedAllPass["Kick"] = { 120.0, -1.0, 48000.0 }; }, [] (auto& s) { s.pinnedAllPass.erase ("Kick"); } },
        { "all-pass Q NaN", [=] (auto& s) { s.pinnedAllPass["Kick"] = { 120.0, nan, 48000.0 }; }, [] (auto& s) { s.pinnedAllPass.erase ("Kick"); } },
        { "all-pass 20 kHz", [] (auto& s) { s.pinnedAllPass["Kick"] = { 20000.0, 1.0, 48000.0 }; }, [] (auto& s) { s.pinnedAllPass.erase ("Kick"); } },
        { "all-pass at the grid's corners", [] (auto& s) { s.pinnedAllPass["Kick"] = { 35.0, 2.2, 48000.0 }; s.pinnedAllPass["Snare"] = { 480.0, 0.5, 48000.0 }; },
          [] (auto& s) { s.pinnedAllPass["Kick"] = { 35.0, 2.2, 48000.0 }; s.pinnedAllPass["Snare"] = { 480.0, 0.5, 48000.0 }; } },
    };

    // Kick and Snare are both applied in settable(), and Snare has an alternative, so choice 1 is
    // in range.
    const auto m = testrows::measurement ({
        row ({ "OH", 0.0, 99.0f, 1, true }),
        row ({ "Kick", 30.0, 80.0f }),
        testrows::withAlternative (row ({ "Snare", 12.0, 60.0f }), 15.0, -1),
    });

    for (const auto& c : cases)
    {
        // Each case starts from the valid settings, changes one thing for the record, and builds
        // the expected value the same way.
        auto hostile = settable();
        c.hostile (hostile);
        auto expected = settable();
        c.expected (expected);

        // Written in the toLatest mode; the plans below are built in both modes.
        const auto r = restore (store (hostile, true));
        ASSERT_TRUE (r.readOk) << c.what;
        ASSERT_TRUE (r.recognised) << c.what;
        EXPECT_EQ (r.settings, expected) << c.what;

        for (const bool toLatest : { true, false })
        {
            const auto plan = planFor (m, r.settings, toLatest);
            // Kick and Snare each keep an entry whatever the case dropped, since Kick stays
            // applied and Snare stays flipped.
            EXPECT_EQ (plan.size(), 2u) << c.what;
            EXPECT_TRUE (planIsSane (plan)) << c.what;
        }
    }
}

TEST (Plan, StaysWithinWhatCanBeSetWhateverTheSettingsHold)
{
    // Settings handed over without the archive's care still give a plan free of overflow.
    const auto m = testrows::measurement ({
        row ({ "OH", 0.0, 99.0f, 1, true }),
        row ({ "Kick", 30.0, 80.0f }),
        row ({ "Snare", 1e300, 80.0f }),
        row ({ "Tom", std::numeric_limits<double>::quiet_NaN(), 80.0f }),
    });
    UserSettings s;
    // Kick's pin and trim are at the type limits, Snare's lag is 1e300 and Tom's lag is NaN, with
    // none of them passing through the archive.
    s.appliedMics = { "Kick", "Snare", "Tom" };
    s.pinnedDelays["Kick"] = std::numeric_limits<int64_t>::max();
    s.trims["Kick"] = std::numeric_limits<int32_t>::max();

    for (const bool toLatest : { true, false })
    {
        const auto plan = planFor (m, s, toLatest);
        ASSERT_EQ (plan.size(), 3u);
        // The pin is held to maxPinnedDelay and the trim to maxTrim, so their sum cannot overflow.
        EXPECT_EQ (plan[0].delay, maxPinnedDelay + maxTrim);
        // In reference mode minus 1e300 is held at -maxPinnedDelay; toward the latest the result
        // is 0.
        EXPECT_EQ (plan[1].delay, toLatest ? 0 : -maxPinnedDelay); // a lag beyond any search is held
        // A NaN lag gives 0 in both modes.
        EXPECT_EQ (plan[2].delay, 0);
    }
    // ruleDelay itself holds its result within ±maxPinnedDelay in both modes.
    EXPECT_EQ (ruleDelay (-1e300, 1e300, false), -maxPinnedDelay);
    EXPECT_EQ (ruleDelay (1e300, -1e300, true), maxPinnedDelay);
}

TEST (Edits, ASelectionThatIsNotFiniteOrBeyondTheTimelineIsNone)
{
    const auto inf = std::numeric_limits<double>::infinity();
    struct Case { double start, end; };
    // Infinite ends, and ends twice maxSelectionSeconds away in either direction, all clear the
    // selection.
    const Case cases[] = { { 0.0, inf }, { -inf, 2.0 }, { 0.0, maxSelectionSeconds * 2 }, { -maxSelectionSeconds * 2, 1.0 } };
    for (const auto& c : cases)
    {
        UserSettings s;
        edits::select (s, c.start, c.end);
        EXPECT_EQ (s.selectionStart, 0.0) << c.start << ".." << c.end;
        EXPECT_EQ (s.selectionEnd, 0.0) << c.start << ".." << c.end;
    }
    UserSettings s;
    // A selection ending exactly at maxSelectionSeconds is kept, so the bound is inclusive.
    edits::select (s, maxSelectionSeconds - 1.0, maxSelectionSeconds);
    EXPECT_EQ (s.selectionEnd, maxSelectionSeconds);
}
