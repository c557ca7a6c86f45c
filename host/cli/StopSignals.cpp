/*
 * Installs a handler for SIGINT, SIGTERM and SIGHUP that only records the first signal's number in
 * a sig_atomic_t, and restores the previous handlers on destruction; callers poll caught() and
 * stop at their next step.
 */
#include "StopSignals.h"

#include <csignal>
#include <iterator>

namespace host::cli
{

namespace
{
    volatile std::sig_atomic_t noted = 0;

    void note (int number)
    {
        // Later signals leave the first in place, so caught() keeps reporting the first one.
        if (noted == 0)
            noted = number;
    }

    constexpr int stopping[] = { SIGINT, SIGTERM, SIGHUP };
    struct sigaction previous[std::size (stopping)] {};
}

StopSignals::StopSignals()
{
    struct sigaction action {};
    action.sa_handler = note;
    sigemptyset (&action.sa_mask);
    // SA_RESTART resumes interrupted system calls instead of failing them with EINTR.
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size (stopping); ++i)
        sigaction (stopping[i], &action, &previous[i]);
}

StopSignals::~StopSignals()
{
    for (size_t i = 0; i < std::size (stopping); ++i)
        sigaction (stopping[i], &previous[i], nullptr);
}

int StopSignals::caught() noexcept
{
    return noted;
}

std::string signalName (int signalNumber)
{
    switch (signalNumber)
    {
        case SIGINT:  return "Ctrl-C (SIGINT)";
        case SIGTERM: return "SIGTERM";
        case SIGHUP:  return "SIGHUP";
        default:      return "signal " + std::to_string (signalNumber);
    }
}

} // namespace host::cli
