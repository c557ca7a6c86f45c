// Cost of the playback renderers on the audio thread: N instances, each playing its own stereo
// track from its audio cache with a plan delay, without and then with an all-pass filter. Prints the
// time per block for all N instances as a share of the block's real-time budget: of five passes
// over the same blocks, the one with the lowest mean (on a shared machine the others mostly measure
// other work). Then the first block after a jump (a start or seek: every filter starts again), as
// the mean over many jumps to places spread over the tracks, each followed by a few hundred blocks
// of playing; the same for jumps back and forth between two places (their pre-rolls in cache) and
// for the wraps of a loop of a few hundred blocks (which land where the filter last started
// afresh). The first two beside what a plain loop takes for the same two weighted sums over the same
// pre-rolls (from memory, in cache): how far that block is from the speed of memory. Beside them:
// which vector path sums the pre-roll at a jump, and that sum alone over every channel's pre-roll,
// in cache, in stereo pairs as the renderer sums them, then on every path the processor runs, each
// beside the plain loop: the bench fails (exit 1) when a path above the baseline is not faster than
// the baseline.
// The timed passes run at real-time priority where the system allows it, as a workstation's audio
// threads do.
//
//   plugin_renderer_bench [--instances 16] [--rate 48000] [--block 128] [--allpass 100] [--q 1.3] [--blocks 3000]
//   MB_ALIGN_VECTOR_PATH=avx2 plugin_renderer_bench ...   (or default: a lower path than the processor's best)

#include "RendererRig.h"

#include "engine/PreRollState.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

using namespace rendertest;

namespace
{
struct Settings
{
    int instances = 16;
    double rate = 48000.0;
    uint32_t block = 128;
    double frequency = 100.0;
    double q = 1.3;
    int blocks = 3000;
};

// Waits until instance 0 plays its track as the plan now says (the plan reaches the renderers at
// the controller's next heartbeat after a measurement). The filtered render is compared loosely: it
// only has to show that the filter is there.
bool waitForPlan (Rig& rig, const Settings& s, const host::AudioFile& track, int64_t delay, double frequency)
{
    const auto start = (int64_t) s.rate, length = (int64_t) s.rate;
    const auto expected = frequency > 0.0 ? filteredBlocks (track.channels[0], start, length, delay, 1.0f, frequency, s.q, s.rate, (int) length)
                                          : shifted (track.channels[0], 0, start, length, delay);
    const auto out = rig.renderUntil (0, start, length, [&] (const Channels& o) { return maxDifference (o[0], expected) < 1.0e-3f; }, 120000);
    return maxDifference (out[0], expected) < 1.0e-3f;
}

// Real-time priority while it lives, as an audio thread has it (when the system allows it).
struct RealTimePriority
{
    RealTimePriority()
    {
        sched_param realtime {};
        realtime.sched_priority = sched_get_priority_min (SCHED_FIFO) + 10;
        pthread_getschedparam (pthread_self(), &normalPolicy, &normal);
        raised = pthread_setschedparam (pthread_self(), SCHED_FIFO, &realtime) == 0;
    }
    ~RealTimePriority()
    {
        if (raised)
            pthread_setschedparam (pthread_self(), normalPolicy, &normal);
    }
    bool raised = false;
    int normalPolicy = SCHED_OTHER;
    sched_param normal {};
};

// The reference: the two weighted sums that give a pre-roll's state (sample n times w[n], and times
// w[n + 1]), as a plain loop takes them, in sixteen partial sums each so that no addition waits for
// another, in the best instructions the processor has. What it takes is about what reading the
// samples costs; it adds in another order than the kernel, and its result only keeps it from being
// left out.
#if defined(__x86_64__) && defined(__GNUC__) && ! defined(__clang__)
__attribute__ ((target_clones ("arch=x86-64-v4", "avx2", "default")))
#endif
double plainSums (const double* w, const float* x, int length) noexcept
{
    double last[16] = {}, beforeLast[16] = {};
    int n = 0;
    for (; n + 16 <= length - 1; n += 16)
        for (int l = 0; l < 16; ++l)
        {
            last[l] += (double) x[n + l] * w[n + l];
            beforeLast[l] += (double) x[n + l] * w[n + l + 1];
        }
    double sum = 0.0;
    for (int l = 0; l < 16; ++l)
        sum += last[l] + beforeLast[l];
    for (; n < length; ++n)
        sum += (double) x[n] * w[n];
    return sum;
}

volatile double plainSink = 0.0;

// The plain sums over the pre-roll before timeline sample `to` of every channel of every track.
void plainSumsBefore (const std::vector<host::AudioFile>& tracks, const align::PreRollKernel& kernel, int64_t to) noexcept
{
    const auto length = (int) kernel.weights.size();
    double sum = 0.0;
    for (const auto& track : tracks)
        for (const auto& channel : track.channels)
            sum += plainSums (kernel.weights.data(), channel.data() + to - length, length);
    plainSink = sum;
}

// The pre-roll's state of `channels` channels from the filter's kernel, as a jump takes it, with every
// pre-roll already in the processor's caches: the best of many runs, in nanoseconds per sample. The
// channels are summed in stereo pairs, as the renderer of a stereo track sums them. With a path,
// summed on that path instead of the process's own; without a path and `plain`, the plain sums.
double preRollStateNs (const Settings& s, int channels, std::optional<align::VectorPath> path = std::nullopt, bool plain = false)
{
    const auto kernel = align::preRollKernel ({ s.frequency, s.q, s.rate });
    const auto length = kernel.weights.size();
    std::vector<std::vector<float>> samples ((size_t) channels);
    std::vector<const float*> pointers;
    uint32_t state = 1;
    for (auto& channel : samples)
    {
        channel.resize (length);
        for (auto& x : channel)
        {
            state = state * 1664525u + 1013904223u;
            x = (float) ((state >> 8) & 0xffff) / 32768.0f - 1.0f;
        }
        pointers.push_back (channel.data());
    }
    std::vector<align::AllPassState> states ((size_t) channels);
    const RealTimePriority priority;
    double best = 1.0e30;
    for (int run = 0; run < 50; ++run)
    {
        const auto t0 = std::chrono::steady_clock::now();
        for (int c = 0; c < channels; c += 2)
        {
            const auto pair = std::min (2, channels - c);
            if (plain)
                for (int i = 0; i < pair; ++i)
                    plainSink = plainSums (kernel.weights.data(), pointers[(size_t) (c + i)], (int) length);
            else if (path)
                align::statesAfterPreRoll (kernel, pointers.data() + c, pair, states.data() + c, *path);
            else
                align::statesAfterPreRoll (kernel, pointers.data() + c, pair, states.data() + c);
        }
        best = std::min (best, std::chrono::duration<double, std::nano> (std::chrono::steady_clock::now() - t0).count());
    }
    return best / ((double) channels * (double) length);
}

// A path above the baseline is built only to be faster; one that is not by this much does not do
// its work (a dispatch that fell back to the baseline's sums gives the same states bit for bit, so
// only its time tells). Here the AVX paths take 0.4-0.6 of the baseline's time.
constexpr double mostOfTheBaselinesTime = 0.85;

// Times the pre-roll sums on every path this processor runs, each against the baseline (in
// alternating rounds, so that other work on the machine weighs on both alike), and prints them.
// False when a path above the baseline is not faster than it.
bool everyPathIsFasterThanTheBaseline (const Settings& s, int channels)
{
    std::vector<align::VectorPath> paths { align::VectorPath::baseline };
    for (const auto path : { align::VectorPath::avx2, align::VectorPath::x86_64_v4 })
        if (align::processorRuns (path))
            paths.push_back (path);
    std::vector<double> best (paths.size(), 1.0e30);
    double plain = 1.0e30;
    for (int round = 0; round < 3; ++round)
    {
        for (size_t p = 0; p < paths.size(); ++p)
            best[p] = std::min (best[p], preRollStateNs (s, channels, paths[p]));
        plain = std::min (plain, preRollStateNs (s, channels, std::nullopt, true));
    }

    bool faster = true;
    std::printf ("  pre-roll state per vector path:");
    for (size_t p = 0; p < paths.size(); ++p)
        std::printf ("%s %s %.3f ns", p == 0 ? "" : ",", align::nameOf (paths[p]), best[p]);
    std::printf ("; plain sums %.3f ns\n", plain);
    for (size_t p = 1; p < paths.size(); ++p)
        if (best[p] > mostOfTheBaselinesTime * best[0])
        {
            std::printf ("  FAILED: the vector path %s takes %.3f ns per sample, not faster than %s (%.3f ns): it does not "
                         "run its own sums\n", align::nameOf (paths[p]), best[p], align::nameOf (paths[0]), best[0]);
            faster = false;
        }
    return faster;
}

struct Timing
{
    double meanMs = 0.0, p99Ms = 0.0, worstMs = 0.0;
};

// Renders `blocks` consecutive blocks of every instance, playing, on this thread.
Timing timeBlocks (Rig& rig, const Settings& s, int blocks, int64_t start)
{
    std::vector<float> input (s.block, 0.0f), left (s.block), right (s.block);
    const float* inputs[] = { input.data(), input.data() };
    float* outputs[] = { left.data(), right.data() };

    Timing timing;
    double total = 0.0;
    std::vector<double> times;
    times.reserve ((size_t) blocks);
    for (int b = 0; b < blocks; ++b)
    {
        const au::RenderContext context { true, start + (int64_t) b * s.block };
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < s.instances; ++i)
            rig.instance ((size_t) i).render (context, s.block, inputs, 2, outputs, 2);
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

// The timeline place of jump j.
using Places = std::function<int64_t (int)>;

// Plays `blocksPerJump` blocks from each of `jumps` places in turn; times the first block after each
// jump.
Timing timeJumps (Rig& rig, const Settings& s, int jumps, int blocksPerJump, const Places& placeOf)
{
    std::vector<float> input (s.block, 0.0f), left (s.block), right (s.block);
    const float* inputs[] = { input.data(), input.data() };
    float* outputs[] = { left.data(), right.data() };

    Timing timing;
    double total = 0.0;
    std::vector<double> times;
    for (int j = 0; j < jumps; ++j)
    {
        const int64_t to = placeOf (j);
        for (int b = 0; b < blocksPerJump; ++b)
        {
            const au::RenderContext context { true, to + (int64_t) b * s.block };
            const auto t0 = std::chrono::steady_clock::now();
            for (int i = 0; i < s.instances; ++i)
                rig.instance ((size_t) i).render (context, s.block, inputs, 2, outputs, 2);
            if (b == 0)
            {
                const auto ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - t0).count();
                total += ms;
                times.push_back (ms);
            }
        }
    }
    std::sort (times.begin(), times.end());
    timing.meanMs = total / jumps;
    timing.p99Ms = times[(size_t) ((double) (times.size() - 1) * 0.99)];
    timing.worstMs = times.back();
    return timing;
}

// The plain sums over the pre-rolls that the first block after each jump of timeJumps needs (the
// same places, in the same order, with the plan's delay): after jumps spread over the tracks they
// come from memory, after jumps between two places from the processor's caches. The mean per jump.
double timePlainJumps (const std::vector<host::AudioFile>& tracks, const align::PreRollKernel& kernel, int jumps,
                       const Places& placeOf, int64_t delay)
{
    const auto length = (int64_t) kernel.weights.size();
    double total = 0.0;
    for (int j = 0; j < jumps; ++j)
    {
        const int64_t to = std::max (placeOf (j) - delay, length);
        const auto t0 = std::chrono::steady_clock::now();
        plainSumsBefore (tracks, kernel, to);
        total += std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - t0).count();
    }
    return total / jumps;
}

int run (Settings s)
{
    constexpr double seconds = 12.0;
    std::vector<host::AudioFile> tracks;
    for (int i = 0; i < s.instances; ++i)
        tracks.push_back (burstKit ("Mic " + std::to_string (i + 1), 2, seconds, 100u + (uint32_t) i, s.rate));
    const auto first = tracks.front();

    constexpr int64_t delay = 480;
    setVariable ("MB_ALIGN_TEST_DELAY", std::to_string (delay).c_str());
    setVariable ("MB_ALIGN_TEST_ALLPASS_Q", std::to_string (s.q).c_str());
    std::printf ("%d instances, stereo, %g Hz, %u-sample blocks; waiting for the audio caches and the plan...\n",
                 s.instances, s.rate, s.block);
    std::fflush (stdout);
    Rig rig (ORLITH_COMPONENT, tracks, std::vector<uint32_t> ((size_t) s.instances, 2), s.block);
    if (! waitForPlan (rig, s, first, delay, 0.0))
    {
        std::fprintf (stderr, "The plan never reached the renderers.\n");
        return 1;
    }

    const double budgetMs = s.block / s.rate * 1000.0;
    const int64_t start = (int64_t) (s.rate / 2.0);   // every block inside the region
    const auto blocks = std::max (1, std::min (s.blocks, (int) ((seconds * s.rate - (double) start - 1000.0) / s.block) - 200));

    // Jumps land anywhere in the tracks after `start`, each place played on for blocksPerJump blocks.
    const int jumps = 40, blocksPerJump = 300;
    const auto jumpSpan = (int64_t) (seconds * s.rate) - start - 1000;

    // filtered: the plain sums over the pre-rolls are timed beside the first blocks.
    auto report = [&] (const std::string& what, bool filtered)
    {
        // Real-time priority for the timed passes only.
        std::optional<RealTimePriority> priority (std::in_place);
        const bool raised = priority->raised;

        timeBlocks (rig, s, 200, start);   // warm the caches
        auto t = timeBlocks (rig, s, blocks, start);
        for (int pass = 1; pass < 5; ++pass)
        {
            const auto again = timeBlocks (rig, s, blocks, start);
            if (again.meanMs < t.meanMs)
                t = again;
        }
        // Jumps spread over the tracks (a seek's pre-roll mostly comes from memory); jumps back and
        // forth between two places a little more than blocksPerJump blocks apart (not where the
        // blocks before end, which would play on), each place's pre-roll read at the jump before
        // last (in cache, but the region's last fresh start was at the other place); and a loop of
        // blocksPerJump blocks, every wrap landing where the one before did.
        const int64_t places = std::max<int64_t> (1, (jumpSpan - (int64_t) blocksPerJump * s.block) / s.block);
        const Places spread = [&] (int j) { return start + ((int64_t) j * 7919 % places) * s.block; };
        const Places twoPlaces = [&] (int j) { return start + (int64_t) (j % 2) * (blocksPerJump + 10) * s.block; };
        const Places loop = [&] (int) { return start; };
        auto best = [&] (const Places& placeOf)
        {
            auto timing = timeJumps (rig, s, jumps, blocksPerJump, placeOf);
            for (int pass = 1; pass < 5; ++pass)
            {
                const auto again = timeJumps (rig, s, jumps, blocksPerJump, placeOf);
                if (again.meanMs < timing.meanMs)
                    timing = again;
            }
            return timing;
        };
        const auto jump = best (spread);
        const auto back = best (twoPlaces);
        const auto wrap = best (loop);
        double plainJump = 1.0e30, plainBack = 1.0e30;
        if (filtered)
        {
            const auto kernel = align::preRollKernel ({ s.frequency, s.q, s.rate });
            for (int pass = 0; pass < 5; ++pass)
            {
                plainJump = std::min (plainJump, timePlainJumps (tracks, kernel, jumps, spread, delay));
                plainBack = std::min (plainBack, timePlainJumps (tracks, kernel, jumps, twoPlaces, delay));
            }
        }
        priority.reset();
        std::printf ("%-36s mean %.4f ms per block of all %d (%.2f%% of the %.3f ms budget), 99th percentile %.4f ms (%.1f%%), worst %.4f ms (%.1f%%)%s\n",
                     what.c_str(), t.meanMs, s.instances, 100.0 * t.meanMs / budgetMs, budgetMs, t.p99Ms,
                     100.0 * t.p99Ms / budgetMs, t.worstMs, 100.0 * t.worstMs / budgetMs, raised ? "" : " (normal priority)");
        auto line = [&] (const char* after, const Timing& timing, const char* plainFrom, double plainMs)
        {
            std::printf ("  first block after %s: %.4f ms (%.1f%% of the %.3f ms budget), mean of %d; worst %.4f ms (%.1f%%)", after,
                         timing.meanMs, 100.0 * timing.meanMs / budgetMs, budgetMs, jumps, timing.worstMs, 100.0 * timing.worstMs / budgetMs);
            if (filtered && plainFrom != nullptr)
                std::printf ("; plain sums over its pre-rolls %s %.4f ms (%.1f%%)", plainFrom, plainMs, 100.0 * plainMs / budgetMs);
            std::printf ("\n");
        };
        line ("a jump", jump, "from memory", plainJump);
        line ("a jump back", back, "in cache", plainBack);
        line ("a loop wrap", wrap, nullptr, 0.0);
        std::fflush (stdout);
    };

    report ("plan delay, no all-pass:", false);

    setVariable ("MB_ALIGN_TEST_ALLPASS", std::to_string (s.frequency).c_str());
    const auto result = rig.instance (0).command ("setToLatest", { "false" });
    if (! result.ok || ! waitForPlan (rig, s, first, delay, s.frequency))
    {
        std::fprintf (stderr, "The all-pass plan never reached the renderers.\n");
        return 1;
    }
    char label[80];
    std::snprintf (label, sizeof (label), "plan delay, all-pass %g Hz Q %g:", s.frequency, s.q);
    report (label, true);
    // This process's choice; the plug-in's copy of the engine makes the same one.
    std::printf ("  vector path: %s\n", align::nameOf (align::vectorPath()));
    std::printf ("  pre-roll state: %.3f ns per sample (%d channels in cache, in stereo pairs); plain sums %.3f ns\n",
                 preRollStateNs (s, 2 * s.instances), 2 * s.instances, preRollStateNs (s, 2 * s.instances, std::nullopt, true));
    return everyPathIsFasterThanTheBaseline (s, 2 * s.instances) ? 0 : 1;
}
} // namespace

int main (int argc, char** argv)
{
    Settings s;
    for (int i = 1; i < argc; ++i)
    {
        const std::string option = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (value == nullptr)
        {
            std::fprintf (stderr, "%s needs a value\n", option.c_str());
            return 2;
        }
        ++i;
        if (option == "--instances")
            s.instances = std::max (1, std::atoi (value));
        else if (option == "--rate")
            s.rate = std::max (8000.0, std::atof (value));
        else if (option == "--block")
            s.block = (uint32_t) std::max (1, std::atoi (value));
        else if (option == "--allpass")
            s.frequency = std::atof (value);
        else if (option == "--q")
            s.q = std::atof (value);
        else if (option == "--blocks")
            s.blocks = std::max (1, std::atoi (value));
        else
        {
            std::fprintf (stderr, "unknown option %s (--instances N --rate HZ --block N --allpass HZ --q Q --blocks N)\n", option.c_str());
            return 2;
        }
    }
    if (! (s.frequency > 0.0) || ! (s.q > 0.0))
    {
        std::fprintf (stderr, "--allpass and --q must be above 0\n");
        return 2;
    }

    // The plug-in's log and settings go to a fresh folder, removed at the end.
    char pattern[] = "/tmp/orlith-renderer-bench-XXXXXX";
    const char* home = ::mkdtemp (pattern);
    if (home != nullptr)
        ::setenv ("HOME", home, 1);
    const int status = run (s);
    if (home != nullptr)
        std::system ((std::string ("rm -rf '") + home + "'").c_str());
    return status;
}
