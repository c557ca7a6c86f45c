#include "engine/measure/AllPassSearch.h"

namespace align
{

SteeringSpectrum steeringSpectrum ([[maybe_unused]] MeasureContext& ctx, [[maybe_unused]] const std::vector<ComplexF>& cross,
                                   [[maybe_unused]] const std::vector<float>& shortPower,
                                   [[maybe_unused]] const std::vector<float>& longPower)
{
    // Not built yet.
    return {};
}

ScoredFits scoreCandidateLags ([[maybe_unused]] MeasureContext& ctx)
{
    // Not built yet: no fit.
    return {};
}

} // namespace align
