// Recordings read from their files on demand: the same samples as a whole read, wherever a read
// starts (forwards, backwards, across the reader's chunks, to the very end), from many threads at
// once, and a read that cannot be served is a failure, never part of the samples.

#include "FlacWithoutLength.h"
#include "host/AudioSource.h"
#include "host/Component.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{

std::string tempPath (const std::string& name)
{
    return testing::TempDir() + "orlith-source-" + std::to_string (getpid()) + "-" + name;
}

// Values that 16-bit PCM holds exactly, different in every frame and channel.
std::vector<std::vector<float>> pattern (int channels, int64_t frames)
{
    std::vector<std::vector<float>> audio ((size_t) channels, std::vector<float> ((size_t) frames));
    for (int c = 0; c < channels; ++c)
        for (int64_t i = 0; i < frames; ++i)
            audio[(size_t) c][(size_t) i] = (float) ((i * 7 + c * 1001) % 60001 - 30000) / 32768.0f;
    return audio;
}

void write (const std::string& path, const std::vector<std::vector<float>>& audio, int format)
{
    SF_INFO info {};
    info.channels = (int) audio.size();
    info.samplerate = 48000;
    info.format = format;
    SNDFILE* file = sf_open (path.c_str(), SFM_WRITE, &info);
    ASSERT_NE (file, nullptr) << sf_strerror (nullptr);
    // 16-bit files get the values as 16-bit numbers, which libsndfile reads back as value / 32768
    // exactly (a float written to them would be scaled by 32767).
    const auto frames = audio.front().size();
    std::vector<float> interleaved (frames * audio.size());
    std::vector<short> whole (interleaved.size());
    for (size_t i = 0; i < frames; ++i)
        for (size_t c = 0; c < audio.size(); ++c)
        {
            interleaved[i * audio.size() + c] = audio[c][i];
            whole[i * audio.size() + c] = (short) std::lrint (audio[c][i] * 32768.0f);
        }
    const auto done = (format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT
                    ? sf_writef_float (file, interleaved.data(), (sf_count_t) frames)
                    : sf_writef_short (file, whole.data(), (sf_count_t) frames);
    EXPECT_EQ (done, (sf_count_t) frames);
    sf_close (file);
}

// Reads [position, position + count) of every channel; false when the reader refused.
bool readSpan (host::AudioSource::Reader& reader, int channels, int64_t position, int64_t count,
               std::vector<std::vector<float>>& out)
{
    out.assign ((size_t) channels, std::vector<float> ((size_t) count, -9.0f));
    std::vector<float*> pointers;
    for (auto& channel : out)
        pointers.push_back (channel.data());
    return reader.read (position, count, pointers.data());
}

std::vector<float> slice (const std::vector<float>& v, int64_t position, int64_t count)
{
    return { v.begin() + position, v.begin() + position + count };
}

struct Format
{
    const char* name;
    int format;
    int channels;
    bool withoutLength = false;   // a FLAC whose header does not say how long it is
};

void PrintTo (const Format& f, std::ostream* out)
{
    *out << f.name << " with " << f.channels << " channel(s)" << (f.withoutLength ? " without a length" : "");
}

class FileSource : public testing::TestWithParam<Format> {};

} // namespace

TEST_P (FileSource, ReadsTheFileSamplesWhereverAReadStarts)
{
    const auto& f = GetParam();
    constexpr int64_t frames = 70000;     // a few of the reader's chunks
    const auto audio = pattern (f.channels, frames);
    const auto path = tempPath (std::string ("pattern.") + f.name);
    write (path, audio, f.format);
    if (f.withoutLength)
        ASSERT_TRUE (fixtures::forgetFlacLength (path));

    const auto source = host::openAudioFileSource (path);
    EXPECT_EQ (source->name(), "orlith-source-" + std::to_string (getpid()) + "-pattern");
    EXPECT_EQ (source->channelCount(), f.channels);
    EXPECT_EQ (source->frameCount(), frames);
    EXPECT_EQ (source->sampleRate(), 48000.0);

    // The whole read of the same file, as the in-memory path gets it.
    const auto whole = host::readAudioFile (path);
    ASSERT_EQ (whole.frameCount(), frames);
    auto reader = source->makeReader();

    const std::pair<int64_t, int64_t> spans[] = {
        { 0, 1000 }, { 1000, 20000 },          // on from the last read, across a chunk's end
        { 50000, 20000 },                      // forwards to the very end
        { 17, 3 }, { 16383, 2 },               // backwards
        { 69999, 1 }, { 0, frames },           // the last frame, then everything
        { frames, 0 },                         // nothing, at the end
    };
    std::vector<std::vector<float>> got;
    for (auto [position, count] : spans)
    {
        ASSERT_TRUE (readSpan (*reader, f.channels, position, count, got)) << position << " + " << count;
        for (int c = 0; c < f.channels; ++c)
        {
            EXPECT_EQ (got[(size_t) c], slice (whole.channels[(size_t) c], position, count)) << position << " channel " << c;
            EXPECT_EQ (got[(size_t) c], slice (audio[(size_t) c], position, count)) << position << " channel " << c;
        }
    }

    // Outside the recording: refused, and the reader still reads well afterwards.
    const std::pair<int64_t, int64_t> outside[] = { { -1, 2 }, { frames - 1, 2 }, { frames + 1, 0 }, { 5, -1 } };
    for (auto [position, count] : outside)
    {
        got.assign ((size_t) f.channels, std::vector<float> (4));
        std::vector<float*> pointers;
        for (auto& channel : got)
            pointers.push_back (channel.data());
        EXPECT_FALSE (reader->read (position, count, pointers.data())) << position << " + " << count;
    }
    ASSERT_TRUE (readSpan (*reader, f.channels, 300, 5, got));
    EXPECT_EQ (got[0], slice (audio[0], 300, 5));

    std::remove (path.c_str());
}

INSTANTIATE_TEST_SUITE_P (Formats, FileSource,
    testing::Values (Format { "wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2 },
                     Format { "flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1 },
                     Format { "flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2 },
                     Format { "flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, true }),
    [] (const testing::TestParamInfo<Format>& info)
    {
        return std::string (info.param.name) + std::to_string (info.param.channels)
             + (info.param.withoutLength ? "WithoutLength" : "");
    });

// An Ogg cut short has no last page to tell its length: it is as long as what can be read of it.
TEST (FileSourceWithoutLength, AnOggCutShortIsWhatCanBeReadOfIt)
{
    constexpr int64_t frames = 96000;
    const auto audio = pattern (2, frames);
    const auto path = tempPath ("cut.ogg");
    write (path, audio, SF_FORMAT_OGG | SF_FORMAT_VORBIS);
    struct stat info {};
    ASSERT_EQ (stat (path.c_str(), &info), 0);
    ASSERT_EQ (truncate (path.c_str(), info.st_size * 7 / 10), 0);

    // What libsndfile decodes of it from start to end, read here on its own.
    SF_INFO header {};
    SNDFILE* file = sf_open (path.c_str(), SFM_READ, &header);
    ASSERT_NE (file, nullptr);
    ASSERT_EQ (header.frames, SF_COUNT_MAX) << "libsndfile knows the length of a cut Ogg now";
    std::vector<float> decoded;
    std::vector<float> block (4096 * 2);
    for (sf_count_t got; (got = sf_readf_float (file, block.data(), 4096)) > 0;)
        decoded.insert (decoded.end(), block.begin(), block.begin() + got * 2);
    sf_close (file);
    const auto readable = (int64_t) decoded.size() / 2;
    ASSERT_GT (readable, frames / 3);
    ASSERT_LT (readable, frames);

    const auto source = host::openAudioFileSource (path);
    EXPECT_EQ (source->frameCount(), readable);
    EXPECT_EQ (host::readAudioFile (path).frameCount(), readable);

    // Its readers serve all of it, to the last frame, and nothing beyond.
    auto reader = source->makeReader();
    std::vector<std::vector<float>> got;
    ASSERT_TRUE (readSpan (*reader, 2, 0, readable, got));
    for (int64_t i : { int64_t (0), readable / 2, readable - 1 })
        EXPECT_EQ (got[1][(size_t) i], decoded[(size_t) (i * 2 + 1)]) << i;
    EXPECT_FALSE (readSpan (*reader, 2, readable - 1, 2, got));
    EXPECT_EQ (source->lastingReadFault(), "");

    // Cut within its first page of audio (the first page whose granule position, the 64-bit
    // number 6 bytes into the page, is not 0), it opens but holds nothing.
    std::string bytes;
    {
        std::ifstream in (path, std::ios::binary);
        bytes.assign (std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>());
    }
    size_t audioStart = 0;
    for (size_t page = bytes.find ("OggS"); page != std::string::npos && audioStart == 0; page = bytes.find ("OggS", page + 1))
        if (page + 14 <= bytes.size() && bytes.find_first_not_of ('\0', page + 6) < page + 14)
            audioStart = page;
    ASSERT_GT (audioStart, 0u);
    std::ofstream (path, std::ios::binary | std::ios::trunc) << bytes.substr (0, audioStart + 100);
    header = {};
    file = sf_open (path.c_str(), SFM_READ, &header);
    ASSERT_NE (file, nullptr) << sf_strerror (nullptr);
    EXPECT_EQ (header.frames, SF_COUNT_MAX);
    const auto frameCount = sf_readf_float (file, block.data(), 4096);
    sf_close (file);
    ASSERT_EQ (frameCount, 0);
    try
    {
        host::openAudioFileSource (path);
        ADD_FAILURE() << "opened";
    }
    catch (const host::Error& e)
    {
        EXPECT_EQ (e.what(), "The recording " + path + " holds no audio.");
    }
    std::remove (path.c_str());
}

TEST (FileSourceThreads, ReadersOnManyThreadsAtOnceEachGetTheirOwnSamples)
{
    constexpr int64_t frames = 200000;
    const auto audio = pattern (2, frames);
    const auto path = tempPath ("threads.flac");
    write (path, audio, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    const auto source = host::openAudioFileSource (path);

    std::atomic<int> wrong { 0 }, refused { 0 };
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < 6; ++t)
        threads.emplace_back ([&, t]
        {
            auto reader = source->makeReader();
            std::mt19937 random (t + 1);
            std::vector<std::vector<float>> got;
            for (int i = 0; i < 40; ++i)
            {
                const auto count = (int64_t) (random() % 9000) + 1;
                const auto position = (int64_t) (random() % (uint32_t) (frames - count));
                if (! readSpan (*reader, 2, position, count, got))
                    ++refused;
                else if (got[0] != slice (audio[0], position, count) || got[1] != slice (audio[1], position, count))
                    ++wrong;
            }
        });
    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ (refused, 0);
    EXPECT_EQ (wrong, 0);
    std::remove (path.c_str());
}

TEST (FileSourceFaults, AFileCutShortFailsItsReadsInsteadOfGivingPartOfThem)
{
    constexpr int64_t frames = 40000;
    const auto audio = pattern (2, frames);
    const auto path = tempPath ("cut.wav");
    write (path, audio, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    const auto source = host::openAudioFileSource (path);
    auto reader = source->makeReader();

    // The file loses its second half while the reader has it open.
    struct stat info {};
    ASSERT_EQ (stat (path.c_str(), &info), 0);
    const auto dataStart = (int64_t) info.st_size - 8 * frames;
    ASSERT_EQ (truncate (path.c_str(), dataStart + 8 * frames / 2), 0);

    std::vector<std::vector<float>> got;
    ASSERT_TRUE (readSpan (*reader, 2, 100, 50, got));
    EXPECT_EQ (got[1], slice (audio[1], 100, 50));
    EXPECT_FALSE (readSpan (*reader, 2, frames / 2 - 10, 20, got)) << "a read across the cut";
    EXPECT_FALSE (readSpan (*reader, 2, frames - 10, 10, got)) << "a read behind the cut";
    ASSERT_TRUE (readSpan (*reader, 2, 1000, 10, got)) << "the reader no longer reads what is there";
    EXPECT_EQ (got[0], slice (audio[0], 1000, 10));

    // A new reader sees that the file is not the one that was opened.
    EXPECT_THROW (source->makeReader(), host::Error);
    std::remove (path.c_str());
    EXPECT_THROW (source->makeReader(), host::Error);
}

// A FLAC without a length that stops decoding before its end (torn by a crash, or damaged within)
// is refused, naming the sample where it stops: what follows is lost either way.
TEST (FileSourceWithoutLength, AFlacThatFailsBeforeItsEndIsRefusedNamingTheSample)
{
    constexpr int64_t frames = 96000;
    const auto path = tempPath ("torn.flac");
    for (const bool withinIt : { false, true })
    {
        SCOPED_TRACE (withinIt ? "damaged within" : "cut short");
        write (path, pattern (2, frames), SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
        ASSERT_TRUE (fixtures::forgetFlacLength (path));
        struct stat info {};
        ASSERT_EQ (stat (path.c_str(), &info), 0);
        if (withinIt)
        {
            std::FILE* file = std::fopen (path.c_str(), "r+b");
            ASSERT_NE (file, nullptr);
            std::fseek (file, info.st_size / 5, SEEK_SET);
            const std::vector<char> zeros (300, 0);
            std::fwrite (zeros.data(), 1, zeros.size(), file);
            std::fclose (file);
        }
        else
            ASSERT_EQ (truncate (path.c_str(), info.st_size * 7 / 10), 0);

        // Where libsndfile stops decoding it, read here on its own in reads of 1024 frames: the frames
        // of the read that fails are not counted.
        SF_INFO header {};
        SNDFILE* file = sf_open (path.c_str(), SFM_READ, &header);
        ASSERT_NE (file, nullptr);
        int64_t readable = 0;
        std::vector<float> block (1024 * 2);
        for (sf_count_t got; (got = sf_readf_float (file, block.data(), 1024)) > 0 && sf_error (file) == SF_ERR_NO_ERROR;)
            readable += got;
        sf_close (file);
        ASSERT_GT (readable, 0);
        ASSERT_LT (readable, frames);

        const auto sentence = "The recording " + path + " does not say its length, and it cannot be read from sample "
                            + std::to_string (readable) + " on: it is damaged or cut short.";
        for (const auto& open : { std::function<void()> ([&] { host::openAudioFileSource (path); }),
                                  std::function<void()> ([&] { host::readAudioFile (path); }) })
            try
            {
                open();
                ADD_FAILURE() << "opened";
            }
            catch (const host::Error& e)
            {
                EXPECT_EQ (e.what(), sentence);
            }
    }
    std::remove (path.c_str());
}

// A file cut at frame 30,000 while it is in use: however a read crosses the cut, it stops there,
// and the sentence names that sample once it failed there twice.
TEST (FileSourceFaults, TheSentenceNamesTheSampleWhereReadingStopped)
{
    constexpr int64_t frames = 40000, cut = 30000;
    const auto path = tempPath ("cut30000.wav");
    const std::string sentence = "The recording " + path + " cannot be read from sample 30000 on: it is damaged, "
                                 "or shorter than its header says.";
    const std::vector<std::pair<int64_t, int64_t>> crossings[] = {
        { { 29000, 2000 }, { 29000, 2000 } },        // the same read twice
        { { 29990, 20 }, { 0, frames } },            // within a chunk; across several
        { { 20000, 15000 }, { 29999, 2 } },          // from a chunk's middle; from the last good frame
    };
    for (const int channels : { 1, 2 })
        for (auto& reads : crossings)
        {
            SCOPED_TRACE (std::to_string (channels) + " channel(s), first read at " + std::to_string (reads.front().first));
            const auto audio = pattern (channels, frames);
            write (path, audio, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
            const auto source = host::openAudioFileSource (path);
            auto reader = source->makeReader();
            struct stat info {};
            ASSERT_EQ (stat (path.c_str(), &info), 0);
            const int64_t frameBytes = 4 * channels, dataStart = (int64_t) info.st_size - frameBytes * frames;
            ASSERT_EQ (truncate (path.c_str(), dataStart + frameBytes * cut), 0);

            std::vector<std::vector<float>> got;
            EXPECT_FALSE (readSpan (*reader, channels, reads[0].first, reads[0].second, got));
            EXPECT_EQ (source->lastingReadFault(), "") << "one failure may pass";
            EXPECT_FALSE (readSpan (*reader, channels, reads[1].first, reads[1].second, got));
            EXPECT_EQ (source->lastingReadFault(), sentence);
            // What lies before the cut still reads.
            ASSERT_TRUE (readSpan (*reader, channels, cut - 5, 5, got));
            EXPECT_EQ (got[0], slice (audio[0], cut - 5, 5));
        }
    std::remove (path.c_str());
}

// A failure at one place may pass; the same place twice is lasting, two places are not.
TEST (ReadFaults, TheSamePlaceTwiceIsLastingTwoPlacesAreNot)
{
    struct Case
    {
        std::vector<std::pair<int64_t, std::string>> notes;
        std::string lasting;
    };
    const Case cases[] = {
        { {}, "" },
        { { { 5, "at 5" } }, "" },
        { { { 5, "at 5" }, { 7, "at 7" } }, "" },
        { { { -1, "cannot open" }, { 0, "at 0" } }, "" },
        { { { 5, "at 5" }, { 5, "at 5 again" } }, "at 5 again" },
        { { { 5, "at 5" }, { 7, "at 7" }, { 5, "at 5 again" } }, "at 5 again" },
        { { { -1, "cannot open" }, { -1, "cannot open again" } }, "cannot open again" },
        // The first lasting failure is the one told.
        { { { 5, "at 5" }, { 5, "at 5 again" }, { 7, "at 7" }, { 7, "at 7 again" } }, "at 5 again" },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.notes.size());
        host::AudioSource::ReadFaults faults;
        for (auto& [where, sentence] : c.notes)
            faults.note (where, sentence);
        EXPECT_EQ (faults.lasting(), c.lasting);
    }
}

TEST (FileSourceFaults, WhatCannotBeOpenedIsOneSentenceNamingTheFile)
{
    const auto path = tempPath ("notes.wav");
    FILE* f = std::fopen (path.c_str(), "w");
    ASSERT_NE (f, nullptr);
    std::fputs ("not audio\n", f);
    std::fclose (f);

    for (const auto& name : { path, tempPath ("missing.wav") })
    {
        try
        {
            host::openAudioFileSource (name);
            ADD_FAILURE() << name << " opened";
        }
        catch (const host::Error& e)
        {
            EXPECT_NE (std::string (e.what()).find (name), std::string::npos) << e.what();
        }
    }
    std::remove (path.c_str());
}

TEST (MemorySource, ServesItsRecordingAndRefusesWhatLiesOutside)
{
    host::AudioFile file;
    file.name = "Kick";
    file.sampleRate = 44100.0;
    file.channels = pattern (2, 100);
    const auto source = host::makeMemorySource (file);
    EXPECT_EQ (source->name(), "Kick");
    EXPECT_EQ (source->frameCount(), 100);
    EXPECT_EQ (source->channelCount(), 2);
    EXPECT_EQ (source->sampleRate(), 44100.0);

    auto reader = source->makeReader();
    std::vector<std::vector<float>> got;
    ASSERT_TRUE (readSpan (*reader, 2, 90, 10, got));
    EXPECT_EQ (got[1], slice (file.channels[1], 90, 10));
    EXPECT_FALSE (readSpan (*reader, 2, 91, 10, got));
    EXPECT_FALSE (readSpan (*reader, 2, -1, 1, got));
}
