#pragma once

// Audio files in memory, read and written with libsndfile.

#include <cstdint>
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

/** Writes a 32-bit float WAV file. It appears only when complete: it is written beside its final
    name and renamed, so a failure leaves nothing behind. Throws host::Error. */
void writeAudioFile (const std::string& path, const std::vector<std::vector<float>>& channels, double sampleRate);

/** A 32-bit float WAV file written block by block, so that a long file is never held whole. Like
    writeAudioFile it appears at its path only when finished; a writer destroyed before that
    removes what it wrote. Every fault throws host::Error naming the file. */
class AudioFileWriter
{
public:
    AudioFileWriter (const std::string& path, int channelCount, double sampleRate);
    ~AudioFileWriter();
    AudioFileWriter (const AudioFileWriter&) = delete;
    AudioFileWriter& operator= (const AudioFileWriter&) = delete;

    /** Appends frames samples of every channel (channels[c] for c below the writer's count). */
    void write (const float* const* channels, int64_t frames);
    /** Completes the file and puts it in place. */
    void finish();

private:
    struct File;
    std::unique_ptr<File> file;
};

} // namespace host
