// Lifetimes and threads across the component's boundary: a controller destroyed with objects the host
// left behind, regions given and taken on the host's thread while the audio thread renders, instances
// opened and closed off the message thread while it runs timers, and the message system kept alive
// by a document controller alone.

#include "TestSupport.h"

#include <atomic>
#include <thread>

using namespace platformtest;

namespace
{

// A host that gives the plug-in nothing to read and no archive: enough to make a controller directly.
ara::AudioReaderHostRef noReader (void*, ara::AudioSourceHostRef) { return nullptr; }
bool noSamples (void*, ara::AudioReaderHostRef, int64_t, int64_t, float* const*) { return false; }
void noDestroy (void*, ara::AudioReaderHostRef) {}
int64_t noArchiveSize (void*, ara::ArchiveReaderHostRef) { return 0; }
bool noArchiveRead (void*, ara::ArchiveReaderHostRef, int64_t, int64_t, uint8_t*) { return false; }
bool noArchiveWrite (void*, ara::ArchiveWriterHostRef, int64_t, int64_t, const uint8_t*) { return false; }

const ara::AudioAccessInterface silentAccess { &noReader, &noSamples, &noDestroy };
const ara::ArchivingInterface silentArchive { &noArchiveSize, &noArchiveRead, &noArchiveWrite };

ara::HostInterfaces silentHost()
{
    ara::HostInterfaces host;
    host.audioAccess = &silentAccess;
    host.archiving = &silentArchive;
    return host;
}

struct LeftoverCase
{
    const char* name;
    bool objectsLeft;
    bool cycleOpen;
    std::vector<std::string> expected;   // what reaches the controller from its destruction on
};

void PrintTo (const LeftoverCase& c, std::ostream* os) { *os << c.name; }

class ControllerDestroyed : public testing::TestWithParam<LeftoverCase> {};

} // namespace

// The plug-in guards its model against its timer and jobs with the edit cycle; objects the host did
// not destroy itself must go the same way, and a cycle the host left open must end before the
// controller does.
TEST_P (ControllerDestroyed, LeftoversGoInsideOneEditCycleThatEndsBeforeTheController)
{
    const auto& param = GetParam();
    host::Component component (recorderPath());
    host::Instance instance (component);
    const auto& factory = instance.araFactory();

    const auto hostInterfaces = silentHost();
    ara::DocumentProperties properties;
    properties.name = "Leftovers";
    const auto dc = factory.createDocumentController (&factory, &hostInterfaces, &properties);
    ASSERT_NE (dc.ref, nullptr);
    const auto& f = *dc.functions;

    if (param.objectsLeft)
    {
        f.beginEditing (dc.ref);
        ara::AudioSourceProperties sourceProperties;
        sourceProperties.name = "Kick";
        sourceProperties.sampleRate = 48000.0;
        sourceProperties.channelCount = 1;
        sourceProperties.sampleCount = 100;
        auto* source = f.createAudioSource (dc.ref, nullptr, &sourceProperties);
        ara::AudioModificationProperties modificationProperties;
        modificationProperties.name = "KickMod";
        auto* modification = f.createAudioModification (dc.ref, source, nullptr, &modificationProperties);
        ara::RegionSequenceProperties sequenceProperties;
        sequenceProperties.name = "KickTrack";
        auto* sequence = f.createRegionSequence (dc.ref, nullptr, &sequenceProperties);
        ara::PlaybackRegionProperties regionProperties;
        regionProperties.name = "KickRegion";
        regionProperties.regionSequence = sequence;
        regionProperties.durationInModificationTime = regionProperties.durationInPlaybackTime = 0.001;
        ASSERT_NE (f.createPlaybackRegion (dc.ref, modification, nullptr, &regionProperties), nullptr);
        f.endEditing (dc.ref);
    }
    if (param.cycleOpen)
        f.beginEditing (dc.ref);

    ask (instance, "events");
    f.destroyDocumentController (dc.ref);
    EXPECT_EQ (eventNames (ask (instance, "events")), param.expected);

    // The reference is dead now: further calls are ignored.
    f.beginEditing (dc.ref);
    f.destroyDocumentController (dc.ref);
    EXPECT_EQ (ask (instance, "events"), "");
}

INSTANTIATE_TEST_SUITE_P (Lifetime, ControllerDestroyed, testing::Values (
    LeftoverCase { "Empty", false, false, { "controller destroyed" } },
    LeftoverCase { "ObjectsLeft", true, false,
                   { "willBeginEditing", "willDestroyPlaybackRegion KickRegion", "willDestroyAudioModification KickMod",
                     "willDestroyAudioSource Kick", "willDestroyRegionSequence KickTrack", "didEndEditing",
                     "controller destroyed" } },
    LeftoverCase { "ObjectsLeftInAnOpenCycle", true, true,
                   { "willDestroyPlaybackRegion KickRegion", "willDestroyAudioModification KickMod",
                     "willDestroyAudioSource Kick", "willDestroyRegionSequence KickTrack", "didEndEditing",
                     "controller destroyed" } },
    LeftoverCase { "EmptyInAnOpenCycle", false, true, { "didEndEditing", "controller destroyed" } }),
    [] (const testing::TestParamInfo<LeftoverCase>& info) { return std::string (info.param.name); });

//==============================================================================
// The host gives and takes a renderer's region on its own thread while the audio thread renders and
// the message thread runs: every block is either silent or the whole region, never a torn list.
TEST (Lifetime, RegionsComeAndGoOnTheHostsThreadWhileTheAudioThreadRenders)
{
    constexpr int frames = 64;
    Workstation w;
    auto& instance = w.open();
    auto& document = w.makeDocument ({ ramp ("Kick", 1, 48000) });
    const auto binding = document.bind (instance, host::allRoles, ara::playbackRendererRole);
    document.setSampleAccess (true);
    instance.setStreamFormat (au::Scope::input, { 48000.0, 1 });
    instance.setStreamFormat (au::Scope::output, { 48000.0, 1 });
    instance.setMaximumFramesPerSlice (frames);
    instance.initialize();

    std::atomic<bool> hostDone { false };
    std::atomic<int> wholeBlocks { 0 }, silentBlocks { 0 }, tornBlocks { 0 };

    std::thread audio ([&]
    {
        std::vector<float> in ((size_t) frames, 0.0f), out ((size_t) frames, 0.0f);
        const float* inputs[] { in.data() };
        float* outputs[] { out.data() };
        int64_t position = 0;
        while (! hostDone)
        {
            instance.render ({ true, position }, frames, inputs, 1, outputs, 1);
            bool silent = true, whole = true;
            for (int i = 0; i < frames; ++i)
            {
                const auto expected = (float) (position + i) * 0.001f;
                silent = silent && out[(size_t) i] == 0.0f;
                whole = whole && std::abs (out[(size_t) i] - expected) < 1e-4f;
            }
            ++(silent ? silentBlocks : whole ? wholeBlocks : tornBlocks);
            position = (position + frames) % 40000;
        }
    });

    std::thread hostThread ([&]
    {
        for (int i = 0; i < 300; ++i)
        {
            document.addRegionToRenderers (binding, 0);
            std::this_thread::sleep_for (std::chrono::microseconds (200));
            document.removeRegionFromRenderers (binding, 0);
        }
        document.addRegionToRenderers (binding, 0);
        hostDone = true;
    });

    while (! hostDone)
        w.component.dispatchMessages (5);
    hostThread.join();
    audio.join();

    EXPECT_EQ (tornBlocks.load(), 0);
    EXPECT_GT (silentBlocks.load(), 0);
    EXPECT_GT (wholeBlocks.load(), 0);
    EXPECT_EQ (ask (instance, "regions"), "Kick");
    instance.uninitialize();
}

//==============================================================================
// A host may open and close instances on a thread of its own while the message thread runs the
// processors' timers: closing must not free a processor under a running timer callback.
TEST (Lifetime, InstancesOpenedAndClosedOffTheMessageThreadWhileItRunsTimers)
{
    host::Component component (recorderPath());
    host::Instance keeper (component);     // the message thread stays this one

    std::atomic<bool> done { false };
    std::atomic<int> opened { 0 };
    std::thread hostThread ([&]
    {
        for (int i = 0; i < 40; ++i)
        {
            host::Instance instance (component);
            ++opened;
            std::this_thread::sleep_for (std::chrono::milliseconds (2 + i % 13));
        }
        done = true;
    });

    while (! done)
        component.dispatchMessages (1);
    hostThread.join();

    EXPECT_EQ (opened.load(), 40);
    component.dispatchMessages (30);
    std::istringstream reply (ask (keeper, "timer"));
    int ticks = 0;
    long thread = 0;
    reply >> ticks >> thread;
    EXPECT_GE (ticks, 1);
    EXPECT_EQ (thread, threadId());
}

//==============================================================================
// A document controller keeps the message system on its own: closing the last instance leaves its
// timer thread running until the controller goes, and a controller made with no instance open makes
// the message system itself.
TEST (Lifetime, AControllerAloneKeepsTheMessageSystemUntilItIsDestroyed)
{
    host::Component component (recorderPath());
    std::thread ([] {}).join();    // a sanitizer's runtime starts its helper thread with the first thread
    const auto before = threadCount();

    const ara::Factory* factory = nullptr;
    {
        host::Instance instance (component);
        factory = &instance.araFactory();
    }
    ASSERT_EQ (threadCount(), before);

    const auto hostInterfaces = silentHost();
    auto dc = factory->createDocumentController (factory, &hostInterfaces, nullptr);
    ASSERT_NE (dc.ref, nullptr);
    {
        host::Instance instance (component);
        component.dispatchMessages (30);
        EXPECT_GT (threadCount(), before) << "the timer thread was expected while an instance is open";
    }
    component.dispatchMessages (30);
    EXPECT_GT (threadCount(), before) << "the message system went while a controller still lives";

    // A new instance finds the message system still there, on this thread.
    {
        host::Instance instance (component);
        EXPECT_EQ (ask (instance, "threadId"), std::to_string (threadId()));
    }

    dc.functions->destroyDocumentController (dc.ref);
    EXPECT_EQ (threadCount(), before);
}
