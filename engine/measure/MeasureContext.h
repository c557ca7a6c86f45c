#pragma once

// Internal to the engine: everything one measureTracksCohesion call shares between its phases.
// Made once per call, after the guards, and dropped when the call returns.

#include "engine/MeasureTracks.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <complex>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace align
{

using ComplexF = std::complex<float>; // the FFT's sample type (juce::dsp::Complex<float>)

// Analysis sizes, all derived from the rate (and hopCount from the span's length).
struct MeasureSizes
{
    int32_t windowLength = 0;   // lround(0.17 rate): one analysis window
    int32_t windowLead = 0;     // lround(0.02 rate): how far a window starts before its hop
    int32_t peakSpacing = 0;    // lround(0.002 rate): least spacing of peaks, and the steered search radius
    int32_t hop = 0;            // max(16, peakSpacing)
    int32_t maxLag = 0;         // ceil(0.03 rate): lags searched are -maxLag..maxLag
    int32_t fftOrder = 0;       // max(9, ceil(log2(windowLength + 2 maxLag + 2)))
    int32_t fftSize = 0;        // 2^fftOrder
    int64_t hopCount = 0;       // span length / hop (truncated)
    int32_t topBin = 0;         // min(fftSize/2 - 1, floor(12000 fftSize / rate))
    int32_t lowBin = 0;         // ceil(30 fftSize / rate)
    double agreeTolerance = 0;  // 24 rate / 48000 samples
};

MeasureSizes measureSizes (double rate, int64_t spanLength);

// Three band weightings of fftSize bins (low, middle, high), each a trapezoid in Hz, mirrored above fftSize/2.
std::array<std::vector<float>, 3> makeBandWeights (double rate, int32_t fftSize);

// w[n] = 0.5 - 0.5 cos(2pi (n + 1) / (length + 1)) in float; never 0 at either end.
std::vector<float> makeHannWindow (int32_t length);

// A candidate lag of the band correlation: lag of index k is maxLag - k samples.
struct Peak
{
    int32_t lagIndex = 0;       // 1 .. 2 maxLag - 1
    int32_t negative = 0;       // the chosen band's correlation is below 0 there (0 for the vote's candidate)
    float magnitude = 0.0f;     // |correlation| there (0 for the vote's candidate)
};

// One scored fit of one candidate lag.
struct Place
{
    double lag = 0.0;                   // samples, positive when the microphone hears later
    int32_t negative = 0;               // 1 for an inverted polarity
    float coherence = 0.0f;             // score with its filter
    float coherenceWithoutFilter = 0.0f; // the identity filter's score
    AllPass allPass;                    // {0, 1, 48000} when no filter is chosen
};

struct MeasureContext
{
    MeasureContext (const std::vector<Track>& tracks, int32_t reference, double rate,
                    int64_t spanStart, int64_t spanEnd, const MeasureSizes& sizes,
                    const CancelFunction& cancel, const ProgressFunction* progress);

    MeasureContext (const MeasureContext&) = delete;
    MeasureContext& operator= (const MeasureContext&) = delete;

    //==== The call's inputs ============================================================================
    const std::vector<Track>& tracks;
    const int32_t reference;
    const int32_t numTracks;            // n
    const double rate;
    const int64_t spanStart;            // measureSpan: [spanStart, spanEnd)
    const int64_t spanEnd;
    const MeasureSizes sizes;

    //==== Shared analysis tools ========================================================================
    juce::dsp::FFT fftEngine;                    // order sizes.fftOrder; use the transforms below
    std::array<std::vector<float>, 3> bandWeights; // fftSize floats each
    std::vector<float> hannWindow;                // windowLength floats

    //==== Results ======================================================================================
    std::vector<Lag> results;                     // one per track, filled in place
    std::vector<TransientLag> transientLags;      // one per track; default unless the vote ran
    int32_t stretchTotal = 0;                     // used windows over all microphones
    int32_t done = 0;                             // non-reference microphones whose fit is chosen

    //==== Hop envelopes and listening statistics =======================================================
    std::vector<std::vector<float>> hopEnvelope;  // per track: hopCount values
    std::vector<std::vector<double>> hopEnergy;   // per track: hopCount + 1 running sums of squares from 0
    std::vector<float> refHears;                  // per track, starts at 1
    std::vector<int32_t> ownHits;                 // per track, starts at 99
    std::vector<float> unexplained;               // per track, starts at 1

    //==== Analysis windows and spectra (per microphone; buffers reused) ================================
    // Sized once per call. The intermediate pass may reuse them after the per-track loop.
    std::vector<uint64_t> windowHops;             // hop indices of the analysis windows (same for every microphone)
    std::vector<float> micWindow;                 // windowLength
    std::vector<float> referenceWindow;           // windowLength + 2 maxLag
    std::vector<ComplexF> micSpectrum;            // fftSize
    std::vector<ComplexF> referenceSpectrum;      // fftSize
    std::vector<ComplexF> crossSpectrum;          // fftSize: sum of weight conj(mic) ref
    std::vector<float> micPower;                  // fftSize: sum of weight |mic|^2
    std::vector<float> referencePower;            // fftSize: sum of weight |ref|^2
    std::array<std::vector<ComplexF>, 3> bandCrossSpectra; // fftSize each
    std::array<double, 3> bandMicEnergy {};
    std::array<double, 3> bandRefEnergy {};
    std::vector<Peak> candidatePeaks;             // at most 7, in hand-over order

    //==== Fits kept for the intermediate pass ==========================================================
    std::vector<std::vector<Place>> keptPlaces;   // per track, the chosen fit first; empty when unmatched

    //==== Transforms (input and output must be different buffers) ======================================
    // Forward, unscaled, of count real samples zero-padded to fftSize (count <= fftSize).
    void forwardReal (const float* samples, int32_t count, ComplexF* output);
    // Forward, unscaled, of fftSize complex values.
    void forward (const ComplexF* input, ComplexF* output) const;
    // Inverse, scaled by 1 / fftSize.
    void inverse (const ComplexF* input, ComplexF* output) const;

    //==== Cancel and progress ==========================================================================
    // Asks the caller's cancel function; an empty function never cancels.
    bool cancelled() const;
    bool hasProgress() const;
    // Calls the progress function with value clamped to 0..1; nothing when it is empty.
    void report (double value, const std::string& text) const;

    std::string nameOf (int32_t track) const;                 // displayName as UTF-8
    std::string listeningText (int32_t track) const;          // "Listening to <name>"
    std::string matchingText (int32_t track, int32_t other) const; // "Matching <name> with <other>"

    double micShare() const;                                  // s = 0.75 / max(1, n - 1)

    // 0.02, "Finding each mic's strong hits".
    void reportFindingHits() const;
    // At hop firstHop of track's envelope: 0.15 (firstHop / hopCount + track) / n, "Listening to ...".
    void reportListening (int32_t track, int64_t firstHop) const;
    // At the windowsBegun-th window of a microphone: 0.15 + done s + windowsBegun 0.85 s / windowsPlaced.
    void reportWindow (const std::string& matching, int32_t windowsBegun, int32_t windowsPlaced) const;
    // Counts track as done and reports 0.15 + done s with "Matching <track> with <reference>".
    void markFitChosen (int32_t track);
    // 0.9 + 0.1 visited / max(1, total), "Matching <track> with <via>".
    void reportIntermediate (int32_t track, int32_t via, int32_t visited, int32_t total) const;

private:
    const CancelFunction& cancelFunction;
    const ProgressFunction* progressFunction;
    std::vector<ComplexF> fftInput;               // fftSize: zero-padded time-domain input
};

} // namespace align
