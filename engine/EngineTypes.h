#pragma once

// The plain records the alignment engine shares with the rest of the plug-in.
// All positions, lengths and delays are signed 64-bit counts of samples on the host's timeline.

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace align
{

// One audio source's samples held in memory; immutable once published.
struct AudioCache
{
    int64_t numSamples = 0;                 // samples per channel
    int64_t firstSample = 0;                // recording index of the first cached sample (the engine ignores it)
    std::vector<std::vector<float>> channels; // one vector of numSamples per channel
};

// One playback region of a track. It covers timeline samples position <= t < position + length;
// timeline sample t reads cache index t + offset. Indices outside the cache are silence.
struct Piece
{
    const void* region = nullptr;           // opaque identity, only carried
    int64_t position = 0;
    int64_t length = 0;
    int64_t offset = 0;
    float gain = 1.0f;                      // its sign is the polarity
    std::shared_ptr<const AudioCache> audio; // null: the audio is not in memory and the piece is silent
};

// A second-order all-pass setting; it filters only when frequency > 0 (0, negative and NaN mean none).
struct AllPass
{
    double frequency = 0.0;
    double q = 1.0;
    double sampleRate = 48000.0;
};

// One microphone as the engine sees it. Copies share the pieces' audio caches.
struct Track
{
    const void* regionSequence = nullptr;   // opaque identity, only carried
    std::string key;                        // the track name; plans are matched on it byte for byte
    juce::String displayName;
    int32_t order = 0;
    AllPass allPass;                        // heard through this filter by fillRange
    std::vector<Piece> pieces;
    uint64_t sequenceSerial = 0;            // the sequence's number, never given twice; only carried
};

// The plan for one microphone.
struct PlanEntry
{
    std::string key;
    int64_t delay = 0;                      // heard this many samples later
    bool flip = false;
    AllPass allPass;
};

// A span of the timeline, end excluded. A null pointer or end <= start means the whole material.
struct Range
{
    int64_t start = 0;
    int64_t end = 0;
};

// One alternative fit.
struct Candidate
{
    double lag = 0.0;
    float relativeCoherence = 0.0f;
    int32_t polarity = 1;
    AllPass allPass;
    float coherence = 0.0f;
};

// The measurement's result for one track. Lags are fractional samples, positive when the
// microphone hears an event after the reference. A default record is an unmeasured microphone.
struct Lag
{
    bool measured = false;
    double lag = 0.0;
    float confidence = 0.0f;                // 0 to 99
    int32_t polarity = 1;
    AllPass allPass;
    float coherence = 0.0f;
    float coherenceWithoutFilter = 0.0f;
    std::vector<int64_t> strongHits;        // up to 12 timeline positions
    float refHears = 1.0f;
    bool differentSound = false;
    bool played = true;
    int32_t ownHits = 0;
    int32_t viaTrack = -1;                  // intermediate microphone, -1 when matched directly
    float viaCoherence = 0.0f;
    float attainableCoherence = 0.0f;
    std::vector<Candidate> candidates;      // the chosen fit first
};

// The transient vote's verdict for one track (used inside the measurement only).
struct TransientLag
{
    bool ok = false;
    double lag = 0.0;
    double supportFraction = 0.0;
    int32_t voteCount = 0;
    int32_t support = 0;
    int32_t rivalSupport = 0;
    int32_t polarity = 1;
};

// Working record of the overlay query: excerpts of one microphone and of the reference.
struct OverlayData
{
    bool valid = false;
    double sampleRate = 48000.0;
    int64_t start = 0;                      // timeline sample where the excerpts begin
    std::vector<float> referenceRecorded;
    std::vector<float> micRecorded;
    std::vector<float> referenceAligned;
    std::vector<float> micAligned;
    double pairRecordedDb = 0.0;
    double pairAlignedDb = 0.0;
    double allRecordedDb = 0.0;
    double allAlignedDb = 0.0;
};

} // namespace align
