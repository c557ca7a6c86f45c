/*
 * Reads a whole audio file into one float vector per channel, and writes float WAV files into a
 * temporary file that is then renamed over the final path. Reading opens the file with libsndfile,
 * counts its frames first when the header gives no length, then de-interleaves fixed chunks. For
 * writing, AudioFileWriter takes the temporary's descriptor and opens libsndfile on virtual I/O
 * backed by FrontToBack. Its write() interleaves frames into a chunk buffer that is flushed when
 * full, and finish() flushes, closes libsndfile, then closes the disk side. writeAudioInto drives
 * the writer block by block, and writeAudioFile adds the final rename.
 */
#include "host/AudioFile.h"
#include "host/Component.h"
#include "FileName.h"
#include "FrameCount.h"
#include "SndfileReason.h"

#include <sndfile.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <memory>
#include <unistd.h>
#include <utility>

namespace host
{

namespace
{
    // Deleter that lets unique_ptr own a libsndfile handle, so every throw below still closes the
    // file.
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
    // Rejects a header with no channels, no rate or a negative frame count before any buffer is
    // sized from it.
    if (info.channels < 1 || info.samplerate < 1 || info.frames < 0)
        throw Error ("The audio file " + path + " has no usable audio.");

    // A file that does not say its length is counted, then read again from its start.
    sf_count_t frames = info.frames;
    if (lengthUnknown (info))
    {
        frames = countFrames (file.get(), info, path);
        // Counting reads through the file, so the position must return to frame 0 before copying;
        // otherwise the loop below would find nothing left to read.
        if (sf_seek (file.get(), 0, SEEK_SET) != 0)
            throw Error ("The audio file " + path + " cannot be read again from its start.");
    }

    AudioFile result;
    result.name = recordingName (path);
    result.sampleRate = info.samplerate;
    // Every channel is allocated at its full length up front, so the loop below fills it by index.
    result.channels.assign ((size_t) info.channels, std::vector<float> ((size_t) frames));

    // Example: a stereo file of 100000 frames is read as chunks of 65536 and 34464 frames, each
    // taken from a buffer of chunk times channels floats.
    constexpr sf_count_t chunk = 65536;
    std::vector<float> interleaved ((size_t) (chunk * info.channels));
    sf_count_t done = 0;
    while (done < frames)
    {
        const auto wanted = std::min (chunk, frames - done);
        const auto got = sf_readf_float (file.get(), interleaved.data(), wanted);
        // A short read is an error rather than a shorter result, so a returned file always holds
        // exactly frames samples per channel.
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
namespace
{
    // The disk under a file being written sees it written once, front to back: its first bytes
    // stay here until the file has grown past them. libsndfile writes a WAV header twice before
    // the first sample and once more at the end; a disk driver that misplaces a write going back
    // into a file of a sector or less (fusefat's FAT32) put the second header among the samples,
    // shifting all of them. The last header lands in a file long past that.
    struct FrontToBack
    {
        // Bytes are kept in memory until the file grows past this size; then the whole head goes
        // to the disk in one write at offset 0.
        static constexpr sf_count_t headBytes = 65536;

        int descriptor = -1;
        std::vector<char> head;          // the file's first bytes, while not yet on the disk
        bool headOnDisk = false;
        // length is the size written so far and position is where libsndfile's next read or write
        // lands; both are tracked here instead of being asked of the descriptor.
        sf_count_t length = 0, position = 0;
        int error = 0;                   // the disk's first refusal

        // Closes the descriptor when close() was never reached, for example when the writer is
        // destroyed by an exception.
        ~FrontToBack()
        {
            if (descriptor >= 0)
                ::close (descriptor);
        }

        // Writes all count bytes at offset at, retrying on EINTR and carrying on after partial
        // writes. A write of zero bytes is taken as a full disk (ENOSPC), and the first failure is
        // kept in error.
        bool writeOut (const char* bytes, sf_count_t count, sf_count_t at)
        {
            while (count > 0)
            {
                const auto n = ::pwrite (descriptor, bytes, (size_t) count, (off_t) at);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                {
                    error = n < 0 ? errno : ENOSPC;
                    return false;
                }
                bytes += n;
                count -= n;
                at += n;
            }
            return true;
        }

        sf_count_t write (const void* bytes, sf_count_t count)
        {
            // After the first refusal every write reports zero bytes, which libsndfile sees as a
            // failed write.
            if (error != 0)
                return 0;
            if (! headOnDisk)
            {
                // Kept while it fits; else it goes out with the head, in one write from the start.
                const auto end = position + count;
                if ((sf_count_t) head.size() < end)
                    head.resize ((size_t) end);
                std::memcpy (head.data() + position, bytes, (size_t) count);
                position = end;
                length = std::max (length, end);
                // Example: the header writes stay in memory and may overwrite each other there;
                // when samples push length to 65537, all 65537 bytes go out at offset 0 and the
                // memory is freed.
                if (length > headBytes)
                {
                    if (! writeOut (head.data(), length, 0))
                        return 0;
                    headOnDisk = true;
                    head = {};
                }
                return count;
            }
            // Once the head is on the disk, every write goes straight to it at the current
            // position, including a later header rewrite at offset 0.
            if (! writeOut (static_cast<const char*> (bytes), count, position))
                return 0;
            position += count;
            length = std::max (length, position);
            return count;
        }

        sf_count_t read (void* bytes, sf_count_t count)
        {
            // Reads are clipped to what has been written, so a read at or past length returns 0.
            // They come from memory while the head is still held there.
            count = std::max<sf_count_t> (0, std::min (count, length - position));
            if (! headOnDisk)
                std::memcpy (bytes, head.data() + position, (size_t) count);
            else if (::pread (descriptor, bytes, (size_t) count, (off_t) position) != (ssize_t) count)
                return 0;
            position += count;
            return count;
        }

        sf_count_t seek (sf_count_t offset, int whence)
        {
            // Any whence other than SEEK_CUR or SEEK_END counts from 0. A position past length is
            // allowed: a later write there grows head, which is zero-filled by resize, or writes
            // at that offset on the disk.
            const auto to = (whence == SEEK_CUR ? position : whence == SEEK_END ? length : 0) + offset;
            if (to < 0)
                return -1;
            position = to;
            return position;
        }

        // Completes it on the disk and lets the descriptor go; false with error set when the
        // disk refused any of it.
        bool close()
        {
            // A file that never outgrew the head reaches the disk only here, in one write; an
            // empty file writes nothing.
            if (error == 0 && ! headOnDisk && length > 0 && writeOut (head.data(), length, 0))
                headOnDisk = true;
            // The descriptor is let go even on failure, so the destructor never closes it a second
            // time.
            const int d = std::exchange (descriptor, -1);
            if (::close (d) != 0 && error == 0)
                error = errno;
            return error == 0;
        }

        // Adapts the members to libsndfile's virtual I/O callbacks; the user-data pointer given to
        // sf_open_virtual must be this FrontToBack.
        static SF_VIRTUAL_IO calls()
        {
            SF_VIRTUAL_IO io {};
            io.get_filelen = [] (void* self) { return static_cast<FrontToBack*> (self)->length; };
            io.seek = [] (sf_count_t offset, int whence, void* self) { return static_cast<FrontToBack*> (self)->seek (offset, whence); };
            io.read = [] (void* bytes, sf_count_t count, void* self) { return static_cast<FrontToBack*> (self)->read (bytes, count); };
            io.write = [] (const void* bytes, sf_count_t count, void* self) { return static_cast<FrontToBack*> (self)->write (bytes, count); };
            io.tell = [] (void* self) { return static_cast<FrontToBack*> (self)->position; };
            return io;
        }
    };
}

// Held through a unique_ptr so its address stays fixed: &disk and &calls are handed to libsndfile
// when the file is opened.
struct AudioFileWriter::File
{
    std::string path;
    FrontToBack disk;                  // outlives the handle, whose closing writes through it
    SF_VIRTUAL_IO calls = FrontToBack::calls();
    std::unique_ptr<SNDFILE, FileCloser> handle;
    int channels = 0;
    std::vector<float> interleaved;    // one chunk, written when full
    size_t buffered = 0;               // frames in it

    static constexpr size_t chunk = 65536;

    // The count is cleared before writing, so after a throw here a later flush never writes the
    // same frames again.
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
    // The rate is rounded to the nearest integer for the header, so 44100.4 becomes 44100.
    if (channelCount < 1 || sampleRate < 1.0)
        throw Error ("Nothing to write to " + file->path + ".");
    if (! temporary.isOpen())
        throw Error ("Cannot write the audio file " + file->path + ": " + std::strerror (temporary.error()) + ".");

    SF_INFO info {};
    info.channels = channelCount;
    info.samplerate = (int) (sampleRate + 0.5);
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;

    // Whatever goes wrong below, the temporary is removed by its owner.
    file->disk.descriptor = temporary.releaseDescriptor();
    // From here on the descriptor belongs to disk; if opening fails, FrontToBack's destructor
    // closes it.
    file->handle.reset (sf_open_virtual (&file->calls, SFM_WRITE, &info, &file->disk));
    if (file->handle == nullptr)
    {
        throw Error ("Cannot write the audio file " + file->path + ": " + sndfileReason (nullptr) + ".");
    }
    file->channels = channelCount;
    // One chunk of interleaved frames: 65536 times channelCount floats.
    file->interleaved.resize (File::chunk * (size_t) channelCount);
}

AudioFileWriter::~AudioFileWriter() = default;

void AudioFileWriter::write (const float* const* channels, int64_t frames)
{
    // finish() releases the handle, so a write after it throws instead of using a closed handle.
    if (file->handle == nullptr)
        throw Error ("The audio file " + file->path + " is already finished.");
    const auto count = (size_t) file->channels;
    for (int64_t done = 0; done < frames;)
    {
        // Example: with 65000 frames buffered and 1000 to write, 536 fill the chunk and are
        // flushed, then the other 464 start the next chunk.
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
    // The error state is read before sf_close frees the handle. disk.close() is evaluated first,
    // so the descriptor is let go even when libsndfile already failed.
    const bool clean = sf_error (file->handle.get()) == SF_ERR_NO_ERROR;
    const bool closed = sf_close (file->handle.release()) == 0;
    if (! file->disk.close() || ! clean || ! closed)
        throw Error ("Writing the audio file " + file->path + " failed.");
}

//==============================================================================
void writeAudioInto (TemporaryFile& file, const std::vector<std::vector<float>>& channels, double sampleRate,
                     const std::function<bool()>& stop)
{
    const auto& path = file.finalPath();
    // An empty channel list or a rate below 1 is refused, and every channel must be as long as the
    // first.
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
    // Working in blocks lets stop be checked between them; a stop throws, and the temporary's
    // owner removes the partial file.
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

void writeAudioFile (const std::string& path, const std::vector<std::vector<float>>& channels, double sampleRate,
                     bool replacing)
{
    // If anything below throws, the temporary's destructor removes it, so path itself is touched
    // only by putInPlace.
    TemporaryFile file (path);
    writeAudioInto (file, channels, sampleRate);
    // isPlaced separates a rename that succeeded but whose folder sync failed from a rename that
    // never happened; EEXIST without replacing means another file took the name meanwhile.
    if (! file.putInPlace (replacing))
        throw Error (file.isPlaced() ? path + " was written, but its folder could not be synced to the disk ("
                                       + std::strerror (file.error()) + "): its name may not be on the disk."
                                     : "Cannot put the audio file in place at " + path + ": "
                                       + (file.error() == EEXIST && ! replacing ? std::string ("something else was put there meanwhile")
                                                                                : std::string (std::strerror (file.error())))
                                       + ".");
}

} // namespace host
