#include "Progress.h"

#include <algorithm>
#include <cmath>
#include <unistd.h>

namespace host::cli
{

Progress::Progress (std::FILE* stream, bool quiet)
    : out (stream), active (! quiet && stream != nullptr && isatty (fileno (stream)) != 0)
{
}

Progress::~Progress()
{
    clear();
}

void Progress::show (const std::string& text, double fraction)
{
    if (! active)
        return;
    auto line = text;
    if (fraction >= 0.0)
        line += " " + std::to_string ((int) std::lround (std::min (1.0, fraction) * 100.0)) + "%";
    if (line == shown)
        return;
    // Keep to one terminal line so that the carriage return redraws it.
    if (line.size() > 78)
        line = line.substr (0, 75) + "...";
    std::fprintf (out, "\r\033[K%s", line.c_str());
    std::fflush (out);
    shown = line;
}

void Progress::note (const std::string& line)
{
    if (! active)
        return;
    clear();
    std::fprintf (out, "%s\n", line.c_str());
    std::fflush (out);
}

void Progress::clear()
{
    if (! active || shown.empty())
        return;
    std::fprintf (out, "\r\033[K");
    std::fflush (out);
    shown.clear();
}

} // namespace host::cli
