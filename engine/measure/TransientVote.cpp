#include "engine/measure/TransientVote.h"

namespace align
{

void transientLags ([[maybe_unused]] MeasureContext& ctx)
{
    // Not built yet: every TransientLag stays default (not decisive).
    // Keep the vote's onset record {frame, strength, isolation} local to this function: align::Peak
    // is the band correlation's candidate lag.
}

} // namespace align
