// Speed of "Export aligned...": a generated session (mono and stereo tracks, delays, flips, an
// all-pass on some) written to 32-bit float WAV files in a temporary folder, exactly as the export
// job writes them. Prints the session's length over the wall time (times real time) and the
// throughput in channel-samples per second.
//   ninja plugin_export_bench && ./bench/plugin/plugin_export_bench [--mics 12] [--seconds 120] [--runs 3]

#include "plugin/AlignExport.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace
{
int argument (int argc, char** argv, const char* name, int fallback)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp (argv[i], name) == 0)
            return std::max (1, std::atoi (argv[i + 1]));
    return fallback;
}
} // namespace

int main (int argc, char** argv)
{
    const int mics = argument (argc, argv, "--mics", 12);
    const int seconds = argument (argc, argv, "--seconds", 120);
    const int runs = argument (argc, argv, "--runs", 3);
    const double rate = 48000.0;
    const auto length = (int64_t) (seconds * rate);

    // Every third track stereo; each split into two regions, as an edited take would be.
    std::vector<align::Track> tracks;
    std::vector<align::PlanEntry> plan;
    juce::Random random (7);
    int64_t channelSamples = 0;
    for (int m = 0; m < mics; ++m)
    {
        auto cache = std::make_shared<align::AudioCache>();
        cache->numSamples = length;
        const int channels = m % 3 == 0 ? 2 : 1;
        for (int c = 0; c < channels; ++c)
        {
            std::vector<float> x ((size_t) length);
            for (auto& v : x)
                v = random.nextFloat() - 0.5f;
            cache->channels.push_back (std::move (x));
        }

        align::Track t;
        t.key = "Mic " + std::to_string (m + 1);
        t.displayName = juce::String (t.key);
        const int64_t split = length / 3;
        t.pieces.push_back ({ nullptr, 0, split, 0, 1.0f, cache });
        t.pieces.push_back ({ nullptr, split, length - split, 0, 1.0f, cache });
        tracks.push_back (t);

        align::PlanEntry e;
        e.key = t.key;
        e.delay = 5 + 37 * m;
        e.flip = m % 4 == 1;
        if (m % 2 == 0)
            e.allPass = { 90.0 + 20.0 * m, 1.3, rate };
        plan.push_back (e);
        channelSamples += channels * length;
    }

    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("orlith-export-bench", "", false);
    if (! folder.createDirectory().wasOk())
    {
        std::fprintf (stderr, "cannot make %s\n", folder.getFullPathName().toRawUTF8());
        return 1;
    }

    std::printf ("export of %d mics (%d stereo), %d s at 48 kHz, half of them through an all-pass, %d runs\n",
                 mics, (mics + 2) / 3, seconds, runs);

    double best = 1e30;
    for (int r = 0; r < runs; ++r)
    {
        const auto start = std::chrono::steady_clock::now();
        const auto outcome = ruduriru::writeAlignedFiles (tracks, plan, rate, folder, 0, {}, {});
        const double wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        if (! outcome.ok)
        {
            std::fprintf (stderr, "export failed: %s\n", outcome.message.toRawUTF8());
            folder.deleteRecursively();
            return 1;
        }
        outcome.folder.deleteRecursively();
        best = std::min (best, wall);
        std::printf ("  run %d: %.3f s\n", r + 1, wall);
    }
    folder.deleteRecursively();

    std::printf ("best: %.3f s = %.1f x real time for the session, %.1f M channel-samples/s\n",
                 best, seconds / best, (double) channelSamples / best / 1e6);
    return 0;
}
