#include "host/AudioFile.h"
#include "host/Component.h"
#include "FileName.h"
#include "FrameCount.h"
#include "SndfileReason.h"

#include <sndfile.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <memory>

namespace host
{

namespace
{
    struct FileCloser
    {
        void operator() (SNDFILE* f) const { sf_close (f); }
    };
}

AudioFile readAudioFile (const std::string& path)
{
    SF_INFO info {};
    std::unique_ptr<SNDFILE, FileCloser> file (sf_open (path.c_str(), SFM_READ, &info));
    if (file == nullptr)
        throw Error ("Cannot read the audio file " + path + ": " + sndfileReason (nullptr) + ".");
    if (info.channels < 1 || info.samplerate < 1 || info.frames < 0)
        throw Error ("The audio file " + path + " has no usable audio.");

    // A file that does not say its length is counted, then read again from its start.
    sf_count_t frames = info.frames;
    if (lengthUnknown (info))
    {
        frames = countFrames (file.get(), info, path);
        if (sf_seek (file.get(), 0, SEEK_SET) != 0)
            throw Error ("The audio file " + path + " cannot be read again from its start.");
    }

    AudioFile result;
    result.name = recordingName (path);
    result.sampleRate = info.samplerate;
    result.channels.assign ((size_t) info.channels, std::vector<float> ((size_t) frames));

    constexpr sf_count_t chunk = 65536;
    std::vector<float> interleaved ((size_t) (chunk * info.channels));
    sf_count_t done = 0;
    while (done < frames)
    {
        const auto wanted = std::min (chunk, frames - done);
        const auto got = sf_readf_float (file.get(), interleaved.data(), wanted);
        if (got != wanted)
            throw Error ("The audio file " + path + " ends early or cannot be read to its end.");
        for (sf_count_t i = 0; i < got; ++i)
            for (int c = 0; c < info.channels; ++c)
                result.channels[(size_t) c][(size_t) (done + i)] = interleaved[(size_t) (i * info.channels + c)];
        done += got;
    }
    return result;
}

//==============================================================================
struct AudioFileWriter::File
{
    std::string path;
    std::unique_ptr<SNDFILE, FileCloser> handle;
    int channels = 0;
    std::vector<float> interleaved;    // one chunk, written when full
    size_t buffered = 0;               // frames in it

    static constexpr size_t chunk = 65536;

    void flush()
    {
        if (buffered == 0)
            return;
        const auto count = (sf_count_t) buffered;
        buffered = 0;
        if (sf_writef_float (handle.get(), interleaved.data(), count) != count)
            throw Error ("Writing the audio file " + path + " failed (is the disk full?).");
    }
};

AudioFileWriter::AudioFileWriter (TemporaryFile& temporary, int channelCount, double sampleRate)
    : file (std::make_unique<File>())
{
    file->path = temporary.finalPath();
    if (channelCount < 1 || sampleRate < 1.0)
        throw Error ("Nothing to write to " + file->path + ".");
    if (! temporary.isOpen())
        throw Error ("Cannot write the audio file " + file->path + ": " + std::strerror (temporary.error()) + ".");

    SF_INFO info {};
    info.channels = channelCount;
    info.samplerate = (int) (sampleRate + 0.5);
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;

    // Whatever goes wrong below, the temporary is removed by its owner.
    file->handle.reset (sf_open_fd (temporary.releaseDescriptor(), SFM_WRITE, &info, SF_TRUE));
    if (file->handle == nullptr)
    {
        throw Error ("Cannot write the audio file " + file->path + ": " + sndfileReason (nullptr) + ".");
    }
    file->channels = channelCount;
    file->interleaved.resize (File::chunk * (size_t) channelCount);
}

AudioFileWriter::~AudioFileWriter() = default;

void AudioFileWriter::write (const float* const* channels, int64_t frames)
{
    if (file->handle == nullptr)
        throw Error ("The audio file " + file->path + " is already finished.");
    const auto count = (size_t) file->channels;
    for (int64_t done = 0; done < frames;)
    {
        const auto take = std::min<int64_t> ((int64_t) (File::chunk - file->buffered), frames - done);
        float* out = file->interleaved.data() + file->buffered * count;
        for (int64_t i = 0; i < take; ++i)
            for (size_t c = 0; c < count; ++c)
                *out++ = channels[c][done + i];
        file->buffered += (size_t) take;
        done += take;
        if (file->buffered == File::chunk)
            file->flush();
    }
}

void AudioFileWriter::finish()
{
    if (file->handle == nullptr)
        return;
    file->flush();
    if (sf_error (file->handle.get()) != SF_ERR_NO_ERROR || sf_close (file->handle.release()) != 0)
        throw Error ("Writing the audio file " + file->path + " failed.");
}

//==============================================================================
void writeAudioInto (TemporaryFile& file, const std::vector<std::vector<float>>& channels, double sampleRate,
                     const std::function<bool()>& stop)
{
    const auto& path = file.finalPath();
    if (channels.empty() || sampleRate < 1.0)
        throw Error ("Nothing to write to " + path + ".");
    const auto frames = channels.front().size();
    for (auto& channel : channels)
        if (channel.size() != frames)
            throw Error ("The channels to write to " + path + " differ in length.");

    AudioFileWriter writer (file, (int) channels.size(), sampleRate);
    std::vector<const float*> at;
    for (auto& channel : channels)
        at.push_back (channel.data());
    constexpr size_t block = 65536;
    for (size_t done = 0; done < frames;)
    {
        if (stop && stop())
            throw Error ("Writing the audio file " + path + " was stopped.");
        const auto count = std::min (block, frames - done);
        writer.write (at.data(), (int64_t) count);
        for (auto& p : at)
            p += count;
        done += count;
    }
    writer.finish();
}

void writeAudioFile (const std::string& path, const std::vector<std::vector<float>>& channels, double sampleRate)
{
    TemporaryFile file (path);
    writeAudioInto (file, channels, sampleRate);
    if (! file.putInPlace())
        throw Error (file.isPlaced() ? path + " was written, but its folder could not be synced to the disk ("
                                       + std::strerror (file.error()) + "): its name may not be on the disk."
                                     : "Cannot put the audio file in place at " + path + ".");
}

} // namespace host
