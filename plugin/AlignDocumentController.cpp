#include "plugin/AlignDocumentController.h"

#include "plugin/AlignRegionSequence.h"
#include "plugin/ProductLog.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace ruduriru
{

namespace
{
uint32_t nowMs() { return juce::Time::getMillisecondCounter(); }

constexpr uint32_t planKeepMs = 1500;

// Shortest general form with up to six significant digits: 48000, 44100, 95.5.
juce::String general (double value)
{
    char text[40];
    std::snprintf (text, sizeof (text), "%g", value);
    return text;
}

juce::String fromUtf8 (const std::string& s) { return juce::String::fromUTF8 (s.data(), (int) s.size()); }

// Gives every filtered entry the kernel of its all-pass at the plan's rate, so that a renderer
// starting the filter afresh takes its state from two dot products rather than the whole pre-roll.
// Made here, on the message thread: a kernel holds up to 48000 values. Entries with the same
// filter share one.
void addPreRollKernels (Plan& plan, double rate)
{
    for (size_t i = 0; i < plan.entries.size(); ++i)
    {
        auto& e = plan.entries[i];
        if (! (e.allPassFrequency > 0.0))
            continue;
        for (size_t j = 0; j < i && e.preRollKernel == nullptr; ++j)
            if (plan.entries[j].preRollKernel != nullptr && plan.entries[j].allPassFrequency == e.allPassFrequency
                && plan.entries[j].allPassQ == e.allPassQ)
                e.preRollKernel = plan.entries[j].preRollKernel;
        if (e.preRollKernel == nullptr)
            e.preRollKernel = std::make_shared<const align::PreRollKernel> (align::preRollKernel ({ e.allPassFrequency, e.allPassQ, rate }));
    }
}
} // namespace

const char* const AlignDocumentController::bundleIdentifier = "audio.marrowby.orlith";

AlignDocumentController::AlignDocumentController (const ara::CreationContext& context)
    : ara::DocumentControllerSpecialisation (context),
      lastEditEndMs (nowMs()) // no read starts within 2.5 s of creation either
{
    snapshot.sampleRate = 48000.0;

    dididere::write ("document controller created");
    startTimer (100);
}

AlignDocumentController::~AlignDocumentController()
{
    stopTimer();
    pool.removeAllJobs (true, 8000);
}

//==============================================================================
// Edit cycles

void AlignDocumentController::willBeginEditing (ara::Document*)
{
    editing = true;
    processingLock.enterWrite();
}

void AlignDocumentController::didEndEditing (ara::Document*)
{
    processingLock.exitWrite();
    lastEditEndMs = nowMs();
    editing = false;
}

//==============================================================================
// Audio sources

ara::AudioSource* AlignDocumentController::doCreateAudioSource (ara::Document* document, ara::AudioSourceHostRef hostRef)
{
    auto* source = new AlignAudioSource (document, hostRef, *this);
    dididere::write ("host created an audio source");
    const juce::ScopedLock hold (sourcesLock);
    sources.insert (source);
    return source;
}

void AlignDocumentController::didEnableAudioSourceSamplesAccess (ara::AudioSource* source, bool enable)
{
    dididere::write (juce::String ("host ") + (enable ? "enabled" : "disabled") + " sample access for '" + describe (source) + "'");
    if (enable)
        if (auto* s = dynamic_cast<AlignAudioSource*> (source))
            s->needsRead = true;
}

void AlignDocumentController::doUpdateAudioSourceContent (ara::AudioSource* source, ara::ContentUpdateScopes scopes)
{
    if (! scopes.affectSamples())
        return;
    dididere::write ("audio changed in '" + describe (source) + "'");
    if (auto* s = dynamic_cast<AlignAudioSource*> (source))
        s->needsRead = true;
}

void AlignDocumentController::willDestroyAudioSource (ara::AudioSource* source)
{
    if (auto* s = dynamic_cast<AlignAudioSource*> (source))
        forgetSource (s);
}

void AlignDocumentController::forgetSource (AlignAudioSource* source)
{
    const juce::ScopedLock hold (sourcesLock);
    sources.erase (source);
}

//==============================================================================
// Region sequences (the host's tracks)

ara::RegionSequence* AlignDocumentController::doCreateRegionSequence (ara::Document* document, ara::RegionSequenceHostRef hostRef)
{
    auto* sequence = new AlignRegionSequence (document, hostRef);
    const juce::ScopedLock hold (measureLock);
    liveSequences.insert (sequence->serial);
    return sequence;
}

void AlignDocumentController::willDestroyRegionSequence (ara::RegionSequence* sequence)
{
    forgetSequence (serialOf (sequence));
}

// On the host's thread, inside its edit cycle: nothing made for the gone sequence may reach a
// sequence made later at its address. The plan's entries carry its number and so match no other
// sequence; a job still measuring or checking it is overtaken (its publish, under the same lock,
// comes wholly before this or is dropped), a check of it is dropped, and a measurement none of
// whose tracks is left stops being current, so that neither the display nor the next plan shows it.
void AlignDocumentController::forgetSequence (uint64_t serial)
{
    const auto has = [serial] (const std::vector<uint64_t>& serials)
    {
        return std::find (serials.begin(), serials.end(), serial) != serials.end();
    };
    const auto covers = [serial] (const std::shared_ptr<const Measurement>& m)
    {
        return m != nullptr && std::any_of (m->rows.begin(), m->rows.end(), [serial] (const auto& row) { return row.sequenceSerial == serial; });
    };

    const juce::ScopedLock hold (measureLock);
    liveSequences.erase (serial);

    // Rows of no sequence (serial 0) belong to regions that lie on none; those are never destroyed.
    const auto nothingLeft = [this] (const std::shared_ptr<const Measurement>& m)
    {
        return m != nullptr && std::none_of (m->rows.begin(), m->rows.end(), [this] (const auto& row)
        {
            return row.sequenceSerial == 0 || liveSequences.count (row.sequenceSerial) != 0;
        });
    };

    bool gone = false;
    if (has (measuringSerials))
    {
        ++*measureGeneration;
        measuring = false;
        measuringSerials.clear();
        gone = true;
    }
    if (has (checkingSerials) || covers (currentCheck) || covers (pendingCheck))
    {
        ++*checkGeneration;
        checkingSerials.clear();
        currentCheck.reset();
        pendingCheck.reset();
        gone = true;
    }
    if (nothingLeft (pendingMeasurement))
    {
        pendingMeasurement.reset();
        gone = true;
    }
    if (nothingLeft (currentMeasurement))
    {
        currentMeasurement.reset();
        gone = true;
    }
    if (referenceEnvelope != nullptr && envelopeSerial == serial)
    {
        referenceEnvelope.reset();
        spanStart = spanEnd = 0.0;
        gone = true;
    }

    if (gone)
    {
        sequencesGone = true;
        planDirty = true;
    }
}

bool AlignDocumentController::isRegistered (AlignAudioSource* source) const
{
    return sources.count (source) > 0;
}

juce::String AlignDocumentController::describe (const ara::AudioSource* source) const
{
    if (source == nullptr)
        return "(unnamed)";
    return (source->hasName() ? source->getName() : juce::String ("(unnamed)"))
         + "', " + general (source->getSampleRate()) + " Hz, "
         + juce::String (source->getChannelCount()) + " ch, "
         + juce::String (source->getSampleCount()) + " samples, access "
         + (source->isSampleAccessEnabled() ? "on" : "off");
}

//==============================================================================
// What the renderer reaches

ProcessingLockHold AlignDocumentController::getProcessingLock()
{
    return ProcessingLockHold (processingLock);
}

const Plan* AlignDocumentController::tryGetPlan() const
{
    return publishedPlan.load (std::memory_order_acquire);
}

void AlignDocumentController::reportPlanUsed()
{
    // The audio thread's clock: the counter's last reading, no system call. The timer thread reads
    // the counter at least every 100 ms while the heartbeat runs, far inside the 1500 ms it is
    // compared against.
    lastPlanUseMs.store (juce::Time::getApproximateMillisecondCounter(), std::memory_order_relaxed);
}

//==============================================================================
// The heartbeat

void AlignDocumentController::timerCallback()
{
    // The document's object graph is read only while no host edit cycle runs on another thread; on
    // the host's own thread (where edits usually come from) the try always succeeds. Taken before
    // the sources are listed: the host destroys sources only inside edit cycles, so every listed
    // source stays alive for the whole tick.
    const ara::ScopedTryReadLock graph (processingLock);

    std::vector<AlignAudioSource*> list;
    {
        const juce::ScopedLock hold (sourcesLock);
        list.assign (sources.begin(), sources.end());
    }

    // Something was made for a sequence the host has destroyed since: measure, check and draw again
    // whatever the next tracks hash like (a plan without it follows at the end of this tick).
    if (sequencesGone.exchange (false))
    {
        lastInputsHash = 0;
        lastRequestHash = 0;
        lastCheckHash = 0;
        planDirty = true;
    }

    ++tickCount;
    if (! list.empty() && tickCount % 5 == 0 && graph.isLocked())
        scheduleReads (list);

    takeOverFinishedWork();

    if (graph.isLocked())
        updateMeasuring (list);

    if (planDirty.exchange (false))
        buildAndPublishPlan();
}

void AlignDocumentController::takeOverFinishedWork()
{
    std::shared_ptr<const Measurement> finished;
    int32_t requestedAt = 0;
    {
        const juce::ScopedLock hold (measureLock);
        finished = std::move (pendingMeasurement);
        pendingMeasurement.reset();
        requestedAt = pendingReferenceChoices;
    }

    if (finished != nullptr && ! adoptReference (*finished, requestedAt))
    {
        // Measured against another microphone than the one chosen since: dropped, and asked again
        // below, whatever the choice now resolves to.
        finished.reset();
        lastRequestHash = 0;
    }

    if (finished != nullptr)
    {
        {
            const juce::ScopedLock hold (measureLock);
            currentMeasurement = finished;
        }
        planDirty = true;
        ++*checkGeneration;
        lastCheckHash = 0;
        const juce::ScopedLock hold (measureLock);
        currentCheck.reset();
        pendingCheck.reset();
    }

    std::shared_ptr<const Measurement> check;
    {
        const juce::ScopedLock hold (measureLock);
        check = std::move (pendingCheck);
        pendingCheck.reset();
    }
    if (check != nullptr)
    {
        const juce::ScopedLock hold (measureLock);
        currentCheck = check;
    }
}

// Keeps the finished measurement's reference as the stored choice, unless a reference was chosen or
// restored after its request and names another microphone: then the measurement is stale.
bool AlignDocumentController::adoptReference (const Measurement& finished, int32_t requestedAt)
{
    const Measurement::Row* reference = nullptr;
    for (const auto& row : finished.rows)
        if (row.isReference)
            reference = &row; // the last such row wins

    const juce::ScopedLock hold (settingsLock);
    if (reference == nullptr)
        return true;
    if (requestedAt != referenceChoices && reference->name != settings.referenceName)
        return false;
    settings.referenceName = reference->name;
    return true;
}

void AlignDocumentController::buildAndPublishPlan()
{
    auto plan = std::make_shared<Plan>();
    const auto m = measurementNow();

    if (m != nullptr && std::getenv ("MB_ALIGN_TEST_DELAY") != nullptr)
    {
        // A fixed plan for trying the renderer by ear; the variables are read for every row.
        for (const auto& row : m->rows)
        {
            TrackPlan e;
            e.regionSequence = row.regionSequence;
            e.sequenceSerial = row.sequenceSerial;
            const char* delay = std::getenv ("MB_ALIGN_TEST_DELAY");
            e.delay = delay != nullptr ? (int64_t) std::atoll (delay) : 0;
            e.flip = std::getenv ("MB_ALIGN_TEST_FLIP") != nullptr;
            if (const char* frequency = std::getenv ("MB_ALIGN_TEST_ALLPASS"))
            {
                e.allPassFrequency = std::atof (frequency);
                const char* q = std::getenv ("MB_ALIGN_TEST_ALLPASS_Q");   // for the benchmarks
                e.allPassQ = q != nullptr && std::atof (q) > 0.0 ? std::atof (q) : 1.3;
            }
            plan->entries.push_back (e);
        }
    }
    else if (m != nullptr)
    {
        for (const auto& entry : planNow_by_id (*m))
        {
            TrackPlan e;
            for (const auto& row : m->rows)
                if (row.name == entry.key)
                {
                    e.regionSequence = row.regionSequence; // the last row of that name
                    e.sequenceSerial = row.sequenceSerial;
                }
            e.delay = entry.delay;
            e.flip = entry.flip;
            if (entry.allPass.frequency > 0.0)
            {
                e.allPassFrequency = entry.allPass.frequency;
                e.allPassQ = entry.allPass.q;
            }

            auto line = "plan: '" + fromUtf8 (entry.key) + "' delayed " + juce::String ((juce::int64) e.delay) + " samples";
            if (e.flip)
                line << ", flipped";
            if (entry.allPass.frequency > 0.0)
                line << ", all-pass " << general (entry.allPass.frequency) << " Hz Q " << juce::String (entry.allPass.q, 1);
            dididere::write (line);

            plan->entries.push_back (e);
        }
    }

    if (m != nullptr)
        addPreRollKernels (*plan, m->sampleRate);

    // Publish: the replaced plan stays alive in retiredPlans while a renderer may still read it.
    plan->serial = ++planSerial;
    auto replaced = std::move (currentPlan);
    currentPlan = plan;
    retiredPlans.emplace_back (std::move (replaced), nowMs());
    publishedPlan.store (plan->entries.empty() ? nullptr : plan.get(), std::memory_order_release);

    const auto now = nowMs();
    retiredPlans.erase (std::remove_if (retiredPlans.begin(), retiredPlans.end(),
                                        [now] (const auto& p) { return (uint32_t) (now - p.second) > planKeepMs; }),
                        retiredPlans.end());
}

//==============================================================================
// Settings

std::shared_ptr<const Measurement> AlignDocumentController::measurementNow() const
{
    const juce::ScopedLock hold (measureLock);
    return currentMeasurement;
}

void AlignDocumentController::settingsChanged (bool plan)
{
    if (plan)
        planDirty = true;
    ++settingsVersion;
}

void AlignDocumentController::dropChecks()
{
    planDirty = true;
    ++*checkGeneration;
    lastCheckHash = 0;
    const juce::ScopedLock hold (measureLock);
    currentCheck.reset();
    pendingCheck.reset();
}

void AlignDocumentController::setReference (const std::string& name)
{
    {
        const juce::ScopedLock hold (settingsLock);
        edits::chooseReference (settings, name);
        ++referenceChoices;
    }
    settingsChanged (true);
}

void AlignDocumentController::setToLatest (bool toLatestMic)
{
    toLatest = toLatestMic;
    const auto m = measurementNow();
    {
        const juce::ScopedLock hold (settingsLock);
        edits::repinDelays (settings, m.get(), toLatestMic);
    }
    settingsChanged (true);
}

void AlignDocumentController::setApply (const std::string& name, bool apply)
{
    {
        const juce::ScopedLock hold (settingsLock);
        if (apply)
            edits::apply (settings, name, measurementNow().get(), toLatest);
        else
            edits::release (settings, name);
    }
    settingsChanged (true);
}

void AlignDocumentController::setFlip (const std::string& name, bool flip)
{
    {
        const juce::ScopedLock hold (settingsLock);
        edits::flip (settings, name, flip);
    }
    settingsChanged (true);
}

void AlignDocumentController::setTrim (const std::string& name, int samples)
{
    {
        const juce::ScopedLock hold (settingsLock);
        edits::trim (settings, name, samples);
    }
    settingsChanged (true);
}

void AlignDocumentController::setChoice (const std::string& name, int index)
{
    const auto m = measurementNow();
    {
        const juce::ScopedLock hold (settingsLock);
        edits::choose (settings, name, index, m.get(), toLatest);
    }
    dropChecks();
    settingsChanged (false);
}

void AlignDocumentController::setAllPass (const std::string& name, bool on)
{
    {
        const juce::ScopedLock hold (settingsLock);
        edits::allPass (settings, name, on);
    }
    dropChecks();
    settingsChanged (false);
}

void AlignDocumentController::setApplyAll (bool apply)
{
    {
        const juce::ScopedLock hold (settingsLock);
        if (apply)
            edits::alignAll (settings, measurementNow().get(), toLatest);
        else
            edits::resetAll (settings);
    }
    settingsChanged (true);
}

void AlignDocumentController::setSelection (double startSeconds, double endSeconds)
{
    {
        const juce::ScopedLock hold (settingsLock);
        edits::select (settings, startSeconds, endSeconds);
    }
    settingsChanged (false);
}

EffectiveFit AlignDocumentController::effectiveOf (const Measurement::Row& row) const
{
    const juce::ScopedLock hold (settingsLock);
    return effectiveFit (row, settings.choices);
}

int64_t AlignDocumentController::currentDelayFor (const Measurement& m, const std::string& name) const
{
    const juce::ScopedLock hold (settingsLock);
    return currentDelay (m, name, settings.choices, toLatest);
}

std::vector<align::PlanEntry> AlignDocumentController::planNow_by_id (const Measurement& m) const
{
    return planFor (m, getSettings(), toLatest);
}

UserSettings AlignDocumentController::getSettings() const
{
    const juce::ScopedLock hold (settingsLock);
    return settings;
}

//==============================================================================
// The archive

bool AlignDocumentController::doStoreObjectsToStream (ara::OutputStream& output, const ara::StoreObjectsFilter*)
{
    const auto copy = getSettings();
    return writeSettingsRecord (output, copy, toLatest) && ! output.failed();
}

bool AlignDocumentController::doRestoreObjectsFromStream (ara::InputStream& input, const ara::RestoreObjectsFilter*)
{
    auto restored = readSettingsRecord (input, [&input] { return input.failed(); });
    if (! restored.readOk)
        return false;
    if (! restored.recognised)
        return true; // a record of another version changes nothing

    toLatest = restored.toLatest;
    {
        const juce::ScopedLock hold (settingsLock);
        settings = std::move (restored.settings);
        ++referenceChoices;
    }
    settingsChanged (true);
    return true;
}

//==============================================================================
// State for the display and tests

std::shared_ptr<const Measurement> AlignDocumentController::getCurrentMeasurement() const
{
    return measurementNow();
}

std::shared_ptr<const Measurement> AlignDocumentController::getCurrentCheck() const
{
    const juce::ScopedLock hold (measureLock);
    return currentCheck;
}

StatusSnapshot AlignDocumentController::getStatusSnapshot() const
{
    const juce::ScopedLock hold (statusLock);
    return snapshot;
}

std::pair<float, juce::String> AlignDocumentController::getMeasureProgress() const
{
    const juce::ScopedLock hold (statusLock);
    return { measureProgress, measureStage };
}

} // namespace ruduriru
