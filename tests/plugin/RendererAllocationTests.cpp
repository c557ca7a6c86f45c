// The audio threads never allocate: 16 instances of the real component render on 16 threads while
// the host runs edit cycles and the controller reads, measures and checks; and render threads whose
// regions the host's thread adds and removes, so that their blocks keep asking for readers. Every
// heap allocation of the process goes through the counting hooks below; only those made on a render
// thread after its first block count.

#include "RendererRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORLITH_TEST_ASAN 1
#endif
#if __has_feature(thread_sanitizer)
#define ORLITH_TEST_TSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ORLITH_TEST_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__)
#define ORLITH_TEST_TSAN 1
#endif

namespace
{
thread_local bool countAllocations = false;     // set on a render thread after its first block
std::atomic<long> renderThreadAllocations { 0 };

inline void noteAllocation() noexcept
{
    if (countAllocations)
        renderThreadAllocations.fetch_add (1, std::memory_order_relaxed);
}
} // namespace

#if defined(ORLITH_TEST_ASAN) || defined(ORLITH_TEST_TSAN)
// The sanitizer owns malloc (and calls it while it starts, before this program could replace it);
// it calls these hooks on every allocation instead (declared here: not every compiler ships the
// header that declares it).
extern "C" int __sanitizer_install_malloc_and_free_hooks (void (*) (const volatile void*, size_t), void (*) (const volatile void*));

namespace
{
void onMalloc (const volatile void*, size_t) { noteAllocation(); }
void onFree (const volatile void*) {}
const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks (onMalloc, onFree);
} // namespace
#else
// glibc's allocator under our own names: operator new, the component (loaded later) and JUCE all
// reach these.
extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);
void __libc_free (void*);

void* malloc (size_t size)
{
    noteAllocation();
    return __libc_malloc (size);
}

void* calloc (size_t count, size_t size)
{
    noteAllocation();
    return __libc_calloc (count, size);
}

void* realloc (void* pointer, size_t size)
{
    noteAllocation();
    return __libc_realloc (pointer, size);
}

void* memalign (size_t alignment, size_t size)
{
    noteAllocation();
    return __libc_memalign (alignment, size);
}

void* aligned_alloc (size_t alignment, size_t size)
{
    noteAllocation();
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** result, size_t alignment, size_t size)
{
    noteAllocation();
    void* p = __libc_memalign (alignment, size);
    if (p == nullptr)
        return ENOMEM;
    *result = p;
    return 0;
}

void free (void* pointer) { __libc_free (pointer); }
}
#endif

using namespace rendertest;

namespace
{
const char* componentPath() { return ORLITH_COMPONENT; }
} // namespace

TEST (RendererAllocation, SixteenRenderThreadsNeverAllocateAfterTheirFirstBlockWhileTheHostEditsAndTheControllerMeasures)
{
    // The hooks see an allocation on a counting thread (through a pointer the compiler cannot see through).
    {
        void* (*volatile allocate) (size_t) = std::malloc;
        countAllocations = true;
        void* probe = allocate (64);
        countAllocations = false;
        std::free (probe);
        ASSERT_EQ (renderThreadAllocations.exchange (0), 1L);
    }

    constexpr int instanceCount = 16;
    constexpr uint32_t block = 32;
    setVariable ("MB_ALIGN_TEST_DELAY", "480");
    setVariable ("MB_ALIGN_TEST_ALLPASS", "100");

    const auto kit = burstKit ("Overhead", 2, 4.0, 71);
    std::vector<host::AudioFile> tracks { kit };
    for (int i = 1; i < instanceCount; ++i)
        tracks.push_back (delayedCopy (kit, "Mic " + std::to_string (i), 7 * i, 0.9f));
    Rig rig (componentPath(), tracks, std::vector<uint32_t> (instanceCount, 2), block);

    // Every cache read and the plan applied before the threads start (the plan needs a measurement).
    const int64_t probe = 48000, probeLength = 9600;
    const auto expected = filteredBlocks (kit.channels[0], probe, probeLength, 480, 1.0f, 100.0, 1.3, 48000.0, (int) probeLength);
    const auto first = rig.renderUntil (0, probe, probeLength, [&] (const Channels& o) { return maxDifference (o[0], expected) < 1.0e-3f; });
    ASSERT_LT (maxDifference (first[0], expected), 1.0e-3f) << "the plan never reached the renderers";

    std::atomic<bool> stop { false };
    std::atomic<long> blocksRendered { 0 };
    std::vector<std::thread> threads;
    for (int i = 0; i < instanceCount; ++i)
    {
        threads.emplace_back ([&, i]
        {
            std::vector<float> input (block, Rig::inputLevel), left (block), right (block);
            const float* inputs[] = { input.data(), input.data() };
            float* outputs[] = { left.data(), right.data() };
            const int64_t span = 3 * 48000;       // inside every region, the pre-roll and delay included
            for (int64_t b = 0; ! stop.load (std::memory_order_relaxed); ++b)
            {
                const int64_t position = 12000 + (b * block) % span;
                rig.instance ((size_t) i).render ({ true, position }, block, inputs, 2, outputs, 2);
                countAllocations = true;
                blocksRendered.fetch_add (1, std::memory_order_relaxed);
            }
            countAllocations = false;
        });
    }

    // Edit cycles while the threads render, then quiet spells in which the controller reads the
    // touched recording again and measures; the mode toggles make it rebuild the plan and check it.
    const auto began = std::chrono::steady_clock::now();
    auto elapsedMs = [&] { return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - began).count(); };
    bool toLatest = true;
    for (int round = 0; round < 2; ++round)
    {
        const auto roundEnd = elapsedMs() + 3500.0;
        for (int cycle = 0; cycle < 20; ++cycle)
        {
            rig.document().beginEditing();
            rig.document().updateContent ((size_t) (cycle % instanceCount), 0);
            rig.pump (5);
            rig.document().endEditing();
            rig.pump (10);
        }
        toLatest = ! toLatest;
        ASSERT_TRUE (rig.instance (0).command ("setToLatest", { toLatest ? "true" : "false" }).ok);
        while (elapsedMs() < roundEnd)
            rig.pump (20);
    }

    stop = true;
    for (auto& t : threads)
        t.join();

    EXPECT_GT (blocksRendered.load(), 16L * instanceCount);
    EXPECT_EQ (renderThreadAllocations.load(), 0L) << "heap allocations on the render threads after their first block";

    setVariable ("MB_ALIGN_TEST_DELAY", nullptr);
    setVariable ("MB_ALIGN_TEST_ALLPASS", nullptr);
}

// The host's thread adds regions to the renderers and takes them away again while they play from
// their readers: every block that meets a region without a reader asks the message thread for one,
// and that request must not allocate either.
TEST (RendererAllocation, RenderThreadsNeverAllocateWhileTheHostsThreadAddsAndRemovesTheirRegions)
{
    constexpr int instanceCount = 4;
    constexpr uint32_t block = 64;
    const auto kit = burstKit ("Overhead", 1, 2.0, 81);
    std::vector<host::AudioFile> tracks { kit };
    for (int i = 1; i < instanceCount + 2; ++i)
        tracks.push_back (delayedCopy (kit, "Mic " + std::to_string (i), 5 * i, 0.9f));
    Rig rig (componentPath(), tracks, std::vector<uint32_t> (instanceCount, 1), block, true);   // readers only
    renderThreadAllocations = 0;

    std::atomic<bool> stop { false };
    std::atomic<long> blocksRendered { 0 };
    std::vector<std::thread> threads;
    for (int i = 0; i < instanceCount; ++i)
    {
        threads.emplace_back ([&, i]
        {
            std::vector<float> input (block, Rig::inputLevel), output (block);
            const float* inputs[] = { input.data() };
            float* outputs[] = { output.data() };
            for (int64_t b = 0; ! stop.load (std::memory_order_relaxed); ++b)
            {
                rig.instance ((size_t) i).render ({ true, 4000 + (b * block) % 48000 }, block, inputs, 1, outputs, 1);
                countAllocations = true;
                blocksRendered.fetch_add (1, std::memory_order_relaxed);
            }
            countAllocations = false;
        });
    }

    std::atomic<bool> hostDone { false };
    std::thread hostThread ([&]
    {
        for (int round = 0; round < 150; ++round)
        {
            for (int i = 0; i < instanceCount; ++i)
            {
                rig.document().addRegionToRenderers (rig.binding ((size_t) i), instanceCount);
                rig.document().addRegionToRenderers (rig.binding ((size_t) i), instanceCount + 1);
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (3));
            for (int i = 0; i < instanceCount; ++i)
            {
                rig.document().removeRegionFromRenderers (rig.binding ((size_t) i), instanceCount);
                rig.document().removeRegionFromRenderers (rig.binding ((size_t) i), instanceCount + 1);
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        hostDone = true;
    });
    while (! hostDone)
        rig.pump (2);
    hostThread.join();
    stop = true;
    for (auto& t : threads)
        t.join();

    // The added regions asked for readers, and got them while they were there.
    int readsOfAddedRegions = 0;
    for (const auto& read : rig.readsByRenderers())
        if (read.track >= (size_t) instanceCount)
            ++readsOfAddedRegions;
    EXPECT_GT (readsOfAddedRegions, 0) << "no reader was ever made for an added region";
    EXPECT_GT (blocksRendered.load(), 100L * instanceCount);
    EXPECT_EQ (renderThreadAllocations.load(), 0L) << "heap allocations on the render threads after their first block";
}
