#pragma once

// Ctrl-C (SIGINT), SIGTERM and SIGHUP (the terminal closed) while files are being written: instead
// of ending the program in the middle of a file, they are noted, and the writing stops at its next
// step and cleans up after itself as a cancelled run does.

#include <string>

namespace host::cli
{

class StopSignals
{
public:
    /** From now until destruction, SIGINT, SIGTERM and SIGHUP are only noted. */
    StopSignals();
    ~StopSignals();
    StopSignals (const StopSignals&) = delete;
    StopSignals& operator= (const StopSignals&) = delete;

    /** The signal noted since the program started (the first one), or 0. */
    static int caught() noexcept;
    static bool any() noexcept { return caught() != 0; }
};

/** The exit code of a run stopped by that signal: 128 + its number, as a shell reports it. */
inline int exitCodeFor (int signalNumber) noexcept { return 128 + signalNumber; }

/** How a person knows the signal: "Ctrl-C (SIGINT)", "SIGTERM", "SIGHUP". */
std::string signalName (int signalNumber);

} // namespace host::cli
