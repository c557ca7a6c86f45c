#include "engine/measure/BandSpectra.h"

namespace align
{

void placeAnalysisWindows ([[maybe_unused]] MeasureContext& ctx)
{
    // Not built yet: no windows.
}

WindowSums sumWindowSpectra ([[maybe_unused]] MeasureContext& ctx, [[maybe_unused]] int32_t track)
{
    // Not built yet: no window is used.
    return WindowSums::unmeasured;
}

bool pickCandidateLags ([[maybe_unused]] MeasureContext& ctx, [[maybe_unused]] int32_t track)
{
    // Not built yet: no candidate.
    return false;
}

} // namespace align
