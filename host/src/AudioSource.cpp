/*
 * Serves recordings to the host's audio access through readers, either from an AudioFile held in
 * memory or from a file on disk read on demand with libsndfile. openAudioFileSource checks the
 * file once and keeps its header's facts. Each makeReader on a file source opens its own handle
 * and checks that the header still matches. A reader fills one buffer per channel for a range of
 * frames and returns false for a range outside the recording or a null buffer. File read failures
 * are noted in the source's shared ReadFaults, which yields a sentence once some position has
 * failed twice.
 */
#include "host/AudioSource.h"
#include "host/Component.h"
#include "FileName.h"
#include "FrameCount.h"
#include "SndfileReason.h"

#include <sndfile.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace host
{

// Locked because readers on several threads note failures here. The first position noted a second
// time sets repeated, which then stays as it is.
void AudioSource::ReadFaults::note (int64_t where, const std::string& sentence)
{
    const std::lock_guard<std::mutex> hold (lock);
    // A handful of places is enough to see a repeat; a source failing everywhere repeats soon.
    if (! seen.insert (where).second && repeated.empty())
        repeated = sentence;
    // Once more than 64 positions are kept, one is dropped, so memory stays bounded however many
    // reads fail.
    if (seen.size() > 64)
        seen.erase (seen.begin());
}

// Empty until some position has failed twice.
std::string AudioSource::ReadFaults::lasting() const
{
    const std::lock_guard<std::mutex> hold (lock);
    return repeated;
}

std::string AudioSource::lastingReadFault() const
{
    return faults->lasting();
}

namespace
{
    // True when [position, position + count) does not lie within [0, frames); writing it as frames
    // - count avoids overflowing the sum. Example: with frames 100, position 90 and count 10 is
    // inside, count 11 is outside.
    bool outside (int64_t position, int64_t count, int64_t frames)
    {
        return position < 0 || count < 0 || position > frames - count;
    }

    //==========================================================================
    class MemorySource final : public AudioSource
    {
    public:
        // The base is built from f's name, rate and sizes before f is moved into the member, since
        // bases are initialised before members.
        explicit MemorySource (AudioFile f)
            : AudioSource (f.name, f.sampleRate, f.channelCount(), f.frameCount()), file (std::move (f)) {}

        std::unique_ptr<Reader> makeReader() const override { return std::make_unique<MemoryReader> (file); }

    private:
        struct MemoryReader final : Reader
        {
            // Refers to the source's AudioFile, so a reader must not outlive its MemorySource.
            explicit MemoryReader (const AudioFile& f) : file (f) {}

            bool read (int64_t position, int64_t count, float* const* buffers) override
            {
                if (buffers == nullptr || outside (position, count, file.frameCount()))
                    return false;
                // buffers needs one entry per channel of the recording.
                for (size_t c = 0; c < file.channels.size(); ++c)
                {
                    if (buffers[c] == nullptr)
                        return false;
                    std::memcpy (buffers[c], file.channels[c].data() + position, sizeof (float) * (size_t) count);
                }
                return true;
            }

            const AudioFile& file;
        };

        AudioFile file;
    };

    //==========================================================================
    struct FileCloser
    {
        void operator() (SNDFILE* f) const { sf_close (f); }
    };
    using FileHandle = std::unique_ptr<SNDFILE, FileCloser>;

    class FileSource final : public AudioSource
    {
    public:
        FileSource (std::string filePath, std::string name, const SF_INFO& info, int64_t frameCount)
            : AudioSource (std::move (name), info.samplerate, info.channels, frameCount),
              path (std::move (filePath)), headerFrames (info.frames) {}

        // Each reader gets a fresh handle opened now; a failure to open or a header mismatch is
        // noted at position -1 and thrown.
        std::unique_ptr<Reader> makeReader() const override
        {
            SF_INFO info {};
            FileHandle file (sf_open (path.c_str(), SFM_READ, &info));
            if (file == nullptr)
                throw failure (-1, "Cannot read the audio file " + path + ": " + sndfileReason (nullptr) + ".");
            // A file replaced since it was opened must not be read as the old one.
            if (info.channels != channelCount() || info.frames != headerFrames || info.samplerate != (int) sampleRate())
                throw failure (-1, "The audio file " + path + " changed while it was in use.");
            return std::make_unique<FileReader> (std::move (file), info.channels, frameCount(), path, faults);
        }

    private:
        // Notes the sentence in the source's faults and returns the Error for the caller to throw,
        // so a second failure to open sets the lasting fault.
        Error failure (int64_t where, const std::string& sentence) const
        {
            faults->note (where, sentence);
            return Error (sentence);
        }

        // One handle per reader: readers on different threads never share libsndfile's state.
        struct FileReader final : Reader
        {
            FileReader (FileHandle f, int channelCount, int64_t frameCount, std::string filePath,
                        std::shared_ptr<ReadFaults> sourceFaults)
                : file (std::move (f)), channels (channelCount), frames (frameCount), path (std::move (filePath)),
                  faults (std::move (sourceFaults)) {}

            bool read (int64_t position, int64_t count, float* const* buffers) override
            {
                if (buffers == nullptr || outside (position, count, frames))
                    return false;
                for (int c = 0; c < channels; ++c)
                    if (buffers[c] == nullptr)
                        return false;

                // Reads that follow on from the last one need no seek (a seek restarts a FLAC decoder).
                if (position != cursor)
                {
                    // Cleared first so that a failed seek leaves the reader seeking again on the
                    // next read.
                    cursor = -1;
                    if (sf_seek (file.get(), position, SEEK_SET) != position)
                        return failed (position);
                    cursor = position;
                }

                for (int64_t done = 0; done < count;)
                {
                    // At most 16384 frames per call, so scratch never grows past chunkFrames times
                    // channels floats.
                    const auto wanted = std::min<int64_t> (chunkFrames, count - done);
                    // Mono reads go straight into the caller's buffer; more channels pass through
                    // scratch and are de-interleaved.
                    if (channels == 1)
                    {
                        const auto got = sf_readf_float (file.get(), buffers[0] + done, wanted);
                        if (got != wanted)
                            return failed (position + done + std::max<int64_t> (got, 0));
                    }
                    else
                    {
                        scratch.resize ((size_t) (chunkFrames * channels));
                        const auto got = sf_readf_float (file.get(), scratch.data(), wanted);
                        if (got != wanted)
                            return failed (position + done + std::max<int64_t> (got, 0));
                        for (int c = 0; c < channels; ++c)
                        {
                            float* out = buffers[c] + done;
                            const float* in = scratch.data() + c;
                            for (int64_t i = 0; i < wanted; ++i)
                                out[i] = in[i * channels];
                        }
                    }
                    done += wanted;
                    cursor += wanted;
                }
                return true;
            }

            // A decoder that stops at the same sample again will always stop there.
            bool failed (int64_t sample)
            {
                cursor = -1;    // where the file stands is unknown: seek next time
                faults->note (sample, "The recording " + path + " cannot be read from sample " + std::to_string (sample)
                                      + " on: it is damaged, or shorter than its header says.");
                return false;
            }

            static constexpr int64_t chunkFrames = 16384;
            FileHandle file;
            int channels;
            int64_t frames;
            // A fresh handle stands at frame 0, so a first read from 0 needs no seek.
            int64_t cursor = 0;
            std::vector<float> scratch;
            std::string path;
            std::shared_ptr<ReadFaults> faults;
        };

        std::string path;
        int64_t headerFrames;   // as libsndfile reads the header: SF_COUNT_MAX when it does not say
    };
}

std::shared_ptr<const AudioSource> makeMemorySource (AudioFile file)
{
    return std::make_shared<MemorySource> (std::move (file));
}

std::shared_ptr<const AudioSource> openAudioFileSource (const std::string& path)
{
    return openAudioFileSource (path, recordingName (path));
}

std::shared_ptr<const AudioSource> openAudioFileSource (const std::string& path, const std::string& name)
{
    SF_INFO info {};
    FileHandle file (sf_open (path.c_str(), SFM_READ, &info));
    if (file == nullptr)
        throw Error ("Cannot read the audio file " + path + ": " + sndfileReason (nullptr) + ".");
    // Checks once what each reader checks again later: a usable header and, below, a seekable
    // format and a known length.
    if (info.channels < 1 || info.samplerate < 1 || info.frames < 0)
        throw Error ("The audio file " + path + " has no usable audio.");
    // Some formats cannot say their length without being read to the end; such a file cannot be
    // served on demand.
    if (! info.seekable)
        throw Error ("The audio file " + path + " cannot be read from any point (its format does not allow it).");
    // A file that does not say its length is read once to learn it; its readers then seek in it.
    int64_t frames = info.frames;
    if (lengthUnknown (info))
    {
        frames = countFrames (file.get(), info, path);
        // Only a counted length of zero is refused here; a header that says zero frames is
        // accepted.
        if (frames == 0)
            throw Error ("The recording " + path + " holds no audio.");
    }
    // frames becomes the source's frame count, while the header's own count is kept for the
    // comparison in makeReader.
    return std::make_shared<FileSource> (path, name, info, frames);
}

} // namespace host
