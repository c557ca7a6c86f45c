/*
 * Decides per microphone how far to shift it, whether to flip it and which all-pass filter to run,
 * from a measurement and the user's settings, and saves and restores those settings as a versioned
 * binary record. latestLag, effectiveFit and ruleDelay feed both planFor, which builds the plan
 * for each run, and the edits functions, which change the settings and pin the delays and filters
 * in force when a mic is applied. keepSettable brings any settings, above all restored ones, back
 * within what the edits could have produced. writeSettingsRecord and readSettingsRecord must keep
 * their fields in the same order.
 */
#include "plugin/AlignSettings.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace ruduriru
{

namespace
{
// Exact floating-point comparison of all three fields, so a NaN field never compares equal, not
// even to itself.
bool sameAllPass (const align::AllPass& a, const align::AllPass& b)
{
    return a.frequency == b.frequency && a.q == b.q && a.sampleRate == b.sampleRate;
}
} // namespace

// Pinned all-pass filters are compared entry by entry in key order, matching both the name and
// every filter field.
bool UserSettings::operator== (const UserSettings& o) const
{
    return referenceName == o.referenceName && appliedMics == o.appliedMics && flippedMics == o.flippedMics
        && trims == o.trims && pinnedDelays == o.pinnedDelays && choices == o.choices
        && allPassOff == o.allPassOff && selectionStart == o.selectionStart && selectionEnd == o.selectionEnd
        && std::equal (pinnedAllPass.begin(), pinnedAllPass.end(), o.pinnedAllPass.begin(), o.pinnedAllPass.end(),
                       [] (const auto& a, const auto& b) { return a.first == b.first && sameAllPass (a.second, b.second); });
}

// A measured reference always counts; another row counts only if it played, sounded the same and
// reached latestConfidence.
bool countsForLatest (const Measurement::Row& row)
{
    const auto& r = row.result;
    return r.measured && (row.isReference || (r.played && ! r.differentSound && r.confidence >= latestConfidence));
}

// Choice 0, a missing choice or an index past the candidate list keeps the primary result. For
// example, with choices {"Kick": 2} and three candidates, candidates[2] is used; with only two
// candidates the same choice falls back to the primary result.
EffectiveFit effectiveFit (const Measurement::Row& row, const std::map<std::string, int32_t>& choices)
{
    EffectiveFit fit { row.result.lag, row.result.polarity, row.result.allPass };

    const auto found = choices.find (row.name);
    if (found != choices.end())
    {
        const auto c = found->second;
        if (c >= 1 && (size_t) c < row.result.candidates.size())
        {
            const auto& alt = row.result.candidates[(size_t) c];
            fit = { alt.lag, alt.polarity, alt.allPass };
        }
    }
    return fit;
}

double latestLag (const Measurement& m, const std::map<std::string, int32_t>& choices)
{
    // With no counting row the sentinel stays at -1e18, so in the to-latest rule max(-1e18 - lag,
    // 0) gives a delay of 0.
    double latest = -1e18;
    for (const auto& row : m.rows)
        if (countsForLatest (row))
            latest = std::max (latest, effectiveFit (row, choices).lag);
    return latest;
}

// To latest: delay each mic by how far it is ahead of the latest one, never negatively, e.g.
// latest 12.4 and lag 3.0 give 9.4, which rounds to 9. Otherwise the lag is simply undone: a lag
// of 2.5 gives -2.5, which rounds to -3.
int64_t ruleDelay (double latest, double lag, bool toLatest)
{
    const double rule = toLatest ? std::max (latest - lag, 0.0) : -lag;
    if (std::isnan (rule))
        return 0;

    // llround rounds halves away from zero, as the table and the clipboard show it; the value is
    // held within what a measurement can give first, so that it always fits the integer.
    const auto limit = (double) maxPinnedDelay;
    return (int64_t) std::llround (std::clamp (rule, -limit, limit));
}

// Uses the first measured row with this name; 0 when there is none.
int64_t currentDelay (const Measurement& m, const std::string& name,
                      const std::map<std::string, int32_t>& choices, bool toLatest)
{
    const double latest = latestLag (m, choices);
    for (const auto& row : m.rows)
        if (row.name == name && row.result.measured)
            return ruleDelay (latest, effectiveFit (row, choices).lag, toLatest);
    return 0;
}

// Only mics that are applied (and measured) or flipped get an entry; a flip-only entry keeps the
// identity filter.
std::vector<align::PlanEntry> planFor (const Measurement& m, const UserSettings& s, bool toLatest)
{
    std::vector<align::PlanEntry> plan;
    const double latest = latestLag (m, s.choices);

    for (const auto& row : m.rows)
    {
        const bool applied = row.result.measured && s.appliedMics.count (row.name) > 0;
        const bool flipped = s.flippedMics.count (row.name) > 0;
        if (! applied && ! flipped)
            continue;

        align::PlanEntry entry;
        entry.key = row.name;
        entry.flip = flipped;
        // Frequency 0 is read as no filter, as keepSettable also treats it.
        entry.allPass = { 0.0, 1.0, 48000.0 };

        if (applied)
        {
            const auto fit = effectiveFit (row, s.choices);
            const auto pin = s.pinnedDelays.find (row.name);
            const auto trim = s.trims.find (row.name);
            // Both parts held within what the setters allow, so that the sum stays small whatever
            // the settings were given.
            const int64_t base = pin != s.pinnedDelays.end() ? std::clamp (pin->second, -maxPinnedDelay, maxPinnedDelay)
                                                             : ruleDelay (latest, fit.lag, toLatest);
            const int32_t byHand = trim != s.trims.end() ? std::clamp (trim->second, -maxTrim, maxTrim) : 0;
            entry.delay = base + byHand;

            // A mic listed in allPassOff keeps the identity filter even when a fit or a pin holds
            // one.
            if (s.allPassOff.count (row.name) == 0)
            {
                const auto pinned = s.pinnedAllPass.find (row.name);
                const auto& ap = pinned != s.pinnedAllPass.end() ? pinned->second : fit.allPass;
                // The filter always runs at the measurement's sample rate, whatever rate the
                // pinned copy holds.
                entry.allPass = { ap.frequency, ap.q, m.sampleRate };
            }
        }

        plan.push_back (std::move (entry));
    }
    return plan;
}

namespace edits
{
// A new reference invalidates every per-mic relation, so all of them go; allPassOff and the
// selection stay.
void chooseReference (UserSettings& s, const std::string& name)
{
    s.referenceName = name;
    s.appliedMics.clear();
    s.flippedMics.clear();
    s.trims.clear();
    s.pinnedDelays.clear();
    s.choices.clear();
    s.pinnedAllPass.clear();
}

// Recomputes only the delays already pinned, e.g. after the mode changes; a pinned name without a
// measured row becomes 0.
void repinDelays (UserSettings& s, const Measurement* m, bool toLatest)
{
    if (m == nullptr)
        return;
    for (auto& [name, delay] : s.pinnedDelays)
        delay = currentDelay (*m, name, s.choices, toLatest);
}

// The mic is marked applied even without a measurement; its delay and filter are pinned only once
// one exists.
void apply (UserSettings& s, const std::string& name, const Measurement* m, bool toLatest)
{
    s.appliedMics.insert (name);
    if (m == nullptr)
        return;

    s.pinnedDelays[name] = currentDelay (*m, name, s.choices, toLatest);

    for (const auto& row : m->rows)
        if (row.name == name)
            s.pinnedAllPass[name] = effectiveFit (row, s.choices).allPass;

    // A sure fit of opposite polarity is flipped with the alignment; a flip is never taken away here.
    for (const auto& row : m->rows)
        if (row.name == name && row.result.measured && ! row.isReference
            && row.result.confidence >= alignConfidence && effectiveFit (row, s.choices).polarity < 0)
            s.flippedMics.insert (name);
}

// Flip and trim stay, so releasing does not undo choices made by hand.
void release (UserSettings& s, const std::string& name)
{
    s.appliedMics.erase (name);
    s.pinnedDelays.erase (name);
    s.pinnedAllPass.erase (name);
}

void flip (UserSettings& s, const std::string& name, bool on)
{
    if (on)
        s.flippedMics.insert (name);
    else
        s.flippedMics.erase (name);
}

// Zero removes the entry rather than storing it, so an untouched mic and a reset trim compare
// equal.
void trim (UserSettings& s, const std::string& name, int samples)
{
    if (samples == 0)
        s.trims.erase (name);
    else
        s.trims[name] = std::clamp (samples, -maxTrim, maxTrim);
}

// An index below 1 returns to the primary result.
void choose (UserSettings& s, const std::string& name, int index, const Measurement* m, bool toLatest)
{
    if (index < 1)
        s.choices.erase (name);
    else
        s.choices[name] = index;

    if (m == nullptr)
        return;

    for (const auto& row : m->rows)
    {
        if (row.name != name)
            continue;

        const auto fit = effectiveFit (row, s.choices);
        // Only an applied mic has pins to update; for others just the stored choice changes.
        if (s.appliedMics.count (name) == 0)
            continue;

        s.pinnedDelays[name] = currentDelay (*m, name, s.choices, toLatest);
        s.pinnedAllPass[name] = fit.allPass;

        // Unlike apply, a sure fit here sets the flip both ways, to match the new candidate's
        // polarity.
        if (row.result.measured && ! row.isReference && row.result.confidence >= alignConfidence)
        {
            if (fit.polarity < 0)
                s.flippedMics.insert (name);
            else
                s.flippedMics.erase (name);
        }
    }
}

void allPass (UserSettings& s, const std::string& name, bool on)
{
    if (on)
        s.allPassOff.erase (name);
    else
        s.allPassOff.insert (name);
}

// Choices and the reference survive; mics qualify by alignConfidence rather than latestConfidence,
// and the reference is never flipped.
void alignAll (UserSettings& s, const Measurement* m, bool toLatest)
{
    s.appliedMics.clear();
    s.flippedMics.clear();
    s.trims.clear();
    s.pinnedDelays.clear();
    s.pinnedAllPass.clear();
    s.allPassOff.clear();

    if (m == nullptr)
        return;

    for (const auto& row : m->rows)
    {
        const auto& r = row.result;
        if (! r.measured)
            continue;
        if (! (row.isReference || (r.played && ! r.differentSound && r.confidence >= alignConfidence)))
            continue;

        const auto fit = effectiveFit (row, s.choices);
        s.appliedMics.insert (row.name);
        s.pinnedDelays[row.name] = currentDelay (*m, row.name, s.choices, toLatest);
        s.pinnedAllPass[row.name] = fit.allPass;
        if (fit.polarity < 0 && ! row.isReference)
            s.flippedMics.insert (row.name);
    }
}

// Also forgets the candidate choices; the reference and the selection stay.
void resetAll (UserSettings& s)
{
    s.appliedMics.clear();
    s.flippedMics.clear();
    s.trims.clear();
    s.pinnedDelays.clear();
    s.pinnedAllPass.clear();
    s.allPassOff.clear();
    s.choices.clear();
}

void select (UserSettings& s, double start, double end)
{
    // Written so that a NaN or an infinity also means no selection.
    if (! (end - start >= 0.02) || ! (std::abs (start) <= maxSelectionSeconds) || ! (std::abs (end) <= maxSelectionSeconds))
        start = end = 0.0;
    s.selectionStart = start;
    s.selectionEnd = end;
}
} // namespace edits

// Out-of-range trims are clamped, but out-of-range pinned delays are dropped, which returns those
// mics to the rule delay.
void keepSettable (UserSettings& s)
{
    for (auto t = s.trims.begin(); t != s.trims.end();)
    {
        if (t->second == 0)
        {
            t = s.trims.erase (t);
            continue;
        }
        t->second = std::clamp (t->second, -maxTrim, maxTrim);
        ++t;
    }

    for (auto c = s.choices.begin(); c != s.choices.end();)
        c = c->second < 1 ? s.choices.erase (c) : std::next (c);

    for (auto d = s.pinnedDelays.begin(); d != s.pinnedDelays.end();)
        d = d->second < -maxPinnedDelay || d->second > maxPinnedDelay ? s.pinnedDelays.erase (d) : std::next (d);

    const auto within = [] (double x, double lo, double hi) { return x >= lo && x <= hi; }; // false for NaN
    for (auto a = s.pinnedAllPass.begin(); a != s.pinnedAllPass.end();)
    {
        auto& ap = a->second;
        // Also true for NaN, so a NaN frequency becomes the identity filter rather than being
        // erased.
        if (! (ap.frequency > 0.0))
        {
            // No filter, as every consumer reads it; the setters pin that as the identity.
            ap.frequency = 0.0;
            ap.q = 1.0;
            ++a;
        }
        else if (within (ap.frequency, minAllPassFrequency, maxAllPassFrequency) && within (ap.q, minAllPassQ, maxAllPassQ))
        {
            ++a;
        }
        else
        {
            a = s.pinnedAllPass.erase (a);
        }
    }

    edits::select (s, s.selectionStart, s.selectionEnd);
}

//==============================================================================
namespace
{
// Each name ends with a zero byte, which is where readName stops.
bool writeName (juce::OutputStream& out, const std::string& name)
{
    return out.write (name.data(), name.size()) && out.writeByte (0);
}

bool writeNames (juce::OutputStream& out, const std::set<std::string>& names)
{
    if (! out.writeInt ((int) names.size()))
        return false;
    for (const auto& n : names)
        if (! writeName (out, n))
            return false;
    return true;
}

template <typename Map, typename WriteValue>
bool writeMap (juce::OutputStream& out, const Map& map, WriteValue writeValue)
{
    if (! out.writeInt ((int) map.size()))
        return false;
    for (const auto& [name, value] : map)
        if (! writeName (out, name) || ! writeValue (value))
            return false;
    return true;
}

std::string readName (juce::InputStream& in)
{
    std::string name;
    char c = 0;
    // Stops at the zero byte or when the stream gives no more bytes, so a truncated name comes
    // back short instead of failing.
    while (in.read (&c, 1) == 1 && c != 0)
        name.push_back (c);
    return name;
}

// Reads a count and then up to that many entries; stops early at a refused read and once the record
// is used up (a corrupt count must not spin through billions of empty entries).
template <typename ReadEntry>
void readList (juce::InputStream& in, const std::function<bool()>& failed, ReadEntry readEntry)
{
    // A negative or zero count reads nothing.
    const int count = in.readInt();
    for (int i = 0; i < count; ++i)
    {
        if (failed() || in.isExhausted())
            break;
        readEntry();
    }
}
} // namespace

bool writeSettingsRecord (juce::OutputStream& out, const UserSettings& s, bool toLatest)
{
    // Field order is the read order: each later group belongs to a higher version. The all-pass
    // sample rate is not written.
    return out.writeInt (archiveVersion)
        && out.writeByte (toLatest ? 1 : 0)
        && writeName (out, s.referenceName)
        && writeNames (out, s.appliedMics)
        && writeNames (out, s.flippedMics)
        && writeMap (out, s.trims, [&] (int32_t v) { return out.writeInt (v); })
        && out.writeDouble (s.selectionStart)
        && out.writeDouble (s.selectionEnd)
        && writeMap (out, s.pinnedDelays, [&] (int64_t v) { return out.writeInt64 (v); })
        && writeMap (out, s.choices, [&] (int32_t v) { return out.writeInt (v); })
        && writeNames (out, s.allPassOff)
        && writeMap (out, s.pinnedAllPass, [&] (const align::AllPass& ap)
                     { return out.writeDouble (ap.frequency) && out.writeDouble (ap.q); });
}

RestoredSettings readSettingsRecord (juce::InputStream& in, const std::function<bool()>& streamFailed)
{
    // A missing callback means the stream is never treated as failed.
    const auto failed = [&] { return streamFailed != nullptr && streamFailed(); };

    RestoredSettings r;
    auto& s = r.settings;

    r.version = in.readInt();
    r.toLatest = in.readByte() != 0;
    s.referenceName = readName (in);

    // Each field group is read only if the record's version includes it, so older records keep the
    // defaults for the groups they lack.
    const auto v = r.version;
    if (v >= 1)
        readList (in, failed, [&] { s.appliedMics.insert (readName (in)); });
    if (v >= 2)
        readList (in, failed, [&] { s.flippedMics.insert (readName (in)); });
    if (v >= 3)
        readList (in, failed, [&] { auto n = readName (in); s.trims[n] = in.readInt(); });
    if (v >= 4)
    {
        s.selectionStart = in.readDouble();
        s.selectionEnd = in.readDouble();
        readList (in, failed, [&] { auto n = readName (in); s.pinnedDelays[n] = in.readInt64(); });
    }
    if (v >= 5)
        readList (in, failed, [&] { auto n = readName (in); s.choices[n] = in.readInt(); });
    if (v >= 6)
    {
        readList (in, failed, [&] { s.allPassOff.insert (readName (in)); });
        readList (in, failed, [&] {
            auto n = readName (in);
            align::AllPass ap;
            ap.frequency = in.readDouble();
            ap.q = in.readDouble();
            // The rate is not stored; planFor uses the measurement's rate anyway.
            ap.sampleRate = 48000.0;
            s.pinnedAllPass[n] = ap;
        });
    }

    // Corrupt or older values are brought within the setters' ranges before anyone sees them.
    keepSettable (s);

    r.readOk = ! failed();
    // A version outside 1 to archiveVersion is flagged unrecognised, but whatever was read is
    // still returned, normalised.
    r.recognised = v >= 1 && v <= archiveVersion;
    return r;
}

} // namespace ruduriru
