#pragma once

#include "engine/measure/MeasureContext.h"

namespace align
{

// The transient vote: every microphone's sharp onsets that it hears clearly and the others do not each
// vote for a fractional lag (band-passed snippet against the reference, normalised correlation over
// -maxLag..maxLag); the votes are counted around their mode into ctx.transientLags (decisive or not,
// the voted lag and polarity). The reference's entry stays default. Runs only when the frame asks
// (span of at least 5 s and two or more tracks). A true cancel answer ends the vote early; the frame
// polls cancel again right after it.
void transientLags (MeasureContext& ctx);

} // namespace align
