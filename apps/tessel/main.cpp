// Entry point of the tessel CLI. Compiling and describing shaders are built into this executable,
// which needs only the compiler, the OSO reader and OpenImageIO's utility library, so that they
// start at once. Every other command (shading, rendering, the viewport, the map's tools) is run by
// the full tool beside it, which links the image libraries and the host: this process becomes
// that one, with the same command line.
#include "command_registry.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

namespace {

namespace fs = std::filesystem;

// The full tool lives in the same folder as this executable; TESSEL_FULL_TOOL names another.
fs::path fullTool() {
    if (const char* named = std::getenv("TESSEL_FULL_TOOL"); named && *named) return named;
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return (ec ? fs::path(".") : exe.parent_path()) / TESSEL_FULL_TOOL_NAME;
}

int runFullTool(char** argv) {
    const fs::path tool = fullTool();
    execv(tool.c_str(), argv);
    std::cerr << "tessel: cannot run " << tool << ": " << std::strerror(errno) << "\n";
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && tessel_cli::hasCommand(argv[1])) return tessel_cli::runCommandLine(argc, argv);
    return runFullTool(argv);
}
