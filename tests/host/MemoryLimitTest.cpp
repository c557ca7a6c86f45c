// What ran out when the plug-in keeps a recording out of memory: one recording past what one read
// may hold, or all of them together past what the process keeps, each said with the plug-in's own
// limits and what works.

#include "MemoryLimit.h"

#include <gtest/gtest.h>

using namespace host::cli;

namespace
{
// As the plug-in tells them: 235,929,600 samples per read (900 MiB of floats), 3500 MiB in all.
const MemoryLimits plugIn { 235929600, 3670016000, 4 };

// Frames are length × 60 × rate cut to a whole number: 3.0 minutes at 96 kHz gives 17,280,000
// frames.
RecordingSize minutes (std::string name, int channels, double length, double rate)
{
    return { std::move (name), channels, (int64_t) (length * 60.0 * rate), rate };
}

// The copies are named Mic 1, Mic 2 and on, each with the same channels, length and rate.
std::vector<RecordingSize> copies (int count, int channels, double length, double rate)
{
    std::vector<RecordingSize> list;
    for (int i = 0; i < count; ++i)
        list.push_back (minutes ("Mic " + std::to_string (i + 1), channels, length, rate));
    return list;
}

// The list is taken by value and returned with one more, so calls nest to add several.
std::vector<RecordingSize> with (std::vector<RecordingSize> list, RecordingSize more)
{
    list.push_back (std::move (more));
    return list;
}

// Every sentence about the total ends so, even the one for a single recording within every limit.
const std::string whatWorksTogether = ". Measure fewer or shorter recordings in one run.";
} // namespace

TEST (MemoryLimit, TellsWhichLimitTheRecordingsMetAndWhatWorks)
{
    struct Case
    {
        // Told on a failed comparison, so the case that broke can be found.
        const char* what;
        std::vector<RecordingSize> recordings;
        // The whole expected sentence. One recording past one read is told rather than the total,
        // even where the total is past too; of two such, the one with more samples is named, as
        // Room's 239,040,000 against OH's 236,160,000.
        std::string sentence;
    };
    // The first case by its numbers: 54 recordings of 17,280,000 samples at 4 bytes need
    // 3,732,480,000 bytes, shown as 3.73 GB, and 54 × 3 = 162.0 minutes. The limit of
    // 3,670,016,000 bytes is 917,504,000 samples, 159.29 minutes at 96 kHz, told as 159.2. Each
    // limit here is its exact length cut, not rounded, to one decimal: two channels of one read at
    // 48 kHz last 40.96 minutes and read 40.9.
    const Case cases[] = {
        { "54 short mono files at 96 kHz: none is long, together they are past what is kept",
          with (copies (53, 1, 3.0, 96000.0), minutes ("Floor", 1, 3.0, 96000.0)),
          "Together these 54 recordings need 3.73 GB of memory (as much as 162.0 minutes of one channel at 96 kHz), and the "
          "plug-in keeps at most 3.67 GB at once (159.2 minutes)" + whatWorksTogether },
        { "16 x 20 minutes at 48 kHz",
          copies (16, 1, 20.0, 48000.0),
          "Together these 16 recordings need 3.69 GB of memory (as much as 320.0 minutes of one channel at 48 kHz), and the "
          "plug-in keeps at most 3.67 GB at once (318.5 minutes)" + whatWorksTogether },
        { "a total a few kB past the limit still reads as past it",
          { { "A", 1, 183501000, 48000.0 }, { "B", 1, 183501000, 48000.0 }, { "C", 1, 183501000, 48000.0 },
            { "D", 1, 183501000, 48000.0 }, { "E", 1, 183501000, 48000.0 } },
          "Together these 5 recordings need 3.68 GB of memory (as much as 318.6 minutes of one channel at 48 kHz), and the "
          "plug-in keeps at most 3.67 GB at once (318.5 minutes)" + whatWorksTogether },
        { "recordings of several rates are told in bytes alone",
          { minutes ("Kick", 1, 40.0, 96000.0), minutes ("Snare", 1, 80.0, 48000.0), minutes ("OH", 2, 20.0, 96000.0),
            minutes ("Room", 2, 40.0, 44100.0), minutes ("Tom", 1, 20.0, 48000.0) },
          "Together these 5 recordings need 3.84 GB of memory, and the plug-in keeps at most 3.67 GB at once" + whatWorksTogether },
        { "one stereo file past the limit of one read, beside a short one",
          { minutes ("Overhead", 2, 41.0, 48000.0), { "Snare", 1, 48000, 48000.0 } },
          "Overhead alone is more than the plug-in keeps of one recording: 2 channels of 41.0 minutes at 48 kHz, where "
          "2 channels may last at most 40.9 minutes. Measure a shorter recording." },
        { "at 44.1 kHz",
          { minutes ("Snare", 1, 3.0, 44100.0), minutes ("Overhead", 2, 45.0, 44100.0) },
          "Overhead alone is more than the plug-in keeps of one recording: 2 channels of 45.0 minutes at 44.1 kHz, where "
          "2 channels may last at most 44.5 minutes. Measure a shorter recording." },
        { "two past the limit of one read, and all together past the total: the one with more samples is named",
          with (with (copies (10, 1, 20.0, 48000.0), minutes ("OH", 2, 41.0, 48000.0)), minutes ("Room", 1, 83.0, 48000.0)),
          "Room alone is more than the plug-in keeps of one recording: 1 channel of 83.0 minutes at 48 kHz, where "
          "1 channel may last at most 81.9 minutes; 1 more recording is too. Measure shorter recordings." },
        { "exactly the limit of one read is not past it",
          { { "Room", 2, 117964800, 48000.0 }, { "Snare", 1, 48000, 48000.0 } },
          "Together these 2 recordings need 0.94 GB of memory (as much as 81.9 minutes of one channel at 48 kHz), and the "
          "plug-in keeps at most 3.67 GB at once (318.5 minutes)" + whatWorksTogether },
        { "a single recording within the limit of one read",
          { minutes ("Room", 1, 10.0, 48000.0) },
          "This recording needs 0.12 GB of memory (as much as 10.0 minutes of one channel at 48 kHz), and the plug-in keeps "
          "at most 3.67 GB at once (318.5 minutes)" + whatWorksTogether },
    };
    // The sentence is compared exactly, with no prefix or trailing text allowed.
    for (const auto& c : cases)
        EXPECT_EQ (memoryLimitSentence (c.recordings, plugIn), c.sentence) << c.what;
}

TEST (MemoryLimit, TheLimitsAreReadFromThePlugInsReply)
{
    // A reply holding all three limits as whole numbers gives them; a reply short of one, or
    // holding one as text, as a fraction or as 0, gives nothing.
    const auto limits = memoryLimitsFromJson (R"({ "samplesPerRead": 235929600, "bytesInProcess": 3670016000, "bytesPerSample": 4 })");
    ASSERT_TRUE (limits.has_value());
    EXPECT_EQ (limits->samplesPerRead, 235929600);
    EXPECT_EQ (limits->bytesInProcess, 3670016000);
    EXPECT_EQ (limits->bytesPerSample, 4);

    // Anything short of every limit as a whole number is no reply to go by.
    for (const char* reply : { "", "There is no operation called \"memoryLimits\".", "[]",
                               R"({ "samplesPerRead": 235929600, "bytesInProcess": 3670016000 })",
                               R"({ "samplesPerRead": 235929600, "bytesInProcess": 3670016000, "bytesPerSample": 0 })",
                               R"({ "samplesPerRead": "235929600", "bytesInProcess": 3670016000, "bytesPerSample": 4 })",
                               R"({ "samplesPerRead": 2.5, "bytesInProcess": 3670016000, "bytesPerSample": 4 })" })
        EXPECT_FALSE (memoryLimitsFromJson (reply).has_value()) << reply;
}
