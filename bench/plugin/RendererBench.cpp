// Cost of the playback renderers on the audio thread: 16 instances at 48 kHz in 128-sample blocks,
// each playing its own stereo track from its audio cache with a plan delay, without and with an
// all-pass filter (100 Hz, Q 1.3: about 2000 samples of pre-roll per block and channel). Prints the
// time per block for all 16 instances as a fraction of the block's real-time budget.

#include "RendererRig.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

using namespace rendertest;

namespace
{
constexpr int instanceCount = 16;
constexpr uint32_t blockSize = 128;
constexpr double rate = 48000.0;

// Waits until instance 0 plays its track as the plan now says (the plan reaches the renderers at
// the controller's next heartbeat after a measurement).
bool waitForPlan (Rig& rig, const host::AudioFile& track, int64_t delay, double frequency)
{
    const int64_t start = 48000, length = 48000;
    const auto expected = frequency > 0.0 ? filteredBlocks (track.channels[0], start, length, delay, 1.0f, frequency, 1.3, rate, (int) blockSize)
                                          : shifted (track.channels[0], 0, start, length, delay);
    const auto out = rig.renderUntil (0, start, length, [&] (const Channels& o) { return maxDifference (o[0], expected) < 1.0e-5f; }, 120000);
    return maxDifference (out[0], expected) < 1.0e-5f;
}

struct Timing
{
    double meanMs = 0.0, p99Ms = 0.0, worstMs = 0.0;
};

// Renders `blocks` consecutive blocks of every instance, playing, on this thread.
Timing timeBlocks (Rig& rig, int blocks, int64_t start)
{
    std::vector<float> input (blockSize, 0.0f), left (blockSize), right (blockSize);
    const float* inputs[] = { input.data(), input.data() };
    float* outputs[] = { left.data(), right.data() };

    Timing timing;
    double total = 0.0;
    std::vector<double> times;
    times.reserve ((size_t) blocks);
    for (int b = 0; b < blocks; ++b)
    {
        const au::RenderContext context { true, start + (int64_t) b * blockSize };
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < instanceCount; ++i)
            rig.instance ((size_t) i).render (context, blockSize, inputs, 2, outputs, 2);
        const auto ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - t0).count();
        total += ms;
        times.push_back (ms);
    }
    std::sort (times.begin(), times.end());
    timing.meanMs = total / blocks;
    timing.p99Ms = times[(size_t) ((double) (times.size() - 1) * 0.99)];
    timing.worstMs = times.back();
    return timing;
}
} // namespace

namespace
{
int run (int blocks);
}

int main (int argc, char** argv)
{
    int blocks = 3000;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp (argv[i], "--blocks") == 0)
            blocks = std::max (1, std::atoi (argv[i + 1]));

    // The plug-in's log and settings go to a fresh folder, removed at the end.
    char pattern[] = "/tmp/orlith-renderer-bench-XXXXXX";
    const char* home = ::mkdtemp (pattern);
    if (home != nullptr)
        ::setenv ("HOME", home, 1);
    const int status = run (blocks);
    if (home != nullptr)
        std::system ((std::string ("rm -rf '") + home + "'").c_str());
    return status;
}

namespace
{
int run (int blocks)
{

    std::vector<host::AudioFile> tracks;
    for (int i = 0; i < instanceCount; ++i)
        tracks.push_back (burstKit ("Mic " + std::to_string (i + 1), 2, 12.0, 100u + (uint32_t) i, rate));
    const auto first = tracks.front();

    setVariable ("MB_ALIGN_TEST_DELAY", "480");
    std::printf ("16 instances, stereo, %g Hz, %u-sample blocks; waiting for the audio caches and the plan...\n", rate, blockSize);
    std::fflush (stdout);
    Rig rig (ORLITH_COMPONENT, tracks, std::vector<uint32_t> (instanceCount, 2), blockSize);
    if (! waitForPlan (rig, first, 480, 0.0))
    {
        std::fprintf (stderr, "The plan never reached the renderers.\n");
        return 1;
    }

    const double budgetMs = blockSize / rate * 1000.0;
    const int64_t start = 24000;   // the region runs to 12 s: blocks * 128 must fit
    blocks = std::min (blocks, (int) ((12.0 * rate - (double) start - 1000.0) / blockSize));

    auto report = [&] (const char* what)
    {
        timeBlocks (rig, 200, start);   // warm the caches
        const auto t = timeBlocks (rig, blocks, start);
        std::printf ("%-34s mean %.4f ms per block of all 16 (%.2f%% of the %.3f ms budget), 99th percentile %.4f ms (%.1f%%), worst %.4f ms (%.1f%%)\n",
                     what, t.meanMs, 100.0 * t.meanMs / budgetMs, budgetMs, t.p99Ms, 100.0 * t.p99Ms / budgetMs,
                     t.worstMs, 100.0 * t.worstMs / budgetMs);
        std::fflush (stdout);
    };

    report ("plan delay, no all-pass:");

    setVariable ("MB_ALIGN_TEST_ALLPASS", "100");
    const auto result = rig.instance (0).command ("setToLatest", { "false" });
    if (! result.ok || ! waitForPlan (rig, first, 480, 100.0))
    {
        std::fprintf (stderr, "The all-pass plan never reached the renderers.\n");
        return 1;
    }
    report ("plan delay, all-pass 100 Hz Q 1.3:");
    return 0;
}
} // namespace
