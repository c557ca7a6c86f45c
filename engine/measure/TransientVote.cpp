#include "engine/measure/TransientVote.h"

namespace align
{

void transientLags ([[maybe_unused]] MeasureContext& ctx)
{
    // Not built yet: every TransientLag stays default (not decisive).
}

} // namespace align
