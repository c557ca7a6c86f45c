// The display model and the excerpts: built from copies, so the editor never reaches into the
// controller and no lock is held while rows are worked out.

#include "plugin/AlignDisplayModel.h"
#include "plugin/AlignDocumentController.h"

#include "engine/TrackRender.h"

#include <algorithm>
#include <cmath>

namespace ruduriru
{

namespace
{
juce::String fromUtf8 (const std::string& s) { return juce::String::fromUTF8 (s.data(), (int) s.size()); }

// An object's address as the identity that goes into the change key.
uint64_t identity (const void* p) { return (uint64_t) reinterpret_cast<uintptr_t> (p); }

// A counter spread over all 64 bits (the finaliser of splitmix64), so that it cannot cancel the
// small multiples and aligned addresses it is combined with.
uint64_t mixed (uint64_t v)
{
    v = (v ^ (v >> 30)) * 0xbf58476d1ce4e5b9ULL;
    v = (v ^ (v >> 27)) * 0x94d049bb133111ebULL;
    return v ^ (v >> 31);
}

struct RowCheck
{
    int status = 0;
    double lag = 0.0;
    int polarity = 1;
};

// What the current check says of an applied or flipped microphone.
RowCheck checkRow (const std::string& name, const Measurement* check, double sampleRate)
{
    RowCheck result;
    result.status = 1; // checking until a check is current

    if (check == nullptr)
        return result;

    for (const auto& row : check->rows)
    {
        if (row.name != name)
            continue;

        // The fit of least absolute lag: what is left of the delay once the plan is heard.
        double lag = row.result.lag;
        int polarity = row.result.polarity;
        for (const auto& c : row.result.candidates)
            if (std::abs (c.lag) < std::abs (lag))
            {
                lag = c.lag;
                polarity = c.polarity;
            }
        result.lag = lag;
        result.polarity = polarity;

        if (row.isReference)
            result.status = 2;
        else if (row.result.measured && row.result.confidence >= alignConfidence)
            result.status = polarity > 0 && std::abs (lag / sampleRate * 1000.0) <= matchedWithinMs ? 2 : 3;
        else
            result.status = 4;
    }
    return result;
}

AlignRow measuredRow (const Measurement::Row& r, const Measurement& m, const DisplaySources& s, double sampleRate)
{
    const auto& settings = s.settings;
    const auto& name = r.name;

    AlignRow row;
    row.name = name;
    row.label = r.label;
    row.isReference = r.isReference;
    row.measured = r.result.measured;
    row.confidence = r.result.confidence;

    const auto fit = effectiveFit (r, settings.choices);
    row.lag = fit.lag;
    row.polarity = fit.polarity;

    // The fit in use: an alternative the user picked, else the engine's own.
    const auto& candidates = r.result.candidates;
    const auto choice = settings.choices.find (name);
    align::AllPass shown = r.result.allPass;
    row.coherence = r.result.coherence;
    if (choice != settings.choices.end() && choice->second >= 1 && (size_t) choice->second < candidates.size())
    {
        const auto& alt = candidates[(size_t) choice->second];
        row.coherence = alt.coherence;
        shown = alt.allPass;
    }

    row.applied = settings.appliedMics.count (name) > 0;
    row.flipped = settings.flippedMics.count (name) > 0;
    if (const auto t = settings.trims.find (name); t != settings.trims.end())
        row.trim = t->second;

    if (row.applied)
        if (const auto pinned = settings.pinnedAllPass.find (name); pinned != settings.pinnedAllPass.end())
            shown = pinned->second;
    row.allPassFrequency = shown.frequency;
    row.allPassQ = shown.q;
    row.hasAllPass = shown.frequency > 0.0;
    row.allPassOn = settings.allPassOff.count (name) == 0;

    row.choiceCount = std::max (1, (int) candidates.size());
    if (choice != settings.choices.end() && choice->second >= 0 && choice->second < row.choiceCount)
        row.choice = choice->second;

    row.played = r.result.played || r.isReference;
    row.differentSound = r.result.differentSound && ! r.isReference;

    if (const auto pin = settings.pinnedDelays.find (name); pin != settings.pinnedDelays.end())
    {
        row.hasAppliedDelay = true;
        row.appliedDelay = pin->second;
        if (row.applied && row.measured)
        {
            const auto rule = currentDelay (m, name, settings.choices, s.toLatest);
            const auto drift = pin->second - rule;
            row.stale = drift >= 2 || drift <= -2;
        }
    }

    if (row.applied || row.flipped)
    {
        const auto c = checkRow (name, s.check.get(), sampleRate);
        row.checkStatus = c.status;
        row.checkLag = c.lag;
        row.checkPolarity = c.polarity;
    }
    if (row.applied && row.trim != 0)
        row.checkStatus = 5; // set by hand: the check cannot judge a trimmed delay

    return row;
}

// The track's mono mix over [start, start + count) as recorded: its own all-pass left out.
std::vector<float> recordedMix (const align::Track& track, int64_t start, int32_t count)
{
    auto plain = track;
    plain.allPass = align::AllPass {};
    std::vector<float> out ((size_t) count, 0.0f);
    align::fillRange (plain, start, count, out.data());
    return out;
}

std::vector<float> playedMix (const align::Track& track, int64_t start, int32_t count)
{
    std::vector<float> out ((size_t) count, 0.0f);
    align::fillRange (track, start, count, out.data());
    return out;
}

// How much louder signals sum than their powers add: 0 dB for unrelated signals, +3 dB for two
// equal ones in phase, very negative where they cancel.
double summingDb (double sumSquares, double ownSquares)
{
    return 10.0 * std::log10 (sumSquares / (1e-20 + ownSquares) + 1e-20);
}

// A microphone with the reference: both powers are added sample by sample.
double pairDb (const std::vector<float>& r, const std::vector<float>& m)
{
    double sumSquares = 0.0, ownSquares = 0.0;
    for (size_t i = 0; i < r.size(); ++i)
    {
        const double a = r[i], b = m[i];
        sumSquares += (a + b) * (a + b);
        ownSquares += a * a + b * b;
    }
    return summingDb (sumSquares, ownSquares);
}

// The whole kit: each track's own power over the window first, then the tracks' powers added.
double kitDb (const std::vector<std::vector<float>>& mixes)
{
    const size_t n = mixes.empty() ? 0 : mixes.front().size();
    double sumSquares = 0.0, ownSquares = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        double sum = 0.0;
        for (const auto& mix : mixes)
            sum += mix[i];
        sumSquares += sum * sum;
    }
    for (const auto& mix : mixes)
    {
        double own = 0.0;
        for (const auto x : mix)
            own += (double) x * x;
        ownSquares += own;
    }
    return summingDb (sumSquares, ownSquares);
}
} // namespace

//==============================================================================
AlignDisplay buildDisplay (const DisplaySources& s)
{
    AlignDisplay d;
    d.toLatest = s.toLatest;
    d.trackCount = s.status.trackCount;
    d.readyCount = s.status.readyCount;
    d.problemText = s.status.problemText;
    d.sampleRate = s.measurement != nullptr ? s.measurement->sampleRate : s.status.sampleRate;

    if (d.trackCount == 0)
        d.measureState = 0;
    else if (d.readyCount < d.trackCount)
        d.measureState = 1;
    else if (s.measurement == nullptr || s.measuring)
        d.measureState = 2;
    else
        d.measureState = 3;

    d.hasSelection = s.settings.selectionEnd > s.settings.selectionStart;
    d.selectionStart = s.settings.selectionStart;
    d.selectionEnd = s.settings.selectionEnd;
    d.anyApplied = ! s.settings.appliedMics.empty() || ! s.settings.flippedMics.empty();

    d.changeKey = (int64_t) ((identity (s.check.get()) * 2u) ^ identity (s.measurement.get())
                             ^ ((uint64_t) (int64_t) s.settingsVersion * 1000003u));
    // The excerpts also read the track list (its layout and audio caches), which can change while
    // the measurement stays; without a measurement there are no excerpts to go stale.
    if (s.measurement != nullptr && s.tracksSerial != 0)
        d.changeKey ^= (int64_t) mixed (s.tracksSerial);

    d.referenceEnvelope = s.referenceEnvelope;
    d.spanStart = s.spanStart;
    d.spanEnd = s.spanEnd;

    d.exporting = s.exporting;
    if (s.exporting)
    {
        d.progress = s.exportProgress;
        d.progressText = s.exportMessage;
    }
    else if (s.activeMeasureJobs > 0)
    {
        d.progress = s.measureProgress;
        d.progressText = s.measureStage;
    }
    if (s.exportMessage.isNotEmpty() && (s.exporting || s.exportMessageAge <= exportMessageShownMs))
    {
        d.exportMessage = s.exportMessage;
        d.exportFailed = s.exportFailed;
    }

    d.planHeard = d.anyApplied && s.planUseAge < planHeardMs;

    if (s.measurement != nullptr)
    {
        // The measurement holds its rows in the host's order already; keep equal orders as they are.
        std::vector<const Measurement::Row*> ordered;
        for (const auto& r : s.measurement->rows)
            ordered.push_back (&r);
        std::stable_sort (ordered.begin(), ordered.end(),
                          [] (const auto* a, const auto* b) { return a->order < b->order; });

        for (const auto* r : ordered)
        {
            auto row = measuredRow (*r, *s.measurement, s, d.sampleRate);
            d.staleCount += row.stale ? 1 : 0;
            switch (row.checkStatus)
            {
                case 1: ++d.checkingCount; break;
                case 2:
                case 5: ++d.matchedCount; break;
                case 3: ++d.unmatchedCount; break;
                default: break;
            }
            d.rows.push_back (std::move (row));
        }
    }
    else
    {
        for (const auto& track : s.status.trackNames)
        {
            AlignRow row;
            row.name = track.second;
            row.label = fromUtf8 (track.second);
            d.rows.push_back (std::move (row));
        }
    }
    return d;
}

//==============================================================================
AlignOverlay buildOverlay (const Measurement& m, const std::vector<align::Track>& tracks,
                           const std::vector<align::PlanEntry>& plan, const std::string& name, int hit)
{
    AlignOverlay result;
    if (m.rows.empty())
        return result;

    const Measurement::Row* mic = nullptr;
    const Measurement::Row* ref = nullptr;
    for (const auto& row : m.rows)
    {
        if (row.name == name)
            mic = &row;
        if (row.isReference)
            ref = &row;
    }
    if (mic == nullptr || ref == nullptr || mic == ref || mic->isReference || mic->result.strongHits.empty())
        return result;

    const auto& hits = mic->result.strongHits;
    const int hitIndex = juce::jlimit (0, (int) hits.size() - 1, hit);
    const int64_t hitPos = hits[(size_t) hitIndex];
    const double rate = m.sampleRate;

    const align::Track* refTrack = nullptr;
    const align::Track* micTrack = nullptr;
    for (const auto& t : tracks)
    {
        if (t.key == ref->name)
            refTrack = &t;
        if (t.key == mic->name)
            micTrack = &t;
    }
    if (refTrack == nullptr || micTrack == nullptr)
        return result;

    const auto n = (int32_t) std::lround (0.06 * rate);
    const int64_t start = hitPos - (int64_t) std::lround (rate * 0.022);

    align::OverlayData o;
    o.sampleRate = rate;
    o.start = start;
    o.referenceRecorded = recordedMix (*refTrack, start, n);
    o.micRecorded = recordedMix (*micTrack, start, n);

    // Played: the window follows the reference's own delay, so the hit stays where it was drawn.
    const auto planned = align::withPlanApplied (tracks, plan);
    int64_t refDelay = 0;
    for (const auto& e : plan)
        if (e.key == ref->name)
            refDelay = e.delay;
    const int64_t playedStart = start + refDelay;

    const align::Track* refPlanned = nullptr;
    const align::Track* micPlanned = nullptr;
    for (const auto& t : planned)
    {
        if (t.key == ref->name)
            refPlanned = &t;
        if (t.key == mic->name)
            micPlanned = &t;
    }
    o.referenceAligned = playedMix (*refPlanned, playedStart, n);
    o.micAligned = playedMix (*micPlanned, playedStart, n);

    o.pairRecordedDb = pairDb (o.referenceRecorded, o.micRecorded);
    o.pairAlignedDb = pairDb (o.referenceAligned, o.micAligned);

    std::vector<std::vector<float>> kitRecorded, kitPlayed;
    for (const auto& t : tracks)
        kitRecorded.push_back (recordedMix (t, start, n));
    for (const auto& t : planned)
        kitPlayed.push_back (playedMix (t, playedStart, n));
    o.allRecordedDb = kitDb (kitRecorded);
    o.allAlignedDb = kitDb (kitPlayed);
    o.valid = true;

    result.valid = o.valid;
    result.sampleRate = rate;
    result.refRecorded = std::move (o.referenceRecorded);
    result.micRecorded = std::move (o.micRecorded);
    result.refPlayed = std::move (o.referenceAligned);
    result.micPlayed = std::move (o.micAligned);
    result.pairRecordedDb = o.pairRecordedDb;
    result.pairAlignedDb = o.pairAlignedDb;
    result.allRecordedDb = o.allRecordedDb;
    result.allAlignedDb = o.allAlignedDb;
    result.startTime = (double) start / rate;
    result.hitTime = (double) hitPos / rate;
    result.hitCount = (int) hits.size();
    result.hitIndex = hitIndex;
    result.refLabel = ref->label;
    result.micLabel = mic->label;
    for (const auto& e : plan)
        if (e.key == name && (e.delay != 0 || e.flip || e.allPass.frequency > 0.0))
            result.micChanged = true;
    return result;
}

//==============================================================================
// The controller's side: copy under each lock in turn, never two at once, then build.

AlignDisplay AlignDocumentController::getDisplay() const
{
    DisplaySources s;
    s.toLatest = toLatest.load();
    s.measurement = measurementNow();
    {
        const juce::ScopedLock hold (statusLock);
        s.status = snapshot;
        s.tracksSerial = tracksSerial;
    }
    s.measuring = measuring.load();

    // The version first: a change that lands after the copy shows up as a new key next time.
    s.settingsVersion = settingsVersion.load();
    s.settings = getSettings();

    {
        const juce::ScopedLock hold (measureLock);
        s.check = currentCheck;
    }
    {
        const juce::ScopedLock hold (measureLock);
        s.referenceEnvelope = referenceEnvelope;
        s.spanStart = spanStart;
        s.spanEnd = spanEnd;
    }

    const auto now = clockNow();
    {
        const juce::ScopedLock hold (statusLock);
        s.exporting = exporting.load();
        s.exportProgress = exportProgress;
        s.exportMessage = exportMessage;
        s.exportFailed = exportFailed;
        s.exportMessageAge = now - exportMessageTime;
        s.activeMeasureJobs = activeMeasureJobs.load();
        s.measureProgress = measureProgress;
        s.measureStage = measureStage;
    }
    s.planUseAge = now - lastPlanUseMs.load (std::memory_order_relaxed);

    return buildDisplay (s);
}

AlignOverlay AlignDocumentController::getOverlay (const std::string& name, int hit) const
{
    const auto m = measurementNow();
    if (m == nullptr || m->rows.empty())
        return {};

    std::vector<align::Track> tracks;
    {
        const juce::ScopedLock hold (statusLock);
        tracks = statusTracks;
    }
    return buildOverlay (*m, tracks, planNow_by_id (*m), name, hit);
}

} // namespace ruduriru
