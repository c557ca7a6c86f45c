#pragma once

#include "host/TrackNames.h"

#include <string>

namespace host
{

/** A recording's name: the file's name without folder and extension, as text. */
inline std::string recordingName (const std::string& path)
{
    const auto slash = path.find_last_of ('/');
    auto name = slash == std::string::npos ? path : path.substr (slash + 1);
    const auto dot = name.find_last_of ('.');
    if (dot != std::string::npos && dot > 0)
        name.resize (dot);
    return textName (name);
}

} // namespace host
