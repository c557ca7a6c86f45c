#include "NotMeasured.h"

#include <algorithm>

namespace host::cli
{

std::string notMeasuredReason (const DisplayState& display, const Mic& mic)
{
    if (mic.measured)
        return {};
    const auto reference = std::find_if (display.mics.begin(), display.mics.end(), [] (const Mic& m) { return m.reference; });
    if (reference == display.mics.end())
        return {};   // no measurement yet: rows without one name no reference
    // The reference is measured whenever the measurement ran at all.
    if (! reference->measured)
        return "The part measured is too short to measure.";
    // An analysis window needs about 0.194 s of the part measured, whatever the rate.
    if (display.hasSelection && display.selectionEnd - display.selectionStart < 0.19)
        return "The part measured is shorter than one analysis window (0.19 s).";
    return "No analysis window of the part measured had a tenth of its energy from this mic (every mic but the "
           "reference counted), or the reference was silent in every window that had one.";
}

} // namespace host::cli
