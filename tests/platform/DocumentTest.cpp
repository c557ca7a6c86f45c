// The ARA document through the host library: what reaches the plug-in's document controller, in what
// order and on which thread; the host's audio access as the plug-in's reader sees it; the archive.

#include "TestSupport.h"

#include <cstdio>
#include <fstream>
#include <thread>
#include <unistd.h>

using namespace platformtest;

namespace
{

// Builds the reply expected from a read command: "ok" followed by channel 0 samples from start to
// start + count - 1, each formatted with %.6g. It does no bounds check, so the range must lie
// inside the file.
std::string valuesText (const host::AudioFile& file, int64_t start, int count)
{
    std::string text = "ok";
    char number[32];
    for (int i = 0; i < count; ++i)
    {
        std::snprintf (number, sizeof (number), " %.6g", (double) file.channels[0][(size_t) (start + i)]);
        text += number;
    }
    return text;
}

} // namespace

TEST (Document, EditCycleAndObjectsReachTheControllerInOrderOnTheCallingThread)
{
    Workstation w;
    auto& instance = w.open();
    // Reading the events empties the log, so only what the edit below produces is compared.
    ask (instance, "events");

    long editingThread = 0;
    // All edits run on a separate thread; every logged event must carry that thread's id, so
    // controller callbacks run on the calling thread.
    std::thread modelThread ([&]
    {
        editingThread = threadId();
        // Both tracks are created in one edit cycle: for each track its source, modification,
        // region sequence and playback region, in that order.
        w.makeDocument ({ ramp ("Kick", 1, 100), ramp ("Room", 2, 100) });
        // Sample access is enabled for track 0 only.
        w.document->setSampleAccess (0, true);
        // The contentSamplesUnchanged flag is logged as samples=0; passing 0 for the flags is
        // logged as samples=1.
        w.document->updateContent (0, ara::contentSamplesUnchanged);
        w.document->updateContent (1, 0);
        // A region update outside makeDocument opens its own edit cycle.
        w.document->updateRegion (1, 0.0, 0.5, 0.001);
    });
    modelThread.join();

    const auto log = ask (instance, "events");
    const std::vector<std::string> expected {
        "controller created",
        "doCreateDocument",
        "willBeginEditing",
        "doCreateAudioSource",
        "doCreateAudioModification Kick",
        "doCreateRegionSequence",
        "doCreatePlaybackRegion Kick",
        "doCreateAudioSource",
        "doCreateAudioModification Room",
        "doCreateRegionSequence",
        "doCreatePlaybackRegion Room",
        "didEndEditing",
        "didEnableAudioSourceSamplesAccess Kick 1 flag=1",
        "doUpdateAudioSourceContent Kick samples=0",
        "doUpdateAudioSourceContent Room samples=1",
        "willBeginEditing",
        "didUpdatePlaybackRegionProperties Room 0.5",
        "didEndEditing"
    };
    EXPECT_EQ (eventNames (log), expected);
    // eventThreads yields one id per logged event; each must equal the editing thread.
    for (auto thread : eventThreads (log))
        EXPECT_EQ (thread, editingThread);
}

TEST (Document, DestroyingTheDocumentDestroysChildrenBeforeParents)
{
    Workstation w;
    auto& instance = w.open();
    w.makeDocument ({ ramp ("Kick", 1, 100) });
    ask (instance, "events");

    // Destruction runs inside an edit cycle, children before parents, and the controller is
    // destroyed last.
    w.document.reset();
    const std::vector<std::string> expected {
        "willBeginEditing",
        "willDestroyPlaybackRegion Kick",
        "willDestroyRegionSequence Kick",
        "willDestroyAudioModification Kick",
        "willDestroyAudioSource Kick",
        "didEndEditing",
        "controller destroyed"
    };
    EXPECT_EQ (eventNames (ask (instance, "events")), expected);
}

TEST (Document, BindingCreatesRolesThenTellsTheProcessor)
{
    Workstation w;
    auto& instance = w.open();
    auto& document = w.makeDocument ({});
    ask (instance, "events");

    // Editor renderer is known but not assigned, so only two role objects are created; both exist
    // before didBindToARA reports the roles.
    document.bind (instance, host::allRoles, ara::playbackRendererRole | ara::editorViewRole);
    const std::vector<std::string> expected {
        "doCreatePlaybackRenderer",
        "doCreateEditorView",
        "didBindToARA playback=1 editorRenderer=0 editorView=1"
    };
    EXPECT_EQ (eventNames (ask (instance, "events")), expected);
}

TEST (Document, ReaderReadsTheRightSamplesAndMarksTheOutsideSilent)
{
    Workstation w;
    auto& instance = w.open();
    auto& document = w.makeDocument ({ ramp ("Kick", 2, 1000), ramp ("Snare", 1, 500, 48000.0, 3.0f) });
    document.bind (instance);
    document.setSampleAccess (true);

    EXPECT_EQ (ask (instance, "read", { "Kick", "10", "5" }), valuesText (ramp ("Kick", 2, 1000), 10, 5));
    EXPECT_EQ (ask (instance, "read", { "Snare", "495", "5" }), valuesText (ramp ("Snare", 1, 500, 48000.0, 3.0f), 495, 5));
    // Samples 498..501 of a 500-frame source: the two past the end read as 0.
    EXPECT_EQ (ask (instance, "read", { "Snare", "498", "4" }), "ok 3.498 3.499 0 0");
    // Samples -2..0: the two before the start read as 0.
    EXPECT_EQ (ask (instance, "read", { "Snare", "-2", "3" }), "ok 0 0 3");
    // Each read command releases its host reader when it finishes.
    EXPECT_EQ (document.liveReaders(), 0) << "a reader left the host's reader behind";
}

TEST (Document, ARefusedReadReachesTheReaderAsFailureWithoutPartialData)
{
    Workstation w;
    auto& instance = w.open();
    auto& document = w.makeDocument ({ ramp ("Kick", 2, 1000) });
    document.bind (instance);
    document.setSampleAccess (true);

    // Refuses any host read at position 100 or later. A refused read gives no values at all, only
    // the failure and the silent flag.
    document.setReadRefusal ([] (size_t, int64_t position, int64_t) { return position >= 100; });
    EXPECT_EQ (ask (instance, "read", { "Kick", "100", "8" }), "failed silent=1");
    // Samples 90..97 lie wholly below 100, so this read is not refused.
    EXPECT_EQ (ask (instance, "read", { "Kick", "90", "8" }), valuesText (ramp ("Kick", 2, 1000), 90, 8));

    // An empty function clears the refusal.
    document.setReadRefusal ({});
    EXPECT_EQ (ask (instance, "read", { "Kick", "100", "8" }), valuesText (ramp ("Kick", 2, 1000), 100, 8));
}

TEST (Document, AFileReadOnDemandReachesTheReaderAndAFileThatIsGoneIsAFailedRead)
{
    // The process id keeps concurrent test runs from sharing one temp file.
    const auto path = testing::TempDir() + "orlith-document-kick-" + std::to_string (getpid()) + ".wav";
    const auto kick = ramp ("Kick", 2, 1000, 48000.0, 1.0f);
    host::writeAudioFile (path, kick.channels, 48000.0);

    Workstation w;
    auto& instance = w.open();
    auto& document = w.makeDocument ({});
    document.addTrack (host::openAudioFileSource (path));
    document.bind (instance);
    document.setSampleAccess (true);

    // The track name comes from the file source, so it is read back rather than spelled out.
    const auto name = document.track (0).name;
    EXPECT_EQ (ask (instance, "read", { name, "10", "5" }), valuesText (kick, 10, 5));
    EXPECT_EQ (ask (instance, "read", { name, "998", "4" }), "ok 1.998 1.999 0 0");
    // keepReader holds one reader open across commands; readKept reads through it, and dropReader
    // releases it.
    ask (instance, "keepReader", { name });
    EXPECT_EQ (ask (instance, "readKept", { "500", "2" }), valuesText (kick, 500, 2));

    // Gone from the disk: a new reader cannot open it, while the reader that has it open still reads.
    std::remove (path.c_str());
    EXPECT_EQ (ask (instance, "read", { name, "10", "5" }), "failed silent=1");
    EXPECT_EQ (ask (instance, "readKept", { "20", "2" }), valuesText (kick, 20, 2));
    ask (instance, "dropReader");
    EXPECT_EQ (document.liveReaders(), 0);
}

TEST (Document, DisablingSampleAccessStopsReadersUntilItIsEnabledAgain)
{
    Workstation w;
    auto& instance = w.open();
    auto& document = w.makeDocument ({ ramp ("Kick", 1, 1000) });
    document.bind (instance);

    ask (instance, "keepReader", { "Kick" });
    // A reader created before access is enabled fails its reads.
    EXPECT_EQ (ask (instance, "readKept", { "0", "2" }), "failed silent=1") << "read before access was enabled";

    document.setSampleAccess (true);
    EXPECT_EQ (ask (instance, "readKept", { "0", "2" }), "ok 0 0.001");
    // The kept reader now holds exactly one host reader.
    EXPECT_EQ (document.liveReaders(), 1);

    const auto readsBefore = document.readCalls();
    // Disabling access must release the host reader and stop all reads; the read-call count must
    // not change.
    document.setSampleAccess (false);
    EXPECT_EQ (document.liveReaders(), 0) << "the plug-in kept a host reader after access was disabled";
    EXPECT_EQ (ask (instance, "readKept", { "0", "2" }), "failed silent=1");
    EXPECT_EQ (document.readCalls(), readsBefore) << "the plug-in read while access was disabled";

    // Enabling access again lets the same kept reader read.
    document.setSampleAccess (true);
    EXPECT_EQ (ask (instance, "readKept", { "5", "1" }), "ok 0.005");
    ask (instance, "dropReader");
    EXPECT_EQ (document.liveReaders(), 0);
}

TEST (Document, AReaderOutlivingItsSourceFailsAndTouchesNothing)
{
    Workstation w;
    auto& instance = w.open();
    auto& document = w.makeDocument ({ ramp ("Kick", 1, 1000) });
    document.bind (instance);
    document.setSampleAccess (true);
    ask (instance, "keepReader", { "Kick" });
    EXPECT_EQ (ask (instance, "readKept", { "0", "1" }), "ok 0");

    w.document.reset();     // the controller destroys the source under the kept reader
    // After the source is destroyed the kept reader fails, and the instance is unbound because its
    // controller is gone.
    EXPECT_EQ (ask (instance, "readKept", { "0", "1" }), "failed silent=1");
    EXPECT_EQ (ask (instance, "roles"), "bound=0 playback=0 editorRenderer=0 editorView=0")
        << "an instance kept role objects of a destroyed controller";
    ask (instance, "dropReader");
}

//==============================================================================
TEST (Document, ArchiveRoundTripsThroughAFile)
{
    Workstation w;
    auto& instance = w.open();
    auto& document = w.makeDocument ({ ramp ("Kick", 1, 10) });
    document.bind (instance);

    const auto path = testing::TempDir() + "orlith-archive-roundtrip.bin";
    // Stores one note, changes it, and restores; the stored value must come back.
    ask (instance, "setArchiveNote", { "mode: latest" });
    ASSERT_TRUE (document.storeArchive (path));
    ask (instance, "setArchiveNote", { "changed" });
    ASSERT_TRUE (document.restoreArchive (path));
    EXPECT_EQ (ask (instance, "archiveNote"), "mode: latest");
    std::remove (path.c_str());

    EXPECT_THROW (document.restoreArchive (testing::TempDir() + "no-such-archive.bin"), host::Error);
}

TEST (Document, ARefusedArchiveReadIsReportedAndChangesNothing)
{
    Workstation w;
    auto& instance = w.open();
    auto& document = w.makeDocument ({});
    document.bind (instance);

    ask (instance, "setArchiveNote", { "stored" });
    std::vector<uint8_t> bytes;
    ASSERT_TRUE (document.storeArchive (bytes));
    ask (instance, "setArchiveNote", { "current" });
    ask (instance, "events");

    document.setArchiveRefusal (true, false);
    EXPECT_FALSE (document.restoreArchive (bytes));
    EXPECT_EQ (ask (instance, "archiveNote"), "current");
    // A failed restore is still wrapped in an edit cycle and logged as failed, and the note stays
    // "current".
    const std::vector<std::string> expected { "willBeginEditing", "doRestoreObjectsFromStream failed=1", "didEndEditing" };
    EXPECT_EQ (eventNames (ask (instance, "events")), expected);

    // Reading past the end of a short archive is no failure: the record just ends.
    document.setArchiveRefusal (false, false);
    // Only the first two bytes of the archive are given.
    EXPECT_TRUE (document.restoreArchive (std::vector<uint8_t> (bytes.begin(), bytes.begin() + 2)));
}

TEST (Document, ARefusedArchiveWriteIsReportedAndLeavesNoFile)
{
    Workstation w;
    auto& instance = w.open();
    auto& document = w.makeDocument ({});
    document.bind (instance);

    const auto path = testing::TempDir() + "orlith-archive-refused.bin";
    // Removes any file left from an earlier run, so the checks below prove nothing was written.
    std::remove (path.c_str());
    document.setArchiveRefusal (false, true);
    EXPECT_FALSE (document.storeArchive (path));
    EXPECT_FALSE (std::ifstream (path).good());
    // No file is left under the ".partial" name either.
    EXPECT_FALSE (std::ifstream (path + ".partial").good());
}
