#pragma once

// Audio files in memory, read and written with libsndfile.

#include "host/TemporaryFile.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace host
{

struct AudioFile
{
    std::string name;                           // the file's name without folder and extension
    double sampleRate = 0.0;
    std::vector<std::vector<float>> channels;   // one vector per channel, all the same length

    int channelCount() const noexcept { return (int) channels.size(); }
    int64_t frameCount() const noexcept { return channels.empty() ? 0 : (int64_t) channels.front().size(); }
};

/** Reads every channel as 32-bit float; throws host::Error naming the file when it cannot. */
AudioFile readAudioFile (const std::string& path);

/** Writes a 32-bit float WAV file. It appears only when complete: it is written into a temporary
    of its own beside its final name and renamed, so a failure leaves nothing behind. Throws
    host::Error. */
void writeAudioFile (const std::string& path, const std::vector<std::vector<float>>& channels, double sampleRate);

/** Writes a 32-bit float WAV file into the temporary, for the caller to put in place when it
    chooses (several files that appear together). stop, when given, is asked before each block;
    when it answers true the write ends with host::Error. Throws host::Error naming the final path;
    the temporary's owner removes it. */
void writeAudioInto (TemporaryFile& file, const std::vector<std::vector<float>>& channels, double sampleRate,
                     const std::function<bool()>& stop = {});

} // namespace host
