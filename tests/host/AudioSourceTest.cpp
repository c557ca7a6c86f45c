// Recordings read from their files on demand: the same samples as a whole read, wherever a read
// starts (forwards, backwards, across the reader's chunks, to the very end), from many threads at
// once, and a read that cannot be served is a failure, never part of the samples.

#include "host/AudioSource.h"
#include "host/Component.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <atomic>
#include <cmath>
#include <cstdio>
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
};

void PrintTo (const Format& f, std::ostream* out)
{
    *out << f.name << " with " << f.channels << " channel(s)";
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

    const auto source = host::openAudioFileSource (path);
    EXPECT_EQ (source->name(), "orlith-source-" + std::to_string (getpid()) + "-pattern");
    EXPECT_EQ (source->channelCount(), f.channels);
    EXPECT_EQ (source->frameCount(), frames);
    EXPECT_EQ (source->sampleRate(), 48000.0);

    // The whole read of the same file, as the in-memory path gets it.
    const auto whole = host::readAudioFile (path);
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
                     Format { "flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2 }),
    [] (const testing::TestParamInfo<Format>& info)
    {
        return std::string (info.param.name) + std::to_string (info.param.channels);
    });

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
