// The playback renderer's making of readers, in this process, with the threads that reach it put in
// a chosen order: the host's thread takes a source's last region away, or destroys the renderer,
// while a reader for it is being made, and the host's edit cycle keeps readers from being made.

#include "FakeHost.h"
#include "TempHome.h"

#include "plugin/AlignPlaybackRenderer.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

using namespace testhost;

namespace ruduriru
{
struct AlignPlaybackRendererProbe
{
    static void add (AlignPlaybackRenderer& r, ara::PlaybackRegion* region) { r.didAddPlaybackRegion (region); }
    static void remove (AlignPlaybackRenderer& r, ara::PlaybackRegion* region) { r.willRemovePlaybackRegion (region); }
    static void askForReaders (AlignPlaybackRenderer& r) { r.missingReaders = true; }
    static bool asksForReaders (const AlignPlaybackRenderer& r) { return r.missingReaders.load(); }

    // What the message thread runs for a request the renderer posted.
    static std::function<void()> postedRequest (AlignPlaybackRenderer& r)
    {
        return [link = r.link] { AlignPlaybackRenderer::serveRequest (*link); };
    }

    static bool hasReader (AlignPlaybackRenderer& r, const ara::AudioSource* source)
    {
        const ara::ScopedReadLock hold (r.readersLock);
        return r.readers.count (source) != 0;
    }
};
} // namespace ruduriru

namespace
{
using Probe = ruduriru::AlignPlaybackRendererProbe;

// The renderer's controller, whose processing lock the test holds: for writing on a thread of its
// own (an edit cycle elsewhere), or by keeping a try from returning until it is let go.
class HeldLocks : public ruduriru::ProcessingLockInterface
{
public:
    ruduriru::ProcessingLockHold getProcessingLock() override
    {
        std::unique_lock<std::mutex> lock (mutex);
        ++tries;
        changed.notify_all();
        changed.wait (lock, [this] { return ! holding; });
        return ruduriru::ProcessingLockHold (processingLock);
    }

    const ruduriru::Plan* tryGetPlan() const override { return nullptr; }
    void reportPlanUsed() override {}

    // Tries from now on wait until release().
    void hold()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        holding = true;
    }

    void release()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        holding = false;
        changed.notify_all();
    }

    // Waits for a try of the lock to have begun.
    bool waitForTry (int timeoutMs)
    {
        std::unique_lock<std::mutex> lock (mutex);
        return changed.wait_for (lock, std::chrono::milliseconds (timeoutMs), [this] { return tries > 0; });
    }

    ara::ReadWriteLock processingLock;

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false;
    int tries = 0;
};

class RendererReaders : public TempHome
{
protected:
    void SetUp() override
    {
        TempHome::SetUp();
        host = std::make_unique<FakeHost>();
        ASSERT_NE (host->ref(), nullptr);
        host->beginEditing();
        track = host->addTrack ("OH", 0, hits (2.0, 3));
        host->endEditing();
        renderer = std::make_unique<ruduriru::AlignPlaybackRenderer> (ara::DocumentController::fromRef (host->ref()), locks);
        renderer->prepareToPlay (48000.0, 128, 2, juce::AudioProcessor::singlePrecision, ara::AlwaysNonRealtime::no);
        Probe::add (*renderer, region());
    }

    void TearDown() override
    {
        renderer.reset();
        host.reset();
        TempHome::TearDown();
    }

    ara::PlaybackRegion* region() const { return reinterpret_cast<ara::PlaybackRegion*> (track.region); }
    const ara::AudioSource* source() const { return reinterpret_cast<const ara::AudioSource*> (track.source); }

    std::unique_ptr<FakeHost> host;
    FakeHost::Track track;
    HeldLocks locks;
    std::unique_ptr<ruduriru::AlignPlaybackRenderer> renderer;
};
} // namespace

// The message thread has begun the reader of the overhead's source when the host's thread takes the
// overhead's only region away, or releases the renderer's resources: the reader that is made must
// not stay behind, for a source the renderer no longer plays (and that the host may destroy next) or
// past the release (it would keep that preparation's rate and buffering).
struct HostActsWhileAReaderIsMade
{
    const char* name;
    void (*act) (ruduriru::AlignPlaybackRenderer&, ara::PlaybackRegion*);
};

void PrintTo (const HostActsWhileAReaderIsMade& c, std::ostream* os) { *os << c.name; }

class RendererReadersHeld : public RendererReaders, public ::testing::WithParamInterface<HostActsWhileAReaderIsMade> {};

TEST_P (RendererReadersHeld, TheReaderBeingMadeDoesNotStayBehind)
{
    locks.hold();
    Probe::askForReaders (*renderer);
    std::thread messageThread ([this] { renderer->handleAsyncUpdate(); });
    ASSERT_TRUE (locks.waitForTry (10000)) << "no reader was begun";

    std::atomic<bool> done { false };
    std::thread hostThread ([this, &done]
    {
        GetParam().act (*renderer, region());
        done = true;
    });
    // The host's call may wait for the reader being made; it must not be able to slip past it.
    for (int waited = 0; ! done && waited < 300; waited += 5)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    locks.release();
    messageThread.join();
    hostThread.join();

    EXPECT_FALSE (Probe::hasReader (*renderer, source())) << "a reader stayed behind";
}

INSTANTIATE_TEST_SUITE_P (RendererReaders, RendererReadersHeld, ::testing::Values (
    HostActsWhileAReaderIsMade { "ItsSourcesLastRegionLeaves",
                                 [] (ruduriru::AlignPlaybackRenderer& r, ara::PlaybackRegion* region) { Probe::remove (r, region); } },
    HostActsWhileAReaderIsMade { "TheRenderersResourcesAreReleased",
                                 [] (ruduriru::AlignPlaybackRenderer& r, ara::PlaybackRegion*) { r.releaseResources(); } }),
    [] (const ::testing::TestParamInfo<HostActsWhileAReaderIsMade>& p) { return std::string (p.param.name); });

// Released, the renderer makes no reader until it is prepared again: one made meanwhile would keep
// the old preparation's values.
TEST_F (RendererReaders, MakesNoReaderBetweenReleaseAndTheNextPreparation)
{
    renderer->releaseResources();
    Probe::askForReaders (*renderer);
    renderer->handleAsyncUpdate();
    EXPECT_FALSE (Probe::hasReader (*renderer, source()));

    renderer->prepareToPlay (44100.0, 256, 2, juce::AudioProcessor::singlePrecision, ara::AlwaysNonRealtime::no);
    EXPECT_TRUE (Probe::hasReader (*renderer, source()));
}

// While the host edits on another thread (the processing lock held for writing), sources may change
// under a reader being made: none is made, and the request stays for after the cycle.
TEST_F (RendererReaders, NoReaderIsMadeWhileTheHostEditsAndTheRequestStaysForAfterIt)
{
    std::atomic<bool> editing { false }, endEdit { false };
    std::thread hostThread ([&]
    {
        locks.processingLock.enterWrite();
        editing = true;
        while (! endEdit)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        locks.processingLock.exitWrite();
    });
    while (! editing)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    Probe::askForReaders (*renderer);
    renderer->handleAsyncUpdate();
    EXPECT_FALSE (Probe::hasReader (*renderer, source())) << "a reader was made inside the host's edit cycle";
    EXPECT_TRUE (Probe::asksForReaders (*renderer)) << "the request was dropped";

    endEdit = true;
    hostThread.join();
    renderer->handleAsyncUpdate();
    EXPECT_TRUE (Probe::hasReader (*renderer, source()));
    EXPECT_FALSE (Probe::asksForReaders (*renderer));
}

// The host destroys the renderer on its own thread (it closes the instance) while the message thread
// serves a request the renderer posted: the destruction waits for the reader being made, which
// goes with the rest, and a request delivered after it does nothing.
TEST_F (RendererReaders, ARendererDestroyedWhileItMakesReadersWaitsForThem)
{
    const auto request = Probe::postedRequest (*renderer);
    const auto lateRequest = Probe::postedRequest (*renderer);
    locks.hold();
    Probe::askForReaders (*renderer);
    std::thread messageThread (request);
    ASSERT_TRUE (locks.waitForTry (10000)) << "no reader was begun";

    std::atomic<bool> destroyed { false };
    std::thread hostThread ([this, &destroyed]
    {
        renderer.reset();
        destroyed = true;
    });
    for (int waited = 0; ! destroyed && waited < 300; waited += 5)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    EXPECT_FALSE (destroyed) << "the renderer went while the message thread was making its readers";
    locks.release();
    messageThread.join();
    hostThread.join();
    EXPECT_TRUE (destroyed);
    lateRequest();
}
