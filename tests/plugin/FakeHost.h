#pragma once

// A small ARA host for the document controller's tests: it creates the controller through the
// plug-in's factory record, holds recordings in memory behind the host's audio access (with reads
// that can be made to fail or to dawdle), keeps the document archive in memory (with reads that can
// be refused), and builds documents through the host-facing function table, exactly as a host does.
// Everything runs on the test's thread, which is JUCE's message thread.

#include "plugin/AlignDocumentController.h"
#include "plugin/ProductLog.h"

#include <juce_events/juce_events.h>

#include <ara/PlugIn.h>

#include <atomic>
#include <cmath>
#include <deque>
#include <mutex>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace juce
{
// JUCE's own step of its message loop (what a host's run loop does); not in a public header.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace testhost
{

// Delivers JUCE's messages (timers, async calls) on this thread for about the given time.
inline void dispatchMessages (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;
    while (juce::Time::getMillisecondCounterHiRes() < end)
    {
        while (juce::dispatchNextMessageOnSystemQueue (true))
            if (juce::Time::getMillisecondCounterHiRes() >= end)
                return;
        juce::Thread::sleep (1);
    }
}

struct Recording
{
    double sampleRate = 48000.0;
    int64_t sampleCount = 0;                   // may exceed the stored samples (they read as silence)
    std::vector<std::vector<float>> channels;
};

class FakeHost
{
public:
    FakeHost()
    {
        audioAccess.createAudioReader = [] (void* ctx, ara::AudioSourceHostRef source) -> ara::AudioReaderHostRef
        {
            auto* host = static_cast<FakeHost*> (ctx);
            const std::lock_guard<std::mutex> lock (host->readersMutex);
            host->readers.push_back (reinterpret_cast<Recording*> (source));
            return reinterpret_cast<ara::AudioReaderHostRef> (&host->readers.back());
        };
        audioAccess.readAudioSamples = [] (void* ctx, ara::AudioReaderHostRef reader, int64_t position, int64_t count,
                                           float* const* buffers) -> bool
        {
            auto* host = static_cast<FakeHost*> (ctx);
            const auto* recording = *reinterpret_cast<Recording**> (reader);
            host->readCalls++;
            uint32_t expected = 0;
            host->firstReadMs.compare_exchange_strong (expected, juce::Time::getMillisecondCounter());
            if (const auto delay = host->readDelayMs.load(); delay > 0)
                std::this_thread::sleep_for (std::chrono::milliseconds (delay));
            if (host->failingReads.load() > 0)
            {
                --host->failingReads;
                return false;
            }
            for (size_t c = 0; c < recording->channels.size(); ++c)
            {
                const auto& stored = recording->channels[c];
                for (int64_t i = 0; i < count; ++i)
                {
                    const auto at = position + i;
                    buffers[c][i] = at >= 0 && at < (int64_t) stored.size() ? stored[(size_t) at] : 0.0f;
                }
            }
            return true;
        };
        audioAccess.destroyAudioReader = [] (void*, ara::AudioReaderHostRef) {};

        archiving.getArchiveSize = [] (void* ctx, ara::ArchiveReaderHostRef) -> int64_t
        {
            return (int64_t) static_cast<FakeHost*> (ctx)->archive.size();
        };
        archiving.readBytesFromArchive = [] (void* ctx, ara::ArchiveReaderHostRef, int64_t position, int64_t length,
                                              uint8_t* buffer) -> bool
        {
            auto* host = static_cast<FakeHost*> (ctx);
            if (host->refuseArchiveReadsFrom >= 0 && position + length > host->refuseArchiveReadsFrom)
                return false;
            if (position < 0 || position + length > (int64_t) host->archive.size())
                return false;
            std::copy (host->archive.begin() + position, host->archive.begin() + position + length, buffer);
            return true;
        };
        archiving.writeBytesToArchive = [] (void* ctx, ara::ArchiveWriterHostRef, int64_t position, int64_t length,
                                             const uint8_t* buffer) -> bool
        {
            auto* host = static_cast<FakeHost*> (ctx);
            if (host->archive.size() < (size_t) (position + length))
                host->archive.resize ((size_t) (position + length));
            std::copy (buffer, buffer + length, host->archive.begin() + position);
            return true;
        };

        interfaces.audioAccess = &audioAccess;
        interfaces.audioAccessContext = this;
        interfaces.archiving = &archiving;
        interfaces.archivingContext = this;

        const auto* factory = createARAFactory();
        ara::DocumentProperties properties;
        properties.name = "Test session";
        instance = factory->createDocumentController (factory, &interfaces, &properties);
    }

    ~FakeHost()
    {
        if (instance.ref != nullptr)
            instance.functions->destroyDocumentController (instance.ref);
    }

    ruduriru::AlignDocumentController& controller() const
    {
        auto* dc = ara::DocumentController::fromRef (instance.ref);
        auto* specialised = ara::DocumentControllerSpecialisation::getSpecialisedDocumentController<ruduriru::AlignDocumentController> (dc);
        jassert (specialised != nullptr);
        return *specialised;
    }

    const ara::DocumentControllerInterface& dc() const { return *instance.functions; }
    ara::DocumentControllerRef ref() const { return instance.ref; }

    void beginEditing() { dc().beginEditing (ref()); }
    void endEditing() { dc().endEditing (ref()); }

    struct Track
    {
        Recording* recording = nullptr;
        ara::AudioSourceRef source = nullptr;
        ara::AudioModificationRef modification = nullptr;
        ara::RegionSequenceRef sequence = nullptr;
        ara::PlaybackRegionRef region = nullptr;
    };

    // One microphone track: a source with one modification, a region sequence and one region that
    // plays the whole recording from startSeconds. Call inside an edit cycle.
    Track addTrack (const char* name, int order, Recording recording, double startSeconds = 0.0, bool enableAccess = true)
    {
        ara::RegionSequenceProperties rsp;
        rsp.name = name;
        rsp.orderIndex = order;
        return addRecording (dc().createRegionSequence (ref(), nullptr, &rsp), name, std::move (recording), startSeconds, enableAccess);
    }

    // A source with one modification and one region on a track (region sequence) that is already
    // there. Call inside an edit cycle.
    Track addRecording (ara::RegionSequenceRef sequence, const char* name, Recording recording, double startSeconds = 0.0,
                        bool enableAccess = true)
    {
        Track t;
        t.sequence = sequence;
        recordings.push_back (std::move (recording));
        t.recording = &recordings.back();

        ara::AudioSourceProperties sp;
        sp.name = name;
        sp.sampleCount = t.recording->sampleCount;
        sp.sampleRate = t.recording->sampleRate;
        sp.channelCount = (int32_t) t.recording->channels.size();
        t.source = dc().createAudioSource (ref(), reinterpret_cast<ara::AudioSourceHostRef> (t.recording), &sp);

        ara::AudioModificationProperties mp;
        t.modification = dc().createAudioModification (ref(), t.source, nullptr, &mp);

        ara::PlaybackRegionProperties rp;
        const double seconds = (double) t.recording->sampleCount / t.recording->sampleRate;
        rp.startInModificationTime = 0.0;
        rp.durationInModificationTime = seconds;
        rp.startInPlaybackTime = startSeconds;
        rp.durationInPlaybackTime = seconds;
        rp.regionSequence = t.sequence;
        t.region = dc().createPlaybackRegion (ref(), t.modification, nullptr, &rp);

        if (enableAccess)
            dc().enableAudioSourceSamplesAccess (ref(), t.source, true);
        return t;
    }

    // Removes a track's objects, children first. Call inside an edit cycle.
    void removeTrack (const Track& t)
    {
        removeRecording (t);
        dc().destroyRegionSequence (ref(), t.sequence);
    }

    // Removes the track's recording (its region, modification and source); the track stays. Call
    // inside an edit cycle.
    void removeRecording (const Track& t)
    {
        dc().destroyPlaybackRegion (ref(), t.region);
        dc().destroyAudioModification (ref(), t.modification);
        dc().destroyAudioSource (ref(), t.source);
    }

    bool store() { archive.clear(); return dc().storeObjectsToArchive (ref(), nullptr); }

    bool restore()
    {
        beginEditing();
        const bool ok = dc().restoreObjectsFromArchive (ref(), nullptr);
        endEditing();
        return ok;
    }

    std::atomic<int> failingReads { 0 };      // refuse this many reads of samples
    std::atomic<int> readDelayMs { 0 };
    std::atomic<int> readCalls { 0 };
    std::atomic<uint32_t> firstReadMs { 0 };
    std::vector<uint8_t> archive;
    int64_t refuseArchiveReadsFrom = -1;

private:
    ara::AudioAccessInterface audioAccess {};
    ara::ArchivingInterface archiving {};
    ara::HostInterfaces interfaces;
    ara::DocumentControllerInstance instance;
    std::deque<Recording> recordings;
    std::mutex readersMutex;
    std::deque<Recording*> readers;
};

//==============================================================================
// Runs JUCE's message loop (the heartbeat and every job hand-over) until the condition holds or the
// time is up; true when it held.
template <typename Condition>
bool pumpUntil (Condition condition, int timeoutMs = 90000)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (uint32_t) timeoutMs;
    while (! condition())
    {
        if ((int32_t) (deadline - juce::Time::getMillisecondCounter()) <= 0)
            return false;
        dispatchMessages (10);
    }
    return true;
}

inline void pumpFor (int ms)
{
    const auto end = juce::Time::getMillisecondCounter() + (uint32_t) ms;
    while ((int32_t) (end - juce::Time::getMillisecondCounter()) > 0)
        dispatchMessages (10);
}

//==============================================================================
// A drum-like mono recording: decaying noise bursts at irregular times.
inline Recording hits (double seconds, uint32_t seed, float level = 0.5f, double rate = 48000.0)
{
    Recording r;
    r.sampleRate = rate;
    r.sampleCount = (int64_t) (seconds * rate);
    r.channels.assign (1, std::vector<float> ((size_t) r.sampleCount, 0.0f));
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    std::uniform_int_distribution<int> gap ((int) (0.2 * rate), (int) (0.5 * rate));
    for (int64_t at = (int64_t) (0.3 * rate); at < r.sampleCount; at += gap (random))
        for (int64_t i = 0; i < (int64_t) (0.08 * rate) && at + i < r.sampleCount; ++i)
            r.channels[0][(size_t) (at + i)] += level * noise (random) * std::exp (-(float) i / (float) (0.01 * rate));
    for (auto& x : r.channels[0])
        x += 0.001f * noise (random);
    return r;
}

// The recording heard later by delay samples, scaled (a negative gain flips it).
inline Recording delayedCopy (const Recording& source, int64_t delay, float gain)
{
    Recording r = source;
    for (auto& channel : r.channels)
    {
        std::vector<float> moved (channel.size(), 0.0f);
        for (size_t i = (size_t) delay; i < channel.size(); ++i)
            moved[i] = gain * channel[i - (size_t) delay];
        channel = std::move (moved);
    }
    return r;
}

// The log file's lines that contain the text.
inline int logLinesContaining (const juce::String& text)
{
    juce::StringArray lines;
    lines.addLines (dididere::logFile().loadFileAsString());
    int count = 0;
    for (const auto& line : lines)
        if (line.contains (text))
            ++count;
    return count;
}

} // namespace testhost
