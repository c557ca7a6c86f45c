#pragma once

// A display record as the plug-in's getDisplay gives it, built for a test and read as orlith-host
// reads it: a measured 48 kHz display whose rows take the members given over a measured default.

#include "Workstation.h"

#include <vector>

namespace testsupport
{

inline host::cli::DisplayState displayWith (const std::vector<host::json::Value>& rows,
                                            const host::json::Value& more = host::json::Value::object())
{
    auto display = host::json::Value::object();
    display["measureState"] = 3;
    display["trackCount"] = rows.size();
    display["readyCount"] = rows.size();
    display["sampleRate"] = 48000.0;
    display["toLatest"] = true;
    auto list = host::json::Value::array();
    for (auto& given : rows)
    {
        host::json::Value row = { { "name", "" }, { "isReference", false }, { "measured", true }, { "lag", 0.0 },
                                  { "polarity", 1 }, { "confidence", 90.0 }, { "applied", false }, { "flipped", false },
                                  { "trim", 0 } };
        row.update (given);
        list.push_back (std::move (row));
    }
    display["rows"] = std::move (list);
    display.update (more);
    return host::cli::DisplayState::fromJson (display);
}

} // namespace testsupport
