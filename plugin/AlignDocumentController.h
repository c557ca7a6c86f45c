#pragma once

// The ARA document controller: one per host document. It keeps the audio sources with their audio
// in memory, the user's per-microphone settings, the measurements and checks, the status for the
// editor and the plan the playback renderers apply, and runs the reading, measuring and checking
// jobs on a pool of two threads. A 100 ms heartbeat on the message thread drives all of it.

#include "plugin/AlignAudioSource.h"
#include "plugin/AlignDisplay.h"
#include "plugin/AlignModel.h"
#include "plugin/AlignSettings.h"

#include <ara/PlugIn.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace ruduriru
{

class AlignDocumentController : public ara::DocumentControllerSpecialisation,
                                public ProcessingLockInterface,
                                public juce::Timer
{
public:
    explicit AlignDocumentController (const ara::CreationContext& context);
    ~AlignDocumentController() override;

    //== The user's settings (message thread) ==================================
    void setReference (const std::string& name);
    void setToLatest (bool toLatestMic);
    void setApply (const std::string& name, bool apply);
    void setFlip (const std::string& name, bool flip);
    void setTrim (const std::string& name, int samples);
    void setChoice (const std::string& name, int index);
    void setAllPass (const std::string& name, bool on);
    void setApplyAll (bool apply);
    void setSelection (double startSeconds, double endSeconds);

    EffectiveFit effectiveOf (const Measurement::Row& row) const;
    int64_t currentDelayFor (const Measurement& m, const std::string& name) const;
    // One entry per applied or flipped microphone: the rule of every plan of the system.
    std::vector<align::PlanEntry> planNow_by_id (const Measurement& m) const;

    //== ProcessingLockInterface (any thread, never blocks) =====================
    ProcessingLockHold getProcessingLock() override;
    const Plan* tryGetPlan() const override;
    void reportPlanUsed() override;

    //== Reading the state (any thread) =========================================
    UserSettings getSettings() const;
    bool isToLatest() const noexcept { return toLatest.load(); }
    int32_t getSettingsVersion() const noexcept { return settingsVersion.load(); }
    std::shared_ptr<const Measurement> getCurrentMeasurement() const;
    std::shared_ptr<const Measurement> getCurrentCheck() const;
    StatusSnapshot getStatusSnapshot() const;
    bool isMeasuring() const noexcept { return measuring.load(); }
    int32_t getActiveMeasureJobs() const noexcept { return activeMeasureJobs.load(); }
    std::pair<float, juce::String> getMeasureProgress() const;
    uint32_t getLastPlanUseMs() const noexcept { return lastPlanUseMs.load (std::memory_order_relaxed); }
    // Replaced plans still kept alive for renderers (message thread).
    size_t getRetiredPlanCount() const noexcept { return retiredPlans.size(); }
    // The plan built last (message thread).
    std::shared_ptr<const Plan> getCurrentPlan() const { return currentPlan; }
    // The hash of the material and selection last sent to be measured (message thread).
    uint64_t getRequestHash() const noexcept { return lastRequestHash; }

    //== Display, excerpts and export (message thread; AlignDisplayModel.cpp, AlignExport.cpp) ==
    AlignDisplay getDisplay() const;
    AlignOverlay getOverlay (const std::string& name, int hit) const;
    // Writes every track aligned into a new dated folder inside `folder` on a pool thread; the
    // outcome shows in the display. Ignored while an export runs.
    void exportAligned (const juce::File& folder);
    bool isExporting() const noexcept { return exporting.load(); }
    // Replaces the millisecond counter behind the export message's age and the plan-heard rule
    // (tests); set it before the first use.
    void setMillisecondCounter (std::function<uint32_t()> counter) { millisecondCounter = std::move (counter); }

    // "name', 48000 Hz, 2 ch, 96000 samples, access on" for the log lines.
    juce::String describe (const ara::AudioSource* source) const;

    static const char* const bundleIdentifier;

protected:
    //== The framework's hooks ==================================================
    void willBeginEditing (ara::Document*) override;
    void didEndEditing (ara::Document*) override;
    bool doRestoreObjectsFromStream (ara::InputStream& input, const ara::RestoreObjectsFilter*) override;
    bool doStoreObjectsToStream (ara::OutputStream& output, const ara::StoreObjectsFilter*) override;
    ara::AudioSource* doCreateAudioSource (ara::Document* document, ara::AudioSourceHostRef hostRef) override;
    void didEnableAudioSourceSamplesAccess (ara::AudioSource* source, bool enable) override;
    void doUpdateAudioSourceContent (ara::AudioSource* source, ara::ContentUpdateScopes scopes) override;
    void willDestroyAudioSource (ara::AudioSource* source) override;
    ara::RegionSequence* doCreateRegionSequence (ara::Document* document, ara::RegionSequenceHostRef hostRef) override;
    void willDestroyRegionSequence (ara::RegionSequence* sequence) override;
    ara::PlaybackRenderer* doCreatePlaybackRenderer() override;   // AlignPlaybackRenderer.cpp

    void timerCallback() override;

private:
    friend class AlignAudioSource;
    friend struct AlignDocumentControllerProbe; // tests: holds measureLock to order a job's publish
    class ReadJob;
    class MeasureJob;
    class ExportJob;
    uint32_t clockNow() const { return millisecondCounter(); }

    void scheduleReads (const std::vector<AlignAudioSource*>& list);
    void updateMeasuring (const std::vector<AlignAudioSource*>& list);
    void forgetGoneTracks();
    void forgetSequence (uint64_t serial);
    void takeOverFinishedWork();
    bool adoptReference (const Measurement& finished, int32_t requestedAt);
    void buildAndPublishPlan();
    void dropChecks();
    void settingsChanged (bool plan);
    std::shared_ptr<const Measurement> measurementNow() const;
    void forgetSource (AlignAudioSource* source);
    bool isRegistered (AlignAudioSource* source) const; // call with sourcesLock held

    //== Members (the guarding lock in brackets) ================================
    std::atomic<bool> editing { false };
    std::atomic<uint32_t> lastEditEndMs;
    std::atomic<uint32_t> lastPlanUseMs { 0 };

    ara::ReadWriteLock processingLock;         // written through every edit cycle
    juce::CriticalSection sourcesLock;
    juce::CriticalSection measureLock;
    juce::CriticalSection settingsLock;
    juce::CriticalSection statusLock;

    std::set<AlignAudioSource*> sources;       // [sourcesLock]
    int32_t tickCount = 0;                     // timer only
    uint64_t lastRequestHash = 0;              // timer only

    std::atomic<bool> toLatest { true };
    std::atomic<bool> planDirty { false };
    std::atomic<int32_t> settingsVersion { 0 };
    UserSettings settings;                     // [settingsLock] reference, per-mic settings, selection
    int32_t referenceChoices = 0;              // [settingsLock] raised by every reference choice and restore

    std::shared_ptr<const Measurement> currentMeasurement;  // [measureLock]
    std::shared_ptr<const Measurement> pendingMeasurement;  // [measureLock]
    int32_t pendingReferenceChoices = 0;                    // [measureLock] referenceChoices it was requested at
    std::shared_ptr<const Measurement> currentCheck;        // [measureLock]
    std::shared_ptr<const Measurement> pendingCheck;        // [measureLock]
    std::shared_ptr<const std::vector<float>> referenceEnvelope; // [measureLock]
    uint64_t envelopeSerial = 0;                            // [measureLock] the sequence it was drawn of
    std::set<uint64_t> liveSequences;                       // [measureLock] numbers of the sequences not destroyed
    std::vector<uint64_t> measuringSerials;                 // [measureLock] the newest measuring job's sequences
    std::vector<uint64_t> checkingSerials;                  // [measureLock] the newest checking job's sequences
    // Set by the host's destruction of a sequence something was made for; the heartbeat then asks
    // for a new measurement and check and draws the overview again.
    std::atomic<bool> sequencesGone { false };
    double spanStart = 0.0, spanEnd = 0.0;                  // [measureLock] seconds

    uint64_t lastInputsHash = 0;               // timer only
    std::shared_ptr<std::atomic<int32_t>> checkGeneration = std::make_shared<std::atomic<int32_t>> (0);
    uint64_t lastCheckHash = 0;                // message thread
    std::atomic<bool> measuring { false };
    std::shared_ptr<std::atomic<int32_t>> measureGeneration = std::make_shared<std::atomic<int32_t>> (0);

    StatusSnapshot snapshot;                   // [statusLock]
    std::vector<align::Track> statusTracks;    // [statusLock]
    uint64_t tracksSerial = 0;                 // [statusLock] raised whenever statusTracks changes
    double statusRate = 48000.0;               // [statusLock]
    std::atomic<bool> exporting { false };
    float exportProgress = 0.0f;               // [statusLock]
    std::atomic<int32_t> activeMeasureJobs { 0 };
    float measureProgress = 0.0f;              // [statusLock]
    juce::String measureStage;                 // [statusLock]
    juce::String exportMessage;                // [statusLock]
    bool exportFailed = false;                 // [statusLock]
    uint32_t exportMessageTime = 0;            // [statusLock]

    std::shared_ptr<const Plan> currentPlan;   // timer only
    uint64_t planSerial = 0;                   // timer only
    std::vector<std::pair<std::shared_ptr<const Plan>, uint32_t>> retiredPlans; // timer only
    std::atomic<const Plan*> publishedPlan { nullptr };

    std::function<uint32_t()> millisecondCounter = [] { return juce::Time::getMillisecondCounter(); };

    juce::ThreadPool pool { 2 };               // declared last: its jobs use everything above

    JUCE_DECLARE_NON_COPYABLE (AlignDocumentController)
};

} // namespace ruduriru
