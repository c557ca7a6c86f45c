// The track list, the status, and the measuring and checking jobs.

#include "plugin/AlignDocumentController.h"
#include "plugin/AlignRegionSequence.h"
#include "plugin/ProductLog.h"
#include "plugin/TrackList.h"

#include "engine/MeasureTracks.h"
#include "engine/TrackRender.h"

#include <cmath>

namespace ruduriru
{

namespace
{
// The region sequences a job is given, by number.
std::vector<uint64_t> serialsOf (const std::vector<align::Track>& tracks)
{
    std::vector<uint64_t> serials;
    serials.reserve (tracks.size());
    for (const auto& t : tracks)
        serials.push_back (t.sequenceSerial);
    return serials;
}
} // namespace

class AlignDocumentController::MeasureJob : public juce::ThreadPoolJob
{
public:
    MeasureJob (AlignDocumentController& c, std::vector<align::Track> t, int32_t reference, double rate,
                uint64_t hash, std::shared_ptr<std::atomic<int32_t>> counter, int32_t g, bool isCheck,
                bool selected, align::Range range, int32_t choices = 0)
        : juce::ThreadPoolJob ("orlith measuring"),
          controller (c),
          tracks (std::move (t)),
          refIndex (reference),
          sampleRate (rate),
          requestHash (hash),
          generationCounter (std::move (counter)),
          generation (g),
          checking (isCheck),
          hasSelection (selected),
          selection (range),
          referenceChoices (choices)
    {
    }

    JobStatus runJob() override
    {
        ++controller.activeMeasureJobs;

        const align::CancelFunction cancel = [this] { return shouldExit() || generationCounter->load() != generation; };
        const align::ProgressFunction progress = [this] (double fraction, const std::string& text)
        {
            auto stage = juce::String (checking ? "Checking: " : "Measuring: ") + juce::String::fromUTF8 (text.c_str());
            const juce::ScopedLock hold (controller.statusLock);
            controller.measureProgress = (float) fraction;
            controller.measureStage = std::move (stage);
        };

        int32_t stretches = 0;
        const auto results = align::measureTracksCohesion (tracks, refIndex, sampleRate, cancel, &stretches,
                                                           hasSelection ? &selection : nullptr, &progress);
        if (! results.empty())
            publish (results, stretches);

        --controller.activeMeasureJobs;
        return jobHasFinished;
    }

private:
    void publish (const std::vector<align::Lag>& results, int32_t stretches)
    {
        auto m = std::make_shared<Measurement>();
        m->sampleRate = sampleRate;
        m->requestHash = requestHash;
        for (size_t i = 0; i < tracks.size(); ++i)
        {
            Measurement::Row row;
            row.regionSequence = tracks[i].regionSequence;
            row.sequenceSerial = tracks[i].sequenceSerial;
            row.name = tracks[i].key;
            row.label = tracks[i].displayName;
            row.order = tracks[i].order;
            row.isReference = (int32_t) i == refIndex;
            row.result = i < results.size() ? results[i] : align::Lag {};
            m->rows.push_back (std::move (row));
        }

        const auto referenceName = refIndex >= 0 && (size_t) refIndex < tracks.size() ? tracks[(size_t) refIndex].displayName : juce::String();
        dididere::write ("measured " + juce::String ((int) m->rows.size()) + " tracks against '" + referenceName
                         + "' using " + juce::String (stretches) + " stretches");

        // Only the newest request's job publishes; an overtaken one is dropped here. Compared under
        // the lock the heartbeat raises the counter under, so no newer request can come between.
        const juce::ScopedLock hold (controller.measureLock);
        if (generationCounter->load() != generation)
            return;

        if (checking)
        {
            controller.pendingCheck = std::move (m);
        }
        else
        {
            controller.pendingMeasurement = std::move (m);
            controller.pendingReferenceChoices = referenceChoices;
            controller.measuring = false;
        }
    }

    AlignDocumentController& controller;
    std::vector<align::Track> tracks;
    int32_t refIndex;
    double sampleRate;
    uint64_t requestHash;
    std::shared_ptr<std::atomic<int32_t>> generationCounter;
    int32_t generation;
    bool checking;
    bool hasSelection;
    align::Range selection;
    int32_t referenceChoices;                 // the controller's count of reference choices at the request
};

//==============================================================================
// The measurement, the checks, the reference's overview and the plan all name region sequences that
// are gone once the last track is: a sequence made later at one of their addresses would be played
// with a gone track's delay, flip and all-pass. A job still running for them is overtaken, and the
// next tracks are measured afresh whatever their inputs hash.
void AlignDocumentController::forgetGoneTracks()
{
    {
        // Raised under the lock a job publishes under: an overtaken job's publish comes wholly
        // before this (and is dropped here) or not at all.
        const juce::ScopedLock hold (measureLock);
        if (currentMeasurement == nullptr && pendingMeasurement == nullptr && currentCheck == nullptr
            && pendingCheck == nullptr && referenceEnvelope == nullptr && ! measuring.load() && lastRequestHash == 0)
            return;
        ++*measureGeneration;
        ++*checkGeneration;
        measuring = false;
        measuringSerials.clear();
        checkingSerials.clear();
        currentMeasurement.reset();
        pendingMeasurement.reset();
        currentCheck.reset();
        pendingCheck.reset();
        referenceEnvelope.reset();
        spanStart = spanEnd = 0.0;
    }
    lastInputsHash = 0;
    lastRequestHash = 0;
    lastCheckHash = 0;
    planDirty = true;   // rebuilt empty on this heartbeat
}

void AlignDocumentController::updateMeasuring (const std::vector<AlignAudioSource*>& list)
{
    // 1. A plain view of the sources, each cache pointer copied under its spin lock.
    std::vector<SourceView> views;
    views.reserve (list.size());
    for (auto* source : list)
    {
        // The read job swaps the cache in and raises the generation after it: taken in the other
        // order, so that a generation can never come with a cache older than its own (an older
        // generation with a newer cache only measures once more).
        SourceView v;
        v.cacheGeneration = source->cacheGeneration.load (std::memory_order_acquire);
        v.cache = source->getCache();
        v.sampleRate = source->getSampleRate();
        v.tooLong = source->tooLong.load();
        v.hasModifications = ! source->getAudioModifications().empty();
        for (auto* modification : source->getAudioModifications())
            for (auto* region : modification->getPlaybackRegions())
            {
                auto* sequence = region->getRegionSequence();
                v.regions.push_back ({ sequence,
                                       sequence != nullptr ? sequence->getName() : juce::String(),
                                       sequence != nullptr ? (int32_t) sequence->getOrderIndex() : 0,
                                       region->getName(),
                                       region->getStartInPlaybackTime(),
                                       region->getDurationInPlaybackTime(),
                                       region->getStartInModificationTime(),
                                       serialOf (sequence) });
            }
        views.push_back (std::move (v));
    }

    // 2, 3. Tracks, named and sorted.
    auto trackList = buildTrackList (views);
    auto& tracks = trackList.tracks;
    const double rate = trackList.rate;
    const double shownRate = rate == 0.0 ? 48000.0 : rate;

    // 4. The status.
    {
        StatusSnapshot s;
        s.trackCount = (int32_t) tracks.size();
        s.readyCount = trackList.readyCount;
        s.sampleRate = shownRate;
        s.problemText = trackList.problemText;
        for (const auto& t : tracks)
            s.trackNames.emplace_back (t.regionSequence, t.key);

        const juce::ScopedLock hold (statusLock);
        snapshot = std::move (s);
        // The excerpts are built from this list: a new one (another layout, a new audio cache)
        // raises the serial that the display's change key carries.
        if (! sameTracks (statusTracks, tracks))
        {
            statusTracks = tracks;
            ++tracksSerial;
        }
        statusRate = shownRate;
    }

    // 5. Nothing to measure until every piece is in memory; with no track left, nothing measured of
    // the tracks of before stays current.
    if (tracks.empty())
        forgetGoneTracks();
    if (tracks.empty() || ! trackList.allAudio)
        return;

    // 6. The reference.
    std::string storedName;
    int32_t choices = 0;
    {
        const juce::ScopedLock hold (settingsLock);
        storedName = settings.referenceName;
        choices = referenceChoices;
    }
    const auto reference = chooseReference (tracks, storedName);

    // 7. The overview of the reference, when anything it depends on changed.
    auto h = fold (trackList.inputsHash, reference);
    h = fold (h, (int32_t) tracks.size());
    if (h != lastInputsHash)
    {
        lastInputsHash = h;
        const auto overview = referenceOverview (tracks, reference, rate);
        if (overview.drawn)
        {
            auto envelope = std::make_shared<const std::vector<float>> (overview.envelope);
            const juce::ScopedLock hold (measureLock);
            referenceEnvelope = std::move (envelope);
            envelopeSerial = tracks[(size_t) reference].sequenceSerial;
            spanStart = (double) overview.lo / rate;
            spanEnd = (double) overview.hi / rate;
        }
    }

    // 8. The request: the material and the selection.
    auto selectionNow = [this]
    {
        const juce::ScopedLock hold (settingsLock);
        return std::make_pair (settings.selectionStart, settings.selectionEnd);
    };
    auto toRange = [rate] (std::pair<double, double> sel)
    {
        return align::Range { (int64_t) std::llround (rate * sel.first), (int64_t) std::llround (rate * sel.second) };
    };

    const auto selection = selectionNow();
    const auto request = requestHash (h, selection.first, selection.second);

    // 9. New material or a new selection: measure.
    if (request != lastRequestHash)
    {
        lastRequestHash = request;

        if (tracks.size() == 1)
        {
            auto m = std::make_shared<Measurement>();
            m->sampleRate = rate;
            Measurement::Row row;
            row.regionSequence = tracks[0].regionSequence;
            row.sequenceSerial = tracks[0].sequenceSerial;
            row.name = tracks[0].key;
            row.label = tracks[0].displayName;
            row.order = tracks[0].order;
            row.isReference = true;
            row.result.measured = true;
            row.result.confidence = 99.0f;
            m->rows.push_back (std::move (row));
            m->requestHash = 0;

            // A job still measuring the tracks of before would otherwise publish after this and
            // leave rows of tracks that are gone current, with nothing left to replace them.
            const juce::ScopedLock hold (measureLock);
            ++*measureGeneration;
            measuring = false;
            measuringSerials.clear();
            pendingMeasurement = std::move (m);
            pendingReferenceChoices = choices;
            return;
        }

        // Raised under the lock a job publishes under: an overtaken job's publish, and its clearing
        // of the flag, come wholly before this or not at all.
        int32_t g = 0;
        {
            const juce::ScopedLock hold (measureLock);
            g = ++*measureGeneration;
            measuring = true;
            measuringSerials = serialsOf (tracks);
        }
        dididere::write ("measuring " + juce::String ((int) tracks.size()) + " tracks against '"
                         + tracks[(size_t) reference].displayName + "'");
        pool.addJob (new MeasureJob (*this, tracks, reference, rate, request, measureGeneration, g, false,
                                     selection.second > selection.first, toRange (selection), choices),
                     true);
        return;
    }

    // 10. The same request: check the plan when it changed.
    const auto m = measurementNow();
    if (m == nullptr || measuring.load() || tracks.size() < 2)
        return;

    const auto entries = planNow_by_id (*m);
    if (entries.empty())
    {
        if (lastCheckHash != 0)
        {
            ++*checkGeneration;
            lastCheckHash = 0;
            const juce::ScopedLock hold (measureLock);
            currentCheck.reset();
            pendingCheck.reset();
        }
        return;
    }

    const auto p = planHash (m->requestHash, entries, toLatest);
    if (p == lastCheckHash)
        return;

    lastCheckHash = p;
    auto checked = align::withPlanApplied (tracks, entries);

    int32_t g = 0;
    {
        // A check of the plan before that has just published is dropped with the current one.
        const juce::ScopedLock hold (measureLock);
        g = ++*checkGeneration;
        checkingSerials = serialsOf (checked);
        currentCheck.reset();
        pendingCheck.reset();
    }

    int32_t checkReference = 0;
    for (size_t i = 0; i < checked.size(); ++i)
        for (const auto& row : m->rows)
            if (row.isReference && row.name == checked[i].key)
                checkReference = (int32_t) i;

    dididere::write ("checking the alignment of " + juce::String ((int) checked.size()) + " tracks");
    const auto checkSelection = selectionNow();
    pool.addJob (new MeasureJob (*this, std::move (checked), checkReference, rate, p, checkGeneration, g, true,
                                 checkSelection.second > checkSelection.first, toRange (checkSelection)),
                 true);
}

} // namespace ruduriru
