/*
 * Builds the per-call analysis setup. measureSizes derives every window, lag and FFT size from the
 * rate, and the constructor sizes all per-track arrays and reusable buffers from those sizes,
 * starting refHears, ownHits and unexplained at 1, 99 and 1. The transforms share one juce FFT of
 * order fftOrder, and forwardReal goes through the fftInput scratch buffer, so it is not const and
 * calls on one context share that buffer. Progress flows through report, which clamps to 0..1:
 * listening fills 0 to 0.15, matching spreads 0.15 to 0.9 in equal shares over the non-reference
 * microphones, and the intermediate pass uses 0.9 to 1.
 */
#include "engine/measure/MeasureContext.h"

#include <algorithm>
#include <cmath>

#include <dlfcn.h>

namespace align
{

namespace
{
// The framework opens the shared FFTW library for every transform object and closes it with the
// object; each unload leaves FFTW's planner memory behind, so a session that measures again and
// again would grow. One handle held for the life of the process keeps the library loaded, and the
// framework's opens and closes only count up and down. It is a bare handle, never closed and owning
// no memory of ours, so it outlives even the unloading of a plug-in that holds this engine.
// Returns the order unchanged.
int keepingFftLibraryLoaded (int order)
{
   #if JUCE_MAC
    // The function-local static opens the library once, on the first context made, under C++'s
    // thread-safe static initialisation. A failed open leaves a null handle and changes nothing
    // else.
    static void* const library = ::dlopen ("libfftw3f.dylib", RTLD_LOCAL | RTLD_NOW);
   #else
    static void* const library = ::dlopen ("libfftw3f.so", RTLD_LOCAL | RTLD_NOW);
   #endif
    juce::ignoreUnused (library);
    return order;
}
} // namespace

MeasureSizes measureSizes (double rate, int64_t spanLength)
{
    MeasureSizes z;
    // At 48 kHz these give windowLength 8160, windowLead 960, peakSpacing 96 (so hop 96) and
    // maxLag 1440.
    z.windowLength = static_cast<int32_t> (std::lround (0.17 * rate));
    z.windowLead = static_cast<int32_t> (std::lround (0.02 * rate));
    z.peakSpacing = static_cast<int32_t> (std::lround (0.002 * rate));
    z.hop = std::max (16, z.peakSpacing);
    z.maxLag = static_cast<int32_t> (std::ceil (0.03 * rate));
    // The transform must hold windowLength + 2 maxLag + 2 samples. At 48 kHz that is 11042, log2 ≈
    // 13.43, so order 14 and fftSize 16384.
    z.fftOrder = std::max (9, static_cast<int32_t> (std::ceil (std::log2 (static_cast<double> (z.windowLength) + 2.0 * z.maxLag + 2.0))));
    z.fftSize = 1 << z.fftOrder;
    z.hopCount = spanLength / z.hop;
    // At 48 kHz with fftSize 16384: topBin = min(8191, 4096) = 4096, lowBin = ceil(10.24) = 11,
    // and agreeTolerance is 24 samples.
    z.topBin = std::min (z.fftSize / 2 - 1, static_cast<int32_t> (std::floor (12000.0 * z.fftSize / rate)));
    z.lowBin = static_cast<int32_t> (std::ceil (30.0 * z.fftSize / rate));
    z.agreeTolerance = 24.0 * rate / 48000.0;
    return z;
}

std::array<std::vector<float>, 3> makeBandWeights (double rate, int32_t fftSize)
{
    // The high band's upper corner is 1.15 * 12000 in double, a hair below 13800.
    const double upper = 1.15 * 12000.0;

    std::array<std::vector<float>, 3> weights;

    for (auto& w : weights)
        w.assign (static_cast<size_t> (fftSize), 0.0f);

    const auto trapezoid = [] (double falling, double rising)
    {
        // Each weight is the smaller of a falling and a rising ramp, clipped to 0..1. The low
        // band, for instance, rises from 34 Hz to full at 41 Hz and falls from 159 Hz to 0 at 184
        // Hz.
        const double m = std::min (falling, rising);
        return m < 0.0 ? 0.0f : static_cast<float> (std::min (1.0, m));
    };

    for (int32_t k = 0; k <= fftSize / 2; ++k)
    {
        const double f = k * rate / fftSize;
        const float values[3] = { trapezoid ((184.0 - f) / 25.0, (f - 34.0) / 7.0),
                                  trapezoid ((575.0 - f) / 76.0, (f - 127.5) / 23.5),
                                  trapezoid ((upper - f) / 1801.0, (f - 425.0) / 76.0) };

        for (size_t b = 0; b < 3; ++b)
        {
            weights[b][static_cast<size_t> (k)] = values[b];

            // Bins 0 and fftSize/2 have no mirror. Every other bin k is copied to fftSize - k, so
            // the weights are symmetric like the spectrum of a real signal.
            if (k > 0 && k < fftSize / 2)
                weights[b][static_cast<size_t> (fftSize - k)] = values[b];
        }
    }

    return weights;
}

std::vector<float> makeHannWindow (int32_t length)
{
    std::vector<float> w (static_cast<size_t> (std::max (0, length)));
    const float twoPi = 6.2831855f;
    // Dividing by length + 1 with n + 1 skips the window's zero ends; length 3 gives 0.5, 1, 0.5.
    const auto denominator = static_cast<float> (length + 1);

    for (size_t n = 0; n < w.size(); ++n)
        w[n] = 0.5f - 0.5f * std::cos (twoPi * static_cast<float> (n + 1) / denominator);

    return w;
}

MeasureContext::MeasureContext (const std::vector<Track>& tracksToMeasure, int32_t referenceIndex, double sampleRate,
                                int64_t start, int64_t end, const MeasureSizes& analysisSizes,
                                const CancelFunction& cancel, const ProgressFunction* progress)
    : tracks (tracksToMeasure),
      reference (referenceIndex),
      numTracks (static_cast<int32_t> (tracksToMeasure.size())),
      rate (sampleRate),
      spanStart (start),
      spanEnd (end),
      sizes (analysisSizes),
      fftEngine (keepingFftLibraryLoaded (analysisSizes.fftOrder)),
      bandWeights (makeBandWeights (sampleRate, analysisSizes.fftSize)),
      hannWindow (makeHannWindow (analysisSizes.windowLength)),
      cancelFunction (cancel),
      progressFunction (progress)
{
    const auto n = tracksToMeasure.size();
    const auto bins = static_cast<size_t> (sizes.fftSize);

    results.resize (n);
    transientLags.resize (n);
    hopEnvelope.resize (n);
    hopEnergy.resize (n);
    refHears.assign (n, 1.0f);
    ownHits.assign (n, 99);
    unexplained.assign (n, 1.0f);
    keptPlaces.resize (n);

    micWindow.assign (static_cast<size_t> (sizes.windowLength), 0.0f);
    referenceWindow.assign (static_cast<size_t> (sizes.windowLength + 2 * sizes.maxLag), 0.0f);
    micSpectrum.assign (bins, {});
    referenceSpectrum.assign (bins, {});
    crossSpectrum.assign (bins, {});
    micPower.assign (bins, 0.0f);
    referencePower.assign (bins, 0.0f);

    for (auto& band : bandCrossSpectra)
        band.assign (bins, {});

    candidatePeaks.reserve (7);
    fftInput.assign (bins, {});
}

void MeasureContext::forwardReal (const float* samples, int32_t count, ComplexF* output)
{
    // count is clamped to 0..fftSize, and the tail of the reused fftInput is zeroed on every call
    // so no earlier samples remain.
    const auto used = static_cast<size_t> (std::clamp (count, 0, sizes.fftSize));

    for (size_t i = 0; i < used; ++i)
        fftInput[i] = ComplexF (samples[i], 0.0f);

    std::fill (fftInput.begin() + static_cast<std::ptrdiff_t> (used), fftInput.end(), ComplexF {});
    fftEngine.perform (fftInput.data(), output, false);
}

void MeasureContext::forward (const ComplexF* input, ComplexF* output) const
{
    fftEngine.perform (input, output, false);
}

void MeasureContext::inverse (const ComplexF* input, ComplexF* output) const
{
    fftEngine.perform (input, output, true);
}

bool MeasureContext::cancelled() const
{
    return cancelFunction && cancelFunction();
}

bool MeasureContext::hasProgress() const
{
    // A null pointer and an empty function both count as having no progress.
    return progressFunction != nullptr && static_cast<bool> (*progressFunction);
}

void MeasureContext::report (double value, const std::string& text) const
{
    if (hasProgress())
        (*progressFunction) (std::clamp (value, 0.0, 1.0), text);
}

std::string MeasureContext::nameOf (int32_t track) const
{
    return tracks[static_cast<size_t> (track)].displayName.toStdString();
}

std::string MeasureContext::listeningText (int32_t track) const
{
    return "Listening to " + nameOf (track);
}

std::string MeasureContext::matchingText (int32_t track, int32_t other) const
{
    return "Matching " + nameOf (track) + " with " + nameOf (other);
}

double MeasureContext::micShare() const
{
    // The reference is not matched, so the 0.75 span is split among n - 1 microphones; for
    // example, 4 tracks give 0.25 each.
    return 0.75 / std::max (1, numTracks - 1);
}

void MeasureContext::reportFindingHits() const
{
    report (0.02, "Finding each mic's strong hits");
}

void MeasureContext::reportListening (int32_t track, int64_t firstHop) const
{
    // For example, track 1 of 4 at half its hops reports 0.15 (0.5 + 1) / 4 = 0.05625.
    if (hasProgress())
        report (0.15 * (static_cast<double> (firstHop) / static_cast<double> (sizes.hopCount) + track) / numTracks,
                listeningText (track));
}

void MeasureContext::reportWindow (const std::string& matching, int32_t windowsBegun, int32_t windowsPlaced) const
{
    const double s = micShare();
    // The windows cover 0.85 of the microphone's share, and a windowsPlaced of 0 counts as 1. With
    // 4 tracks (s = 0.25), one done and window 10 of 40, this reports 0.15 + 0.25 + 0.053125 =
    // 0.453125.
    report (0.15 + done * s + windowsBegun * 0.85 * s / std::max (1, windowsPlaced), matching);
}

void MeasureContext::markFitChosen (int32_t track)
{
    // done rises before the report, so the value reached is where the next microphone's windows
    // begin.
    ++done;

    if (hasProgress())
        report (0.15 + done * micShare(), matchingText (track, reference));
}

void MeasureContext::reportIntermediate (int32_t track, int32_t via, int32_t visited, int32_t total) const
{
    // min holds the value at 1 should visited exceed total.
    if (hasProgress())
        report (std::min (1.0, 0.9 + 0.1 * visited / std::max (1, total)), matchingText (track, via));
}

} // namespace align
