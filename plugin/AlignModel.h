#pragma once

// The records the document controller shares with its jobs, the playback renderer and the display:
// measurements, the immutable plan read by the audio thread, the status snapshot and the small
// interface through which a renderer reaches its controller.

#include "engine/EngineTypes.h"
#include "engine/PreRollState.h"

#include <ara/ReadWriteLock.h>

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ruduriru
{

// One measurement (or check) of all tracks; immutable once published and shared by pointer.
struct Measurement
{
    struct Row
    {
        const void* regionSequence = nullptr; // the track's ARA region sequence, only an identity
        uint64_t sequenceSerial = 0;          // and its number: an address may be given again, this never
        std::string name;                     // the track's key: every setting and command refers to it
        juce::String label;                   // the track's display name
        int32_t order = 0;                    // the host's order index
        bool isReference = false;
        align::Lag result;
    };

    double sampleRate = 48000.0;
    std::vector<Row> rows;
    uint64_t requestHash = 0;                 // request hash (measurement) or plan hash (check)
};

// One microphone's entry of the plan the audio thread applies.
struct TrackPlan
{
    const void* regionSequence = nullptr;     // null when no measurement row carried the entry's name
    int64_t delay = 0;
    bool flip = false;
    double allPassFrequency = 0.0;            // 0: no all-pass
    double allPassQ = 1.0;
    // The all-pass's state after its pre-roll by dot products, for a renderer that starts the filter
    // afresh (at the plan's rate; null without an all-pass). Made with the plan, never on the audio
    // thread; entries with the same filter share one.
    std::shared_ptr<const align::PreRollKernel> preRollKernel = nullptr;
    // The sequence's number (0 with no sequence): a sequence made later where this one was freed is
    // another track and never takes this entry.
    uint64_t sequenceSerial = 0;
};

// Immutable once published; the audio thread reads it through a plain pointer.
struct Plan
{
    std::vector<TrackPlan> entries;
    uint64_t serial = 0;                      // grows with every plan a controller publishes
};

// A track's plan entry, looked up once per published plan rather than every block: a published plan
// never changes. The serials tell a later plan or sequence made at a freed one's address from it.
class PlanEntryLookup
{
public:
    // The plan's first entry for the region sequence (its address and number), or null.
    const TrackPlan* find (const Plan& plan, const void* sequence, uint64_t sequenceSerial) noexcept
    {
        if (&plan == lastPlan && plan.serial == lastSerial && sequence == lastSequence && sequenceSerial == lastSequenceSerial)
            return lastEntry;

        lastEntry = nullptr;
        for (auto& e : plan.entries)
        {
            if (e.regionSequence == sequence && e.sequenceSerial == sequenceSerial)
            {
                lastEntry = &e;
                break;
            }
        }
        lastPlan = &plan;
        lastSerial = plan.serial;
        lastSequence = sequence;
        lastSequenceSerial = sequenceSerial;
        return lastEntry;
    }

private:
    const Plan* lastPlan = nullptr;
    uint64_t lastSerial = 0;
    const void* lastSequence = nullptr;
    uint64_t lastSequenceSerial = 0;
    const TrackPlan* lastEntry = nullptr;
};

// What the editor shows about the document before and while it is measured.
struct StatusSnapshot
{
    int32_t trackCount = 0;
    int32_t readyCount = 0;                   // tracks whose every piece has audio in memory
    double sampleRate = 48000.0;
    juce::String problemText;
    std::vector<std::pair<const void*, std::string>> trackNames; // {region sequence, key} in track order
};

// A try of the processing lock for reading; releases the hold, if taken, when it goes.
class ProcessingLockHold
{
public:
    explicit ProcessingLockHold (const ara::ReadWriteLock& l) noexcept
        : lock (l), held (l.tryEnterRead()) {}

    ~ProcessingLockHold()
    {
        if (held)
            lock.exitRead();
    }

    ProcessingLockHold (const ProcessingLockHold&) = delete;
    ProcessingLockHold& operator= (const ProcessingLockHold&) = delete;

    bool isLocked() const noexcept { return held; }

private:
    const ara::ReadWriteLock& lock;
    const bool held;
};

// What a playback renderer needs of its document controller; none of it blocks.
class ProcessingLockInterface
{
public:
    virtual ~ProcessingLockInterface() = default;

    // A try of the processing lock for reading: fails while the host is inside an edit cycle.
    virtual ProcessingLockHold getProcessingLock() = 0;

    // The published plan, or null when it has no entries. Valid for at least 1500 ms after it is
    // replaced; the caller takes no reference.
    virtual const Plan* tryGetPlan() const = 0;

    // Records that a renderer applied the plan just now.
    virtual void reportPlanUsed() = 0;
};

} // namespace ruduriru
