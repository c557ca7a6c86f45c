#include "StopSignals.h"

#include <csignal>

namespace host::cli
{

namespace
{
    volatile std::sig_atomic_t noted = 0;

    void note (int number)
    {
        if (noted == 0)
            noted = number;
    }

    struct sigaction previousInterrupt {}, previousTerminate {};
}

StopSignals::StopSignals()
{
    struct sigaction action {};
    action.sa_handler = note;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction (SIGINT, &action, &previousInterrupt);
    sigaction (SIGTERM, &action, &previousTerminate);
}

StopSignals::~StopSignals()
{
    sigaction (SIGINT, &previousInterrupt, nullptr);
    sigaction (SIGTERM, &previousTerminate, nullptr);
}

int StopSignals::caught() noexcept
{
    return noted;
}

} // namespace host::cli
