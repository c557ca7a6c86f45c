#pragma once

// The names the workstation gives its tracks: text a person can read and type, and one per
// recording, since the plug-in keys every setting by the track's name.

#include <map>
#include <set>
#include <string>
#include <vector>

namespace host
{

/** Bytes of a file name as text: kept when they are UTF-8, else read as Latin-1 (the common
    encoding of older file systems); control characters, which would break a list, a JSON string or
    a file name, become U+FFFD. Always valid UTF-8. */
std::string textName (const std::string& bytes);

/** The bytes of a file name as ASCII-safe text that keeps them apart: what textName would hide or
    read another way (a control character; in a name that is not UTF-8, every byte above ASCII)
    is written out as \xNN ("a\x0ab", "Tom\xe9"). */
std::string writtenOut (const std::string& bytes);

/** The track names of recordings given by path, one per path and all distinct as the plug-in
    will show them: the file's name without extension when no other recording has it, otherwise
    the shortest end of its path that tells it apart ("kick/take1", "x/Tom"), with the extension
    only when nothing else does. Names are compared as text (see textName); those that read alike
    however much of the path is shown are named by their bytes written out (see writtenOut). Paths
    that name the same place get the same name. Throws host::Error, naming both, for two
    recordings that still could not be told apart. */
std::vector<std::string> trackNames (const std::vector<std::string>& paths);

/** The track that a name typed by a person means, among the recordings at paths named names (as
    trackNames gives them): a track name itself; else the one recording whose file name without
    extension has exactly the typed bytes; else the typed bytes as text, which may name no track. */
std::string trackNamed (const std::string& typed, const std::vector<std::string>& paths,
                        const std::vector<std::string>& names);

/** Names under which a session keeps settings that no track of the recordings at paths (named
    names, as trackNames gives them) is shown by, each mapped to the shown name of the track it
    stands for: the one recording whose file name without extension, taken as its bytes, the
    plug-in shows by it, as earlier builds named tracks ("Tom\xe9" for the "Tomé" of today); not
    when the session also keeps settings under that track's own name. Names that stand for no
    track are left out. */
std::map<std::string, std::string> storedNamesByBytes (const std::set<std::string>& stored,
                                                       const std::vector<std::string>& paths,
                                                       const std::vector<std::string>& names);

/** The plug-in's view of a track name: blanks around it, a trailing bracketed id or number tag and
    one or two leading digits before a letter are not part of it. Used to keep names apart as the
    plug-in sees them. */
std::string shownName (const std::string& name);

} // namespace host
