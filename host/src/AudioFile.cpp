#include "host/AudioFile.h"
#include "host/Component.h"
#include "FileName.h"

#include <sndfile.h>

#include <cstdio>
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
        throw Error ("Cannot read the audio file " + path + ": " + sf_strerror (nullptr) + ".");
    if (info.channels < 1 || info.samplerate < 1 || info.frames < 0)
        throw Error ("The audio file " + path + " has no usable audio.");

    AudioFile result;
    result.name = recordingName (path);
    result.sampleRate = info.samplerate;
    result.channels.assign ((size_t) info.channels, std::vector<float> ((size_t) info.frames));

    constexpr sf_count_t chunk = 65536;
    std::vector<float> interleaved ((size_t) (chunk * info.channels));
    sf_count_t done = 0;
    while (done < info.frames)
    {
        const auto wanted = std::min (chunk, info.frames - done);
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
    if (! file.isOpen())
        throw Error ("Cannot write the audio file " + path + ": " + std::strerror (file.error()) + ".");

    SF_INFO info {};
    info.channels = (int) channels.size();
    info.samplerate = (int) (sampleRate + 0.5);
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;

    // Whatever goes wrong below, the temporary is removed by its owner.
    std::unique_ptr<SNDFILE, FileCloser> out (sf_open_fd (file.releaseDescriptor(), SFM_WRITE, &info, SF_TRUE));
    if (out == nullptr)
    {
        std::string reason = sf_strerror (nullptr);
        const std::string prefix = "System error : ";
        if (reason.rfind (prefix, 0) == 0)
            reason.erase (0, prefix.size());
        while (! reason.empty() && (reason.back() == '.' || reason.back() == ' ' || reason.back() == '\n'))
            reason.pop_back();
        throw Error ("Cannot write the audio file " + path + ": " + reason + ".");
    }

    constexpr size_t chunk = 65536;
    std::vector<float> interleaved (chunk * channels.size());
    for (size_t done = 0; done < frames;)
    {
        if (stop && stop())
            throw Error ("Writing the audio file " + path + " was stopped.");
        const auto count = std::min (chunk, frames - done);
        for (size_t i = 0; i < count; ++i)
            for (size_t c = 0; c < channels.size(); ++c)
                interleaved[i * channels.size() + c] = channels[c][done + i];
        if (sf_writef_float (out.get(), interleaved.data(), (sf_count_t) count) != (sf_count_t) count)
            throw Error ("Writing the audio file " + path + " failed (is the disk full?).");
        done += count;
    }
    if (sf_error (out.get()) != SF_ERR_NO_ERROR || sf_close (out.release()) != 0)
        throw Error ("Writing the audio file " + path + " failed.");
}

void writeAudioFile (const std::string& path, const std::vector<std::vector<float>>& channels, double sampleRate)
{
    TemporaryFile file (path);
    writeAudioInto (file, channels, sampleRate);
    if (! file.putInPlace())
        throw Error ("Cannot put the audio file in place at " + path + ".");
}

} // namespace host
