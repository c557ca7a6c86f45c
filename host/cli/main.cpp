// orlith-host: MB Orlith's workstation on this machine.

#include "Cli.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace
{
    // A descriptor of 0, 1 or 2 that the program was started without would be handed to the next
    // file or socket opened (the plug-in's message loop, an exported file, the session), and what
    // is printed would go into it. Each is taken at once by /dev/null, opened for reading only:
    // printing to a closed standard output or error fails (EBADF) as it would have, and is told.
    void reserveStandardDescriptors()
    {
        for (int fd = 0; fd <= 2; ++fd)
        {
            if (fcntl (fd, F_GETFD) != -1 || errno != EBADF)
                continue;
            const int taken = open ("/dev/null", O_RDONLY);     // the lowest free descriptor: this one
            if (taken >= 0 && taken != fd)
            {
                dup2 (taken, fd);
                close (taken);
            }
        }
    }
}

int main (int argc, char** argv)
{
    reserveStandardDescriptors();
    std::vector<std::string> arguments (argv + 1, argv + argc);
    return host::cli::run (arguments, stdout, stderr);
}
