// Writing the aligned files: read back with JUCE's WAV reader and compared with the engine's render.

#include "TempHome.h"

#include "plugin/AlignExport.h"

#include "engine/TrackRender.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <utility>

using namespace ruduriru;

//==============================================================================
// Every fsync of this process, with the name and size of the file it made durable: the export's
// promise (a file takes its name only when all of it is on the disk) shows only in these calls.
// This definition takes the place of the C library's for the whole test program.
namespace
{
struct Synced
{
    std::string path;
    int64_t size = 0;
};

std::mutex syncedLock;
std::vector<Synced> syncedFiles;

std::vector<Synced> takeSyncedFiles()
{
    const std::lock_guard<std::mutex> hold (syncedLock);
    return std::exchange (syncedFiles, {});
}
}

extern "C" int fsync (int fd)
{
    char path[PATH_MAX] = {};
    const auto n = ::readlink (("/proc/self/fd/" + std::to_string (fd)).c_str(), path, sizeof (path) - 1);
    struct stat info {};
    const auto size = ::fstat (fd, &info) == 0 ? (int64_t) info.st_size : -1;
    {
        const std::lock_guard<std::mutex> hold (syncedLock);
        syncedFiles.push_back ({ n > 0 ? std::string (path, (size_t) n) : std::string(), size });
    }
    return (int) ::syscall (SYS_fsync, fd);
}

//==============================================================================
// The disk under the export: one that renames without replacing (ext4 and the like), one that
// only links (a network mount), or one that keeps one name per file and can do neither (exFAT,
// FAT32); and a refusal of the disk's own for a rename to a name ending so. These definitions
// take the place of the C library's for the whole test program.
namespace
{
enum class Disk { renamesWithoutReplacing, onlyLinks, oneNamePerFile };
Disk disk = Disk::renamesWithoutReplacing;
std::string refusedRenameTo;   // the end of a name that every rename to it is refused for, with EIO

bool refused (const char* to)
{
    const std::string name = to;
    return ! refusedRenameTo.empty() && name.size() >= refusedRenameTo.size()
        && name.compare (name.size() - refusedRenameTo.size(), std::string::npos, refusedRenameTo) == 0;
}

struct OnDisk
{
    explicit OnDisk (Disk d, std::string refusing = {})
    {
        disk = d;
        refusedRenameTo = std::move (refusing);
    }
    ~OnDisk()
    {
        disk = Disk::renamesWithoutReplacing;
        refusedRenameTo.clear();
    }
};
}

extern "C" int renameat2 (int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags)
{
    if (flags != 0 && disk != Disk::renamesWithoutReplacing)
    {
        errno = EINVAL;
        return -1;
    }
    if (refused (to))
    {
        errno = EIO;
        return -1;
    }
    return (int) ::syscall (SYS_renameat2, fromFolder, from, toFolder, to, flags);
}

extern "C" int rename (const char* from, const char* to)
{
    return renameat2 (AT_FDCWD, from, AT_FDCWD, to, 0);
}

extern "C" int link (const char* from, const char* to)
{
    if (disk == Disk::oneNamePerFile)
    {
        errno = EPERM;
        return -1;
    }
    return (int) ::syscall (SYS_linkat, AT_FDCWD, from, AT_FDCWD, to, 0);
}

namespace
{
std::shared_ptr<const align::AudioCache> cache (int channels, int64_t length, uint32_t seed)
{
    auto c = std::make_shared<align::AudioCache>();
    c->numSamples = length;
    juce::Random random ((juce::int64) seed);
    for (int ch = 0; ch < channels; ++ch)
    {
        std::vector<float> x ((size_t) length);
        for (auto& v : x)
            v = random.nextFloat() - 0.5f;
        c->channels.push_back (std::move (x));
    }
    return c;
}

align::Piece piece (std::shared_ptr<const align::AudioCache> audio, int64_t position, int64_t length, int64_t offset = 0)
{
    align::Piece p;
    p.position = position;
    p.length = length;
    p.offset = offset;
    p.audio = std::move (audio);
    return p;
}

align::Track track (const std::string& key, std::vector<align::Piece> pieces)
{
    align::Track t;
    t.key = key;
    t.displayName = juce::String::fromUTF8 (key.c_str());
    t.pieces = std::move (pieces);
    return t;
}

struct WavFile
{
    bool opened = false;
    double sampleRate = 0.0;
    int channels = 0;
    int bits = 0;
    bool isFloat = false;
    int64_t length = 0;
    juce::StringPairArray metadata;
    std::vector<std::vector<float>> samples;
};

WavFile readWav (const juce::File& file)
{
    WavFile w;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return w;
    w.opened = true;
    w.sampleRate = reader->sampleRate;
    w.channels = (int) reader->numChannels;
    w.bits = (int) reader->bitsPerSample;
    w.isFloat = reader->usesFloatingPointData;
    w.length = reader->lengthInSamples;
    w.metadata = reader->metadataValues;
    juce::AudioBuffer<float> buffer (w.channels, (int) w.length);
    reader->read (&buffer, 0, (int) w.length, 0, true, true);
    for (int c = 0; c < w.channels; ++c)
        w.samples.emplace_back (buffer.getReadPointer (c), buffer.getReadPointer (c) + w.length);
    return w;
}

// Every entry of a folder, hidden ones included, in name order.
std::vector<std::string> entries (const juce::File& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& e : std::filesystem::directory_iterator (folder.getFullPathName().toStdString(), error))
        names.push_back (e.path().filename().string());
    std::sort (names.begin(), names.end());
    return names;
}

// What the export must hold: the engine's render of the span in the export's blocks.
std::vector<std::vector<float>> expectedRender (const align::Track& t, const align::PlanEntry* entry, ExportSpan span)
{
    std::vector<std::vector<float>> all, block;
    for (int64_t pos = 0; pos < span.hi - span.lo; pos += exportBlockSamples)
    {
        const auto n = (int32_t) std::min<int64_t> (span.hi - span.lo - pos, exportBlockSamples);
        align::renderAligned (t, entry, span.lo + pos, n, block);
        all.resize (block.size());
        for (size_t c = 0; c < block.size(); ++c)
            all[c].insert (all[c].end(), block[c].begin(), block[c].end());
    }
    return all;
}

class Export : public TempHome
{
protected:
    void SetUp() override
    {
        TempHome::SetUp();
        target = home.getChildFile ("Exports");
        ASSERT_TRUE (target.createDirectory().wasOk());
    }

    ExportOutcome run (const std::vector<align::Track>& tracks, const std::vector<align::PlanEntry>& plan,
                       double rate = 48000.0, std::function<bool()> cancel = {})
    {
        progress.clear();
        return writeAlignedFiles (tracks, plan, rate, target, countNotAligned (tracks, plan), cancel,
                                  [this] (double f) { progress.push_back (f); });
    }

    juce::File target;
    std::vector<double> progress;
};
} // namespace

//==============================================================================
TEST_F (Export, EveryTrackIsWrittenAlignedOverOneSpanWithItsBroadcastDescription)
{
    const int64_t length = 100000; // two blocks
    const auto stereo = cache (2, length, 2);
    const std::vector<align::Track> tracks {
        track ("OH", { piece (cache (1, length, 1), 0, length) }),
        track ("Kick In", { piece (stereo, 0, length) }),
        // A mono and a stereo piece on one track: two channels.
        track ("Snare", { piece (cache (1, length, 3), 0, 50000), piece (stereo, 50000, 50000, -50000 + 10) }),
    };
    const std::vector<align::PlanEntry> plan {
        { "Kick In", 12, true, {} },
        { "Snare", 40, false, { 200.0, 0.7, 44100.0 } },
    };

    const auto before = juce::Time::getCurrentTime();
    const auto outcome = run (tracks, plan, 44100.0);
    ASSERT_TRUE (outcome.ok) << outcome.message;
    EXPECT_EQ (outcome.filesWritten, 3);
    EXPECT_EQ (outcome.folder.getParentDirectory(), target);
    EXPECT_TRUE (outcome.folder.getFileName().startsWith ("MB Orlith "));
    EXPECT_EQ (outcome.message, "Wrote 3 files to " + outcome.folder.getFileName()
                                    + ". Start them all at 0:00.000 of the project. 1 mic was not aligned.");

    const std::regex folderName (R"(MB Orlith \d{4}-\d{2}-\d{2} \d{2}\.\d{2}\.\d{2})");
    EXPECT_TRUE (std::regex_match (outcome.folder.getFileName().toStdString(), folderName)) << outcome.folder.getFileName();
    EXPECT_LE (std::abs (before.toMilliseconds() - juce::Time::getCurrentTime().toMilliseconds()), 60000);

    const ExportSpan span { 0, length + 40 };
    const char* names[] = { "01 OH aligned.wav", "02 Kick In aligned.wav", "03 Snare aligned.wav" };
    const int channels[] = { 1, 2, 2 };
    EXPECT_EQ (entries (outcome.folder), std::vector<std::string> (std::begin (names), std::end (names)));
    for (size_t i = 0; i < 3; ++i)
    {
        SCOPED_TRACE (names[i]);
        const auto w = readWav (outcome.folder.getChildFile (names[i]));
        ASSERT_TRUE (w.opened);
        EXPECT_EQ (w.sampleRate, 44100.0);
        EXPECT_EQ (w.bits, 32);
        EXPECT_TRUE (w.isFloat);
        EXPECT_EQ (w.channels, channels[i]);
        EXPECT_EQ (w.length, length + 40);

        const align::PlanEntry* entry = i == 0 ? nullptr : &plan[i - 1];
        EXPECT_TRUE (w.samples == expectedRender (tracks[i], entry, span));

        EXPECT_EQ (w.metadata["bwav description"], tracks[i].displayName + " aligned by MB Orlith");
        EXPECT_EQ (w.metadata["bwav originator"], "Marrowby Audio");
        EXPECT_EQ (w.metadata["bwav originator ref"], "");
        EXPECT_EQ (w.metadata["bwav time reference"], "0");
        EXPECT_TRUE (std::regex_match (w.metadata["bwav origination date"].toStdString(), std::regex (R"(\d{4}-\d{2}-\d{2})")));
        EXPECT_TRUE (std::regex_match (w.metadata["bwav origination time"].toStdString(), std::regex (R"(\d{2}:\d{2}:\d{2})")));
    }

    // The delayed, flipped kick really moved: its first 12 samples are silence, then the recording inverted.
    const auto kick = readWav (outcome.folder.getChildFile (names[1]));
    EXPECT_EQ (kick.samples[1][11], 0.0f);
    EXPECT_EQ (kick.samples[1][12], -stereo->channels[1][0]);

    // Progress after every block of every track, rising to 1.
    ASSERT_EQ (progress.size(), 6u);
    for (size_t i = 1; i < progress.size(); ++i)
        EXPECT_GT (progress[i], progress[i - 1]);
    EXPECT_DOUBLE_EQ (progress[0], (65536.0 / (double) (length + 40)) / 3.0);
    EXPECT_DOUBLE_EQ (progress.back(), 1.0);
}

TEST_F (Export, TheTimeReferenceAndTheSentenceGiveWhereTheFilesStart)
{
    const int64_t at = (int64_t) (65.5 * 48000.0);
    auto outcome = run ({ track ("A", { piece (cache (1, 1000, 5), at, 1000) }),
                          track ("B", { piece (cache (1, 1000, 6), at + 500, 1000) }) }, {});
    ASSERT_TRUE (outcome.ok) << outcome.message;
    EXPECT_TRUE (outcome.message.contains (". Start them all at 1:05.500 of the project. 2 mics were not aligned."))
        << outcome.message;
    auto w = readWav (outcome.folder.getChildFile ("02 B aligned.wav"));
    EXPECT_EQ (w.metadata["bwav time reference"], juce::String (at));
    EXPECT_EQ (w.length, 1500);

    // To the reference mic a delay can be negative: the span starts before the timeline.
    outcome = run ({ track ("A", { piece (cache (1, 1000, 5), 0, 1000) }) }, { { "A", -96, false, {} } });
    ASSERT_TRUE (outcome.ok) << outcome.message;
    EXPECT_TRUE (outcome.message.endsWith ("Start them all at -0:00.002 of the project.")) << outcome.message;
    w = readWav (outcome.folder.getChildFile ("01 A aligned.wav"));
    // The field is unsigned: a start before the timeline is stored as its start, not wrapped round.
    EXPECT_EQ (w.metadata["bwav time reference"], "0");
    EXPECT_EQ (w.length, 1000);
}

TEST (ExportNames, FilesAreNumberedFromOneWithAtLeastTwoDigits)
{
    struct Case { size_t index; const char* name; const char* file; };
    for (const auto& c : { Case { 0, "Kick In", "01 Kick In aligned.wav" }, Case { 11, "Tom", "12 Tom aligned.wav" },
                           Case { 99, "Tom", "100 Tom aligned.wav" }, Case { 2, "<>:?|", "03 track aligned.wav" },
                           Case { 0, " Kick/Snare: ", "01 KickSnare aligned.wav" } })
        EXPECT_EQ (exportFileName (c.index, c.name), c.file);

    EXPECT_EQ (exportFolderName (juce::Time (2024, 4, 9, 7, 3, 5)), "MB Orlith 2024-05-09 07.03.05");
}

TEST (ExportNames, TheSentenceSaysWhereToStartAndHowManyMicsWereLeftAlone)
{
    struct Case { int64_t first; double rate; const char* text; };
    for (const auto& c : { Case { 0, 48000.0, "0:00.000" }, Case { 3144000, 48000.0, "1:05.500" },
                           Case { 2879980, 48000.0, "1:00.000" }, Case { 158760000, 44100.0, "60:00.000" },
                           Case { 441, 44100.0, "0:00.010" }, Case { -96, 48000.0, "-0:00.002" },
                           // Half a millisecond: the seconds as they are held, with three decimals.
                           Case { 216, 48000.0, "0:00.004" }, Case { 3120120, 48000.0, "1:05.002" },
                           Case { 5759977, 48000.0, "2:00.000" }, Case { -3144000, 48000.0, "-1:05.500" },
                           Case { -23, 48000.0, "0:00.000" } })
        EXPECT_EQ (projectTimeText (c.first, c.rate), c.text) << c.first;

    EXPECT_EQ (exportSuccessSentence (3, "MB Orlith x", 0, 48000.0, 0),
               "Wrote 3 files to MB Orlith x. Start them all at 0:00.000 of the project.");
    EXPECT_EQ (exportSuccessSentence (3, "F", 0, 48000.0, 1),
               "Wrote 3 files to F. Start them all at 0:00.000 of the project. 1 mic was not aligned.");
    EXPECT_EQ (exportSuccessSentence (3, "F", 0, 48000.0, 2),
               "Wrote 3 files to F. Start them all at 0:00.000 of the project. 2 mics were not aligned.");
}

TEST (ExportNames, ATrackCountsAsAlignedOnlyWithADelayOrAFlip)
{
    const std::vector<align::Track> tracks { track ("A", {}), track ("B", {}), track ("C", {}), track ("D", {}) };
    const std::vector<align::PlanEntry> plan { { "A", 0, false, { 300.0, 1.0, 48000.0 } }, { "B", 3, false, {} },
                                               { "C", 0, true, {} } };
    EXPECT_EQ (countNotAligned (tracks, plan), 2); // A (all-pass alone) and D
}

TEST_F (Export, ANameWithoutSafeCharactersBecomesTrack)
{
    const auto outcome = run ({ track ("\"?\"", { piece (cache (1, 100, 1), 0, 100) }) }, {});
    ASSERT_TRUE (outcome.ok) << outcome.message;
    const auto w = readWav (outcome.folder.getChildFile ("01 track aligned.wav"));
    ASSERT_TRUE (w.opened);
    EXPECT_EQ (w.metadata["bwav description"], "track aligned by MB Orlith");
}

TEST_F (Export, ACancelledExportKeepsTheFilesItCompletedAndRemovesTheOneItWasWriting)
{
    // Cancelled in the second file: the first is complete, the second half-written.
    int asked = 0;
    const std::vector<align::Track> tracks { track ("OH", { piece (cache (1, 100000, 1), 0, 100000) }),
                                             track ("Kick", { piece (cache (1, 100000, 2), 0, 100000) }) };
    const auto outcome = run (tracks, {}, 48000.0, [&asked] { return ++asked == 4; });
    EXPECT_FALSE (outcome.ok);
    EXPECT_EQ (outcome.message, "Export cancelled.");
    EXPECT_EQ (outcome.filesWritten, 1);
    EXPECT_EQ (progress.size(), 3u);
    ASSERT_NE (outcome.folder, juce::File());
    EXPECT_EQ (entries (outcome.folder), std::vector<std::string> { "01 OH aligned.wav" });
    const auto first = readWav (outcome.folder.getChildFile ("01 OH aligned.wav"));
    ASSERT_TRUE (first.opened);
    EXPECT_TRUE (first.samples == expectedRender (tracks[0], nullptr, { 0, 100000 }));
    EXPECT_FALSE (outcome.folder.getChildFile ("02 Kick aligned.wav").exists());
}

namespace
{
// A file on a disk that fills up after `room` bytes: every later write is refused.
class FullDiskStream : public juce::OutputStream
{
public:
    FullDiskStream (std::unique_ptr<juce::OutputStream> f, int64_t bytes) : file (std::move (f)), room (bytes) {}
    void flush() override { file->flush(); }
    bool setPosition (juce::int64 p) override { return file->setPosition (p); }
    juce::int64 getPosition() override { return file->getPosition(); }
    bool write (const void* data, size_t n) override
    {
        if ((int64_t) n > room)
            return false;
        room -= (int64_t) n;
        return file->write (data, n);
    }

private:
    std::unique_ptr<juce::OutputStream> file;
    int64_t room;
};

// A file whose last buffered bytes never reach the disk when it is closed: every write was taken,
// and the stream has no way to say that its final flush failed.
class TailLostAtCloseStream : public juce::OutputStream
{
public:
    explicit TailLostAtCloseStream (const juce::File& f) : path (f), file (openExportFile (f)) {}
    ~TailLostAtCloseStream() override
    {
        file.reset();
        ::truncate (path.getFullPathName().toRawUTF8(), path.getSize() - 1000);
    }
    void flush() override { file->flush(); }
    bool setPosition (juce::int64 p) override { return file->setPosition (p); }
    juce::int64 getPosition() override { return file->getPosition(); }
    bool write (const void* data, size_t n) override { return file->write (data, n); }

private:
    juce::File path;
    std::unique_ptr<juce::OutputStream> file;
};
} // namespace

TEST_F (Export, AFailedExportKeepsTheFilesItCompletedAndRemovesTheOneItWasWriting)
{
    const std::vector<align::Track> tracks { track ("OH", { piece (cache (1, 100000, 1), 0, 100000) }),
                                             track ("Kick", { piece (cache (1, 100000, 2), 0, 100000) }),
                                             track ("Tom", { piece (cache (1, 100000, 3), 0, 100000) }) };
    enum Disk { full, unopenable, tailLost };
    struct Case
    {
        size_t failing;        // the track whose disk fails
        Disk disk;
        int64_t room;          // bytes a full disk still takes
        bool foreignFile;      // someone else puts a file in the dated folder meanwhile
    };
    for (const auto& c : { Case { 0, full, 100000, false }, Case { 1, full, 300000, false },
                           Case { 2, full, 0, false }, Case { 1, unopenable, 0, false },
                           Case { 1, tailLost, 0, false }, Case { 0, full, 300000, true } })
    {
        SCOPED_TRACE (std::to_string (c.failing) + " " + std::to_string (c.disk) + " " + std::to_string (c.room));
        juce::File failed, folder;
        const ExportFileOpener opener = [&] (const juce::File& f) -> std::unique_ptr<juce::OutputStream>
        {
            folder = f.getParentDirectory();
            if (f.getFileName() != exportTemporaryName (c.failing))
                return openExportFile (f);
            failed = f;
            if (c.foreignFile)
                folder.getChildFile ("notes.txt").replaceWithText ("mine");
            if (c.disk == unopenable)
                return nullptr;
            if (c.disk == tailLost)
                return std::make_unique<TailLostAtCloseStream> (f);
            return std::make_unique<FullDiskStream> (openExportFile (f), c.room);
        };
        const auto outcome = writeAlignedFiles (tracks, {}, 48000.0, target, 3, {}, {}, opener);
        EXPECT_FALSE (outcome.ok);
        const auto named = folder.getChildFile (exportFileName (c.failing, tracks[c.failing].displayName));
        EXPECT_EQ (outcome.message, "Could not write " + named.getFullPathName() + (c.disk == unopenable ? "." : " (is the disk full?)."));
        EXPECT_FALSE (failed.exists());
        EXPECT_FALSE (named.exists());

        // Every file before the failing one stays, whole, and nothing else of the export is left.
        const auto completed = (int) c.failing;
        EXPECT_EQ (outcome.filesWritten, completed);
        std::vector<std::string> left;
        for (int i = 0; i < completed; ++i)
        {
            left.push_back (exportFileName ((size_t) i, tracks[(size_t) i].displayName).toStdString());
            const auto w = readWav (folder.getChildFile (left.back()));
            ASSERT_TRUE (w.opened);
            EXPECT_TRUE (w.samples == expectedRender (tracks[(size_t) i], nullptr, { 0, 100000 }));
        }
        if (c.foreignFile)
            left.push_back ("notes.txt");
        std::sort (left.begin(), left.end());
        EXPECT_EQ (entries (folder), left);

        if (completed > 0 || c.foreignFile)
        {
            // The folder stays for what is left in it, the export's own files or not.
            EXPECT_EQ (outcome.folder, folder);
            EXPECT_TRUE (! c.foreignFile || folder.getChildFile ("notes.txt").loadFileAsString() == "mine");
            folder.deleteRecursively();
        }
        else
        {
            EXPECT_EQ (outcome.folder, juce::File());
            EXPECT_FALSE (folder.exists());
        }
        EXPECT_EQ (target.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    }
}

TEST_F (Export, AFileTakesItsNameOnlyWhenCompleteSoAnAbruptEndLeavesAtMostAHiddenTemporary)
{
    // The process ends in the middle of the second file (as with a crash or a kill: nothing of the
    // export runs after it).
    struct Ended {};
    const std::vector<align::Track> tracks { track ("OH", { piece (cache (1, 100000, 1), 0, 100000) }),
                                             track ("Kick", { piece (cache (1, 100000, 2), 0, 100000) }) };
    juce::File folder;
    int blocks = 0;
    const ExportFileOpener opener = [&] (const juce::File& f)
    {
        folder = f.getParentDirectory();
        EXPECT_TRUE (f.getFileName().startsWith (".")) << f.getFileName();
        return openExportFile (f);
    };
    EXPECT_THROW (writeAlignedFiles (tracks, {}, 48000.0, target, 2, {},
                                     [&] (double)
                                     {
                                         // The file being written has no name of its own yet.
                                         EXPECT_FALSE (folder.getChildFile (exportFileName (blocks / 2, tracks[(size_t) blocks / 2].displayName)).exists());
                                         if (++blocks == 3)
                                             throw Ended {};
                                     },
                                     opener),
                  Ended);

    EXPECT_EQ (entries (folder), (std::vector<std::string> { exportTemporaryName (1).toStdString(), "01 OH aligned.wav" }));
    const auto first = readWav (folder.getChildFile ("01 OH aligned.wav"));
    ASSERT_TRUE (first.opened);
    EXPECT_TRUE (first.samples == expectedRender (tracks[0], nullptr, { 0, 100000 }));

    // The next export takes a folder of its own and leaves the temporary alone.
    const auto next = run (tracks, {});
    ASSERT_TRUE (next.ok) << next.message;
    EXPECT_NE (next.folder, folder);
    EXPECT_EQ (entries (next.folder), (std::vector<std::string> { "01 OH aligned.wav", "02 Kick aligned.wav" }));
    EXPECT_EQ (entries (folder).size(), 2u);
}

TEST_F (Export, EachFileIsOnTheDiskWholeBeforeItTakesItsName)
{
    const std::vector<align::Track> tracks { track ("OH", { piece (cache (1, 100000, 1), 0, 100000) }),
                                             track ("Kick", { piece (cache (2, 30000, 2), 0, 30000) }) };
    takeSyncedFiles();
    const auto outcome = run (tracks, {});
    ASSERT_TRUE (outcome.ok) << outcome.message;
    const auto synced = takeSyncedFiles();
    for (size_t i = 0; i < tracks.size(); ++i)
    {
        // Synced under its temporary name (so before the rename), at its whole length.
        const auto named = outcome.folder.getChildFile (exportFileName (i, tracks[i].displayName));
        const auto temporary = outcome.folder.getChildFile (exportTemporaryName (i)).getFullPathName().toStdString();
        const bool whole = std::any_of (synced.begin(), synced.end(), [&] (const Synced& s)
        {
            return s.path == temporary && s.size == named.getSize();
        });
        EXPECT_TRUE (whole) << named.getFileName() << " took its name without all of it on the disk";
    }
}

TEST_F (Export, AFilePutAtTheNameWhileTheExportWritesIsNeverReplaced)
{
    // Another program writes a file at the second track's name in the new folder while the export
    // writes that track: the export fails there and leaves that file as it is, on every disk.
    const std::vector<align::Track> tracks { track ("OH", { piece (cache (1, 100000, 1), 0, 100000) }),
                                             track ("Kick", { piece (cache (1, 100000, 2), 0, 100000) }),
                                             track ("Tom", { piece (cache (1, 100000, 3), 0, 100000) }) };
    for (const auto d : { Disk::renamesWithoutReplacing, Disk::onlyLinks, Disk::oneNamePerFile })
    {
        SCOPED_TRACE ((int) d);
        const OnDisk on (d);
        juce::File folder;
        const ExportFileOpener opener = [&] (const juce::File& f) -> std::unique_ptr<juce::OutputStream>
        {
            folder = f.getParentDirectory();
            if (f.getFileName() == exportTemporaryName (1))
            {
                auto stream = openExportFile (f);
                folder.getChildFile (exportFileName (1, "Kick")).replaceWithText ("mine");
                return stream;
            }
            return openExportFile (f);
        };
        const auto outcome = writeAlignedFiles (tracks, {}, 48000.0, target, 3, {}, {}, opener);
        EXPECT_FALSE (outcome.ok);
        const auto named = folder.getChildFile (exportFileName (1, "Kick"));
        EXPECT_EQ (outcome.message, "Could not write " + named.getFullPathName()
                                        + ": something else was put there while the export ran.");
        EXPECT_EQ (named.loadFileAsString(), "mine");
        EXPECT_EQ (outcome.filesWritten, 1);
        EXPECT_EQ (entries (folder), (std::vector<std::string> { "01 OH aligned.wav", "02 Kick aligned.wav" }));
        folder.deleteRecursively();
    }
}

TEST_F (Export, OnADiskThatKeepsOneNamePerFileEveryFileStillTakesItsNameWhole)
{
    // exFAT and FAT32 can neither rename without replacing nor give a file a second name.
    const OnDisk on (Disk::oneNamePerFile);
    const std::vector<align::Track> tracks { track ("OH", { piece (cache (1, 100000, 1), 0, 100000) }),
                                             track ("Kick", { piece (cache (2, 30000, 2), 0, 30000) }) };
    const auto outcome = run (tracks, { { "Kick", 7, true, {} } });
    ASSERT_TRUE (outcome.ok) << outcome.message;
    EXPECT_EQ (entries (outcome.folder), (std::vector<std::string> { "01 OH aligned.wav", "02 Kick aligned.wav" }));
    for (size_t i = 0; i < tracks.size(); ++i)
    {
        const auto w = readWav (outcome.folder.getChildFile (exportFileName (i, tracks[i].displayName)));
        ASSERT_TRUE (w.opened);
        const align::PlanEntry kick { "Kick", 7, true, {} };
        EXPECT_TRUE (w.samples == expectedRender (tracks[i], i == 1 ? &kick : nullptr, { 0, 100000 }));
    }
}

TEST_F (Export, AFileThatCannotTakeItsNameIsNamedWithTheDisksReason)
{
    // The disk refuses the rename that gives the second file its name (on a disk that keeps one
    // name per file, the rename over the name it claimed): the sentence says why, the first file
    // stays, and nothing of the second is left, nor its claim.
    const std::vector<align::Track> tracks { track ("OH", { piece (cache (1, 1000, 1), 0, 1000) }),
                                             track ("Kick", { piece (cache (1, 1000, 2), 0, 1000) }) };
    for (const auto d : { Disk::renamesWithoutReplacing, Disk::oneNamePerFile })
    {
        SCOPED_TRACE ((int) d);
        const OnDisk on (d, "/02 Kick aligned.wav");
        const auto outcome = run (tracks, {});
        EXPECT_FALSE (outcome.ok);
        ASSERT_NE (outcome.folder, juce::File());
        EXPECT_EQ (outcome.message, "Could not write " + outcome.folder.getChildFile ("02 Kick aligned.wav").getFullPathName()
                                        + ": Input/output error.");
        EXPECT_EQ (entries (outcome.folder), std::vector<std::string> { "01 OH aligned.wav" });
        outcome.folder.deleteRecursively();
    }
}

TEST_F (Export, FailuresBeforeAnyFileAreSentences)
{
    const std::vector<align::Track> one { track ("OH", { piece (cache (1, 100, 1), 0, 100) }) };

    auto outcome = run ({}, {});
    EXPECT_FALSE (outcome.ok);
    EXPECT_EQ (outcome.message, "There is nothing to export yet.");
    outcome = run ({ track ("OH", {}), track ("Kick", {}) }, {});
    EXPECT_EQ (outcome.message, "There is nothing to export yet.");
    EXPECT_EQ (target.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);

    // A chosen "folder" that is a file: no folder can be made inside it.
    const auto file = home.getChildFile ("not a folder.txt");
    ASSERT_TRUE (file.replaceWithText ("x"));
    outcome = writeAlignedFiles (one, {}, 48000.0, file, 1, {}, {});
    EXPECT_FALSE (outcome.ok);
    EXPECT_EQ (outcome.message, "Could not make a folder in " + file.getFullPathName() + ".");

    // A chosen folder that has gone.
    const auto gone = home.getChildFile ("gone");
    outcome = writeAlignedFiles (one, {}, 48000.0, gone, 1, {}, {});
    EXPECT_EQ (outcome.message, "Could not make a folder in " + gone.getFullPathName() + ".");
    EXPECT_FALSE (gone.exists());
}

TEST_F (Export, AnEarlierExportOfTheSameSecondIsNeverTouched)
{
    // Folders as an export of this second (or of the next two) would have made them.
    const auto now = juce::Time::getCurrentTime();
    std::vector<juce::File> earlier;
    for (int s = 0; s < 3; ++s)
    {
        const auto f = target.getChildFile (exportFolderName (now + juce::RelativeTime::seconds (s)));
        ASSERT_TRUE (f.createDirectory().wasOk());
        ASSERT_TRUE (f.getChildFile ("01 OH aligned.wav").replaceWithText ("earlier"));
        earlier.push_back (f);
    }

    const auto outcome = run ({ track ("OH", { piece (cache (1, 100, 1), 0, 100) }) }, {});
    ASSERT_TRUE (outcome.ok) << outcome.message;
    bool besideAnEarlier = false;
    for (const auto& f : earlier)
    {
        besideAnEarlier = besideAnEarlier || outcome.folder.getFileName() == f.getFileName() + " (2)";
        EXPECT_EQ (f.getChildFile ("01 OH aligned.wav").loadFileAsString(), "earlier");
        EXPECT_EQ (f.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    }
    EXPECT_TRUE (besideAnEarlier) << outcome.folder.getFileName();
    EXPECT_TRUE (readWav (outcome.folder.getChildFile ("01 OH aligned.wav")).opened);

    // And again: " (3)" beside the two.
    const auto again = run ({ track ("OH", { piece (cache (1, 100, 1), 0, 100) }) }, {});
    ASSERT_TRUE (again.ok);
    EXPECT_NE (again.folder, outcome.folder);
}

TEST_F (Export, TheFolderIsSyncedOnceItsLastFileHasItsName)
{
    // Without it a power cut after the sentence could leave the folder without the files' names.
    const std::vector<align::Track> tracks { track ("OH", { piece (cache (1, 1000, 1), 0, 1000) }),
                                             track ("Kick", { piece (cache (1, 1000, 2), 0, 1000) }) };
    takeSyncedFiles();
    const auto outcome = run (tracks, {});
    ASSERT_TRUE (outcome.ok) << outcome.message;
    const auto synced = takeSyncedFiles();
    ASSERT_GE (synced.size(), 2u);
    EXPECT_EQ (synced[synced.size() - 2].path, outcome.folder.getChildFile (exportTemporaryName (1)).getFullPathName().toStdString())
        << "the last file was not synced last before the folder";
    EXPECT_EQ (synced.back().path, outcome.folder.getFullPathName().toStdString())
        << "the folder was not synced after the last rename";
}
