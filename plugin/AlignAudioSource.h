#pragma once

// One audio source of the host's document with the part of its recording that the playback regions
// use, held in memory as an immutable cache shared by the jobs, the renderer and the engine.

#include "engine/EngineTypes.h"

#include <ara/PlugIn.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace ruduriru
{

class AlignDocumentController;

// Bytes held in the current caches of all audio sources of all document controllers in the process.
std::atomic<int64_t>& cacheBytesInUse();

// The limits on what is kept; a host learns them through the headless command "memoryLimits".
inline constexpr int64_t maxSamplesPerRead = 235929600;        // channels x length: 900 MiB of floats
inline constexpr int64_t maxCacheBytesInProcess = 3670016000;  // 3500 MiB
inline constexpr int64_t cacheBytesPerSample = (int64_t) sizeof (float);

// cacheBytesPerSample per sample per channel.
int64_t cacheBytes (const align::AudioCache& cache);

// Makes the cache a read job fills: `channels` empty vectors with room for `length` samples each,
// which the job fills block by block as it reads. It throws std::bad_alloc when memory runs out,
// which fails that read; tests put their own maker in its place (cacheMaker) to make that happen.
using CacheMaker = std::shared_ptr<align::AudioCache> (*) (int64_t firstSample, int64_t length, int32_t channels);
std::shared_ptr<align::AudioCache> makeUnfilledCache (int64_t firstSample, int64_t length, int32_t channels);
std::atomic<CacheMaker>& cacheMaker();

class AlignAudioSource : public ara::AudioSource
{
public:
    AlignAudioSource (ara::Document* doc, ara::AudioSourceHostRef host, AlignDocumentController& owner);
    ~AlignAudioSource() override;

    // The current cache; null while the audio is not in memory.
    std::shared_ptr<const align::AudioCache> getCache() const
    {
        const juce::SpinLock::ScopedLockType hold (cacheLock);
        return cache;
    }

    std::atomic<bool> needsRead { true };     // read (again) at the next opportunity
    std::atomic<bool> tooLong { false };      // the last read was refused by a size limit
    std::shared_ptr<std::atomic<bool>> readingFlag = std::make_shared<std::atomic<bool>> (false);
    mutable juce::SpinLock cacheLock;         // held only to copy or swap the cache pointer
    std::shared_ptr<const align::AudioCache> cache;
    std::shared_ptr<const align::AudioCache> previousCache; // the cache replaced last, kept one more round
    std::atomic<int32_t> cacheGeneration { 0 };

private:
    AlignDocumentController& owner;

    JUCE_DECLARE_NON_COPYABLE (AlignAudioSource)
};

} // namespace ruduriru
