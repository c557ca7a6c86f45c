#pragma once

// The plain value types through which the editor sees the document controller: the complete
// display model and the waveform excerpts about one strong hit. Built by the controller on
// request and returned by value, so the editor never holds anything of the controller's but the
// immutable reference envelope.

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One microphone's line of the display.
struct AlignRow
{
    std::string name;               // the track name: the key of every per-microphone command
    juce::String label;             // the name shown
    bool isReference = false;
    bool measured = false;          // the engine found a fit
    double lag = 0.0;               // samples, of the fit in use
    float confidence = 0.0f;        // of the engine's chosen fit
    int polarity = 1;               // of the fit in use
    bool applied = false;
    bool flipped = false;
    int trim = 0;                   // samples
    int choiceCount = 1;            // alternative fits, at least 1
    int choice = 0;                 // the alternative in use, below choiceCount
    bool hasAllPass = false;        // allPassFrequency > 0
    bool allPassOn = true;          // the user has not switched the all-pass off
    double allPassFrequency = 0.0;  // Hz
    double allPassQ = 1.0;
    float coherence = 0.0f;         // of the fit in use
    bool stale = false;             // the pinned delay has drifted from the rule by 2 samples or more
    bool differentSound = false;    // never true for the reference
    bool played = true;             // always true for the reference
    bool hasAppliedDelay = false;
    int64_t appliedDelay = 0;       // the pinned delay in samples
    int checkStatus = 0;            // 0 none, 1 checking, 2 matched, 3 not matched, 4 cannot tell, 5 set by hand
    double checkLag = 0.0;          // samples the check still finds
    int checkPolarity = 1;
};

// Everything the editor shows, taken whole on every poll.
struct AlignDisplay
{
    int measureState = 0;           // 0 no tracks, 1 reading, 2 measuring or not yet measured, 3 measured
    int trackCount = 0;
    int readyCount = 0;             // tracks whose audio is in memory
    double sampleRate = 48000.0;
    bool toLatest = true;           // mode: to the latest mic (else to the reference mic)
    std::vector<AlignRow> rows;     // in the host's track order
    juce::String problemText;
    bool anyApplied = false;
    float progress = -1.0f;         // 0..1 of the running export or measuring jobs; -1 when none runs
    juce::String progressText;
    int staleCount = 0;
    int64_t changeKey = 0;          // changes with the measurement, the check or the settings
    bool exporting = false;
    juce::String exportMessage;
    bool exportFailed = false;
    std::shared_ptr<const std::vector<float>> referenceEnvelope; // 1200-bin peak envelope
    double spanStart = 0.0;         // seconds covered by the envelope
    double spanEnd = 0.0;
    bool hasSelection = false;
    double selectionStart = 0.0;    // seconds
    double selectionEnd = 0.0;
    bool planHeard = false;
    int matchedCount = 0;
    int unmatchedCount = 0;
    int checkingCount = 0;
};

// Excerpts 60 ms long from 22 ms before one strong hit of a microphone, with the reference beside it.
struct AlignOverlay
{
    bool valid = false;
    double sampleRate = 48000.0;
    std::vector<float> refRecorded;  // mono mixes as recorded
    std::vector<float> micRecorded;
    std::vector<float> refPlayed;    // with the plan applied
    std::vector<float> micPlayed;
    double pairRecordedDb = 0.0;     // summing level of microphone plus reference
    double pairAlignedDb = 0.0;
    double allRecordedDb = 0.0;      // summing level of all tracks
    double allAlignedDb = 0.0;
    double startTime = 0.0;          // seconds, start of the recorded excerpts
    double hitTime = 0.0;            // seconds
    int hitCount = 0;
    int hitIndex = 0;
    bool micChanged = false;         // the microphone's plan entry changes its sound
    juce::String refLabel;
    juce::String micLabel;
};
