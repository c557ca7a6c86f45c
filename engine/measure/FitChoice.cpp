#include "engine/measure/FitChoice.h"

namespace align
{

void chooseFit ([[maybe_unused]] MeasureContext& ctx, [[maybe_unused]] int32_t track, [[maybe_unused]] ScoredFits fits)
{
    // Not built yet: the track stays unmeasured.
}

void fillFitRecord ([[maybe_unused]] Lag& result, [[maybe_unused]] const std::vector<Place>& ordered)
{
    // Not built yet.
}

} // namespace align
