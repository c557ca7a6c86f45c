#include "engine/measure/IntermediatePass.h"

namespace align
{

bool intermediatePass ([[maybe_unused]] MeasureContext& ctx)
{
    // Not built yet: every result stays as chosen.
    return true;
}

} // namespace align
