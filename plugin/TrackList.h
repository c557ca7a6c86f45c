#pragma once

// The rules by which the document controller turns the host's document into the engine's track
// list: piece geometry, track naming and cleaning, the reference choice, the reference overview and
// the hashes that decide when to measure and when to check. The controller feeds them a plain view
// of its audio sources, so everything here is free of ARA and of locks.

#include "engine/EngineTypes.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ruduriru
{

//== Hashes: h <- (h XOR v) * 0x100000001b3 (mod 2^64) =========================
inline constexpr uint64_t hashPrime = 0x100000001b3ULL;
inline constexpr uint64_t inputsHashSeed = 0x14650fb0739d0383ULL;

inline uint64_t fold (uint64_t h, uint64_t v) noexcept { return (h ^ v) * hashPrime; }
inline uint64_t fold (uint64_t h, int64_t v) noexcept { return fold (h, (uint64_t) v); } // sign-extended
inline uint64_t fold (uint64_t h, int32_t v) noexcept { return fold (h, (uint64_t) (int64_t) v); }
inline uint64_t fold (uint64_t h, const void* p) noexcept { return fold (h, (uint64_t) reinterpret_cast<uintptr_t> (p)); }

//== Geometry ===================================================================
// A playback region in samples of its source's rate: timeline start a, length, and source start s.
struct RegionSamples
{
    int64_t position = 0;
    int64_t length = 0;
    int64_t sourceStart = 0;
};

RegionSamples regionSamples (double startInPlayback, double durationInPlayback, double startInModification, double rate);

//== Names ======================================================================
// The host's names for a new track: the region sequence's, else the first region's, else "Track n".
std::string rawTrackName (const juce::String& sequenceName, const juce::String& regionName, int32_t orderIndex);

// Without surrounding blanks, a trailing bracketed id tag, a trailing "#n.n" tag and one or two
// leading digits stuck to a word. May be empty.
std::string cleanTrackName (std::string name);

// The cleaned name, or the raw one when cleaning leaves nothing.
std::string trackKey (const std::string& rawName);

//== The track list =============================================================
// One playback region as the track list needs it.
struct RegionView
{
    const void* regionSequence = nullptr;  // null: the region lies on no sequence
    juce::String sequenceName;             // empty when the host gave none
    int32_t orderIndex = 0;                // the sequence's order (0 without a sequence)
    juce::String regionName;
    double startInPlayback = 0.0;
    double durationInPlayback = 0.0;
    double startInModification = 0.0;
    uint64_t sequenceSerial = 0;           // the sequence's number, never given twice (0 without one)
};

// One registered audio source, copied at one moment.
struct SourceView
{
    std::shared_ptr<const align::AudioCache> cache;
    double sampleRate = 0.0;
    bool tooLong = false;
    bool hasModifications = false;
    int32_t cacheGeneration = 0;
    std::vector<RegionView> regions;       // of every modification, in the document's order
};

struct TrackList
{
    std::vector<align::Track> tracks;      // sorted by the host's order
    double rate = 0.0;                     // of the first region's source; 0 while there is none
    juce::String problemText;
    bool allAudio = true;                  // every piece has its audio in memory
    int32_t readyCount = 0;
    uint64_t inputsHash = inputsHashSeed;  // caches, layout; the reference and count are folded later
};

inline constexpr const char* tooLongMessage =
    "The part of a recording that is used is too long to keep in memory (the limit is about 15 minutes "
    "of a stereo track at 48 kHz). Trim the clips to the song.";

TrackList buildTrackList (const std::vector<SourceView>& sources);

// The two lists would be mixed and played alike: the same tracks in the same order, with the same
// names, filters and pieces over the same audio caches.
bool sameTracks (const std::vector<align::Track>& a, const std::vector<align::Track>& b);

//== The reference ==============================================================
// The stored name (last track with that key), else the overhead and then the main-pair name
// patterns, else the loudest track. The tracks must not be empty.
int32_t chooseReference (const std::vector<align::Track>& tracks, const std::string& storedName);

// Sum of squares of every 64th sample of channel 0 over the track's pieces.
double trackLoudness (const align::Track& track);

inline constexpr int envelopeSize = 1200;

struct ReferenceOverview
{
    bool drawn = false;                    // false: the span is empty (nothing to draw)
    std::vector<float> envelope;           // envelopeSize peak levels over the span
    int64_t lo = 0, hi = 0;                // the span of all pieces, timeline samples
};

ReferenceOverview referenceOverview (const std::vector<align::Track>& tracks, int32_t referenceIndex, double rate);

//== Requests and checks ========================================================
uint64_t requestHash (uint64_t inputsHash, double selectionStart, double selectionEnd);

uint64_t planHash (uint64_t measurementRequestHash, const std::vector<align::PlanEntry>& plan, bool toLatest);

} // namespace ruduriru
