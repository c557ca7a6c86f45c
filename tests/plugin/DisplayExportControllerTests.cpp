// The display, the excerpts and the export through the document controller: a host's document,
// the real heartbeat, reading, measuring and export job.

#include "FakeHost.h"
#include "TempHome.h"

#include "plugin/AlignExport.h"

#include "engine/TrackRender.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace testhost;
using ruduriru::AlignDocumentController;

namespace
{
// Holds the export job at its first progress report (the only use of the clock off the message
// thread) until released, so the test sees an export that is certainly still running.
class ExportGate
{
public:
    // Returns a counter that, when called on any thread other than the one that built the gate,
    // marks the gate reached, wakes the waiting test and blocks until release(); on the building
    // thread it just returns the real counter. The lambda captures this, so the gate must outlive
    // every holder of the clock.
    std::function<uint32_t()> clock()
    {
        return [this]
        {
            // messageThread is taken when the fixture is constructed, so this compares against the
            // thread that runs the test body.
            if (std::this_thread::get_id() != messageThread)
            {
                std::unique_lock<std::mutex> lock (mutex);
                reached = true;
                changed.notify_all();
                // The predicate guards against spurious wakeups. The wait drops the mutex, so
                // release() can take it and set open.
                changed.wait (lock, [this] { return open; });
            }
            // Once open is set it stays set, so every later off-thread call returns at once.
            return juce::Time::getMillisecondCounter();
        };
    }

    // Gives false if no off-thread call arrives within 20 seconds, so the test fails through
    // ASSERT instead of hanging.
    bool waitUntilReached()
    {
        std::unique_lock<std::mutex> lock (mutex);
        return changed.wait_for (lock, std::chrono::seconds (20), [this] { return reached; });
    }

    // Setting open twice is harmless, which lets the test body, TearDown and the destructor all
    // call this.
    void release()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        open = true;
        changed.notify_all();
    }

    ~ExportGate() { release(); }

private:
    // Initialised during fixture construction, before SetUp, on the same thread as the test body.
    const std::thread::id messageThread = std::this_thread::get_id();
    std::mutex mutex;
    std::condition_variable changed;
    bool reached = false;
    bool open = false;
};

// Each test gets a fresh FakeHost inside a TempHome and an empty "Exports" folder to export into.
class ControllerDisplayExport : public TempHome
{
protected:
    void SetUp() override
    {
        TempHome::SetUp();
        host = std::make_unique<FakeHost>();
        // An ASSERT failure here ends SetUp, and gtest then skips the test body.
        ASSERT_NE (host->ref(), nullptr);
        target = home.getChildFile ("Exports");
        ASSERT_TRUE (target.createDirectory().wasOk());
    }

    void TearDown() override
    {
        gate.release(); // a job held at the gate must finish before the controller goes
        // The host, and the controller it owns, are destroyed before the base class's teardown
        // runs.
        host.reset();
        TempHome::TearDown();
    }

    AlignDocumentController& controller() { return host->controller(); }

    // An overhead, a stereo kick that hears it 24 samples later and a snare 60 later, inverted.
    void addKit()
    {
        oh = hits (2.0, 11);
        // Both kick channels are delayed copies of the overhead with different gains (0.5 and
        // 0.3), so the two channels differ only in level.
        kick = delayedCopy (oh, 24, 0.5f);
        kick.channels.push_back (delayedCopy (oh, 24, 0.3f).channels[0]);
        // The negative gain inverts the snare against the overhead.
        snare = delayedCopy (oh, 60, -0.4f);
        // The three additions are bracketed as one edit, so the controller sees the whole kit at
        // once.
        host->beginEditing();
        host->addTrack ("OH", 0, oh);
        host->addTrack ("Kick In", 1, kick);
        host->addTrack ("Snare", 2, snare);
        host->endEditing();
    }

    bool waitForMeasurement()
    {
        // 90000 is the limit passed to pumpUntil; the wait ends as soon as the controller holds
        // any measurement.
        return pumpUntil ([&] { return controller().getCurrentMeasurement() != nullptr; }, 90000);
    }

    bool waitForExport() { return pumpUntil ([&] { return ! controller().isExporting(); }, 90000); }

    // The engine's view of one of the kit's recordings, as the controller holds it in memory.
    static align::Track trackOf (const std::string& key, const Recording& r)
    {
        // The recording's channels go into one piece spanning its whole length, with the position
        // left at its default. This is the input renderAligned needs to predict an exported file's
        // exact samples.
        auto audio = std::make_shared<align::AudioCache>();
        audio->numSamples = r.sampleCount;
        audio->channels = r.channels;
        align::Track t;
        t.key = key;
        t.displayName = key;
        align::Piece p;
        p.length = r.sampleCount;
        p.audio = audio;
        t.pieces.push_back (p);
        return t;
    }

    // Members are destroyed in reverse order, so the host goes before the gate. A job blocked in
    // the gate's clock is therefore still released in time.
    ExportGate gate;
    std::unique_ptr<FakeHost> host;
    juce::File target;
    Recording oh, kick, snare;
};

std::unique_ptr<juce::AudioFormatReader> openWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    // The reader is told to delete the stream itself. The result is null when no WAV reader can be
    // made for the file.
    return std::unique_ptr<juce::AudioFormatReader> (wav.createReaderFor (file.createInputStream().release(), true));
}
} // namespace

//==============================================================================
TEST_F (ControllerDisplayExport, NothingMeasuredIsAFailureShownFor29999Ms)
{
    std::atomic<uint32_t> now { 4000000000u }; // near the counter's wrap
    controller().setMillisecondCounter ([&now] { return now.load(); });

    EXPECT_TRUE (controller().getDisplay().exportMessage.isEmpty());
    // With no measurement the request fails on the spot. No job starts, nothing is written and no
    // "exporting " line is logged.
    controller().exportAligned (target);

    auto d = controller().getDisplay();
    EXPECT_FALSE (d.exporting);
    EXPECT_FALSE (controller().isExporting());
    EXPECT_EQ (d.exportMessage, "There is nothing to export yet: wait until the mics are measured.");
    EXPECT_TRUE (d.exportFailed);
    EXPECT_EQ (d.progress, -1.0f);
    EXPECT_EQ (target.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    EXPECT_EQ (logLinesContaining ("exporting "), 0);

    // The failure sentence still shows 29999 counter ticks after the request. One tick later, both
    // the message and exportFailed are cleared.
    now += 29999;
    EXPECT_EQ (controller().getDisplay().exportMessage, "There is nothing to export yet: wait until the mics are measured.");
    now += 1;
    d = controller().getDisplay();
    EXPECT_TRUE (d.exportMessage.isEmpty());
    EXPECT_FALSE (d.exportFailed);
}

TEST_F (ControllerDisplayExport, ExportWritesTheAlignedKitAndIgnoresASecondRequestMeanwhile)
{
    // With the gate's clock in place, the export job stops at its first progress report until the
    // test releases it.
    controller().setMillisecondCounter (gate.clock());

    addKit();
    ASSERT_TRUE (waitForMeasurement());
    const auto m = controller().getCurrentMeasurement();
    ASSERT_TRUE (m->rows[0].isReference);

    // OH is applied with a trim of 40 and Kick is flipped. The plan is computed from the same
    // measurement the export will use.
    controller().setApply ("OH", true);
    controller().setTrim ("OH", 40);
    controller().setFlip ("Kick In", true);
    const auto plan = controller().planNow_by_id (*m);
    int64_t latest = 0;
    // latest is the largest delay in the plan. Every exported file is that many samples longer
    // than its recording.
    for (const auto& e : plan)
        latest = std::max (latest, e.delay);
    ASSERT_GE (latest, 40);

    controller().exportAligned (target);
    // isExporting is already true on return, before the job has reported anything.
    EXPECT_TRUE (controller().isExporting());
    ASSERT_TRUE (gate.waitUntilReached());

    auto d = controller().getDisplay();
    EXPECT_TRUE (d.exporting);
    EXPECT_EQ (d.progress, 0.0f);
    // While the job runs, the progress text and the export message are the same sentence.
    EXPECT_EQ (d.progressText, "Writing the aligned files... 0%");
    EXPECT_EQ (d.exportMessage, "Writing the aligned files... 0%");
    EXPECT_FALSE (d.exportFailed);

    // A second request while the first runs changes nothing.
    const auto elsewhere = home.getChildFile ("Elsewhere");
    ASSERT_TRUE (elsewhere.createDirectory().wasOk());
    // A request made while an export runs is ignored. Nothing appears in "Elsewhere", and the
    // message and log stay as they were.
    controller().exportAligned (elsewhere);
    EXPECT_EQ (controller().getDisplay().exportMessage, "Writing the aligned files... 0%");

    gate.release();
    ASSERT_TRUE (waitForExport());
    // The check of the new plan may still run on a slow machine; its progress would stand in the bar.
    ASSERT_TRUE (pumpUntil ([&] { return controller().getActiveMeasureJobs() == 0; }, 90000));
    EXPECT_EQ (elsewhere.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    EXPECT_EQ (logLinesContaining ("exporting 3 tracks to " + target.getFullPathName()), 1);
    // Exactly one "exporting " line means the second request never started a job.
    EXPECT_EQ (logLinesContaining ("exporting "), 1);

    // The export writes into one new subfolder of the target. The final message names that
    // subfolder by its file name.
    const auto folders = target.findChildFiles (juce::File::findDirectories, false);
    ASSERT_EQ (folders.size(), 1);
    const auto folder = folders[0];
    d = controller().getDisplay();
    EXPECT_FALSE (d.exporting);
    EXPECT_EQ (d.progress, -1.0f);
    EXPECT_FALSE (d.exportFailed);
    // Of the three mics, only Snare is neither applied nor flipped.
    EXPECT_EQ (d.exportMessage, "Wrote 3 files to " + folder.getFileName()
                                    + ". Start them all at 0:00.000 of the project. 1 mic was not aligned.");
    EXPECT_EQ (logLinesContaining ("export finished: 3 files in " + folder.getFullPathName()), 1);

    // Every file: the engine's render of the recording with its plan entry, over one span.
    const std::pair<const char*, const Recording*> kit[] = { { "OH", &oh }, { "Kick In", &kick }, { "Snare", &snare } };
    for (size_t i = 0; i < 3; ++i)
    {
        const auto& [name, recording] = kit[i];
        SCOPED_TRACE (name);
        // exportFileName derives each file's name from its index in the kit and the track name.
        const auto reader = openWav (folder.getChildFile (ruduriru::exportFileName (i, name)));
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->sampleRate, 48000.0);
        EXPECT_EQ (reader->bitsPerSample, 32u);
        EXPECT_TRUE (reader->usesFloatingPointData);
        EXPECT_EQ ((size_t) reader->numChannels, recording->channels.size());
        // Each file's length is its recording plus the latest delay, so all files start together
        // at 0:00.
        EXPECT_EQ (reader->lengthInSamples, recording->sampleCount + latest);
        EXPECT_EQ (reader->metadataValues["bwav description"], juce::String (name) + " aligned by MB Orlith");
        EXPECT_EQ (reader->metadataValues["bwav originator"], "Marrowby Audio");
        EXPECT_EQ (reader->metadataValues["bwav time reference"], "0");

        // entry stays null for a track without a plan entry; renderAligned then receives null.
        const align::PlanEntry* entry = nullptr;
        for (const auto& e : plan)
            if (e.key == name)
                entry = &e;
        const auto length = (int) reader->lengthInSamples;
        juce::AudioBuffer<float> written ((int) reader->numChannels, length);
        // The reader fills the float buffer over the whole file, starting at the buffer's first
        // sample.
        reader->read (&written, 0, length, 0, true, true);
        std::vector<std::vector<float>> expected;
        // The expected audio is rendered over the same span, [0, length). std::equal then requires
        // the written floats to match bit for bit.
        align::renderAligned (trackOf (name, *recording), entry, 0, length, expected);
        ASSERT_EQ (expected.size(), (size_t) written.getNumChannels());
        for (int c = 0; c < written.getNumChannels(); ++c)
            EXPECT_TRUE (std::equal (expected[(size_t) c].begin(), expected[(size_t) c].end(), written.getReadPointer (c)));
    }
}

TEST_F (ControllerDisplayExport, AnUnwritableFolderAndUnreadAudioAreFailureSentences)
{
    addKit();
    ASSERT_TRUE (waitForMeasurement());

    const auto file = home.getChildFile ("a file.txt");
    ASSERT_TRUE (file.replaceWithText ("x"));
    // The target is a plain file, so no folder can be made inside it. That failure is reported
    // only after the job finishes, and it is also logged.
    controller().exportAligned (file);
    ASSERT_TRUE (waitForExport());
    auto d = controller().getDisplay();
    EXPECT_EQ (d.exportMessage, "Could not make a folder in " + file.getFullPathName() + ".");
    EXPECT_TRUE (d.exportFailed);
    EXPECT_EQ (logLinesContaining ("export finished: Could not make a folder in " + file.getFullPathName() + "."), 1);

    // A track whose audio is not in memory (its sample access is off) stops the next export.
    host->beginEditing();
    // The final false turns the track's sample access off, so its audio is never read into memory.
    host->addTrack ("Tom", 3, hits (1.0, 12), 0.0, false);
    host->endEditing();
    // The earlier measurement survives the new track, so this failure comes from unread audio, not
    // from a missing measurement.
    ASSERT_TRUE (pumpUntil ([&] { return controller().getStatusSnapshot().trackCount == 4; }));
    ASSERT_NE (controller().getCurrentMeasurement(), nullptr);
    controller().exportAligned (target);
    // This check runs before any job starts. The failure is shown at once and the target stays
    // empty.
    EXPECT_FALSE (controller().isExporting());
    d = controller().getDisplay();
    EXPECT_EQ (d.exportMessage, "Some recordings have not been read yet: wait a moment and try again.");
    EXPECT_TRUE (d.exportFailed);
    EXPECT_EQ (target.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

TEST_F (ControllerDisplayExport, TheDisplayAndExcerptsFollowTheDocument)
{
    addKit();
    ASSERT_TRUE (pumpUntil ([&] { return controller().getStatusSnapshot().trackCount == 3; }));

    // Known but not read: one default row per track.
    auto d = controller().getDisplay();
    // measureState 1: the tracks are known but none of their audio is read. changeKey stays 0
    // until there is a measurement.
    EXPECT_EQ (d.measureState, 1);
    EXPECT_EQ (d.trackCount, 3);
    EXPECT_EQ (d.readyCount, 0);
    ASSERT_EQ (d.rows.size(), 3u);
    EXPECT_EQ (d.rows[1].name, "Kick In");
    EXPECT_FALSE (d.rows[1].measured);
    EXPECT_EQ (d.changeKey, 0);
    EXPECT_EQ (controller().getOverlay ("Kick In", 0).valid, false);

    ASSERT_TRUE (waitForMeasurement());
    // State 3 is reached once the measurement exists and no measuring job is still running.
    ASSERT_TRUE (pumpUntil ([&] { return controller().getDisplay().measureState == 3; }));
    const auto m = controller().getCurrentMeasurement();
    d = controller().getDisplay();
    EXPECT_EQ (d.readyCount, 3);
    EXPECT_EQ (d.sampleRate, 48000.0);
    ASSERT_EQ (d.rows.size(), m->rows.size());
    for (size_t i = 0; i < d.rows.size(); ++i)
    {
        EXPECT_EQ (d.rows[i].name, m->rows[i].name);
        EXPECT_EQ (d.rows[i].label, m->rows[i].label);
        EXPECT_EQ (d.rows[i].isReference, m->rows[i].isReference);
        EXPECT_EQ (d.rows[i].measured, m->rows[i].result.measured);
        EXPECT_EQ (d.rows[i].lag, m->rows[i].result.lag);
        EXPECT_EQ (d.rows[i].confidence, m->rows[i].result.confidence);
    }
    ASSERT_NE (d.referenceEnvelope, nullptr);
    // The reference envelope has 1200 points and covers the span from spanStart to spanEnd.
    EXPECT_EQ (d.referenceEnvelope->size(), 1200u);
    EXPECT_GT (d.spanEnd, d.spanStart);

    // A setting changes the key; applying the kick is checked, then the plan is heard once used.
    const auto key = d.changeKey;
    controller().setApply ("Kick In", true);
    d = controller().getDisplay();
    // Any setting bumps the settings version, which feeds the change key.
    EXPECT_NE (d.changeKey, key);
    EXPECT_TRUE (d.anyApplied);
    EXPECT_FALSE (d.planHeard);
    // checkStatus 1 means the applied kick waits for a check of the new plan. It is the only row
    // being checked.
    EXPECT_EQ (d.rows[1].checkStatus, 1);
    EXPECT_EQ (d.checkingCount, 1);
    controller().reportPlanUsed();
    EXPECT_TRUE (controller().getDisplay().planHeard);
    // Moving the clock 1500 ms ahead makes the plan-use report too old, so the plan no longer
    // counts as heard. The next line restores the real counter.
    controller().setMillisecondCounter ([] { return juce::Time::getMillisecondCounter() + 1500; });
    EXPECT_FALSE (controller().getDisplay().planHeard);
    controller().setMillisecondCounter ([] { return juce::Time::getMillisecondCounter(); });

    // Excerpts about one of the kick's strong hits (the kit's bursts stand well clear of its noise).
    const auto& kickRow = m->rows[1];
    ASSERT_TRUE (kickRow.result.measured);
    EXPECT_NEAR (kickRow.result.lag, 24.0, 1.0);
    ASSERT_FALSE (kickRow.result.strongHits.empty());
    const auto o = controller().getOverlay ("Kick In", 100);
    ASSERT_TRUE (o.valid);
    EXPECT_EQ (o.hitCount, (int) kickRow.result.strongHits.size());
    EXPECT_EQ (o.hitIndex, o.hitCount - 1);
    // 2880 samples is 60 ms at 48 kHz. 1056 samples is the 22 ms the window starts before the hit.
    EXPECT_EQ (o.micRecorded.size(), 2880u);
    EXPECT_EQ (o.refLabel, "OH");
    EXPECT_EQ (o.micLabel, "Kick In");
    // This uses the plan's first entry.
    const auto entry = controller().planNow_by_id (*m).front();
    EXPECT_EQ (o.micChanged, entry.delay != 0 || entry.flip || entry.allPass.frequency > 0.0);
    const auto start = kickRow.result.strongHits.back() - 1056;
    for (size_t i = 0; i < o.micRecorded.size(); i += 97)
    {
        const auto at = (size_t) (start + (int64_t) i);
        // The stereo kick's excerpt is its mono mix, the mean of both channels. It reads as zero
        // past the end of the recording.
        const float expected = at < kick.channels[0].size() ? (kick.channels[0][at] + kick.channels[1][at]) * 0.5f : 0.0f;
        ASSERT_FLOAT_EQ (o.micRecorded[i], expected) << i;
    }
    // The reference and a name the measurement lacks both give invalid excerpts.
    EXPECT_FALSE (controller().getOverlay ("OH", 0).valid);
    EXPECT_FALSE (controller().getOverlay ("Nobody", 0).valid);
}
