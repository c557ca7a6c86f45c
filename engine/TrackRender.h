#pragma once

// Plans laid onto tracks, and the mono and multichannel renders of a track over a span of the timeline.

#include "engine/EngineTypes.h"

namespace align
{

// Shifts every piece of each track by the delays of the plan entries with its key (every piece still
// reads the same cache samples), toggles the pieces' polarity per flipping entry, and gives the track
// the all-pass of its last matching entry. Tracks without an entry come back unchanged.
std::vector<Track> withPlanApplied (std::vector<Track> tracks, const std::vector<PlanEntry>& plan);

// Mono mix of the track over timeline samples [start, start + count) into output (exactly count values),
// through the track's own all-pass when it has one (with pre-roll, from zero state).
void fillRange (const Track& track, int64_t start, int32_t count, float* output);

// All channels of the track over [start, start + count), delayed, flipped and filtered by the entry
// (null: as recorded). The output is replaced by max(1, widest piece in memory) channels of count samples.
void renderAligned (const Track& track, const PlanEntry* entry, int64_t start, int32_t count,
                    std::vector<std::vector<float>>& output);

// The name without the characters \ / : * ? " < > |, trimmed; "track" when nothing is left.
juce::String fileSafe (const juce::String& name);

} // namespace align
