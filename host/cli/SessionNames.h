#pragma once

// A session keeps each microphone's settings under its name. Settings under a name that no
// recording of the run has (a recording renamed or left out, a session of another kit) do
// nothing, and the person is told which.

#include "Workstation.h"

#include <set>
#include <string>

namespace host::cli
{

/** What a session whose settings name the microphones in names (as handed to the plug-in) does
    not do for the microphones that tracks shows, as one line (no line feed): when it names none of
    them, that it was made for other recordings; when only some, which names are none of them.
    Empty when every name is a microphone of the run. */
std::string sessionNamesLine (const std::string& session, const std::set<std::string>& names, const DisplayState& tracks);

} // namespace host::cli
