#pragma once

// The samples behind one track, as the host's audio access serves them to the plug-in: either a
// recording held in memory (generated audio) or an audio file read on demand, as a workstation
// reads its recordings. Each reader is used by one thread at a time; readers of one source may run
// on different threads at once.

#include "host/AudioFile.h"

#include <cstdint>
#include <memory>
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

protected:
    AudioSource (std::string name, double sampleRate, int channelCount, int64_t frameCount)
        : sourceName (std::move (name)), rate (sampleRate), channels (channelCount), frames (frameCount) {}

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

} // namespace host
