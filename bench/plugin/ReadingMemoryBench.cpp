// Memory while the document controller reads recordings into its audio caches: the process's
// peak resident size during the reads against the bytes the caches keep afterwards. The recordings
// are silence made by a small in-process host as it is asked for (the host itself holds nothing),
// so what grows is the plug-in's alone. Prints both and the peak over the kept size; it fails
// (exit 1) when the reads did not all finish, or when the peak passes what is kept by more than a
// few read buffers (goal: at most 32 MB more; each read fills blocks of 32,768 samples per channel
// straight into its cache).
//
//   plugin_reading_bench [--minutes 81] [--mics 1] [--channels 1] [--rate 48000]
//   plugin_reading_bench --minutes 19 --mics 4 --channels 2   (four reads, two at a time)

#include "FakeHost.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdlib.h>
#include <string>
#include <thread>

namespace
{
// A field of /proc/self/status in kB ("VmRSS", "VmHWM").
long statusKb (const char* field)
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    const auto prefix = std::string (field) + ":";
    while (std::getline (status, line))
        if (line.compare (0, prefix.size(), prefix) == 0)
            return std::atol (line.c_str() + prefix.size());
    return -1;
}

// Starts the peak resident size afresh from the current one.
bool resetPeak()
{
    std::ofstream clear ("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return clear.good();
}

double argument (int argc, char** argv, const char* name, double fallback)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp (argv[i], name) == 0)
            return std::atof (argv[i + 1]);
    return fallback;
}

double megabytes (double kb) { return kb * 1024.0 / 1.0e6; }

constexpr double goalMb = 32.0;
} // namespace

int main (int argc, char** argv)
{
    const double minutes = argument (argc, argv, "--minutes", 81.0);
    const int mics = (int) argument (argc, argv, "--mics", 1.0);
    const int channels = (int) argument (argc, argv, "--channels", 1.0);
    const double rate = argument (argc, argv, "--rate", 48000.0);

    // The controller's log goes into a home of its own, never into the real one.
    char pattern[] = "/tmp/orlith-reading-bench-XXXXXX";
    const char* home = ::mkdtemp (pattern);
    if (home == nullptr)
        return 1;
    ::setenv ("HOME", home, 1);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        testhost::FakeHost host;

        const auto frames = (int64_t) (minutes * 60.0 * rate);
        const double keptMb = 4.0 * (double) frames * channels * mics / 1.0e6;
        host.beginEditing();
        for (int m = 0; m < mics; ++m)
        {
            testhost::Recording silence;
            silence.sampleRate = rate;
            silence.sampleCount = frames;
            silence.channels.resize ((size_t) channels); // nothing stored: read as silence
            host.addTrack (("Mic " + std::to_string (m + 1)).c_str(), m, std::move (silence));
        }
        host.endEditing();

        // The heartbeat schedules every read at once (at least 2.5 s after the edit); from then on
        // the message thread is left alone, so nothing but the reads runs (no measurement starts).
        const auto& sources = host.controller().getDocument()->getAudioSources();
        const auto every = [&] (auto&& test)
        {
            for (auto* s : sources)
                if (! test (*static_cast<ruduriru::AlignAudioSource*> (s)))
                    return false;
            return true;
        };
        const long before = statusKb ("VmRSS");
        const bool peakReset = resetPeak();
        const auto started = std::chrono::steady_clock::now();
        const bool scheduled = testhost::pumpUntil ([&] {
            return every ([] (auto& s) { return s.readingFlag->load() || s.cacheGeneration.load() > 0; });
        }, 20000);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes (5);
        bool read = false;
        while (scheduled && ! (read = every ([] (auto& s) { return s.cacheGeneration.load() > 0; }))
               && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();

        const long peak = statusKb ("VmHWM");
        const long after = statusKb ("VmRSS");
        std::printf ("%d x %d-channel %g min at %g kHz: kept %.0f MB in the caches (the count: %.0f MB)\n", mics, channels,
                     minutes, rate / 1000.0, keptMb, (double) ruduriru::cacheBytesInUse().load() / 1.0e6);
        if (! read)
        {
            std::printf ("the reads did not finish (%s)\n", scheduled ? "timed out" : "never scheduled");
            result = 1;
        }
        else
        {
            const double overKept = megabytes ((double) (peak - before)) - keptMb;
            std::printf ("resident size: %.0f MB more after the reads, %.0f MB more at the peak while reading (%s): "
                         "%.1f MB over what is kept (goal: at most %.0f MB); %.1f s from the edit's end\n",
                         megabytes ((double) (after - before)), megabytes ((double) (peak - before)),
                         peakReset ? "peak from the reads' start" : "peak of the whole process", overKept, goalMb, seconds);
            if (overKept > goalMb)
            {
                std::printf ("the peak while reading passes the goal\n");
                result = 1;
            }
        }
    }
    juce::File (home).deleteRecursively();
    return result;
}
