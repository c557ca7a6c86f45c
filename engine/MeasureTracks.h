#pragma once

// The engine's one measurement: every microphone against the reference microphone.

#include "engine/EngineTypes.h"

#include <functional>
#include <string>

namespace align
{

using CancelFunction = std::function<bool()>;
using ProgressFunction = std::function<void (double, const std::string&)>;

// Measures every track against tracks[reference] and returns one Lag per track, in track order.
//  - cancel is asked between blocks of work; an empty function never cancels. A true answer returns
//    an empty vector at once.
//  - stretchCount receives, only when the measurement completes, the number of analysis windows used.
//  - range narrows the measured span; null, or end <= start, measures the whole material.
//  - progress is called (value clamped to 0..1, UTF-8 text) unless the function is empty.
// An empty track list gives an empty vector; a bad reference index, no material, or a span of 39 hops
// or less gives one default (unmeasured) record per track.
std::vector<Lag> measureTracksCohesion (const std::vector<Track>& tracks,
                                        int32_t reference,
                                        double rate,
                                        const CancelFunction& cancel,
                                        int32_t* stretchCount,
                                        const Range* range,
                                        const ProgressFunction* progress);

} // namespace align
