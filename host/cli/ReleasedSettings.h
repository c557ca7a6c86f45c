#pragma once

// Choosing another reference starts the plug-in's settings afresh: every mic's alignment (its kept
// delay), flip, trim and chosen fit is released, and choosing the old reference again does not
// bring them back. The line that tells the person what a session lost that way.

#include "Workstation.h"

#include <string>

namespace host::cli
{

/** What choosing `reference` releases of the settings that `before` shows, as one line (no line
    feed), or empty when nothing is released. */
std::string releasedSettingsLine (const DisplayState& before, const std::string& reference);

} // namespace host::cli
