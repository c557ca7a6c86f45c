#pragma once

// Audio files in memory, read and written with libsndfile.

#include "host/TemporaryFile.h"

#include <cstdint>
#include <functional>
#include <memory>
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
    of its own beside its final name and renamed, so a failure leaves nothing behind. Unless
    replacing, it takes only a name where none is (TemporaryFile::putInPlace). Throws host::Error. */
void writeAudioFile (const std::string& path, const std::vector<std::vector<float>>& channels, double sampleRate,
                     bool replacing = true);

/** A 32-bit float WAV file written block by block into a temporary of the caller's, so that a long
    file is never held whole; the caller puts the temporary in place when it chooses (several files
    that appear together), and the temporary's owner removes it otherwise. Every fault throws
    host::Error naming the final path. */
class AudioFileWriter
{
public:
    AudioFileWriter (TemporaryFile& file, int channelCount, double sampleRate);
    ~AudioFileWriter();
    AudioFileWriter (const AudioFileWriter&) = delete;
    AudioFileWriter& operator= (const AudioFileWriter&) = delete;

    /** Appends frames samples of every channel (channels[c] for c below the writer's count). */
    void write (const float* const* channels, int64_t frames);
    /** Completes and closes the file; the temporary is then ready to be put in place. */
    void finish();

private:
    struct File;
    std::unique_ptr<File> file;
};

/** Writes a whole 32-bit float WAV file into the temporary, for the caller to put in place. stop,
    when given, is asked before each block; when it answers true the write ends with host::Error. */
void writeAudioInto (TemporaryFile& file, const std::vector<std::vector<float>>& channels, double sampleRate,
                     const std::function<bool()>& stop = {});

} // namespace host
