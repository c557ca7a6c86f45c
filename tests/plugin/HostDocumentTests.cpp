// The document controller in a document that the stand-in workstation builds, as it does for a
// session: one track per recording, sample access, edit cycles, its audio access and its archive.

#include "FakeHost.h"
#include "TempHome.h"

#include "host/Document.h"

#include <gtest/gtest.h>

using namespace testhost;
using ruduriru::AlignDocumentController;

namespace
{
// Gives the host's file the recording's name, rate and every channel's samples, so each track
// plays the audio the test generated.
host::AudioFile audioFile (const char* name, const Recording& r)
{
    host::AudioFile f;
    f.name = name;
    f.sampleRate = r.sampleRate;
    f.channels = r.channels;
    return f;
}

class HostDocument : public TempHome
{
protected:
    // TempHome is set up before the document is built from the plug-in's factory, and the document
    // is reset before TempHome's teardown, so the controller lives entirely inside that setup.
    void SetUp() override
    {
        TempHome::SetUp();
        doc = std::make_unique<host::Document> (*createARAFactory(), "Drums");
    }

    void TearDown() override
    {
        doc.reset();
        TempHome::TearDown();
    }

    // The result is dereferenced directly, so the document's controller must be an
    // AlignDocumentController.
    AlignDocumentController& controller()
    {
        auto* dc = ara::DocumentController::fromRef (doc->controller().ref);
        return *ara::DocumentControllerSpecialisation::getSpecialisedDocumentController<AlignDocumentController> (dc);
    }

    // Three tracks come from one overhead recording made with seed 77. Kick is that recording 30
    // samples later at gain 0.8, and Snare is 70 samples later and flipped at gain -0.6. All three
    // tracks and the sample access are set within one EditCycle's lifetime.
    void addKit (double seconds)
    {
        const auto overhead = hits (seconds, 77);
        const host::Document::EditCycle cycle (*doc);
        doc->addTrack (audioFile ("OH", overhead));
        doc->addTrack (audioFile ("Kick", delayedCopy (overhead, 30, 0.8f)));
        doc->addTrack (audioFile ("Snare", delayedCopy (overhead, 70, -0.6f)));
        doc->setSampleAccess (true);
    }

    std::unique_ptr<host::Document> doc;
};
} // namespace

TEST_F (HostDocument, IsReadMeasuredAlignedAndCheckedWhileTheMessageThreadRunsOn)
{
    addKit (5.0);
    // The test waits only until a measurement is running or done, so the store and the empty edit
    // cycle that follow can land while the job is still on the pool.
    ASSERT_TRUE (pumpUntil ([&] { return controller().isMeasuring() || controller().getCurrentMeasurement() != nullptr; }));

    // The host's calls are answered while the job runs on the pool.
    std::vector<uint8_t> archive;
    EXPECT_TRUE (doc->storeArchive (archive));
    { const host::Document::EditCycle cycle (*doc); }

    ASSERT_TRUE (pumpUntil ([&] { return controller().getCurrentMeasurement() != nullptr; }));
    const auto m = controller().getCurrentMeasurement();
    ASSERT_EQ (m->rows.size(), 3u);
    // The first track added, OH, becomes the reference row.
    EXPECT_TRUE (m->rows[0].isReference);
    EXPECT_EQ (m->rows[0].name, "OH");

    controller().setApplyAll (true);
    ASSERT_TRUE (pumpUntil ([&] { return controller().tryGetPlan() != nullptr && controller().getCurrentCheck() != nullptr; }));
    // The plan holds one entry for each applied mic.
    EXPECT_EQ (controller().tryGetPlan()->entries.size(), controller().getSettings().appliedMics.size());
    EXPECT_EQ (logLinesContaining ("checking the alignment of 3 tracks"), 1);

    // The settings survive the host's store and restore.
    controller().setTrim ("Kick", 12);
    controller().setSelection (0.5, 4.0);
    const auto settings = controller().getSettings();
    ASSERT_TRUE (doc->storeArchive (archive));
    controller().setApplyAll (false);
    controller().setSelection (0, 0);
    ASSERT_TRUE (doc->restoreArchive (archive));
    auto expected = settings;
    // After the restore, each pinned all-pass filter reads back with 48000, the kit's rate, so the
    // expected settings are given that rate too.
    for (auto& [name, ap] : expected.pinnedAllPass)
        ap.sampleRate = 48000.0;
    EXPECT_EQ (controller().getSettings(), expected);
}

TEST_F (HostDocument, AReadTheHostRefusesIsMadeAgainLater)
{
    std::atomic<int> refused { 0 };
    // Only reads of track 1 at position 0 reach the counter. The first such read is refused and
    // bumps the counter to 1, and the retry is served and bumps it to 2.
    doc->setReadRefusal ([&] (size_t track, int64_t position, int64_t) { return track == 1 && position == 0 && refused++ == 0; });
    addKit (2.0);

    ASSERT_TRUE (pumpUntil ([&] { return controller().getCurrentMeasurement() != nullptr; }));
    EXPECT_EQ (refused.load(), 2); // refused once, then asked again and served
    EXPECT_EQ (logLinesContaining ("reading the audio failed at sample 0; will retry"), 1);
    EXPECT_EQ (controller().getStatusSnapshot().readyCount, 3);
    EXPECT_EQ (doc->liveReaders(), 0); // every job let go of its reader
}

TEST_F (HostDocument, ARefusedArchiveReportsFailureAndChangesNothing)
{
    controller().setFlip ("Kick", true);
    std::vector<uint8_t> archive;
    ASSERT_TRUE (doc->storeArchive (archive));
    controller().setFlip ("Snare", true);
    const auto settings = controller().getSettings();

    // As used below, the first flag makes restores fail and the second makes stores fail.
    doc->setArchiveRefusal (true, false);
    EXPECT_FALSE (doc->restoreArchive (archive));
    EXPECT_EQ (controller().getSettings(), settings);

    doc->setArchiveRefusal (false, true);
    EXPECT_FALSE (doc->storeArchive (archive));

    doc->setArchiveRefusal (false, false);
    // The archive was stored when only Kick was flipped, so restoring it drops Snare's later flip.
    EXPECT_TRUE (doc->restoreArchive (archive));
    EXPECT_EQ (controller().getSettings().flippedMics, (std::set<std::string> { "Kick" }));
}
