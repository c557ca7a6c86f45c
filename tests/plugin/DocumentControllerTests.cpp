// The document controller through a host's calls: real heartbeat, real pool threads, real engine.

#include "FakeHost.h"
#include "TempHome.h"

#include "plugin/AlignRegionSequence.h"
#include "plugin/TrackList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <thread>

using namespace testhost;
using ruduriru::AlignDocumentController;

namespace ruduriru
{
struct AlignDocumentControllerProbe
{
    static juce::CriticalSection& measureLock (AlignDocumentController& c) { return c.measureLock; }
};
} // namespace ruduriru

namespace
{
class DocumentController : public TempHome
{
protected:
    void SetUp() override
    {
        TempHome::SetUp();
        host = std::make_unique<FakeHost>();
        ASSERT_NE (host->ref(), nullptr);
    }

    void TearDown() override
    {
        host.reset();
        TempHome::TearDown();
    }

    AlignDocumentController& controller() { return host->controller(); }

    bool waitForMeasurement (int timeoutMs = 90000)
    {
        return pumpUntil ([&] { return controller().getCurrentMeasurement() != nullptr; }, timeoutMs);
    }

    struct Kit
    {
        FakeHost::Track kick, snare;
    };

    // OH, with Kick and Snare 10 and 20 samples later at half its level, in one edit cycle.
    Kit addKit (const Recording& overhead)
    {
        host->beginEditing();
        host->addTrack ("OH", 0, overhead);
        Kit kit { host->addTrack ("Kick", 1, delayedCopy (overhead, 10, 0.5f)),
                  host->addTrack ("Snare", 2, delayedCopy (overhead, 20, 0.5f)) };
        host->endEditing();
        return kit;
    }

    // Takes Kick and Snare away in one edit cycle; true once the measurement holds OH alone.
    bool removeKickAndSnare (const Kit& kit)
    {
        host->beginEditing();
        host->removeTrack (kit.kick);
        host->removeTrack (kit.snare);
        host->endEditing();
        return pumpUntil ([&]
        {
            const auto m = controller().getCurrentMeasurement();
            return m != nullptr && m->rows.size() == 1;
        }, 5000);
    }

    std::unique_ptr<FakeHost> host;
};

// Sets environment variables for one test and takes them away again.
struct ScopedEnvironment
{
    explicit ScopedEnvironment (std::initializer_list<std::pair<const char*, const char*>> values)
    {
        for (const auto& [name, value] : values)
        {
            ::setenv (name, value, 1);
            names.push_back (name);
        }
    }
    ~ScopedEnvironment()
    {
        for (const auto* name : names)
            ::unsetenv (name);
    }
    std::vector<const char*> names;
};

uint32_t now() { return juce::Time::getMillisecondCounter(); }

// Freed memory is held back from reuse under AddressSanitizer, so no address comes back there.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool addressesComeBack = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool addressesComeBack = false;
#else
constexpr bool addressesComeBack = true;
#endif
#else
constexpr bool addressesComeBack = true;
#endif
} // namespace

//==============================================================================
TEST (AraFactory, DescribesTheProduct)
{
    const auto* f = createARAFactory();
    ASSERT_NE (f, nullptr);
    EXPECT_EQ (f, createARAFactory()); // one record per process
    EXPECT_STREQ (f->plugInName, "MB Orlith");
    EXPECT_STREQ (f->manufacturerName, "Marrowby Audio");
    EXPECT_STREQ (f->version, "1.3.10");
    EXPECT_EQ (f->lowestApiGeneration, 3u);
    EXPECT_EQ (f->highestApiGeneration, 5u);
    EXPECT_TRUE (juce::String (f->factoryId).endsWith (".arafactory"));
    EXPECT_TRUE (juce::String (f->documentArchiveId).endsWith (".aradocumentarchive.1"));
    EXPECT_EQ (juce::String (f->factoryId).upToLastOccurrenceOf (".", false, false),
               juce::String (f->documentArchiveId).upToFirstOccurrenceOf (".aradocumentarchive", false, false));
    EXPECT_EQ (f->compatibleDocumentArchiveIdCount, 0);
    EXPECT_EQ (f->analyzableContentTypeCount, 0);
    EXPECT_EQ (f->supportedPlaybackTransformationFlags, 0u);
    EXPECT_FALSE (f->supportsStoringAudioFileChunks);
}

TEST_F (DocumentController, WithoutSourcesTheHeartbeatPublishesAnEmptyStatusAndNoPlan)
{
    EXPECT_EQ (logLinesContaining ("document controller created"), 1);
    controller().setFlip ("Kick", true); // marks the plan dirty
    pumpFor (350);
    const auto status = controller().getStatusSnapshot();
    EXPECT_EQ (status.trackCount, 0);
    EXPECT_EQ (status.sampleRate, 48000.0);
    EXPECT_EQ (controller().tryGetPlan(), nullptr);
    EXPECT_EQ (controller().getRetiredPlanCount(), 1u); // the plan was built, empty
}

TEST_F (DocumentController, TheStatusNamesAndOrdersTracksBeforeTheirAudioArrives)
{
    host->beginEditing();
    host->addTrack ("Tom #2.1", 7, hits (1.0, 1), 0.0, false);
    host->addTrack ("  01Kick [0a1b2c3d] ", 2, hits (1.0, 2), 0.0, false);
    host->endEditing();

    ASSERT_TRUE (pumpUntil ([&] { return controller().getStatusSnapshot().trackCount == 2; }));
    const auto status = controller().getStatusSnapshot();
    EXPECT_EQ (status.readyCount, 0);
    ASSERT_EQ (status.trackNames.size(), 2u);
    EXPECT_EQ (status.trackNames[0].second, "Kick");
    EXPECT_EQ (status.trackNames[1].second, "Tom");
    EXPECT_EQ (logLinesContaining ("host created an audio source"), 2);
}

TEST_F (DocumentController, ADocumentIsReadMeasuredAlignedAndCheckedInTheBackground)
{
    const auto overhead = hits (6.0, 11);
    host->beginEditing();
    host->addTrack ("Snare", 2, delayedCopy (overhead, 60, -0.6f));
    host->addTrack ("Kick", 1, delayedCopy (overhead, 24, 0.8f));
    host->addTrack ("OH", 0, overhead);
    host->endEditing();
    const auto editEnd = now();

    ASSERT_TRUE (waitForMeasurement());

    // No read before 2.5 s after the edit cycle ended.
    EXPECT_GE ((int32_t) (host->firstReadMs.load() - editEnd), 2450);
    EXPECT_EQ (logLinesContaining ("finished reading 288000 samples, kept in memory"), 3);
    EXPECT_EQ (logLinesContaining ("measuring 3 tracks against 'OH'"), 1);
    EXPECT_EQ (logLinesContaining ("measured 3 tracks against 'OH'"), 1);

    const auto m = controller().getCurrentMeasurement();
    ASSERT_EQ (m->rows.size(), 3u);
    EXPECT_EQ (m->rows[0].name, "OH");
    EXPECT_EQ (m->rows[1].name, "Kick");
    EXPECT_EQ (m->rows[2].name, "Snare");
    EXPECT_TRUE (m->rows[0].isReference);
    EXPECT_TRUE (m->rows[0].result.measured);
    EXPECT_FLOAT_EQ (m->rows[0].result.confidence, 99.0f);
    EXPECT_EQ (m->sampleRate, 48000.0);
    EXPECT_EQ (controller().getSettings().referenceName, "OH");
    EXPECT_FALSE (controller().isMeasuring());
    EXPECT_EQ (controller().getStatusSnapshot().readyCount, 3);

    // "Align all": the next heartbeat publishes the plan and starts exactly one check.
    controller().setApplyAll (true);
    const auto applied = controller().getSettings().appliedMics;
    ASSERT_FALSE (applied.empty());
    ASSERT_TRUE (pumpUntil ([&] { return controller().tryGetPlan() != nullptr; }, 1000));
    const auto* plan = controller().tryGetPlan();
    EXPECT_EQ (plan->entries.size(), applied.size());
    for (const auto& e : plan->entries)
        EXPECT_NE (e.regionSequence, nullptr);
    EXPECT_EQ (logLinesContaining ("plan: 'OH' delayed "), 1);

    ASSERT_TRUE (pumpUntil ([&] { return controller().getCurrentCheck() != nullptr; }));
    pumpFor (400);
    EXPECT_EQ (logLinesContaining ("checking the alignment of 3 tracks"), 1);
    const auto check = controller().getCurrentCheck();
    EXPECT_EQ (check->rows.size(), 3u);
    EXPECT_TRUE (check->rows[0].isReference);

    // A change of choice drops the check; the unchanged plan is checked once more.
    controller().setChoice ("Kick", 0);
    EXPECT_EQ (controller().getCurrentCheck(), nullptr);
    ASSERT_TRUE (pumpUntil ([&] { return controller().getCurrentCheck() != nullptr; }));
    EXPECT_EQ (logLinesContaining ("checking the alignment of 3 tracks"), 2);

    // The settings survive a store and a restore into a fresh document.
    ASSERT_TRUE (host->store());
    const auto stored = controller().getSettings();
    FakeHost other;
    other.archive = host->archive;
    ASSERT_TRUE (other.restore());
    auto expected = stored;
    for (auto& [name, ap] : expected.pinnedAllPass)
        ap.sampleRate = 48000.0;
    EXPECT_EQ (other.controller().getSettings(), expected);

    // "Reset all" leaves no plan entry: the check is dropped and nothing more is checked.
    controller().setApplyAll (false);
    ASSERT_TRUE (pumpUntil ([&] { return controller().getCurrentCheck() == nullptr; }, 1000));
    pumpFor (300);
    EXPECT_EQ (controller().tryGetPlan(), nullptr);
    EXPECT_EQ (logLinesContaining ("checking the alignment of 3 tracks"), 2);
}

TEST_F (DocumentController, TwoTracksOfOneNameShareTheirPlanEntriesWithTheLaterTrack)
{
    host->beginEditing();
    host->addTrack ("Tom", 0, hits (2.0, 61));
    host->addTrack ("Tom #2", 1, hits (2.0, 62));
    host->endEditing();
    ASSERT_TRUE (waitForMeasurement());

    const auto m = controller().getCurrentMeasurement();
    ASSERT_EQ (m->rows.size(), 2u);
    EXPECT_EQ (m->rows[0].name, "Tom");
    EXPECT_EQ (m->rows[1].name, "Tom");
    EXPECT_NE (m->rows[0].regionSequence, m->rows[1].regionSequence);

    controller().setFlip ("Tom", true);
    ASSERT_TRUE (pumpUntil ([&] { return controller().tryGetPlan() != nullptr; }, 1000));
    const auto* plan = controller().tryGetPlan();
    ASSERT_EQ (plan->entries.size(), 2u);
    for (const auto& e : plan->entries)
    {
        EXPECT_EQ (e.regionSequence, m->rows[1].regionSequence);
        EXPECT_TRUE (e.flip);
    }
}

TEST_F (DocumentController, DelayedCopiesOfTheReferenceComeBackWithTheirLags)
{
    const auto overhead = hits (6.0, 5);
    host->beginEditing();
    host->addTrack ("OH", 0, overhead);
    host->addTrack ("Kick", 1, delayedCopy (overhead, 37, 0.7f));
    host->addTrack ("Snare", 2, delayedCopy (overhead, 90, -0.5f));
    host->endEditing();
    ASSERT_TRUE (waitForMeasurement());

    const auto m = controller().getCurrentMeasurement();
    ASSERT_EQ (m->rows.size(), 3u);
    ASSERT_TRUE (m->rows[1].result.measured);
    ASSERT_TRUE (m->rows[2].result.measured);
    EXPECT_NEAR (m->rows[1].result.lag, 37.0, 1.0);
    EXPECT_EQ (m->rows[1].result.polarity, 1);
    EXPECT_NEAR (m->rows[2].result.lag, 90.0, 1.0);
    EXPECT_EQ (m->rows[2].result.polarity, -1);

    controller().setApplyAll (true);
    const auto s = controller().getSettings();
    EXPECT_EQ (s.pinnedDelays.at ("OH"), 90);
    EXPECT_EQ (s.pinnedDelays.at ("Kick"), 53);
    EXPECT_EQ (s.pinnedDelays.at ("Snare"), 0);
    EXPECT_EQ (s.flippedMics, (std::set<std::string> { "Snare" }));
}

TEST_F (DocumentController, AFailedHostReadIsRetried)
{
    host->failingReads = 1;
    host->beginEditing();
    host->addTrack ("OH", 0, hits (2.0, 3));
    host->endEditing();

    ASSERT_TRUE (waitForMeasurement());
    EXPECT_EQ (logLinesContaining ("reading the audio failed at sample 0; will retry"), 1);
    EXPECT_EQ (logLinesContaining ("reading 'OH', 48000 Hz, 1 ch, 96000 samples, access on (samples 0 to 96000)"), 2);
    EXPECT_EQ (logLinesContaining ("finished reading 96000 samples"), 1);

    // A single track is its own reference at once, without a job.
    const auto m = controller().getCurrentMeasurement();
    ASSERT_EQ (m->rows.size(), 1u);
    EXPECT_TRUE (m->rows[0].isReference);
    EXPECT_EQ (m->requestHash, 0u);
    EXPECT_EQ (logLinesContaining ("measuring "), 0);
}

TEST_F (DocumentController, ReadsTheUsedPartWithFiveSecondMarginsAndAgainOnlyWhenItMissesByMoreThanHalf)
{
    // 30 s at 8 kHz; the region plays 8 s of it from 10 s in.
    Recording r;
    r.sampleRate = 8000.0;
    r.sampleCount = 240000;
    r.channels.assign (1, std::vector<float> (240000, 0.25f));
    host->beginEditing();
    const auto t = host->addTrack ("Room", 0, r);
    const auto move = [&] (double startInModification, double duration)
    {
        ara::PlaybackRegionProperties rp;
        rp.startInModificationTime = startInModification;
        rp.durationInModificationTime = duration;
        rp.durationInPlaybackTime = duration;
        rp.regionSequence = t.sequence;
        host->dc().updatePlaybackRegionProperties (host->ref(), t.region, &rp);
    };
    move (10.0, 8.0);
    host->endEditing();

    const auto readLine = [] (const char* span)
    {
        return logLinesContaining (juce::String ("reading 'Room', 8000 Hz, 1 ch, 240000 samples, access on (samples ") + span + ")");
    };
    ASSERT_TRUE (pumpUntil ([&] { return logLinesContaining ("finished reading 144000 samples") == 1; }, 5000));
    EXPECT_EQ (readLine ("40000 to 184000"), 1);

    // Moved by exactly half the margin: the cache still covers the span.
    host->beginEditing();
    move (12.5, 8.0);
    host->endEditing();
    pumpFor (3200);
    EXPECT_EQ (logLinesContaining ("reading 'Room'"), 1);

    // One sample further: read again.
    host->beginEditing();
    move (12.500125, 8.0);
    host->endEditing();
    ASSERT_TRUE (pumpUntil ([&] { return logLinesContaining ("reading 'Room'") == 2; }, 5000));
    EXPECT_EQ (readLine ("60001 to 204001"), 1);

    // Margins are clipped to the recording.
    host->beginEditing();
    move (2.0, 27.0);
    host->endEditing();
    ASSERT_TRUE (pumpUntil ([&] { return logLinesContaining ("reading 'Room'") == 3; }, 5000));
    EXPECT_EQ (readLine ("0 to 240000"), 1);
}

TEST_F (DocumentController, LogsEverySourceEventWithItsDescription)
{
    Recording r = hits (0.5, 7, 0.5f, 44100.0);
    host->beginEditing();
    const auto t = host->addTrack ("Kick In", 0, r);
    ara::AudioSourceProperties unnamed;
    unnamed.sampleCount = 96000;
    unnamed.sampleRate = 96000.0;
    unnamed.channelCount = 2;
    Recording silent;
    const auto anonymous = host->dc().createAudioSource (host->ref(), reinterpret_cast<ara::AudioSourceHostRef> (&silent), &unnamed);
    host->dc().enableAudioSourceSamplesAccess (host->ref(), t.source, false);
    host->dc().updateAudioSourceContent (host->ref(), anonymous, 0);
    host->dc().destroyAudioSource (host->ref(), anonymous);
    host->endEditing();

    const juce::String kick = "'Kick In', 44100 Hz, 1 ch, 22050 samples, access ";
    EXPECT_EQ (logLinesContaining ("  host enabled sample access for " + kick + "on'"), 1);
    EXPECT_EQ (logLinesContaining ("  host disabled sample access for " + kick + "off'"), 1);
    EXPECT_EQ (logLinesContaining ("  audio changed in '(unnamed)', 96000 Hz, 2 ch, 96000 samples, access off'"), 1);
    EXPECT_EQ (logLinesContaining ("host created an audio source"), 2);
}

TEST_F (DocumentController, AReadOverTheLimitIsRefusedAndShownUntilTheHostMarksTheSourceAgain)
{
    Recording long41;
    long41.sampleCount = 41LL * 60 * 48000; // stereo: 236,160,000 samples, over the per-read limit
    long41.channels.resize (2);             // nothing stored: it is never read
    host->beginEditing();
    const auto track = host->addTrack ("Room", 0, long41);
    host->endEditing();

    ASSERT_TRUE (pumpUntil ([&] { return controller().getStatusSnapshot().problemText.isNotEmpty(); }));
    EXPECT_EQ (controller().getStatusSnapshot().problemText, ruduriru::tooLongMessage);
    EXPECT_EQ (logLinesContaining ("too long to keep in memory (900 MB)"), 1);
    EXPECT_EQ (ruduriru::cacheBytesInUse().load(), 0);

    pumpFor (1100); // two more read opportunities
    EXPECT_EQ (logLinesContaining ("reading 'Room'"), 1);
    EXPECT_EQ (host->readCalls.load(), 0);

    host->beginEditing();
    host->dc().updateAudioSourceContent (host->ref(), track.source, 0);
    host->endEditing();
    EXPECT_EQ (logLinesContaining ("audio changed in 'Room'"), 1);
    ASSERT_TRUE (pumpUntil ([&] { return logLinesContaining ("reading 'Room'") == 2; }, 5000));
    ASSERT_TRUE (pumpUntil ([&] { return logLinesContaining ("too long to keep in memory") == 2; }, 2000));

    // A content update that leaves the samples alone marks nothing.
    host->beginEditing();
    host->dc().updateAudioSourceContent (host->ref(), track.source, ara::contentSamplesUnchanged);
    host->endEditing();
    EXPECT_EQ (logLinesContaining ("audio changed in 'Room'"), 1);
}

TEST_F (DocumentController, AReadThatWouldPassTheProcessWideLimitIsRefused)
{
    // Caches of other documents hold all but 100 kB of the 3500 MiB.
    struct Held
    {
        int64_t bytes = ruduriru::maxCacheBytesInProcess - 100000;
        Held() { ruduriru::cacheBytesInUse() += bytes; }
        ~Held() { ruduriru::cacheBytesInUse() -= bytes; }
    } others;

    host->beginEditing();
    host->addTrack ("OH", 0, hits (1.0, 71)); // 192,000 bytes
    host->endEditing();
    ASSERT_TRUE (pumpUntil ([&] { return logLinesContaining ("too long to keep in memory (0 MB)") == 1; }, 5000));
    EXPECT_EQ (ruduriru::cacheBytesInUse().load(), others.bytes);
    ASSERT_TRUE (pumpUntil ([&] { return controller().getStatusSnapshot().problemText.isNotEmpty(); }, 1000));
    EXPECT_EQ (controller().getStatusSnapshot().problemText, ruduriru::tooLongMessage);
}

TEST_F (DocumentController, ASourceDestroyedWhileItsReadRunsIsLeftAloneAndItsBytesReturn)
{
    const auto before = ruduriru::cacheBytesInUse().load();
    host->readDelayMs = 15; // 60 s in blocks of 32768: about 1.3 s of reading
    host->beginEditing();
    const auto track = host->addTrack ("OH", 0, hits (60.0, 9));
    host->endEditing();

    ASSERT_TRUE (pumpUntil ([&] { return host->readCalls.load() >= 3; }));
    EXPECT_EQ (ruduriru::cacheBytesInUse().load(), before + 4 * 60 * 48000);

    host->beginEditing();
    host->removeTrack (track);
    host->endEditing();

    ASSERT_TRUE (pumpUntil ([&] { return ruduriru::cacheBytesInUse().load() == before; }, 5000));
    pumpFor (300);
    EXPECT_EQ (logLinesContaining ("finished reading"), 0);
    EXPECT_EQ (controller().getStatusSnapshot().trackCount, 0);
    EXPECT_EQ (ruduriru::cacheBytesInUse().load(), before);
}

TEST_F (DocumentController, DestroyingTheControllerStopsARunningRead)
{
    const auto before = ruduriru::cacheBytesInUse().load();
    host->readDelayMs = 15;
    host->beginEditing();
    host->addTrack ("OH", 0, hits (60.0, 13));
    host->endEditing();
    ASSERT_TRUE (pumpUntil ([&] { return host->readCalls.load() >= 2; }));

    host.reset();
    EXPECT_EQ (ruduriru::cacheBytesInUse().load(), before);
    EXPECT_EQ (logLinesContaining ("finished reading"), 0);
}

TEST_F (DocumentController, TheStoredReferenceNameOvertakesTheLoudestTrack)
{
    host->beginEditing();
    host->addTrack ("Kick", 0, hits (3.0, 21, 0.1f));
    host->addTrack ("Snare", 1, hits (3.0, 22, 0.6f));
    host->endEditing();
    ASSERT_TRUE (waitForMeasurement());
    EXPECT_EQ (logLinesContaining ("measuring 2 tracks against 'Snare'"), 1);
    EXPECT_EQ (controller().getSettings().referenceName, "Snare");

    controller().setReference ("Kick");
    ASSERT_TRUE (pumpUntil ([&]
    {
        const auto m = controller().getCurrentMeasurement();
        return m != nullptr && m->rows[0].isReference;
    }));
    EXPECT_EQ (logLinesContaining ("measuring 2 tracks against 'Kick'"), 1);
    EXPECT_FALSE (controller().getCurrentMeasurement()->rows[1].isReference);
}

// A measurement published but not yet taken over must not undo a reference chosen or restored in
// that gap. The test waits for the job's publish without running the message loop, so the choice
// lands between the publish and the heartbeat's take-over every time.
enum class ReferenceRoute
{
    choice,
    restore
};

void PrintTo (ReferenceRoute route, std::ostream* os) { *os << (route == ReferenceRoute::choice ? "choice" : "restore"); }

class AReferenceChosenBeforeTheTakeOver : public DocumentController,
                                          public ::testing::WithParamInterface<ReferenceRoute>
{
};

TEST_P (AReferenceChosenBeforeTheTakeOver, IsKeptAndMeasuredAgainst)
{
    std::vector<uint8_t> kickArchive;
    {
        FakeHost other;
        other.controller().setReference ("Kick");
        ASSERT_TRUE (other.store());
        kickArchive = other.archive;
    }

    const auto overhead = hits (4.0, 81);
    host->beginEditing();
    host->addTrack ("OH", 0, overhead);
    host->addTrack ("Kick", 1, delayedCopy (overhead, 30, 0.6f));
    host->addTrack ("Snare", 2, delayedCopy (overhead, 70, 0.4f));
    host->endEditing();

    ASSERT_TRUE (pumpUntil ([&] { return controller().isMeasuring(); }, 30000));
    const auto deadline = now() + 60000;
    while (controller().isMeasuring() && (int32_t) (deadline - now()) > 0)
        juce::Thread::sleep (2);
    ASSERT_FALSE (controller().isMeasuring());
    ASSERT_EQ (controller().getCurrentMeasurement(), nullptr); // published, not taken over
    EXPECT_EQ (logLinesContaining ("measuring 3 tracks against 'OH'"), 1);

    if (GetParam() == ReferenceRoute::choice)
    {
        controller().setReference ("Kick");
    }
    else
    {
        host->archive = kickArchive;
        ASSERT_TRUE (host->restore());
    }
    ASSERT_EQ (controller().getSettings().referenceName, "Kick");

    ASSERT_TRUE (pumpUntil ([&] { return logLinesContaining ("measuring 3 tracks against 'Kick'") == 1; }, 2000));
    EXPECT_EQ (controller().getSettings().referenceName, "Kick");
    ASSERT_TRUE (pumpUntil ([&]
    {
        const auto m = controller().getCurrentMeasurement();
        return m != nullptr && m->rows[1].isReference && ! controller().isMeasuring();
    }, 60000));
    EXPECT_EQ (controller().getSettings().referenceName, "Kick");
    EXPECT_FALSE (controller().getCurrentMeasurement()->rows[0].isReference);
}

INSTANTIATE_TEST_SUITE_P (Routes, AReferenceChosenBeforeTheTakeOver,
                          ::testing::Values (ReferenceRoute::choice, ReferenceRoute::restore),
                          [] (const auto& route) { return route.param == ReferenceRoute::choice ? "Choice" : "Restore"; });

TEST_F (DocumentController, ANewSelectionOvertakesARunningMeasurement)
{
    addKit (hits (30.0, 31));

    ASSERT_TRUE (pumpUntil ([&] { return controller().isMeasuring() || controller().getCurrentMeasurement() != nullptr; }, 10000));
    const auto firstRequest = controller().getRequestHash();
    controller().setSelection (1.0, 9.0);

    ASSERT_TRUE (pumpUntil ([&]
    {
        const auto m = controller().getCurrentMeasurement();
        return m != nullptr && m->requestHash != firstRequest && ! controller().isMeasuring();
    }, 30000));
    EXPECT_EQ (controller().getCurrentMeasurement()->requestHash, controller().getRequestHash());
    EXPECT_EQ (logLinesContaining ("measuring 3 tracks against 'OH'"), 2);
    // The overtaken job (about a second of work) stopped at its next check, without its line.
    EXPECT_EQ (logLinesContaining ("measured 3 tracks against 'OH'"), 1);
}

TEST_F (DocumentController, ATrackLeftAloneOvertakesAMeasurementOfTheTracksBefore)
{
    const auto kit = addKit (hits (40.0, 33));
    ASSERT_TRUE (pumpUntil ([&] { return controller().getActiveMeasureJobs() > 0; }));

    // The remaining track is its own measurement at once; the running job must not replace it.
    ASSERT_TRUE (removeKickAndSnare (kit));
    ASSERT_TRUE (pumpUntil ([&] { return controller().getActiveMeasureJobs() == 0; }));
    pumpFor (300);
    ASSERT_NE (controller().getCurrentMeasurement(), nullptr);
    EXPECT_EQ (controller().getCurrentMeasurement()->rows.size(), 1u);
    EXPECT_EQ (controller().getCurrentMeasurement()->rows[0].name, "OH");
    EXPECT_FALSE (controller().isMeasuring());
    EXPECT_EQ (logLinesContaining ("measured 3 tracks"), 0);
}

// A job that has found its generation current must not publish once the heartbeat overtook it
// while the job waited for the measurement slots: holding their lock here parks the finished job
// just before its publish while the tracks are taken away.
TEST_F (DocumentController, AJobOvertakenWhileItWaitsToPublishLeavesNoTrace)
{
    const auto kit = addKit (hits (20.0, 35));
    ASSERT_TRUE (pumpUntil ([&] { return controller().getActiveMeasureJobs() > 0; }, 30000));

    {
        const juce::ScopedLock slots (ruduriru::AlignDocumentControllerProbe::measureLock (controller()));
        const auto deadline = now() + 60000;
        while (logLinesContaining ("measured 3 tracks") == 0 && (int32_t) (deadline - now()) > 0)
            juce::Thread::sleep (5);
        ASSERT_EQ (logLinesContaining ("measured 3 tracks"), 1);
        juce::Thread::sleep (100); // the job has compared its generation by now, or waits to

        ASSERT_TRUE (removeKickAndSnare (kit));
        EXPECT_EQ (controller().getActiveMeasureJobs(), 1);
    }

    ASSERT_TRUE (pumpUntil ([&] { return controller().getActiveMeasureJobs() == 0; }));
    pumpFor (300);
    ASSERT_NE (controller().getCurrentMeasurement(), nullptr);
    EXPECT_EQ (controller().getCurrentMeasurement()->rows.size(), 1u);
    EXPECT_FALSE (controller().isMeasuring());
}

// Every track removed in one edit cycle, while a job measures them or once "Align all" is played:
// nothing of them stays current, and tracks added afterwards are measured afresh and played without
// an entry of the gone ones, although their region sequences may land at the freed addresses.
enum class EveryTrackRemoved
{
    midMeasure,
    afterAlignAll
};

void PrintTo (EveryTrackRemoved when, std::ostream* os)
{
    *os << (when == EveryTrackRemoved::midMeasure ? "midMeasure" : "afterAlignAll");
}

class EveryTrackGoes : public DocumentController
{
protected:
    // OH, the loudest and so the reference, second in the host's order: what is made for the
    // reference is then told apart from what is made for the first track (Kick).
    std::vector<FakeHost::Track> addThree (const Recording& overhead)
    {
        host->beginEditing();
        std::vector<FakeHost::Track> tracks { host->addTrack ("OH", 1, overhead),
                                              host->addTrack ("Kick", 0, delayedCopy (overhead, 10, 0.5f)),
                                              host->addTrack ("Snare", 2, delayedCopy (overhead, 20, -0.5f)) };
        host->endEditing();
        return tracks;
    }

    // Children first, as a host destroys them.
    void removeAll (const std::vector<FakeHost::Track>& tracks)
    {
        host->beginEditing();
        for (const auto& t : tracks)
            host->removeTrack (t);
        host->endEditing();
    }

    void expectNothingCurrent()
    {
        EXPECT_EQ (controller().getCurrentMeasurement(), nullptr);
        EXPECT_EQ (controller().getCurrentCheck(), nullptr);
        EXPECT_FALSE (controller().isMeasuring());
        const auto display = controller().getDisplay();
        EXPECT_EQ (display.trackCount, 0);
        EXPECT_TRUE (display.rows.empty());
        EXPECT_EQ (display.referenceEnvelope, nullptr);
        EXPECT_EQ (controller().tryGetPlan(), nullptr);
        const auto plan = controller().getCurrentPlan();
        EXPECT_TRUE (plan == nullptr || plan->entries.empty());
        // No request of theirs is remembered: the next tracks are measured even when their sequences
        // land at the freed addresses and so hash as the gone ones did.
        EXPECT_EQ (controller().getRequestHash(), 0u);
    }
};

class EveryTrackRemovedAtOnce : public EveryTrackGoes,
                                public ::testing::WithParamInterface<EveryTrackRemoved>
{
};

TEST_P (EveryTrackRemovedAtOnce, LeavesNothingOfThemCurrentAndTheNextTracksAreMeasuredAfresh)
{
    const auto overhead = hits (4.0, 91);
    const auto before = addThree (overhead);

    // Mid-measure, the job is parked just before its publish (its lock held here, which the
    // heartbeat on this thread takes again) until the next tracks have come, but not their audio.
    std::unique_ptr<juce::ScopedLock> parked;
    if (GetParam() == EveryTrackRemoved::midMeasure)
    {
        parked = std::make_unique<juce::ScopedLock> (ruduriru::AlignDocumentControllerProbe::measureLock (controller()));
        ASSERT_TRUE (pumpUntil ([&] { return controller().getActiveMeasureJobs() > 0; }, 30000));
        const auto deadline = now() + 60000;
        while (logLinesContaining ("measured 3 tracks") == 0 && (int32_t) (deadline - now()) > 0)
            juce::Thread::sleep (5);
        ASSERT_EQ (logLinesContaining ("measured 3 tracks"), 1);
        juce::Thread::sleep (100); // the job has compared its generation by now, or waits to
    }
    else
    {
        ASSERT_TRUE (waitForMeasurement());
        controller().setApplyAll (true);
        ASSERT_TRUE (pumpUntil ([&] { return controller().getCurrentCheck() != nullptr; }));
        ASSERT_NE (controller().tryGetPlan(), nullptr);
    }

    removeAll (before);
    ASSERT_TRUE (pumpUntil ([&] { return controller().getStatusSnapshot().trackCount == 0; }, 5000));
    pumpFor (300);
    expectNothingCurrent();
    EXPECT_EQ (logLinesContaining ("measuring 3 tracks"), 1);

    const auto after = addThree (overhead);
    if (parked != nullptr)
    {
        pumpFor (300);
        EXPECT_EQ (controller().getActiveMeasureJobs(), 1);
        parked.reset();
        ASSERT_TRUE (pumpUntil ([&] { return controller().getActiveMeasureJobs() == 0; }));
        pumpFor (300);
        EXPECT_EQ (controller().getCurrentMeasurement(), nullptr) << "the job for the gone tracks published";
        EXPECT_EQ (controller().tryGetPlan(), nullptr);
    }

    // The same kit again: measured afresh, and unplayed by the plan until its own measurement is in.
    ASSERT_TRUE (pumpUntil ([&] { return logLinesContaining ("measuring 3 tracks") == 2; }, 30000));
    EXPECT_EQ (controller().tryGetPlan(), nullptr);
    ASSERT_TRUE (pumpUntil ([&] { return controller().getCurrentMeasurement() != nullptr && ! controller().isMeasuring(); }));
    pumpFor (300);

    const auto isNew = [&after] (const void* sequence)
    {
        return std::any_of (after.begin(), after.end(), [sequence] (const auto& t) { return (const void*) t.sequence == sequence; });
    };
    const auto m = controller().getCurrentMeasurement();
    ASSERT_EQ (m->rows.size(), 3u);
    for (const auto& row : m->rows)
        EXPECT_TRUE (isNew (row.regionSequence)) << row.name;
    EXPECT_EQ (controller().getDisplay().rows.size(), 3u);

    const auto* plan = controller().tryGetPlan();
    if (GetParam() == EveryTrackRemoved::afterAlignAll)
    {
        // "Align all" is still the user's setting: the new tracks are played as their measurement says.
        ASSERT_NE (plan, nullptr);
        EXPECT_EQ (plan->entries.size(), controller().planNow_by_id (*m).size());
        for (const auto& e : plan->entries)
            EXPECT_TRUE (isNew (e.regionSequence));
    }
    else
    {
        EXPECT_EQ (plan, nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P (Orders, EveryTrackRemovedAtOnce,
                          ::testing::Values (EveryTrackRemoved::midMeasure, EveryTrackRemoved::afterAlignAll),
                          [] (const auto& when) { return when.param == EveryTrackRemoved::midMeasure ? "MidMeasure" : "AfterAlignAll"; });

//==============================================================================
// Every track replaced by new ones (Tom 1 to 3) while "Align all" plays, in one edit cycle, in two
// back to back, or one by one with heartbeats between. The new region sequences are made first, so
// they land where the gone ones were freed. Whatever the order, nothing made for a gone track (a
// plan entry, a measurement row, a check, a display row) applies to a new one.
enum class Replacing
{
    inOneCycle,
    inTwoCyclesBackToBack,
    oneByOne
};

void PrintTo (Replacing order, std::ostream* os)
{
    *os << (order == Replacing::inOneCycle ? "inOneCycle" : order == Replacing::inTwoCyclesBackToBack ? "inTwoCyclesBackToBack" : "oneByOne");
}

class EveryTrackReplaced : public EveryTrackGoes
{
protected:
    static uint64_t serialOf (ara::RegionSequenceRef sequence)
    {
        return ruduriru::serialOf (reinterpret_cast<const ara::RegionSequence*> (sequence));
    }

    // What the renderer finds for each new track in the published plan, by its own rule.
    void expectNoEntryFor (const std::vector<FakeHost::Track>& tracks)
    {
        const auto* plan = controller().tryGetPlan();
        if (plan == nullptr)
            return;
        ruduriru::PlanEntryLookup lookup;
        for (const auto& t : tracks)
            EXPECT_EQ (lookup.find (*plan, t.sequence, serialOf (t.sequence)), nullptr) << "a new track takes a gone track's entry";
    }

    // No check (and, unless some of its tracks are left, no measurement) of a gone track.
    void expectOnly (const std::vector<FakeHost::Track>& live, bool measurementToo = true)
    {
        std::set<uint64_t> serials;
        for (const auto& t : live)
            serials.insert (serialOf (t.sequence));
        for (const auto& m : { measurementToo ? controller().getCurrentMeasurement() : nullptr, controller().getCurrentCheck() })
        {
            if (m == nullptr)
                continue;
            for (const auto& row : m->rows)
                EXPECT_EQ (serials.count (row.sequenceSerial), 1u) << "a row of the gone track " << row.name;
        }
    }
};

class EveryTrackReplacedInOrder : public EveryTrackReplaced,
                                  public ::testing::WithParamInterface<Replacing>
{
};

TEST_P (EveryTrackReplacedInOrder, NothingMadeForAGoneTrackAppliesToANewOne)
{
    const auto overhead = hits (2.0, 93);
    auto before = addThree (overhead);
    ASSERT_TRUE (waitForMeasurement());
    controller().setApplyAll (true);
    ASSERT_TRUE (pumpUntil ([&] { return controller().getCurrentCheck() != nullptr; }));
    ASSERT_NE (controller().tryGetPlan(), nullptr);

    const char* names[] = { "Tom 1", "Tom 2", "Tom 3" };
    std::vector<FakeHost::Track> after;
    const auto addTom = [&] (int i) { after.push_back (host->addTrack (names[i], i, hits (2.0, (uint32_t) (200 + i)))); };
    size_t reused = 0;
    const auto countReuse = [&]
    {
        for (const auto& t : after)
            for (const auto& gone : before)
                reused += t.sequence == gone.sequence ? 1 : 0;
    };

    switch (GetParam())
    {
        case Replacing::inOneCycle:
            host->beginEditing();
            for (const auto& t : before)
                host->removeTrack (t);
            for (int i = 0; i < 3; ++i)
                addTom (i);
            host->endEditing();
            break;
        case Replacing::inTwoCyclesBackToBack:
            removeAll (before);
            host->beginEditing();
            for (int i = 0; i < 3; ++i)
                addTom (i);
            host->endEditing();
            break;
        case Replacing::oneByOne:
            for (int i = 0; i < 3; ++i)
            {
                host->beginEditing();
                host->removeTrack (before[(size_t) i]);
                addTom (i);
                host->endEditing();
                pumpFor (300);
                expectNoEntryFor (after);
                // The reference went first: its overview went with it (the tracks left are not all
                // read yet, so none is drawn of them).
                EXPECT_EQ (controller().getDisplay().referenceEnvelope, nullptr) << "the overview of the gone reference is shown";
                // The tracks not yet replaced keep their own entries (and their measurement its rows).
                std::vector<FakeHost::Track> live (before.begin() + i + 1, before.end());
                live.insert (live.end(), after.begin(), after.end());
                expectOnly (live, i == 2);
                if (i < 2)
                {
                    ruduriru::PlanEntryLookup lookup;
                    const auto* plan = controller().tryGetPlan();
                    ASSERT_NE (plan, nullptr);
                    EXPECT_NE (lookup.find (*plan, before[2].sequence, serialOf (before[2].sequence)), nullptr)
                        << "Snare lost its entry when another track went";
                }
            }
            break;
    }
    countReuse();

    pumpFor (300);
    expectNoEntryFor (after);
    expectOnly (after);
    for (const auto& row : controller().getDisplay().rows)
        EXPECT_TRUE (juce::String (row.name).startsWith ("Tom")) << "the display shows the gone track " << row.name;

    // Nothing is measured or drawn of the new tracks yet: no plan, no overview of a gone track.
    EXPECT_EQ (controller().getCurrentMeasurement(), nullptr);
    EXPECT_EQ (controller().getDisplay().referenceEnvelope, nullptr) << "the overview of a gone track is shown";
    EXPECT_EQ (controller().tryGetPlan(), nullptr);
    RecordProperty ("sequencesAtFreedAddresses", (int) reused);
}

INSTANTIATE_TEST_SUITE_P (Orders, EveryTrackReplacedInOrder,
                          ::testing::Values (Replacing::inOneCycle, Replacing::inTwoCyclesBackToBack, Replacing::oneByOne),
                          [] (const auto& order)
                          {
                              return order.param == Replacing::inOneCycle ? "InOneEditCycle"
                                   : order.param == Replacing::inTwoCyclesBackToBack ? "InTwoEditCyclesBackToBack"
                                                                                     : "OneByOne";
                          });

// Every track's recording taken away (the tracks stay) and the same recordings put back: the
// material hashes as it did, but nothing of the first measurement survived the moment without
// tracks, so the reference's overview is drawn again and the tracks are measured again.
TEST_F (EveryTrackReplaced, RecordingsPutBackThatHashAsBeforeAreMeasuredAndDrawnAgain)
{
    const auto overhead = hits (2.0, 95);
    const auto before = addThree (overhead);
    ASSERT_TRUE (waitForMeasurement());
    ASSERT_NE (controller().getDisplay().referenceEnvelope, nullptr);
    const auto firstRequest = controller().getRequestHash();

    host->beginEditing();
    for (const auto& t : before)
        host->removeRecording (t);
    host->endEditing();
    ASSERT_TRUE (pumpUntil ([&] { return controller().getStatusSnapshot().trackCount == 0; }, 5000));
    pumpFor (300);
    expectNothingCurrent();

    // Put back in reverse, so that each new source lands where its track's gone one was freed and
    // the sources are listed (by address) in the same order as before.
    host->beginEditing();
    for (auto t = before.rbegin(); t != before.rend(); ++t)
        host->addRecording (t->sequence, "again", *t->recording);
    host->endEditing();
    ASSERT_TRUE (pumpUntil ([&] { return logLinesContaining ("measuring 3 tracks") == 2; }, 30000)) << "not measured again";
    if (addressesComeBack)
    {
        EXPECT_EQ (controller().getRequestHash(), firstRequest) << "the material hashes otherwise: the case is not tried";
    }
    EXPECT_NE (controller().getDisplay().referenceEnvelope, nullptr) << "the reference's overview was not drawn again";
}

// A check still running when every track goes is overtaken: it never becomes current, not even for
// tracks of the same names made at once (or after a heartbeat saw none), which it would otherwise
// show as checked.
enum class CheckOvertaken
{
    tracksReplacedInOneCycle,
    recordingsGoneThenBack
};

class ACheckRunningWhenEveryTrackGoes : public EveryTrackReplaced,
                                        public ::testing::WithParamInterface<CheckOvertaken>
{
};

TEST_P (ACheckRunningWhenEveryTrackGoes, NeverBecomesCurrent)
{
    const auto overhead = hits (2.0, 97);
    auto before = addThree (overhead);
    ASSERT_TRUE (waitForMeasurement());
    ASSERT_TRUE (pumpUntil ([&] { return logLinesContaining ("measured 3 tracks") == 1; }, 5000));

    // The check is parked just before its publish (its lock held here, which the heartbeat and the
    // host's calls on this thread take again).
    controller().setApplyAll (true);
    ASSERT_TRUE (pumpUntil ([&] { return logLinesContaining ("checking the alignment of 3 tracks") == 1; }, 5000));
    auto parked = std::make_unique<juce::ScopedLock> (ruduriru::AlignDocumentControllerProbe::measureLock (controller()));
    const auto deadline = now() + 60000;
    while (logLinesContaining ("measured 3 tracks") < 2 && (int32_t) (deadline - now()) > 0)
        juce::Thread::sleep (5);
    ASSERT_EQ (logLinesContaining ("measured 3 tracks"), 2);
    juce::Thread::sleep (100); // the job has compared its generation by now, or waits to
    ASSERT_EQ (controller().getCurrentCheck(), nullptr);

    std::vector<FakeHost::Track> after;
    if (GetParam() == CheckOvertaken::tracksReplacedInOneCycle)
    {
        host->beginEditing();
        for (const auto& t : before)
            host->removeTrack (t);
        after = { host->addTrack ("OH", 1, overhead), host->addTrack ("Kick", 0, delayedCopy (overhead, 10, 0.5f)),
                  host->addTrack ("Snare", 2, delayedCopy (overhead, 20, -0.5f)) };
        host->endEditing();
    }
    else
    {
        host->beginEditing();
        for (const auto& t : before)
            host->removeRecording (t);
        host->endEditing();
        ASSERT_TRUE (pumpUntil ([&] { return controller().getStatusSnapshot().trackCount == 0; }, 5000));
        host->beginEditing();
        for (const auto& t : before)
            after.push_back (host->addRecording (t.sequence, "again", *t.recording));
        host->endEditing();
    }
    pumpFor (300);

    parked.reset();
    ASSERT_TRUE (pumpUntil ([&] { return controller().getActiveMeasureJobs() == 0; }, 30000));
    pumpFor (300);
    EXPECT_EQ (controller().getCurrentCheck(), nullptr) << "the check of the gone tracks became current";
    for (const auto& row : controller().getDisplay().rows)
        EXPECT_NE (row.checkStatus, 2) << row.name << " shows as checked by a check of a gone track";
}

// The same for a measurement still running when every track is replaced in one edit cycle (the
// heartbeat never sees the document without tracks): its rows never become current or shown.
TEST_F (EveryTrackReplaced, AMeasurementRunningWhenEveryTrackIsReplacedNeverBecomesCurrent)
{
    const auto overhead = hits (2.0, 99);
    auto before = addThree (overhead);

    auto parked = std::make_unique<juce::ScopedLock> (ruduriru::AlignDocumentControllerProbe::measureLock (controller()));
    ASSERT_TRUE (pumpUntil ([&] { return controller().getActiveMeasureJobs() > 0; }, 30000));
    const auto deadline = now() + 60000;
    while (logLinesContaining ("measured 3 tracks") == 0 && (int32_t) (deadline - now()) > 0)
        juce::Thread::sleep (5);
    ASSERT_EQ (logLinesContaining ("measured 3 tracks"), 1);
    juce::Thread::sleep (100); // the job has compared its generation by now, or waits to

    host->beginEditing();
    for (const auto& t : before)
        host->removeTrack (t);
    const std::vector<FakeHost::Track> after { host->addTrack ("Tom 1", 0, hits (2.0, 210)), host->addTrack ("Tom 2", 1, hits (2.0, 211)) };
    host->endEditing();
    pumpFor (300);

    parked.reset();
    ASSERT_TRUE (pumpUntil ([&] { return controller().getActiveMeasureJobs() == 0; }, 30000));
    pumpFor (300);
    EXPECT_EQ (controller().getCurrentMeasurement(), nullptr) << "the measurement of the gone tracks became current";
    for (const auto& row : controller().getDisplay().rows)
        EXPECT_TRUE (juce::String (row.name).startsWith ("Tom")) << "the display shows the gone track " << row.name;
}

INSTANTIATE_TEST_SUITE_P (Orders, ACheckRunningWhenEveryTrackGoes,
                          ::testing::Values (CheckOvertaken::tracksReplacedInOneCycle, CheckOvertaken::recordingsGoneThenBack),
                          [] (const auto& order)
                          {
                              return order.param == CheckOvertaken::tracksReplacedInOneCycle ? "TracksReplacedInOneEditCycle"
                                                                                              : "RecordingsGoneThenBack";
                          });

// The host edits its document on a thread of its own while the heartbeat reads it on the
// message thread: sources appear and go without the heartbeat touching one that is gone.
TEST_F (DocumentController, AHostEditingOnAnotherThreadNeverRacesTheHeartbeat)
{
    std::atomic<bool> stop { false };
    std::atomic<int> cycles { 0 };
    std::thread hostThread ([&]
    {
        while (! stop.load())
        {
            host->beginEditing();
            const auto t = host->addTrack ("Kick", 0, hits (0.2, (uint32_t) cycles.load()));
            host->endEditing();
            std::this_thread::sleep_for (std::chrono::microseconds (300));
            host->beginEditing();
            host->removeTrack (t);
            host->endEditing();
            ++cycles;
        }
    });

    pumpFor (1500);
    stop = true;
    hostThread.join();
    EXPECT_GT (cycles.load(), 10);
    EXPECT_EQ (logLinesContaining ("host created an audio source"), cycles.load());

    ASSERT_TRUE (pumpUntil ([&] { return controller().getStatusSnapshot().trackCount == 0; }, 1000));
}

TEST_F (DocumentController, TestVariablesReplaceThePlanForEveryRow)
{
    host->beginEditing();
    host->addTrack ("OH", 0, hits (1.0, 41));
    host->endEditing();
    ASSERT_TRUE (waitForMeasurement());

    {
        const ScopedEnvironment env ({ { "MB_ALIGN_TEST_DELAY", " 480xyz" }, { "MB_ALIGN_TEST_FLIP", "" } });
        controller().setTrim ("OH", 1); // any settings change rebuilds the plan
        ASSERT_TRUE (pumpUntil ([&] { return controller().tryGetPlan() != nullptr; }, 1000));
        auto* plan = controller().tryGetPlan();
        ASSERT_EQ (plan->entries.size(), 1u);
        EXPECT_EQ (plan->entries[0].delay, 480);
        EXPECT_TRUE (plan->entries[0].flip);
        EXPECT_EQ (plan->entries[0].allPassFrequency, 0.0);
        EXPECT_EQ (plan->entries[0].allPassQ, 1.0);
        EXPECT_EQ (plan->entries[0].regionSequence, controller().getCurrentMeasurement()->rows[0].regionSequence);

        ::setenv ("MB_ALIGN_TEST_ALLPASS", "95.5", 1);
        controller().setTrim ("OH", 2);
        ASSERT_TRUE (pumpUntil ([&] { return controller().tryGetPlan() != plan; }, 1000));
        plan = controller().tryGetPlan();
        EXPECT_EQ (plan->entries[0].allPassFrequency, 95.5);
        EXPECT_EQ (plan->entries[0].allPassQ, 1.3);
        ::unsetenv ("MB_ALIGN_TEST_ALLPASS");
    }
    EXPECT_EQ (logLinesContaining ("plan: "), 0);

    // Without the variables the settings decide again: nothing applied, so nothing published.
    controller().setTrim ("OH", 0);
    ASSERT_TRUE (pumpUntil ([&] { return controller().tryGetPlan() == nullptr; }, 1000));
}

// A renderer that starts a filter afresh takes its state from the entry's pre-roll kernel: made
// with the plan for the entry's own filter at the measurement's rate, shared by entries with the
// same filter, absent where nothing is filtered.
TEST_F (DocumentController, EveryFilteredPlanEntryCarriesThePreRollKernelOfItsFilter)
{
    host->beginEditing();
    host->addTrack ("OH", 0, hits (1.0, 43));
    host->addTrack ("Kick", 0, hits (1.0, 44));
    host->endEditing();
    ASSERT_TRUE (waitForMeasurement());
    const auto rate = controller().getCurrentMeasurement()->sampleRate;

    const ScopedEnvironment env ({ { "MB_ALIGN_TEST_DELAY", "480" } });
    controller().setTrim ("OH", 1); // any settings change rebuilds the plan
    ASSERT_TRUE (pumpUntil ([&] { return controller().tryGetPlan() != nullptr; }, 1000));
    auto* plan = controller().tryGetPlan();
    ASSERT_EQ (plan->entries.size(), 2u);
    for (const auto& e : plan->entries)
        EXPECT_EQ (e.preRollKernel, nullptr);

    ::setenv ("MB_ALIGN_TEST_ALLPASS", "35", 1);
    ::setenv ("MB_ALIGN_TEST_ALLPASS_Q", "2.2", 1);
    controller().setTrim ("OH", 2);
    ASSERT_TRUE (pumpUntil ([&] { return controller().tryGetPlan() != plan; }, 1000));
    plan = controller().tryGetPlan();
    ::unsetenv ("MB_ALIGN_TEST_ALLPASS");
    ::unsetenv ("MB_ALIGN_TEST_ALLPASS_Q");
    ASSERT_EQ (plan->entries.size(), 2u);
    const auto& kernel = plan->entries[0].preRollKernel;
    ASSERT_NE (kernel, nullptr);
    EXPECT_EQ (plan->entries[1].preRollKernel, kernel);
    EXPECT_EQ (kernel->allPass.frequency, 35.0);
    EXPECT_EQ (kernel->allPass.q, 2.2);
    EXPECT_EQ (kernel->allPass.sampleRate, rate);
    EXPECT_EQ (kernel->weights, align::preRollKernel ({ 35.0, 2.2, rate }).weights);
}

TEST_F (DocumentController, ReplacedPlansStayAliveForAtLeastOneAndAHalfSeconds)
{
    host->beginEditing();
    host->addTrack ("OH", 0, hits (1.0, 51));
    host->endEditing();
    ASSERT_TRUE (waitForMeasurement());
    pumpFor (150); // the plan of the new measurement is built

    const auto settle = [&] (bool flip)
    {
        const auto* before = controller().tryGetPlan();
        controller().setFlip ("OH", flip);
        return pumpUntil ([&] { return controller().tryGetPlan() != before; }, 1000);
    };

    ASSERT_TRUE (settle (true));
    const auto retiredAfterFirst = controller().getRetiredPlanCount();
    const auto* flipped = controller().tryGetPlan();
    ASSERT_NE (flipped, nullptr);
    // Watched without keeping it alive: the test reads the plan only while the controller holds it.
    const std::weak_ptr<const ruduriru::Plan> watched = controller().getCurrentPlan();
    ASSERT_EQ (watched.lock().get(), flipped);
    EXPECT_TRUE (flipped->entries[0].flip);
    EXPECT_EQ (logLinesContaining ("plan: 'OH' delayed 0 samples, flipped"), 1);

    ASSERT_TRUE (settle (false));
    EXPECT_EQ (controller().tryGetPlan(), nullptr);  // an empty plan is not published
    EXPECT_EQ (controller().getRetiredPlanCount(), retiredAfterFirst + 1);
    {
        const auto stillHeld = watched.lock();       // still alive for a renderer that read it
        ASSERT_NE (stillHeld, nullptr);
        EXPECT_TRUE (stillHeld->entries[0].flip);
    }

    pumpFor (1600);
    controller().setTrim ("OH", 3);
    pumpFor (250);
    EXPECT_EQ (controller().getRetiredPlanCount(), 1u); // only the one replaced just now
    EXPECT_TRUE (watched.expired());
}

TEST_F (DocumentController, AnEditCycleMakesTheAudioThreadsTryFail)
{
    const auto tryFromAnotherThread = [&]
    {
        bool locked = false;
        std::thread audio ([&] { locked = controller().getProcessingLock().isLocked(); });
        audio.join();
        return locked;
    };

    EXPECT_TRUE (tryFromAnotherThread());
    host->beginEditing();
    EXPECT_FALSE (tryFromAnotherThread());
    host->endEditing();
    EXPECT_TRUE (tryFromAnotherThread());

    const auto before = controller().getLastPlanUseMs();
    controller().reportPlanUsed();
    EXPECT_NE (controller().getLastPlanUseMs(), before);
}

//==============================================================================
namespace
{
juce::MemoryBlock recordBytes (int version, std::function<void (juce::MemoryOutputStream&)> rest)
{
    juce::MemoryOutputStream out;
    out.writeInt (version);
    rest (out);
    return out.getMemoryBlock();
}

void useArchive (FakeHost& host, const juce::MemoryBlock& bytes)
{
    auto* data = static_cast<const uint8_t*> (bytes.getData());
    host.archive.assign (data, data + bytes.getSize());
}

void writeName (juce::MemoryOutputStream& out, const char* name) { out.write (name, strlen (name) + 1); }
} // namespace

TEST_F (DocumentController, SettingsRoundTripThroughTheHostsArchive)
{
    auto& c = controller();
    c.setReference ("OH L");
    c.setApply ("Kick", true);
    c.setFlip ("Snare", true);
    c.setTrim ("Snare", -40);
    c.setChoice ("Kick", 2);
    c.setAllPass ("Room", false);
    c.setSelection (1.5, 4.0);
    c.setToLatest (false);
    ASSERT_TRUE (host->store());

    FakeHost other;
    other.archive = host->archive;
    const auto versionBefore = other.controller().getSettingsVersion();
    ASSERT_TRUE (other.restore());
    EXPECT_EQ (other.controller().getSettings(), c.getSettings());
    EXPECT_FALSE (other.controller().isToLatest());
    EXPECT_EQ (other.controller().getSettingsVersion(), versionBefore + 1);
}

TEST_F (DocumentController, ARestoreOfAnOlderRecordEmptiesWhatItLacks)
{
    auto& c = controller();
    c.setTrim ("Kick", 9);
    c.setAllPass ("Kick", false);
    useArchive (*host, recordBytes (2, [] (auto& out)
    {
        out.writeBool (true);
        writeName (out, "OH");
        out.writeInt (1);
        writeName (out, "Kick");
        out.writeInt (1);
        writeName (out, "Snare");
    }));
    ASSERT_TRUE (host->restore());

    ruduriru::UserSettings expected;
    expected.referenceName = "OH";
    expected.appliedMics = { "Kick" };
    expected.flippedMics = { "Snare" };
    EXPECT_EQ (c.getSettings(), expected);
}

TEST_F (DocumentController, ARecordThatEndsEarlyRestoresWhatItHolds)
{
    controller().setFlip ("Tom", true);
    useArchive (*host, recordBytes (6, [] (auto& out)
    {
        out.writeBool (false);
        writeName (out, "Kick");
        out.writeInt (2);
        writeName (out, "Kick");
    }));
    ASSERT_TRUE (host->restore());
    ruduriru::UserSettings expected;
    expected.referenceName = "Kick";
    expected.appliedMics = { "Kick" };
    EXPECT_EQ (controller().getSettings(), expected);
    EXPECT_FALSE (controller().isToLatest());
}

TEST_F (DocumentController, ARefusedReadOrAnUnknownVersionChangesNothing)
{
    auto& c = controller();
    c.setFlip ("Tom", true);
    const auto settings = c.getSettings();
    const auto version = c.getSettingsVersion();

    ASSERT_TRUE (host->store());
    host->refuseArchiveReadsFrom = 12;
    EXPECT_FALSE (host->restore());
    EXPECT_EQ (c.getSettings(), settings);
    EXPECT_EQ (c.getSettingsVersion(), version);

    host->refuseArchiveReadsFrom = -1;
    for (int unknown : { 0, 7 })
    {
        useArchive (*host, recordBytes (unknown, [] (auto& out) { out.writeBool (false); writeName (out, "Kick"); }));
        EXPECT_TRUE (host->restore()) << unknown;
        EXPECT_EQ (c.getSettings(), settings);
        EXPECT_TRUE (c.isToLatest());
        EXPECT_EQ (c.getSettingsVersion(), version);
    }
}

TEST_F (DocumentController, AHostileArchiveIsPlayedAndCheckedOnlyWithinWhatCanBeSet)
{
    const auto overhead = hits (6.0, 11);
    host->beginEditing();
    host->addTrack ("OH", 0, overhead);
    host->addTrack ("Kick", 1, delayedCopy (overhead, 24, 0.8f));
    host->addTrack ("Snare", 2, delayedCopy (overhead, 60, -0.6f));
    host->endEditing();
    ASSERT_TRUE (waitForMeasurement());

    // A project file whose pins would overflow the plan or make the check measure for hours.
    ruduriru::UserSettings hostile;
    hostile.referenceName = "OH";
    hostile.appliedMics = { "Kick", "Snare" };
    hostile.pinnedDelays = { { "Kick", std::numeric_limits<int64_t>::max() }, { "Snare", 1000000000000LL } };
    hostile.trims = { { "Kick", std::numeric_limits<int32_t>::max() } };
    hostile.pinnedAllPass = { { "Snare", { 120.0, 0.0, 48000.0 } } };
    juce::MemoryOutputStream out;
    ASSERT_TRUE (ruduriru::writeSettingsRecord (out, hostile, false));
    useArchive (*host, out.getMemoryBlock());
    ASSERT_TRUE (host->restore());

    const auto s = controller().getSettings();
    EXPECT_TRUE (s.pinnedDelays.empty());
    EXPECT_TRUE (s.pinnedAllPass.empty());
    EXPECT_EQ (s.trims.at ("Kick"), ruduriru::maxTrim);

    // Without their pins the microphones follow the measurement, and the check finishes.
    ASSERT_TRUE (pumpUntil ([&] { return controller().tryGetPlan() != nullptr && controller().getCurrentCheck() != nullptr; }, 60000));
    const auto m = controller().getCurrentMeasurement();
    const auto* plan = controller().tryGetPlan();
    ASSERT_EQ (plan->entries.size(), 2u);
    EXPECT_EQ (plan->entries[0].delay, controller().currentDelayFor (*m, "Kick") + ruduriru::maxTrim);
    EXPECT_EQ (plan->entries[1].delay, controller().currentDelayFor (*m, "Snare"));
    for (const auto& row : controller().getDisplay().rows)
        EXPECT_FALSE (row.hasAppliedDelay) << row.label;
}

// Entries share a pre-roll kernel only when their filters are the same: the same frequency at
// another Q is another filter (another response, another pre-roll).
TEST_F (DocumentController, PlanEntriesWithTheSameFrequencyButAnotherQGetAPreRollKernelOfTheirOwn)
{
    const auto overhead = hits (2.0, 46);
    host->beginEditing();
    host->addTrack ("OH", 0, overhead);
    host->addTrack ("Kick", 1, delayedCopy (overhead, 24, 0.8f));
    host->addTrack ("Snare", 2, delayedCopy (overhead, 60, 0.6f));
    host->endEditing();
    ASSERT_TRUE (waitForMeasurement());
    const auto rate = controller().getCurrentMeasurement()->sampleRate;

    // All three applied with their all-passes pinned, as a project restores them: one frequency,
    // OH and Snare at Q 2.2, Kick between them at Q 0.5.
    ruduriru::UserSettings pinned;
    pinned.referenceName = "OH";
    pinned.appliedMics = { "OH", "Kick", "Snare" };
    pinned.pinnedAllPass = { { "OH", { 35.0, 2.2, rate } }, { "Kick", { 35.0, 0.5, rate } }, { "Snare", { 35.0, 2.2, rate } } };
    juce::MemoryOutputStream out;
    ASSERT_TRUE (ruduriru::writeSettingsRecord (out, pinned, true));
    useArchive (*host, out.getMemoryBlock());
    ASSERT_TRUE (host->restore());
    ASSERT_TRUE (pumpUntil ([&]
    {
        const auto* plan = controller().tryGetPlan();
        return plan != nullptr && plan->entries.size() == 3u;
    }, 5000));

    const auto* plan = controller().tryGetPlan();
    std::shared_ptr<const align::PreRollKernel> atQ22, atQ05;
    for (const auto& e : plan->entries)
    {
        ASSERT_EQ (e.allPassFrequency, 35.0);
        ASSERT_NE (e.preRollKernel, nullptr) << "Q " << e.allPassQ;
        EXPECT_EQ (e.preRollKernel->allPass.frequency, 35.0);
        EXPECT_EQ (e.preRollKernel->allPass.q, e.allPassQ);
        EXPECT_EQ (e.preRollKernel->allPass.sampleRate, rate);
        EXPECT_EQ (e.preRollKernel->weights.size(), (size_t) align::preRoll ({ 35.0, e.allPassQ, rate })) << "Q " << e.allPassQ;
        auto& kept = e.allPassQ == 2.2 ? atQ22 : atQ05;
        if (kept == nullptr)
            kept = e.preRollKernel;
        EXPECT_EQ (e.preRollKernel, kept) << "entries with one filter share its kernel (Q " << e.allPassQ << ")";
    }
    ASSERT_NE (atQ22, nullptr);
    ASSERT_NE (atQ05, nullptr);
    EXPECT_NE (atQ22, atQ05);
}

//==============================================================================
namespace
{
// Every sample of every audio cache the controller holds is finite.
bool cachesAreFinite (AlignDocumentController& c)
{
    for (auto* source : c.getDocument()->getAudioSources())
        if (const auto cache = static_cast<ruduriru::AlignAudioSource*> (source)->getCache())
            for (const auto& channel : cache->channels)
                for (const auto x : channel)
                    if (! std::isfinite (x))
                        return false;
    return true;
}
} // namespace

TEST_F (DocumentController, NonFiniteSamplesCountAsSilence)
{
    const auto overhead = hits (6.0, 11);
    const auto kick = delayedCopy (overhead, 24, 0.8f);
    const auto snare = delayedCopy (overhead, 60, -0.6f);
    const auto addKit = [] (FakeHost& h, Recording oh, Recording k, Recording s)
    {
        h.beginEditing();
        h.addTrack ("OH", 0, std::move (oh));
        h.addTrack ("Kick", 1, std::move (k));
        h.addTrack ("Snare", 2, std::move (s));
        h.endEditing();
    };

    addKit (*host, overhead, kick, snare);
    FakeHost spoilt;
    {
        // NaN and infinities at the start, in the middle and at the end of one mic, and in the reference.
        constexpr auto nan = std::numeric_limits<float>::quiet_NaN();
        constexpr auto inf = std::numeric_limits<float>::infinity();
        auto oh = overhead;
        auto k = kick;
        oh.channels[0][150000] = nan;
        oh.channels[0][150001] = inf;
        k.channels[0].front() = nan;
        k.channels[0][144000] = inf;
        k.channels[0][200000] = nan;
        k.channels[0].back() = -inf;
        addKit (spoilt, oh, k, snare);
    }

    ASSERT_TRUE (waitForMeasurement());
    ASSERT_TRUE (pumpUntil ([&] { return spoilt.controller().getCurrentMeasurement() != nullptr; }, 20000));
    EXPECT_TRUE (cachesAreFinite (spoilt.controller()));

    const auto clean = controller().getCurrentMeasurement();
    const auto m = spoilt.controller().getCurrentMeasurement();
    ASSERT_EQ (m->rows.size(), 3u);
    ASSERT_EQ (clean->rows.size(), 3u);
    EXPECT_TRUE (m->rows[0].isReference); // the reference stays the reference
    for (size_t i = 1; i < 3; ++i)
    {
        const auto& was = clean->rows[i].result;
        const auto& is = m->rows[i].result;
        ASSERT_TRUE (was.measured) << m->rows[i].name;
        EXPECT_TRUE (is.measured) << m->rows[i].name;
        EXPECT_NEAR (is.lag, was.lag, 0.05) << m->rows[i].name;
        EXPECT_EQ (is.polarity, was.polarity) << m->rows[i].name;
        EXPECT_NEAR (is.confidence, was.confidence, 1.0f) << m->rows[i].name;
    }
}

TEST_F (DocumentController, RunningOutOfMemoryFailsTheReadWhichIsMadeAgain)
{
    static std::atomic<int> failures { 0 };
    struct PutBack
    {
        ~PutBack() { ruduriru::cacheMaker() = &ruduriru::makeUnfilledCache; }
    } putBack;
    failures = 1;
    ruduriru::cacheMaker() = [] (int64_t first, int64_t length, int32_t channels)
    {
        if (failures.fetch_sub (1) > 0)
            throw std::bad_alloc();
        return ruduriru::makeUnfilledCache (first, length, channels);
    };

    const auto before = ruduriru::cacheBytesInUse().load();
    host->beginEditing();
    host->addTrack ("OH", 0, hits (2.0, 3));
    host->endEditing();

    ASSERT_TRUE (waitForMeasurement());
    EXPECT_EQ (logLinesContaining ("reading the audio failed at sample 0; will retry"), 1);
    EXPECT_EQ (logLinesContaining ("reading 'OH', 48000 Hz, 1 ch, 96000 samples, access on (samples 0 to 96000)"), 2);
    EXPECT_EQ (logLinesContaining ("finished reading 96000 samples"), 1);
    EXPECT_EQ (ruduriru::cacheBytesInUse().load(), before + 4 * 96000);
}
