/*
 * Reads an audio source's samples from the host as a floating-point juce::AudioFormatReader. Each
 * reader registers with the state it shares with the other readers of its source. That state's
 * lock is held for reading through every host read and for writing when a reader joins or leaves,
 * so the controller's disable, format change and destruction wait for reads in progress. A reader
 * opens its own host reader on first use and answers any failure with silence.
 */
#include "ara/AudioSourceReader.h"
#include "SourceReaders.h"

namespace ara
{

AudioSourceReader::AudioSourceReader (AudioSource* source)
    : juce::AudioFormatReader (nullptr, "ARA audio source"),
      shared (source->readers)
{
    sampleRate = source->getSampleRate();
    numChannels = (unsigned int) std::max (0, source->getChannelCount());
    lengthInSamples = source->getSampleCount();
    bitsPerSample = 32;
    usesFloatingPointData = true;
    channelPointers.resize (numChannels);

    // Under the write lock, the generation recorded here matches the set this reader joins;
    // isValid and readSamples later compare the shared generation against it.
    const ScopedWriteLock sl (shared->lock);
    formatGeneration = shared->formatGeneration;
    shared->readers.insert (this);
}

AudioSourceReader::~AudioSourceReader()
{
    // The write lock waits for every read in progress on this source's readers, so the set changes
    // and the host reader goes with nobody inside.
    const ScopedWriteLock sl (shared->lock);
    dropHostReader();
    shared->readers.erase (this);
}

bool AudioSourceReader::isValid() const
{
    const ScopedReadLock sl (shared->lock);
    return shared->alive && shared->accessEnabled && shared->formatGeneration == formatGeneration;
}

void AudioSourceReader::dropHostReader()
{
    // Once the source is no longer alive the host is not called; the pointer is cleared either
    // way.
    if (hostReader != nullptr && shared->alive)
        shared->host.audioAccess->destroyAudioReader (shared->host.audioAccessContext, hostReader);
    hostReader = nullptr;
}

bool AudioSourceReader::readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                                     juce::int64 startSampleInFile, int numSamples)
{
    if (numSamples <= 0)
        return true;

    // Clears the part [from, to) of the request, given in source positions, in every destination
    // channel the caller passed; to <= from clears nothing.
    auto clearDestination = [&] (juce::int64 from, juce::int64 to)     // positions in the source
    {
        if (to <= from)
            return;
        for (int c = 0; c < numDestChannels; ++c)
            if (destChannels[c] != nullptr)
                juce::FloatVectorOperations::clear (reinterpret_cast<float*> (destChannels[c]) + startOffsetInDestBuffer
                                                        + (from - startSampleInFile),
                                                    (int) (to - from));
    };
    const auto end = startSampleInFile + numSamples;
    auto fail = [&]
    {
        clearDestination (startSampleInFile, end);
        return false;
    };

    // readLock serialises calls on this reader, whose host reader and buffers are its own; the
    // shared read lock stays held through the host read, so a disable or destruction waits until
    // it ends.
    const juce::ScopedLock readerLock (readLock);
    const ScopedReadLock sl (shared->lock);

    if (! shared->alive || ! shared->accessEnabled || shared->formatGeneration != formatGeneration || numChannels == 0)
        return fail();

    // Clamps the request to the source. Start -100, 300 samples, length 150: end 200, first 0,
    // last 150; the host fills 150 samples and the ends are cleared.
    const auto first = std::max<juce::int64> (startSampleInFile, 0);
    const auto last = std::min<juce::int64> (end, lengthInSamples);

    if (last > first)
    {
        // Created on the first call that touches the source and kept for later calls.
        if (hostReader == nullptr)
            hostReader = shared->host.audioAccess->createAudioReader (shared->host.audioAccessContext, shared->hostRef);
        if (hostReader == nullptr)
            return fail();

        const auto count = (size_t) (last - first);
        const auto channels = (int) numChannels;
        // The host fills every source channel, so each channel the caller has no buffer for gets
        // its own count-long slice of scratch, which only grows.
        int scratchChannels = 0;
        for (int c = 0; c < channels; ++c)
            if (c >= numDestChannels || destChannels[c] == nullptr)
                ++scratchChannels;
        if (scratch.size() < count * (size_t) scratchChannels)
            scratch.resize (count * (size_t) scratchChannels);

        int nextScratch = 0;
        for (int c = 0; c < channels; ++c)
        {
            if (c < numDestChannels && destChannels[c] != nullptr)
                channelPointers[(size_t) c] = reinterpret_cast<float*> (destChannels[c]) + startOffsetInDestBuffer + (first - startSampleInFile);
            else
                channelPointers[(size_t) c] = scratch.data() + count * (size_t) nextScratch++;
        }

        // A refused read clears the whole request, including anything the host had already
        // written.
        if (! shared->host.audioAccess->readAudioSamples (shared->host.audioAccessContext, hostReader,
                                                          first, (int64_t) count, channelPointers.data()))
            return fail();
    }

    // Clears the request's parts before 0 and at or past the source's length; a request wholly
    // outside clears through just one of these two calls.
    clearDestination (startSampleInFile, std::max (startSampleInFile, std::min (first, end)));
    clearDestination (std::max (last, startSampleInFile), end);
    return true;
}

} // namespace ara
