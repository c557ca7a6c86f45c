#include "FrameCount.h"
#include "host/Component.h"

#include <algorithm>
#include <vector>

namespace host
{

int64_t countFrames (SNDFILE* file, const SF_INFO& info, const std::string& path)
{
    const int channels = std::max (info.channels, 1);
    const int64_t bound = countableSamples / channels;
    // Small reads: a read that fails tells only that the failure lies within it.
    constexpr sf_count_t chunk = 1024;
    std::vector<float> scratch ((size_t) (chunk * channels));
    int64_t frames = 0;
    for (;;)
    {
        const auto got = sf_readf_float (file, scratch.data(), chunk);
        // A FLAC torn at its end and one damaged within both stop decoding there, and what a failed
        // read hands back is not the file's: the person is told from where it is lost.
        if (got < 0 || sf_error (file) != SF_ERR_NO_ERROR)
            throw Error ("The recording " + path + " does not say its length, and it cannot be read from sample "
                         + std::to_string (frames) + " on: it is damaged or cut short.");
        if (got == 0)
            return frames;
        frames += got;
        if (frames > bound)
        {
            const auto minutes = info.samplerate > 0 ? std::to_string (bound / info.samplerate / 60) + " minutes"
                                                     : std::to_string (bound) + " samples";
            throw Error ("The recording " + path + " does not say its length, and it runs past " + minutes
                         + ", too long to use: cut it to the song.");
        }
    }
}

} // namespace host
