/*
 * Builds the one-line notice about session settings stored under names that no microphone of the
 * run has, by looking each stored name up among the display's rows.
 */
#include "SessionNames.h"

#include "host/TrackNames.h"

#include <vector>

namespace host::cli
{

std::string sessionNamesLine (const std::string& session, const std::set<std::string>& names, const DisplayState& tracks)
{
    std::vector<std::string> unknown;
    for (auto& name : names)
        if (tracks.find (name) == nullptr)
            unknown.push_back (name);
    if (unknown.empty())
        return {};
    // Reached only when some names are unknown, so names is not empty here; all unknown gives the
    // whole-session sentence, otherwise only the unknown ones are listed.
    if (unknown.size() == names.size())
        return "The session " + session + " was made for other recordings (it names none of these microphones): only "
               "its mode and selection apply.";

    // Written out, a name that is not UTF-8 is told from the one that reads alike.
    std::string listed;
    for (size_t i = 0; i < unknown.size(); ++i)
        listed += (i == 0 ? "" : i + 1 == unknown.size() ? " and " : ", ") + writtenOut (unknown[i]);
    return "The session " + session + " keeps settings for " + listed
         + (unknown.size() == 1 ? ", which is none of these microphones: they are not applied."
                                : ", which are none of these microphones: they are not applied.");
}

} // namespace host::cli
