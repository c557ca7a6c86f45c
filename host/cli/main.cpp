// orlith-host: MB Orlith's workstation on this machine.

#include "Cli.h"

int main (int argc, char** argv)
{
    std::vector<std::string> arguments (argv + 1, argv + argc);
    return host::cli::run (arguments, stdout, stderr);
}
