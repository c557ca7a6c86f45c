#pragma once

// The samples behind one track, as the host's audio access serves them to the plug-in: either a
// recording held in memory (generated audio) or an audio file read on demand, as a workstation
// reads its recordings. Each reader is used by one thread at a time; readers of one source may run
// on different threads at once.

#include "host/AudioFile.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace host
{

class AudioSource
{
public:
    virtual ~AudioSource() = default;

    const std::string& name() const noexcept { return sourceName; }
    double sampleRate() const noexcept { return rate; }
    int channelCount() const noexcept { return channels; }
    int64_t frameCount() const noexcept { return frames; }

    class Reader
    {
    public:
        virtual ~Reader() = default;
        /** Fills buffers[c] of every channel with frames [position, position + count); false when
            any of it cannot be read or lies outside the recording (the buffers then hold nothing
            to rely on). */
        virtual bool read (int64_t position, int64_t count, float* const* buffers) = 0;
    };

    /** A reader of its own; throws host::Error when the recording cannot be opened. */
    virtual std::unique_ptr<Reader> makeReader() const = 0;

    /** One sentence naming the recording and where it fails, once a read has failed the same way
        twice (a damaged file, or one cut short: trying again will not help); empty until then.
        A single failure may pass and says nothing. Any thread. */
    std::string lastingReadFault() const;

    /** What the readers of one source have seen fail, shared with them so that they may outlive it. */
    class ReadFaults
    {
    public:
        /** A failure at a place (a sample, or -1 for the opening of the file), told in a sentence. */
        void note (int64_t where, const std::string& sentence);
        std::string lasting() const;

    private:
        mutable std::mutex lock;
        std::set<int64_t> seen;
        std::string repeated;
    };

protected:
    AudioSource (std::string name, double sampleRate, int channelCount, int64_t frameCount)
        : sourceName (std::move (name)), rate (sampleRate), channels (channelCount), frames (frameCount) {}

    std::shared_ptr<ReadFaults> faults = std::make_shared<ReadFaults>();

private:
    std::string sourceName;
    double rate;
    int channels;
    int64_t frames;
};

/** A recording held in memory. */
std::shared_ptr<const AudioSource> makeMemorySource (AudioFile file);

/** An audio file that libsndfile reads, opened now to learn its format; its samples are read when
    asked for, each reader with a file handle of its own, so memory stays small however long the
    file is. Throws host::Error naming the file when it cannot be opened or holds no usable audio. */
std::shared_ptr<const AudioSource> openAudioFileSource (const std::string& path);
/** The same under a name of the caller's (see trackNames). */
std::shared_ptr<const AudioSource> openAudioFileSource (const std::string& path, const std::string& name);

} // namespace host
