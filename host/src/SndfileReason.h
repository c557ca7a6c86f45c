#pragma once

// libsndfile's reason for a failure as a clause of our own sentences: without its "System error : "
// and its closing full stop ("No such file or directory").

#include <sndfile.h>

#include <string>

namespace host
{

inline std::string sndfileReason (SNDFILE* file)
{
    std::string reason = sf_strerror (file);
    const std::string prefix = "System error : ";
    if (reason.rfind (prefix, 0) == 0)
        reason.erase (0, prefix.size());
    while (! reason.empty() && (reason.back() == '.' || reason.back() == ' ' || reason.back() == '\n'))
        reason.pop_back();
    return reason;
}

} // namespace host
