// Reading the used part of every recording into an in-memory audio cache.

#include "plugin/AlignDocumentController.h"
#include "plugin/ProductLog.h"
#include "plugin/TrackList.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace ruduriru
{

std::atomic<int64_t>& cacheBytesInUse()
{
    static std::atomic<int64_t> bytes { 0 };
    return bytes;
}

int64_t cacheBytes (const align::AudioCache& cache)
{
    return cacheBytesPerSample * (int64_t) cache.channels.size() * cache.numSamples;
}

std::shared_ptr<align::AudioCache> makeUnfilledCache (int64_t firstSample, int64_t length, int32_t channels)
{
    auto cache = std::make_shared<align::AudioCache>();
    cache->numSamples = length;
    cache->firstSample = firstSample;
    cache->channels.resize ((size_t) channels);
    for (auto& channel : cache->channels)
        channel.reserve ((size_t) length); // address space only: pages come as the reads write them
    return cache;
}

std::atomic<CacheMaker>& cacheMaker()
{
    static std::atomic<CacheMaker> maker { &makeUnfilledCache };
    return maker;
}

namespace
{
// One NaN or infinity would make every sum over the recording (energies, correlations, the mix the
// player and the export write) non-finite too; such a sample counts as silence.
void silenceNonFinite (float* samples, int count)
{
    for (int i = 0; i < count; ++i)
        if (! std::isfinite (samples[i]))
            samples[i] = 0.0f;
}
} // namespace

AlignAudioSource::AlignAudioSource (ara::Document* doc, ara::AudioSourceHostRef host, AlignDocumentController& o)
    : ara::AudioSource (doc, host), owner (o)
{
}

AlignAudioSource::~AlignAudioSource()
{
    // Normally unregistered already (willDestroyAudioSource); a source freed with its document must
    // not stay in the registry either, where a read job would still find it.
    owner.forgetSource (this);

    if (const auto current = getCache())
        cacheBytesInUse() -= cacheBytes (*current);
}

//==============================================================================
class AlignDocumentController::ReadJob : public juce::ThreadPoolJob
{
public:
    ReadJob (AlignDocumentController& c, AlignAudioSource* s, int64_t start, int64_t length, int32_t channels,
             std::shared_ptr<std::atomic<bool>> flag)
        : juce::ThreadPoolJob ("orlith reading"),
          controller (c),
          source (s),
          reader (std::make_unique<ara::AudioSourceReader> (s)),
          readStart (start),
          readLength (length),
          readChannels (channels),
          readingFlag (std::move (flag))
    {
    }

    JobStatus runJob() override
    {
        struct ClearFlag
        {
            std::atomic<bool>& flag;
            ~ClearFlag() { flag = false; }
        } clearFlag { *readingFlag };

        auto& bytesInUse = cacheBytesInUse();
        const int64_t n = (int64_t) readChannels * readLength;
        const int64_t bytes = cacheBytesPerSample * n;

        // Test and raise the count in one step, so that reads running at once cannot pass the
        // process-wide limit together.
        auto counted = bytesInUse.load();
        do
        {
            if (n > maxSamplesPerRead || counted + bytes > maxCacheBytesInProcess)
            {
                dididere::write ("too long to keep in memory (" + juce::String ((juce::int64) (n / 262144)) + " MB)");
                const juce::ScopedLock hold (controller.sourcesLock);
                if (controller.isRegistered (source))
                    source->tooLong = true;
                return jobHasFinished;
            }
        }
        while (! bytesInUse.compare_exchange_weak (counted, counted + bytes));

        const auto fail = [&] (int64_t at)
        {
            try
            {
                dididere::write ("reading the audio failed at sample " + juce::String ((juce::int64) at) + "; will retry");
            }
            catch (const std::bad_alloc&)
            {
                // The read fails all the same, unlogged.
            }
            bytesInUse -= bytes;
            const juce::ScopedLock hold (controller.sourcesLock);
            if (controller.isRegistered (source))
                source->needsRead = true;
            return jobHasFinished;
        };

        // Memory running out (for the cache, or inside the host's read) fails this read like any
        // other failure; an exception leaving a pool thread would end the host's process.
        std::shared_ptr<align::AudioCache> cache;
        int64_t pos = 0;
        try
        {
            cache = cacheMaker().load() (readStart, readLength, readChannels);

            std::vector<float*> destinations ((size_t) readChannels);
            for (; pos < readLength; pos += blockSamples)
            {
                if (shouldExit())
                {
                    bytesInUse -= bytes;
                    return jobHasFinished;
                }

                // Each block is read straight into the end of its channel (within the room made
                // for it, so the channel never moves): no sample exists twice while reading.
                const auto count = (int) std::min (blockSamples, readLength - pos);
                for (size_t c = 0; c < destinations.size(); ++c)
                {
                    auto& channel = cache->channels[c];
                    channel.resize ((size_t) (pos + count));
                    destinations[c] = channel.data() + pos;
                }

                if (! reader->read (destinations.data(), readChannels, readStart + pos, count))
                    return fail (readStart + pos);

                for (auto* d : destinations)
                    silenceNonFinite (d, count);
            }

            dididere::write ("finished reading " + juce::String ((juce::int64) readLength) + " samples, kept in memory");
        }
        catch (const std::bad_alloc&)
        {
            cache.reset(); // gives the memory back before the failure is logged
            return fail (readStart + pos);
        }

        const juce::ScopedLock hold (controller.sourcesLock);
        if (! controller.isRegistered (source))
        {
            bytesInUse -= bytes; // the new cache goes with the job
            return jobHasFinished;
        }

        std::shared_ptr<const align::AudioCache> old = cache;
        {
            const juce::SpinLock::ScopedLockType swap (source->cacheLock);
            std::swap (source->cache, old);
        }
        if (old != nullptr)
            bytesInUse -= cacheBytes (*old);
        source->previousCache = std::move (old);
        // Raised after the swap (a release): whoever reads the new generation first finds this cache.
        source->cacheGeneration.fetch_add (1, std::memory_order_release);
        return jobHasFinished;
    }

private:
    static constexpr int64_t blockSamples = 32768;

    AlignDocumentController& controller;
    AlignAudioSource* source;                 // touched only while found in the registry
    std::unique_ptr<ara::AudioSourceReader> reader;
    int64_t readStart;
    int64_t readLength;
    int32_t readChannels;
    std::shared_ptr<std::atomic<bool>> readingFlag;
};

//==============================================================================
void AlignDocumentController::scheduleReads (const std::vector<AlignAudioSource*>& list)
{
    for (auto* source : list)
    {
        if (source->readingFlag->load() || editing.load()
            || (uint32_t) (juce::Time::getMillisecondCounter() - lastEditEndMs.load()) < 2500
            || ! source->isSampleAccessEnabled() || source->getSampleCount() < 1 || source->getChannelCount() < 1
            || source->getAudioModifications().empty())
            continue;

        const double rate = source->getSampleRate();
        const auto margin = (int64_t) (5.0 * rate);

        auto lo = std::numeric_limits<int64_t>::max();
        int64_t hi = 0;
        for (auto* modification : source->getAudioModifications())
            for (auto* region : modification->getPlaybackRegions())
            {
                const auto g = regionSamples (region->getStartInPlaybackTime(), region->getDurationInPlaybackTime(),
                                              region->getStartInModificationTime(), rate);
                lo = std::min (lo, g.sourceStart);
                hi = std::max (hi, g.sourceStart + g.length);
            }

        if (lo >= hi)
            continue;
        const auto from = std::max ((int64_t) 0, lo - margin);
        const auto to = std::min (hi + margin, (int64_t) source->getSampleCount());
        if (to - from <= 0)
            continue;

        if (! source->needsRead.load())
        {
            // Without a cache and unmarked, the last read was refused: wait until the host marks it.
            const auto cache = source->getCache();
            if (cache == nullptr)
                continue;
            if (cache->firstSample <= from + margin / 2 && cache->firstSample + cache->numSamples >= to - margin / 2)
                continue;
        }

        source->needsRead = false;
        source->tooLong = false;
        *source->readingFlag = true;
        dididere::write ("reading '" + describe (source) + " (samples " + juce::String ((juce::int64) from)
                         + " to " + juce::String ((juce::int64) to) + ")");
        pool.addJob (new ReadJob (*this, source, from, to - from, source->getChannelCount(), source->readingFlag), true);
    }
}

} // namespace ruduriru
