#pragma once

// The playback renderer of one plug-in instance. On the host's audio thread it replaces the
// instance's audio with the playback regions the host gave it, each heard later by its microphone's
// plan delay, inverted when the plan flips it and through the plan's all-pass filter when one is
// set. Samples come from the source's audio cache when it is in memory with the source's channel
// count (the only case that is filtered), otherwise from a reader of the host's samples that the
// shared reading thread reads ahead.
//
// A filtered region continues its all-pass from where the previous block left it when the block
// follows on (next timeline and source sample, same cache, same plan values); every other block (the
// first, after a seek or loop, a plan change or a skipped block) starts afresh with the state the
// pre-roll leaves: taken from the plan's pre-roll kernel by two dot products over the pre-roll, so
// that such a block costs little more than one that follows on (without a kernel for the filter at
// this rate, by running the filter over the pre-roll). A fresh start where the region's last one was
// (same source sample, cache and filter: a loop's wrap) takes the state found there before. The
// continuations sit in a fixed table, so nothing is allocated for them.
//
// The audio thread never allocates, waits or takes a lock it cannot only try: a busy processing
// lock or reader lock means one silent block, and a region without a reader is silent while the
// reader is made on the message thread. A source's reader goes when its last region leaves the
// renderer: a source made later at the same address must not find a dead source's reader.
//
// The region list itself may be read only by the render call and on the host's thread, which changes
// it (under the instance's render lock). The message thread walks the renderer's own copy instead,
// which the host's add and remove hooks keep under regionsLock.
//
// The audio thread asks for readers only by raising missingReaders: posting a message allocates,
// locks and writes to a pipe. The shared reading thread looks at the flag every few milliseconds and
// posts the request to the message thread, which makes them through a link the renderer cuts as it
// goes: a request delivered after the renderer was destroyed does nothing, and destroying it waits
// for one being served (the host may destroy an instance on its own thread).

#include "plugin/AlignModel.h"
#include "plugin/SharedTimeSliceThread.h"

#include "engine/AllPassFilter.h"

#include <ara/PlugIn.h>
#include <ara/ReadWriteLock.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace ruduriru
{

class AlignAudioSource;

class AlignPlaybackRenderer : public ara::PlaybackRenderer
{
public:
    AlignPlaybackRenderer (ara::DocumentController* documentController, ProcessingLockInterface& lockInterface);
    ~AlignPlaybackRenderer() override;

    bool processBlock (juce::AudioBuffer<float>& buffer, juce::AudioProcessor::Realtime realtime,
                       const juce::AudioPlayHead::PositionInfo& positionInfo) noexcept override;
    void prepareToPlay (double sampleRate, int maximumSamplesPerBlock, int numChannels,
                        juce::AudioProcessor::ProcessingPrecision precision,
                        ara::AlwaysNonRealtime alwaysNonRealtime) override;
    void releaseResources() override;

    // Message thread: makes the readers the audio thread asked for.
    void handleAsyncUpdate();

    // Play every region as recorded, without the plan; the processor sets it before every block.
    std::atomic<bool> bypassed { false };

    // Largest number of source channels played; sources with more are silent.
    static constexpr int maxChannels = 8;
    // Room for the all-pass pre-roll in front of every filtered segment.
    static constexpr int maxPreRoll = 48000;
    // Samples read from each uncached reader when the stopped transport moves.
    static constexpr int primingSamples = 64;
    // Filtered regions whose filter state is kept from block to block; beyond that, the least
    // recently filtered one starts again with its pre-roll.
    static constexpr int maxContinuations = 32;

protected:
    void didAddPlaybackRegion (ara::PlaybackRegion* region) override;
    void willRemovePlaybackRegion (ara::PlaybackRegion* region) override;

private:
    friend struct AlignPlaybackRendererProbe;   // tests: puts the making of readers and the host's calls in order

    // Where a filtered region's last fresh start was and the state its pre-roll left there. That
    // state depends only on the samples before the start and the filter, so a start at the same
    // source sample of the same cache with the same filter takes it again instead of the pre-roll:
    // a loop lands there at every wrap.
    struct FreshStart
    {
        const align::AudioCache* cache = nullptr;      // null: none (only compared)
        int32_t cacheGeneration = 0;                   // the source's, read before the cache
        double frequency = 0.0, q = 0.0;
        int64_t sourceSample = 0;                      // first source sample after the pre-roll
        int channels = 0;
        align::AllPassCoefficients coefficients;
        align::AllPassState state[maxChannels];
    };

    // Where a filtered region's last block ended and the filter's state there.
    struct Continuation
    {
        const ara::PlaybackRegion* region = nullptr;   // null: free
        const align::AudioCache* cache = nullptr;      // the cache it read (only compared)
        double frequency = 0.0, q = 0.0;
        int64_t delay = 0;
        int64_t nextPosition = 0;                      // timeline sample the next block must start at
        int64_t nextSourceSample = 0;                  // and the source sample it must read there
        int channels = 0;
        uint64_t lastBlock = 0;
        align::AllPassCoefficients coefficients;
        align::AllPassState state[maxChannels];
        FreshStart start;
    };

    struct PossiblyBufferedReader
    {
        std::function<void (int)> setTimeout;     // only for a buffered reader: its read timeout
        std::unique_ptr<juce::AudioFormatReader> reader;
        const AlignAudioSource* own = nullptr;    // the source as ours (it has a cache), else null
    };

    // The region's continuation, or a free or the least recently used one (then not matching it).
    Continuation& continuationOf (const ara::PlaybackRegion* region) noexcept;

    // Makes a reader for every region's source that has none; waits for readersLock, never holds
    // it while a reader is made. Holds regionsLock throughout: no region leaves meanwhile, so no
    // reader is made for a source that has left (or been destroyed), and the rate, block size and
    // buffering choice it reads are one prepareToPlay's. Each reader is made under a try of the
    // processing lock, as a reader reads its source's properties and the host changes them only in
    // an edit cycle; while one runs, the readers left are asked for again later.
    void createMissingReaders();

    // Between the renderer and the messages that ask it for readers. lock (taken before
    // regionsLock) guards renderer, which is null once the renderer is going.
    struct RequestLink
    {
        std::mutex lock;
        AlignPlaybackRenderer* renderer = nullptr;
        std::atomic<bool> posted { false };
    };

    // What a posted request does on the message thread.
    static void serveRequest (RequestLink& link);

    // On the reading thread: passes the audio thread's request on to the message thread.
    class RequestPoll : public juce::TimeSliceClient
    {
    public:
        explicit RequestPoll (AlignPlaybackRenderer& r) : renderer (r) {}
        int useTimeSlice() override;

    private:
        AlignPlaybackRenderer& renderer;
    };

    // What every block reads comes first, so that a block touches few cache lines.
    ProcessingLockInterface& lockInterface;
    juce::SharedResourcePointer<SharedTimeSliceThread> readingThread;   // goes after every reader
    ara::ReadWriteLock readersLock;
    std::map<const ara::AudioSource*, PossiblyBufferedReader> readers;   // [readersLock]
    juce::AudioBuffer<float> scratch;          // maxChannels x blockSize
    PlanEntryLookup planEntries;               // audio thread
    uint64_t blockNumber = 0;
    int64_t lastStoppedPosition = -1;
    int channelCount = 2;
    double sampleRate = 48000.0;
    int blockSize = 128;
    std::atomic<bool> missingReaders { false };
    bool buffering = true;
    bool prepared = false;                     // [regionsLock] between prepareToPlay and releaseResources
    // sampleRate, blockSize and buffering change only under regionsLock (reader making reads them
    // there), and the audio thread reads them only between prepareToPlay and releaseResources.

    // Taken before readersLock, never by the audio thread.
    std::mutex regionsLock;
    std::vector<ara::PlaybackRegion*> regionsCopy;   // [regionsLock] getPlaybackRegions(), in the host's order

    std::shared_ptr<RequestLink> link = std::make_shared<RequestLink>();
    RequestPoll requestPoll { *this };

    std::vector<float> allPassScratch;         // maxChannels x allPassStride; channel c at c * allPassStride
    int allPassStride = 0;
    std::array<Continuation, maxContinuations> continuations {};   // audio thread (and prepareToPlay)

    JUCE_DECLARE_NON_COPYABLE (AlignPlaybackRenderer)
};

} // namespace ruduriru
