#pragma once

// Why a microphone ended "not measured", as far as the display tells it. The plug-in's result
// record keeps no reason, but these causes can be told apart: a measurement that returned nothing
// at all (its reference unmeasured too: the part measured was too short), a selection too short
// for one analysis window, and otherwise a mic that the measurement could not match, because no
// analysis window had enough of its own sound or the reference was silent in those that had.

#include "Workstation.h"

#include <string>

namespace host::cli
{

/** The reason that the mic is not measured, as one whole sentence (a capital, a full stop); empty
    when it is measured or when the display holds no measurement. */
std::string notMeasuredReason (const DisplayState& display, const Mic& mic);

} // namespace host::cli
