/*
 * Shows progress as one terminal line that is redrawn in place. fitToColumns cuts that line by
 * UTF-8 characters, not bytes. Progress remembers the text on screen, so a repeated line is not
 * redrawn and clear knows whether there is anything to erase. note clears that line before writing
 * one that stays, and the destructor clears whatever is left.
 */
#include "Progress.h"

#include <algorithm>
#include <cmath>
#include <sys/ioctl.h>
#include <unistd.h>

namespace host::cli
{

namespace
{
    size_t terminalColumns (std::FILE* stream)
    {
        struct winsize size {};
        if (ioctl (fileno (stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
            return size.ws_col;
        // When the stream reports no window size, 80 columns are assumed.
        return 80;
    }

    // UTF-8 continuation bytes have the form 10xxxxxx; every other byte begins a character.
    bool startsCharacter (char byte) { return ((unsigned char) byte & 0xc0) != 0x80; }

    // The first `count` characters of UTF-8 text, never cutting one in two.
    std::string firstCharacters (const std::string& text, size_t count)
    {
        size_t seen = 0;
        for (size_t i = 0; i < text.size(); ++i)
            if (startsCharacter (text[i]) && seen++ == count)
                return text.substr (0, i);
        return text;
    }
}

std::string fitToColumns (const std::string& line, size_t columns)
{
    // The last column stays free: writing into it makes some terminals wrap at once.
    const size_t room = columns > 1 ? columns - 1 : 1;
    const auto length = (size_t) std::count_if (line.begin(), line.end(), startsCharacter);
    if (length <= room)
        return line;
    if (room <= 3)
        return firstCharacters (line, room);
    // For example, a 15-character line with 10 columns of room keeps 7 characters and then "...".
    return firstCharacters (line, room - 3) + "...";
}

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
    // Keep to one terminal line so that the carriage return redraws it.
    line = fitToColumns (line, terminalColumns (out));
    if (line == shown)
        return;
    // A carriage return followed by erase-to-end-of-line wipes the old line before the new one is
    // drawn.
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
