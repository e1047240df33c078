// Entry point of the full tessel tool: every command, run with the command line `tessel` was
// given (it hands over everything but compiling and describing shaders).
#include "command_registry.h"

int main(int argc, char** argv) {
    return tessel_cli::runCommandLine(argc, argv);
}
