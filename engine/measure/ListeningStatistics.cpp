#include "engine/measure/ListeningStatistics.h"

namespace align
{

bool buildHopEnvelopes ([[maybe_unused]] MeasureContext& ctx)
{
    // Not built yet: no envelopes.
    return true;
}

void gatherListeningStatistics ([[maybe_unused]] MeasureContext& ctx)
{
    // Not built yet: every microphone keeps the starting values.
}

void writeListeningAndStrongHits ([[maybe_unused]] MeasureContext& ctx, [[maybe_unused]] int32_t track)
{
    // Not built yet: the result keeps its default listening statistics and no strong hits.
}

} // namespace align
