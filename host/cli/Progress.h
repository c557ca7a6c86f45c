#pragma once

// Progress of long work on standard error: one line, redrawn in place, only on a terminal and
// only when not asked to be quiet. Notes (lines that stay) go the same way.

#include <cstddef>
#include <cstdio>
#include <string>

namespace host::cli
{

/** The line cut to fit a terminal of that many columns without wrapping (UTF-8 characters are
    counted, not bytes), ending in "..." when cut. */
std::string fitToColumns (const std::string& line, size_t columns);

class Progress
{
public:
    /** Shows nothing when quiet or when the stream is not a terminal. */
    Progress (std::FILE* stream, bool quiet);
    ~Progress();

    bool enabled() const noexcept { return active; }

    /** The work's text and, when fraction >= 0, its share done as a percentage. Repeats of the
        same line are not redrawn. */
    void show (const std::string& text, double fraction = -1.0);
    /** A line that stays (the progress line is cleared first). */
    void note (const std::string& line);
    /** Removes the progress line. */
    void clear();

private:
    std::FILE* out;
    bool active;
    std::string shown;
};

} // namespace host::cli
