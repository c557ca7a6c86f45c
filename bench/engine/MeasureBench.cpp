// Times one measurement of a generated drum session: end to end through measureTracksCohesion, then
// phase by phase through the same steps in the same order, on the calling thread only.
//
//   engine_bench [--mics 12] [--minutes 4] [--rate 48000] [--runs 1] [--dump results.txt]

#include "engine/AllPassFilter.h"
#include "engine/MeasureTracks.h"
#include "engine/measure/AllPassSearch.h"
#include "engine/measure/BandSpectra.h"
#include "engine/measure/FitChoice.h"
#include "engine/measure/IntermediatePass.h"
#include "engine/measure/ListeningStatistics.h"
#include "engine/measure/MeasureContext.h"
#include "engine/measure/TransientVote.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

// Elapsed wall time in seconds from the steady clock, which only moves forward, so a clock change
// during a run cannot skew a timing.
double secondsSince (Clock::time_point start)
{
    return std::chrono::duration<double> (Clock::now() - start).count();
}

// Defaults used for any flag not given; parse clamps every numeric value it reads.
struct Options
{
    int mics = 12;
    double minutes = 4.0;
    double rate = 48000.0;
    int runs = 1;
    std::string dump;   // a file for the results at full precision, to compare builds
};

// Reads arguments in key-value pairs. A key left last with no value is ignored, and an unknown key
// still consumes its value. atoi and atof give 0 for text, so the clamps decide: "--mics x" gives
// 2, "--runs 0" gives 1 and "--rate 0" gives 8000.
Options parse (int argc, char** argv)
{
    Options o;

    // The step of two means one stray flag shifts every later key onto a value.
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string key = argv[i];
        const char* value = argv[i + 1];

        if (key == "--mics")
            o.mics = std::max (2, std::atoi (value));
        else if (key == "--minutes")
            o.minutes = std::max (0.1, std::atof (value));
        else if (key == "--rate")
            o.rate = std::max (8000.0, std::atof (value));
        else if (key == "--runs")
            o.runs = std::max (1, std::atoi (value));
        else if (key == "--dump")
            o.dump = value;
        else
            std::fprintf (stderr, "unknown option %s\n", key.c_str());
    }

    return o;
}

// xorshift, values in -1 .. 1
struct Noise
{
    uint32_t state;
    // Seed 0 would give state 977 here rather than the all-zero state, in which xorshift would
    // stay at zero forever.
    explicit Noise (uint32_t seed) : state (seed * 2654435761u + 977u) {}

    float next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // Uses the low 24 bits (0 .. 16,777,215) over 2^23, minus one. Raw 0 gives -1, 8,388,608
        // gives 0, and the top value gives just under 1.
        return static_cast<float> (state & 0xffffff) / 8388608.0f - 1.0f;
    }
};

// One drum: a hit template (a decaying tone under a noise burst) played on its own pattern.
std::vector<float> makeDrum (int index, double rate, int64_t length)
{
    // Indexed by index % 8. A tone of 0 makes a noise-only drum with no decaying body.
    static const double tones[] = { 55.0, 190.0, 0.0, 110.0, 140.0, 90.0, 0.0, 0.0 };
    static const double beats[] = { 1.0, 2.0, 0.5, 8.0, 8.0, 8.0, 1.0, 16.0 };  // seconds between hits
    static const double phases[] = { 0.0, 0.5, 0.25, 3.5, 3.75, 7.5, 0.125, 0.0 };

    const int kind = index % 8;
    const double tone = tones[kind];
    Noise noise (static_cast<uint32_t> (index + 1));

    // Each hit template lasts 0.4 s, which is 19,200 samples at 48 kHz.
    const auto templateLength = static_cast<size_t> (0.4 * rate);
    std::vector<float> hit (templateLength);

    for (size_t i = 0; i < templateLength; ++i)
    {
        const double t = static_cast<double> (i) / rate;
        const double body = tone > 0.0 ? 0.8 * std::exp (-t / 0.12) * std::sin (2.0 * 3.141592653589793 * tone * t) : 0.0;
        // The noise burst decays in 15 ms on tonal drums and in 40 ms on noise-only ones, so those
        // stay audible longer.
        const double burst = 0.6 * std::exp (-t / (tone > 0.0 ? 0.015 : 0.04)) * noise.next();
        hit[i] = static_cast<float> (body + burst);
    }

    std::vector<float> out (static_cast<size_t> (length), 0.0f);
    // Kind 0 (beats 1.0) hits every 0.5 s and kind 7 (beats 16.0) every 8 s.
    const double step = beats[kind] * 0.5; // 120 beats per minute, in the pattern's own subdivision
    int count = 0;

    // The first hit comes at phase × 0.5 s plus 50 ms per drum index, so drums rarely land
    // together. Drum 3, for example, starts at 1.75 + 0.15 = 1.9 s.
    for (double t = phases[kind] * 0.5 + 0.05 * index; t * rate < static_cast<double> (length); t += step, ++count)
    {
        const float velocity = 0.5f + 0.5f * std::abs (noise.next());
        // Jitter of up to ±2 ms, which is ±96 samples at 48 kHz. At t = 0 the start can go
        // negative, and the inner loop skips those samples.
        const auto start = static_cast<int64_t> (t * rate + 0.002 * rate * noise.next());

        for (size_t i = 0; i < templateLength && start + static_cast<int64_t> (i) < length; ++i)
            if (start + static_cast<int64_t> (i) >= 0)
                out[static_cast<size_t> (start) + i] += velocity * hit[i];
    }

    return out;
}

// out += gain * in heard `delay` samples later (fractions by linear interpolation).
void mixDelayed (std::vector<float>& out, const std::vector<float>& in, double delay, float gain)
{
    // A delay of 2.3 splits into whole 2 and fraction 0.3, so out[i] gains 0.7·in[i−2] +
    // 0.3·in[i−3].
    const auto whole = static_cast<int64_t> (std::floor (delay));
    const auto fraction = static_cast<float> (delay - static_cast<double> (whole));
    const auto n = static_cast<int64_t> (out.size());

    // Starting at whole + 1 keeps j − 1 at or above zero. The second bound keeps j below out's
    // size, so `in` must be at least as long as `out`.
    for (int64_t i = std::max<int64_t> (whole + 1, 0); i < n && i - whole < n; ++i)
    {
        const auto j = static_cast<size_t> (i - whole);
        out[static_cast<size_t> (i)] += gain * ((1.0f - fraction) * in[j] + fraction * in[j - 1]);
    }
}

struct Session
{
    std::vector<align::Track> tracks;
    int32_t reference = 0;
    // One entry per track, in the same order as `tracks`.
    std::vector<double> expectedLags; // NaN where no single lag is expected
};

// Close microphones on up to eight drums (each hearing the others faintly), the rest ambient
// microphones hearing every drum from further away; the first ambient microphone is the reference and
// hears the toms through an all-pass.
Session makeSession (const Options& o)
{
    // Length in samples, e.g. 4 min at 48 kHz is 11,520,000.
    const auto length = static_cast<int64_t> (o.minutes * 60.0 * o.rate);
    // Leaves at least one microphone for the ambient reference; with --mics 2 there is one drum
    // and one ambient mic.
    const int drums = std::min (8, o.mics - 1);
    // Scales every sample delay by rate / 48 kHz, so the delays stay the same in seconds at any
    // rate.
    const double scale = o.rate / 48000.0;

    std::vector<std::vector<float>> sources;
    for (int d = 0; d < drums; ++d)
        sources.push_back (makeDrum (d, o.rate, length));

    // Where each microphone hears each drum (samples) and how loudly.
    const auto ambientDelay = [scale] (int mic, int drum) { return scale * (180.0 + 37.0 * mic + 23.0 * drum); };
    // Drum 0's close mic hears it after 2 samples at 48 kHz, and drum 7's after 11.59.
    const auto closeDelay = [scale] (int drum) { return scale * (2.0 + 1.37 * drum); };

    Session s;
    // Index of the first microphone after the close ones.
    s.reference = drums; // the first ambient microphone
    const align::AllPass tomPath { 120.0, 0.8, o.rate };

    for (int m = 0; m < o.mics; ++m)
    {
        std::vector<float> audio (static_cast<size_t> (length), 0.0f);
        std::string name;
        double expected = std::nan ("");

        if (m < drums)
        {
            name = "Close " + std::to_string (m + 1);
            const float polarity = m == 1 ? -1.0f : 1.0f; // one microphone wired the other way round
            mixDelayed (audio, sources[static_cast<size_t> (m)], closeDelay (m), polarity);

            for (int d = 0; d < drums; ++d)
                if (d != m)
                    mixDelayed (audio, sources[static_cast<size_t> (d)], closeDelay (m) + 40.0 * scale * (1 + (d + m) % 5), 0.06f);

            // The mic's own drum arrives at the close mic minus at the reference. For m = 0 at 48
            // kHz that is 2 − 180 = −178, and for m = 1 it is 3.37 − 203 = −199.63. Ambient mics
            // keep NaN because each drum reaches them at a different delay.
            expected = closeDelay (m) - ambientDelay (0, m);
        }
        else
        {
            const int a = m - drums;
            name = a == 0 ? "Overhead" : "Ambient " + std::to_string (a + 1);

            for (int d = 0; d < drums; ++d)
            {
                const auto& drum = sources[static_cast<size_t> (d)];
                // Kinds 3 to 5 are the tonal drums at 110, 140 and 90 Hz.
                const bool tom = d >= 3 && d <= 5;

                if (a == 0 && tom)
                {
                    // Filters a copy, so the shared source reaches every other mic unchanged.
                    auto coloured = drum;
                    align::runAllPass (align::allPassCoefficients (tomPath), coloured.data(), length);
                    mixDelayed (audio, coloured, ambientDelay (a, d), 0.35f);
                }
                else
                {
                    mixDelayed (audio, drum, ambientDelay (a, d), 0.35f);
                }
            }
        }

        auto cache = std::make_shared<align::AudioCache>();
        cache->numSamples = length;
        cache->channels.push_back (std::move (audio));

        // A single piece from position 0 covering the whole track; measureByPhase takes its span
        // from the first track's first piece.
        align::Piece piece;
        piece.position = 0;
        piece.length = length;
        piece.audio = std::move (cache);

        align::Track track;
        track.key = name;
        track.displayName = juce::String (name);
        track.order = m;
        track.pieces.push_back (std::move (piece));
        s.tracks.push_back (std::move (track));
        s.expectedLags.push_back (expected);
    }

    return s;
}

struct PhaseTimes
{
    // Every field is added to with +=, so calling measureByPhase again accumulates onto the same
    // times.
    double setup = 0, vote = 0, envelopes = 0, statistics = 0, windows = 0, scoring = 0, choice = 0, intermediate = 0;

    double total() const { return setup + vote + envelopes + statistics + windows + scoring + choice + intermediate; }
};

// The frame's steps in the frame's order, each timed. Returns the results as the frame would.
std::vector<align::Lag> measureByPhase (const Session& s, double rate, PhaseTimes& times)
{
    using namespace align;
    const auto& tracks = s.tracks;
    // Every generated track has the same length, so the first one's piece gives the span for all.
    const int64_t end = tracks.front().pieces.front().length;
    const CancelFunction cancel;
    const ProgressFunction progress;

    auto t0 = Clock::now();
    MeasureContext ctx (tracks, s.reference, rate, 0, end, measureSizes (rate, end), cancel, &progress);
    times.setup += secondsSince (t0);

    t0 = Clock::now();
    // Skipped for spans under five seconds (240,000 samples at 48 kHz). Since parse keeps minutes
    // at 0.1 (6 s) or more, generated sessions always take this branch.
    if (end >= static_cast<int64_t> (5.0 * rate))
        transientLags (ctx);
    times.vote += secondsSince (t0);

    t0 = Clock::now();
    buildHopEnvelopes (ctx);
    times.envelopes += secondsSince (t0);

    t0 = Clock::now();
    gatherListeningStatistics (ctx);
    times.statistics += secondsSince (t0);

    t0 = Clock::now();
    placeAnalysisWindows (ctx);
    times.windows += secondsSince (t0);

    for (int32_t t = 0; t < ctx.numTracks; ++t)
    {
        // The reference is marked measured with fixed confidence 99 and is never scored against
        // itself.
        if (t == s.reference)
        {
            ctx.results[static_cast<size_t> (t)].measured = true;
            ctx.results[static_cast<size_t> (t)].confidence = 99.0f;
            continue;
        }

        t0 = Clock::now();
        writeListeningAndStrongHits (ctx, t);
        times.statistics += secondsSince (t0);

        t0 = Clock::now();
        const auto sums = sumWindowSpectra (ctx, t);
        // The && short-circuits, so candidates are picked only when the window sums came back
        // ready.
        const bool candidates = sums == WindowSums::ready && pickCandidateLags (ctx, t);
        times.windows += secondsSince (t0);

        // A track with no candidates keeps whatever ctx.results already holds for it.
        if (! candidates)
            continue;

        t0 = Clock::now();
        // Takes no track index, so it works on what pickCandidateLags just left in ctx; the two
        // calls must stay in this order.
        auto fits = scoreCandidateLags (ctx);
        times.scoring += secondsSince (t0);

        t0 = Clock::now();
        chooseFit (ctx, t, std::move (fits));
        times.choice += secondsSince (t0);
    }

    t0 = Clock::now();
    // Runs once, after every track has had its own fit chosen.
    intermediatePass (ctx);
    times.intermediate += secondsSince (t0);

    return std::move (ctx.results);
}

// Compares the fields exactly, doubles included, so any difference at all between the two runs
// shows. Confidence, Q and candidates are not compared.
bool sameResults (const std::vector<align::Lag>& a, const std::vector<align::Lag>& b)
{
    if (a.size() != b.size())
        return false;

    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].measured != b[i].measured || a[i].lag != b[i].lag || a[i].polarity != b[i].polarity
            || a[i].coherence != b[i].coherence || a[i].allPass.frequency != b[i].allPass.frequency)
            return false;

    return true;
}

} // namespace

int main (int argc, char** argv)
{
    const auto options = parse (argc, argv);

    auto t0 = Clock::now();
    const auto session = makeSession (options);
    const double generation = secondsSince (t0);
    const double audioSeconds = options.minutes * 60.0;

    std::printf ("Session: %d microphones x %.1f s at %.0f Hz, reference \"%s\" (generated in %.2f s)\n",
                 options.mics, audioSeconds, options.rate, session.tracks[static_cast<size_t> (session.reference)].key.c_str(), generation);

    // The fastest of the runs is kept as the end-to-end time.
    double best = 1e30;
    // Filled in by measureTracksCohesion and printed as the number of analysis windows used.
    int32_t stretch = 0;
    std::vector<align::Lag> lags;

    for (int run = 0; run < options.runs; ++run)
    {
        const align::ProgressFunction progress;
        t0 = Clock::now();
        lags = align::measureTracksCohesion (session.tracks, session.reference, options.rate, {}, &stretch, nullptr, &progress);
        best = std::min (best, secondsSince (t0));
    }

    std::printf ("End to end: %.2f s, %.1f x realtime (%d analysis windows used)\n", best, audioSeconds / best, stretch);

    PhaseTimes times;
    // Runs once, whatever --runs says, so its times are a single sample.
    const auto byPhase = measureByPhase (session, options.rate, times);

    const auto line = [&times] (const char* name, double seconds)
    {
        // The floor of 1e-9 s keeps the percentage finite if every phase measured zero.
        std::printf ("  %-34s %7.3f s %5.1f %%\n", name, seconds, 100.0 * seconds / std::max (1e-9, times.total()));
    };

    std::printf ("Phase by phase:\n");
    line ("context (FFT plan, weights, buffers)", times.setup);
    line ("transient vote", times.vote);
    line ("hop envelopes", times.envelopes);
    line ("listening statistics, strong hits", times.statistics);
    line ("windowed band cross-spectra", times.windows);
    line ("steered scoring (all-pass search)", times.scoring);
    line ("fit choice", times.choice);
    line ("intermediate-mic pass", times.intermediate);
    std::printf ("  %-34s %7.3f s\n", "total", times.total());

    // Compares against the results of the last end-to-end run.
    if (! sameResults (lags, byPhase))
        std::printf ("WARNING: the phase-by-phase run differs from the end-to-end run\n");

    std::printf ("Results (lag in samples; expected for close microphones):\n");

    for (size_t i = 0; i < lags.size(); ++i)
    {
        const auto& r = lags[i];
        std::printf ("  %-12s %s lag %9.3f", session.tracks[i].key.c_str(), r.measured ? "measured  " : "unmeasured", r.lag);

        if (! std::isnan (session.expectedLags[i]))
            std::printf (" (expected %9.3f)", session.expectedLags[i]);
        else
            std::printf ("                     ");

        std::printf (" polarity %+d confidence %5.1f all-pass %.0f Hz Q %.1f via %d\n", r.polarity, static_cast<double> (r.confidence),
                     r.allPass.frequency, r.allPass.q, r.viaTrack);
    }

    if (! options.dump.empty())
    {
        // If the file cannot be opened, no dump is written and no message is printed.
        if (auto* file = std::fopen (options.dump.c_str(), "w"))
        {
            for (const auto& r : lags)
            {
                // %.17g lets a double and %.9g lets a float be read back exactly, so two builds'
                // files differ only where the results do.
                std::fprintf (file, "%d %.17g %d %.9g %.9g %.9g %.17g %.17g %d %d\n", r.measured ? 1 : 0, r.lag, r.polarity,
                              static_cast<double> (r.coherence), static_cast<double> (r.coherenceWithoutFilter),
                              static_cast<double> (r.attainableCoherence), r.allPass.frequency, r.allPass.q, r.viaTrack, r.ownHits);

                for (const auto& c : r.candidates)
                    std::fprintf (file, "  %.17g %d %.9g %.9g %.17g\n", c.lag, c.polarity, static_cast<double> (c.coherence),
                                  static_cast<double> (c.relativeCoherence), c.allPass.frequency);
            }

            std::fclose (file);
        }
    }

    return 0;
}
