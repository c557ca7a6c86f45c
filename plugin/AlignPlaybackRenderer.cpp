// The playback renderer: the plan applied on the audio thread.

#include "plugin/AlignPlaybackRenderer.h"

#include "plugin/AlignAudioSource.h"
#include "plugin/AlignDocumentController.h"
#include "plugin/AlignRegionSequence.h"

#include "engine/AllPassFilter.h"

#include <algorithm>
#include <cmath>

namespace ruduriru
{

namespace
{
    // A host's NaN or infinite sample plays as silence: it must not reach the next plug-in.
    void silenceNonFinite (float* samples, int count) noexcept
    {
        for (int i = 0; i < count; ++i)
            if (! std::isfinite (samples[i]))
                samples[i] = 0.0f;
    }

    // Filters each input channel into its output channel (which may be the same), each carrying its
    // state; two at a time, as their steps do not depend on each other and the processor can overlap
    // them. Every step as align::allPassStep.
    void runAllPass (const align::AllPassCoefficients& k, align::AllPassState* states, const float* const* inputs,
                     float* const* outputs, int m, int count) noexcept
    {
        int c = 0;
        for (; c + 1 < m; c += 2)
        {
            const float* inLeft = inputs[c];
            const float* inRight = inputs[c + 1];
            float* left = outputs[c];
            float* right = outputs[c + 1];
            double l1 = states[c].s1, l2 = states[c].s2, r1 = states[c + 1].s1, r2 = states[c + 1].s2;
            for (int i = 0; i < count; ++i)
            {
                const double xl = inLeft[i], xr = inRight[i];
                const double yl = k.b0 * xl + l1, yr = k.b0 * xr + r1;
                l1 = k.b1 * xl - k.a1 * yl + l2;
                r1 = k.b1 * xr - k.a1 * yr + r2;
                l2 = k.b2 * xl - k.a2 * yl;
                r2 = k.b2 * xr - k.a2 * yr;
                left[i] = static_cast<float> (yl);
                right[i] = static_cast<float> (yr);
            }
            states[c] = { l1, l2 };
            states[c + 1] = { r1, r2 };
        }
        if (c < m)
            for (int i = 0; i < count; ++i)
                outputs[c][i] = align::allPassStep (k, states[c], inputs[c][i]);
    }

    // The plan's pre-roll kernel for the entry when it was made for the entry's filter at this rate.
    const align::PreRollKernel* kernelFor (const TrackPlan& entry, double rate) noexcept
    {
        const auto* kernel = entry.preRollKernel.get();
        if (kernel == nullptr || kernel->allPass.sampleRate != rate || kernel->allPass.frequency != entry.allPassFrequency
            || kernel->allPass.q != entry.allPassQ || kernel->weights.size() < 2
            || kernel->weights.size() > (size_t) AlignPlaybackRenderer::maxPreRoll)
            return nullptr;
        return kernel;
    }

    // The state the kernel's pre-roll leaves in each channel, and the channels' samples moved on past
    // the pre-roll. Out of line: a block that follows on never comes here.
    [[gnu::noinline]] void skipPreRoll (const align::PreRollKernel& kernel, const float** samples, int m,
                                        align::AllPassState* states) noexcept
    {
        align::statesAfterPreRoll (kernel, samples, m, states);
        const auto length = kernel.weights.size();
        for (int c = 0; c < m; ++c)
            samples[c] += length;
    }

    // The same by running the filter over the pre-roll (its output goes to scratch and is dropped).
    [[gnu::noinline]] void runOverPreRoll (const align::AllPassCoefficients& k, align::AllPassState* states,
                                           const float** samples, float* const* scratch, int m, int preRoll) noexcept
    {
        runAllPass (k, states, samples, scratch, m, preRoll);
        for (int c = 0; c < m; ++c)
            samples[c] += preRoll;
    }

    // floor(seconds x rate + 0.5): a time in samples, halves rounded up.
    int64_t toSamples (double seconds, double rate) noexcept
    {
        return (int64_t) std::floor (seconds * rate + 0.5);
    }

    struct RegionSpan
    {
        int64_t start = 0, end = 0;   // timeline samples, end excluded
        int64_t sourceStart = 0;      // source sample at the region's start
    };

    RegionSpan spanOf (const ara::PlaybackRegion& region, double rate) noexcept
    {
        const auto start = region.getStartInPlaybackTime();
        const auto duration = region.getDurationInPlaybackTime();
        RegionSpan span;
        span.start = toSamples (start, rate);
        span.end = std::max (span.start, toSamples (std::max (start + duration, start), rate));
        span.sourceStart = toSamples (region.getStartInModificationTime(), region.getAudioSource()->getSampleRate());
        return span;
    }

    // Copies count cache samples of one channel from cache index `from` to dest; outside the cache: 0.
    void copyFromCache (const std::vector<float>& channel, int64_t cacheLength, int64_t from, float* dest, int count) noexcept
    {
        const auto first = std::max<int64_t> (from, 0);
        const auto last = std::min<int64_t> (from + count, cacheLength);
        if (last <= first)
        {
            juce::FloatVectorOperations::clear (dest, count);
            return;
        }
        const auto before = (int) (first - from);
        const auto inside = (int) (last - first);
        if (before > 0)
            juce::FloatVectorOperations::clear (dest, before);
        juce::FloatVectorOperations::copy (dest + before, channel.data() + first, inside);
        if (before + inside < count)
            juce::FloatVectorOperations::clear (dest + before + inside, count - before - inside);
    }

    // Adds count cache samples of one channel from cache index `from` on to dest, negated when
    // flipped; outside the cache is silence, which adds nothing.
    void addFromCache (const std::vector<float>& channel, int64_t cacheLength, int64_t from, float* dest, int count, bool flip) noexcept
    {
        const auto first = std::max<int64_t> (from, 0);
        const auto last = std::min<int64_t> (from + count, cacheLength);
        if (last <= first)
            return;
        if (flip)
            juce::FloatVectorOperations::subtract (dest + (first - from), channel.data() + first, (int) (last - first));
        else
            juce::FloatVectorOperations::add (dest + (first - from), channel.data() + first, (int) (last - first));
    }

    // Asks for the count cache samples from cache index `from` on to be brought near the processor:
    // a playing region reads on where its block ended, and a cache is far larger than the
    // processor's own caches, so without this every block's first lines wait for memory.
    void prefetchFromCache (const std::vector<float>& channel, int64_t cacheLength, int64_t from, int count) noexcept
    {
        constexpr int floatsPerLine = 64 / (int) sizeof (float);
        constexpr int largestPrefetch = 1024;   // longer blocks stream well without it
        const auto first = std::max<int64_t> (from, 0);
        const auto last = std::min<int64_t> (from + std::min (count, largestPrefetch), cacheLength);
        if (last <= first)
            return;
        for (auto i = first; i < last; i += floatsPerLine)
            __builtin_prefetch (channel.data() + i, 0, 1);
        __builtin_prefetch (channel.data() + last - 1, 0, 1);
    }
}

//==============================================================================
ara::PlaybackRenderer* AlignDocumentController::doCreatePlaybackRenderer()
{
    return new AlignPlaybackRenderer (getDocumentController(), *this);
}

//==============================================================================
AlignPlaybackRenderer::AlignPlaybackRenderer (ara::DocumentController* documentController, ProcessingLockInterface& locks)
    : ara::PlaybackRenderer (documentController), lockInterface (locks)
{
    link->renderer = this;
    readingThread->addTimeSliceClient (&requestPoll);
}

AlignPlaybackRenderer::~AlignPlaybackRenderer()
{
    // No request is passed on after this (it waits for a look in progress), and one already posted
    // finds the link cut; one being served is waited for: it walks the region copy and may be
    // making a reader that must go below with the rest.
    readingThread->removeTimeSliceClient (&requestPoll);
    {
        const std::lock_guard<std::mutex> holdLink (link->lock);
        link->renderer = nullptr;
    }

    allPassScratch = {};
    scratch.setSize (0, 0);
    {
        const ara::ScopedWriteLock hold (readersLock);
        readers.clear();    // a buffering reader leaves the reading thread here
    }
    // readingThread goes last: the last renderer of the process stops and deletes the thread.
}

void AlignPlaybackRenderer::prepareToPlay (double rate, int maximumSamplesPerBlock, int numChannels,
                                           juce::AudioProcessor::ProcessingPrecision, ara::AlwaysNonRealtime alwaysNonRealtime)
{
    // Not under readersLock: the host does not render while it prepares the instance. Under
    // regionsLock: the message thread may be making readers with these values.
    {
        const std::lock_guard<std::mutex> holdRegions (regionsLock);
        sampleRate = rate;
        blockSize = std::max (1, maximumSamplesPerBlock);
        channelCount = numChannels;
        buffering = alwaysNonRealtime == ara::AlwaysNonRealtime::no;
        prepared = true;
    }

    if (scratch.getNumChannels() != maxChannels || scratch.getNumSamples() != blockSize)
        scratch.setSize (maxChannels, blockSize);
    allPassStride = blockSize + maxPreRoll;
    allPassScratch.assign ((size_t) maxChannels * (size_t) allPassStride, 0.0f);
    continuations.fill ({});

    createMissingReaders();
}

void AlignPlaybackRenderer::releaseResources()
{
    std::map<const ara::AudioSource*, PossiblyBufferedReader> leaving;
    {
        // Waits for readers being made, and none is made until the next prepareToPlay: one made
        // now would keep this preparation's rate and buffering.
        const std::lock_guard<std::mutex> holdRegions (regionsLock);
        prepared = false;
        const ara::ScopedWriteLock hold (readersLock);
        leaving.swap (readers);
    }
}

void AlignPlaybackRenderer::didAddPlaybackRegion (ara::PlaybackRegion* region)
{
    // On the host's thread, after the region joined the list; its reader is made when a block
    // asks for it.
    const std::lock_guard<std::mutex> holdRegions (regionsLock);
    regionsCopy.push_back (region);
}

void AlignPlaybackRenderer::willRemovePlaybackRegion (ara::PlaybackRegion* region)
{
    // On the host's thread, before the region leaves the list: the audio thread may render it
    // meanwhile and then finds no reader: one silent block, and the reader it asks for is not made
    // once the region has left.
    PossiblyBufferedReader leaving;
    {
        const std::lock_guard<std::mutex> holdRegions (regionsLock);
        regionsCopy.erase (std::remove (regionsCopy.begin(), regionsCopy.end(), region), regionsCopy.end());
        auto* source = region->getAudioSource();
        for (auto* other : regionsCopy)
            if (other->getAudioSource() == source)
                return;

        const ara::ScopedWriteLock holdReaders (readersLock);
        const auto found = readers.find (source);
        if (found == readers.end())
            return;
        leaving = std::move (found->second);
        readers.erase (found);
    }
    // Destroyed outside the locks: a buffering reader leaves the reading thread, which may mean
    // waiting for its current read, and the audio thread need not miss blocks for that.
}

int AlignPlaybackRenderer::RequestPoll::useTimeSlice()
{
    constexpr int pollIntervalMs = 5;
    const auto& shared = renderer.link;
    if (renderer.missingReaders.load (std::memory_order_relaxed) && ! shared->posted.exchange (true))
    {
        const bool sent = juce::MessageManager::callAsync ([shared] { serveRequest (*shared); });
        if (! sent)
            shared->posted = false;   // no message system (yet): asked again at the next look
    }
    return pollIntervalMs;
}

void AlignPlaybackRenderer::serveRequest (RequestLink& link)
{
    const std::lock_guard<std::mutex> holdLink (link.lock);
    link.posted = false;
    if (link.renderer != nullptr)
        link.renderer->handleAsyncUpdate();
}

void AlignPlaybackRenderer::handleAsyncUpdate()
{
    if (missingReaders.exchange (false))
        createMissingReaders();
}

void AlignPlaybackRenderer::createMissingReaders()
{
    const std::lock_guard<std::mutex> holdRegions (regionsLock);
    if (! prepared)
        return;

    for (auto* region : regionsCopy)
    {
        auto* source = region->getAudioSource();
        {
            const ara::ScopedReadLock hold (readersLock);
            if (readers.count (source) != 0)
                continue;
        }

        PossiblyBufferedReader record;
        record.own = dynamic_cast<const AlignAudioSource*> (source);
        ara::AudioSourceReader* plain = nullptr;
        {
            // The reader takes the source's rate and counts, which the host changes only inside an
            // edit cycle; while one runs, the readers still missing are asked for again later.
            const auto processing = lockInterface.getProcessingLock();
            if (! processing.isLocked())
            {
                missingReaders = true;
                return;
            }
            plain = new ara::AudioSourceReader (source);
        }
        if (buffering)
        {
            const auto ahead = std::max ((int) std::llround (sampleRate * 2.0), 4 * blockSize);
            auto* buffered = new juce::BufferingAudioReader (plain, *readingThread, ahead);
            record.setTimeout = [buffered] (int milliseconds) { buffered->setReadTimeout (milliseconds); };
            record.reader.reset (buffered);
        }
        else
        {
            record.reader.reset (plain);
        }

        const ara::ScopedWriteLock hold (readersLock);
        readers.emplace (source, std::move (record));   // kept out when another made one meanwhile
    }
}

//==============================================================================
AlignPlaybackRenderer::Continuation& AlignPlaybackRenderer::continuationOf (const ara::PlaybackRegion* region) noexcept
{
    Continuation* oldest = &continuations.front();
    for (auto& slot : continuations)
    {
        if (slot.region == region)
            return slot;
        if (slot.region == nullptr || (oldest->region != nullptr && slot.lastBlock < oldest->lastBlock))
            oldest = &slot;
    }
    oldest->region = nullptr;   // taken over: the region's next block starts with its pre-roll
    oldest->start = {};
    return *oldest;
}

//==============================================================================
bool AlignPlaybackRenderer::processBlock (juce::AudioBuffer<float>& buffer, juce::AudioProcessor::Realtime realtime,
                                          const juce::AudioPlayHead::PositionInfo& positionInfo) noexcept
{
    const auto processing = lockInterface.getProcessingLock();
    const ara::ScopedTryReadLock readersHold (readersLock);

    // The regions' audio replaces the instance's input.
    buffer.clear();

    if (! processing.isLocked() || ! readersHold.isLocked())
        return true;

    const auto n = buffer.getNumSamples();
    // Nothing is ever sized here: a block longer than prepared for plays silence.
    if (n > scratch.getNumSamples() || scratch.getNumChannels() < maxChannels)
        return false;

    const int64_t pos = positionInfo.getTimeInSamples().orFallback (0);
    const int64_t blockEnd = pos + n;
    float* const* scratchChannels = scratch.getArrayOfWritePointers();

    if (! positionInfo.getIsPlaying())
    {
        if (pos == lastStoppedPosition)
            return true;
        lastStoppedPosition = pos;

        // Warm up the read-ahead of every uncached region the transport stands in.
        const auto count = std::min (primingSamples, blockSize);
        for (auto* region : getPlaybackRegions())
        {
            auto* source = region->getAudioSource();
            const auto span = spanOf (*region, sampleRate);
            if (pos < span.start || pos >= span.end)
                continue;
            const auto found = readers.find (source);
            if (found == readers.end())
                continue;
            if (found->second.own != nullptr && found->second.own->getCache() != nullptr)
                continue;
            const auto m = source->getChannelCount();
            if (m < 1 || m > maxChannels)
                continue;
            if (found->second.setTimeout)
                found->second.setTimeout (0);
            found->second.reader->read (scratchChannels, m, pos - span.start + span.sourceStart, count);
        }
        return true;
    }

    ++blockNumber;
    const Plan* plan = bypassed.load (std::memory_order_relaxed) ? nullptr : lockInterface.tryGetPlan();
    const auto outputs = std::min (channelCount, buffer.getNumChannels());
    bool success = true;
    bool planUsed = false;

    for (auto* region : getPlaybackRegions())
    {
        // The microphone's plan entry, found by its track (region sequence), which the sequence's
        // number tells from a later one at the same address.
        const auto* sequence = region->getRegionSequence();
        const TrackPlan* entry = plan != nullptr ? planEntries.find (*plan, sequence, serialOf (sequence)) : nullptr;

        int64_t delay = 0;
        bool flip = false;
        double frequency = 0.0, q = 1.0;
        if (entry != nullptr)
        {
            planUsed = true;
            delay = entry->delay;
            flip = entry->flip;
            frequency = entry->allPassFrequency;
            q = entry->allPassQ;
        }

        auto* source = region->getAudioSource();
        const auto span = spanOf (*region, sampleRate);
        const auto a = std::max (span.start + delay, pos);
        const auto b = std::min (span.end + delay, blockEnd);
        if (a >= b)
            continue;

        const auto found = readers.find (source);
        if (found == readers.end())
        {
            // Only a flag: the reading thread passes it on to the message thread.
            missingReaders.store (true, std::memory_order_relaxed);
            success = false;
            continue;
        }

        const auto m = source->getChannelCount();
        if (std::abs (source->getSampleRate() - sampleRate) > 0.5 || m < 1 || m > maxChannels)
        {
            success = false;
            continue;
        }

        const auto count = (int) (b - a);
        const auto sourceSample = a - delay - span.start + span.sourceStart;

        // The generation before the cache: a cache newer than its generation is only ever taken for
        // another one, never an older cache for the current one.
        std::shared_ptr<const align::AudioCache> cache;
        int32_t generation = 0;
        if (found->second.own != nullptr)
        {
            generation = found->second.own->cacheGeneration.load (std::memory_order_acquire);
            cache = found->second.own->getCache();
        }
        const bool cached = cache != nullptr && (int) cache->channels.size() == m;

        // Where each source channel's count samples end up.
        float* segment[maxChannels] = {};

        if (cached && frequency > 0.0 && ! allPassScratch.empty())
        {
            auto& slot = continuationOf (region);
            const bool continues = slot.region == region && slot.cache == cache.get() && slot.frequency == frequency
                                && slot.q == q && slot.delay == delay && slot.channels == m && slot.nextPosition == a
                                && slot.nextSourceSample == sourceSample;
            slot.lastBlock = blockNumber;
            auto& start = slot.start;
            const bool startsAgain = ! continues && start.cache == cache.get() && start.cacheGeneration == generation
                                  && start.frequency == frequency && start.q == q && start.sourceSample == sourceSample
                                  && start.channels == m;
            int preRoll = 0;
            // A fresh start takes the state after the pre-roll from the plan's kernel when it was made
            // for this filter at this rate; otherwise the filter runs over the pre-roll itself.
            const align::PreRollKernel* kernel = nullptr;
            if (startsAgain)
            {
                slot.coefficients = start.coefficients;
                for (int c = 0; c < m; ++c)
                    slot.state[c] = start.state[c];
            }
            else if (! continues)
            {
                const align::AllPass allPass { frequency, q, sampleRate };
                kernel = kernelFor (*entry, sampleRate);
                if (kernel != nullptr)
                {
                    slot.coefficients = kernel->coefficients;
                    preRoll = (int) kernel->weights.size();
                }
                else
                {
                    slot.coefficients = align::allPassCoefficients (allPass);
                    preRoll = std::min (align::preRoll (allPass), maxPreRoll);
                }
                for (int c = 0; c < m; ++c)
                    slot.state[c] = {};
            }
            // The filter reads the cache itself unless part of what it reads lies outside (silence:
            // then a copy in the scratch). The block's filtered samples go to the front of the
            // scratch, which every block uses; each is written where its input was or before it, so
            // a copy is never overwritten before it is read.
            const auto from = sourceSample - preRoll - cache->firstSample;
            const bool inside = from >= 0 && from + preRoll + count <= cache->numSamples;
            const float* unfiltered[maxChannels] = {};
            for (int c = 0; c < m; ++c)
            {
                segment[c] = allPassScratch.data() + (size_t) c * (size_t) allPassStride;
                if (inside)
                {
                    unfiltered[c] = cache->channels[(size_t) c].data() + from;
                }
                else
                {
                    copyFromCache (cache->channels[(size_t) c], cache->numSamples, from, segment[c], preRoll + count);
                    unfiltered[c] = segment[c];
                }
            }
            if (preRoll > 0)
            {
                // The state after the pre-roll, kept for the next start at the same place.
                if (kernel != nullptr)
                    skipPreRoll (*kernel, unfiltered, m, slot.state);
                else
                    runOverPreRoll (slot.coefficients, slot.state, unfiltered, segment, m, preRoll);
                start.cache = cache.get();
                start.cacheGeneration = generation;
                start.frequency = frequency;
                start.q = q;
                start.sourceSample = sourceSample;
                start.channels = m;
                start.coefficients = slot.coefficients;
                for (int c = 0; c < m; ++c)
                    start.state[c] = slot.state[c];
            }
            runAllPass (slot.coefficients, slot.state, unfiltered, segment, m, count);
            for (int c = 0; c < m; ++c)
                prefetchFromCache (cache->channels[(size_t) c], cache->numSamples, sourceSample + count - cache->firstSample, count);

            slot.region = region;
            slot.cache = cache.get();
            slot.frequency = frequency;
            slot.q = q;
            slot.delay = delay;
            slot.channels = m;
            slot.nextPosition = b;
            slot.nextSourceSample = sourceSample + count;
            // A state that is no longer finite would spoil every later block: start again instead.
            for (int c = 0; c < m; ++c)
                if (! std::isfinite (slot.state[c].s1) || ! std::isfinite (slot.state[c].s2))
                {
                    slot.region = nullptr;
                    start = {};
                }
        }
        else if (cached)
        {
            // Straight from the cache into the output: no copy to flip, and no scratch to touch.
            const auto from = sourceSample - cache->firstSample;
            for (int o = 0; o < outputs; ++o)
                addFromCache (cache->channels[(size_t) std::min (o, m - 1)], cache->numSamples, from,
                              buffer.getWritePointer (o, (int) (a - pos)), count, flip);
            for (int c = 0; c < m; ++c)
                prefetchFromCache (cache->channels[(size_t) c], cache->numSamples, from + count, count);
            continue;
        }
        else
        {
            if (found->second.setTimeout)
                found->second.setTimeout (realtime == juce::AudioProcessor::Realtime::yes ? 0 : 100);
            if (! found->second.reader->read (scratchChannels, m, sourceSample, count))
            {
                success = false;
                continue;
            }
            for (int c = 0; c < m; ++c)
            {
                silenceNonFinite (scratchChannels[c], count);
                segment[c] = scratchChannels[c];
            }
        }

        if (flip)
            for (int c = 0; c < m; ++c)
                juce::FloatVectorOperations::negate (segment[c], segment[c], count);

        // A mono source feeds every output; a wider one gives its first channels.
        for (int o = 0; o < outputs; ++o)
            buffer.addFrom (o, (int) (a - pos), segment[std::min (o, m - 1)], count);
    }

    if (planUsed)
        lockInterface.reportPlanUsed();
    return success;
}

} // namespace ruduriru
