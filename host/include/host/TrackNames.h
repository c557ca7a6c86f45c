#pragma once

// The names the workstation gives its tracks: text a person can read and type, and one per
// recording, since the plug-in keys every setting by the track's name.

#include <string>
#include <vector>

namespace host
{

/** Bytes of a file name as text: kept when they are UTF-8, else read as Latin-1 (the common
    encoding of older file systems); control characters, which would break a list, a JSON string or
    a file name, become U+FFFD. Always valid UTF-8. */
std::string textName (const std::string& bytes);

/** The track names of recordings given by path, one per path and all distinct as the plug-in
    will show them: the file's name without extension when no other recording has it, otherwise
    the shortest end of its path that tells it apart ("kick/take1", "x/Tom"), with the extension
    only when nothing else does. Paths that name the same place get the same name. */
std::vector<std::string> trackNames (const std::vector<std::string>& paths);

/** The plug-in's view of a track name: blanks around it, a trailing bracketed id or number tag and
    one or two leading digits before a letter are not part of it. Used to keep names apart as the
    plug-in sees them. */
std::string shownName (const std::string& name);

} // namespace host
