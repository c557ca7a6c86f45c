#pragma once

#include "engine/measure/MeasureContext.h"

namespace align
{

// Re-ranks the kept fits of the measured microphones through an intermediate microphone already
// visited whose loudness over time follows them closely (and the reference not too closely): each fit
// gains its steered correlation with the intermediate at the lag it implies, loses 0.3 when it
// disagrees with a decisive vote, and the best becomes the result (viaTrack, viaCoherence). Polls
// cancel before every window and reports ctx.reportIntermediate. Returns false when cancelled.
bool intermediatePass (MeasureContext& ctx);

} // namespace align
