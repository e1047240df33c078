// Storage of the registered subcommands (function-local so registration order never matters).
#include "command_registry.h"

#include <algorithm>
#include <iostream>
#include <map>

namespace tessel_cli {

// Registrars in other files append here before main runs.
std::vector<Command>& commands() {
    static std::vector<Command> list;
    return list;
}

CommandRegistrar::CommandRegistrar(std::string name, std::string description, CommandSetup setup) {
    commands().push_back({std::move(name), std::move(description), std::move(setup)});
}

// A linear search by exact name; main.cpp uses it to decide whether to handle the command itself.
bool hasCommand(const std::string& name) {
    return std::any_of(commands().begin(), commands().end(),
                       [&](const Command& c) { return c.name == name; });
}

int runCommandLine(int argc, char** argv) {
    CLI::App app{"tessel: OSL shader toolchain, viewport translator and renderer for Trelm maps"};
    app.set_version_flag("--version", std::string("tessel ") + TESSEL_VERSION_STRING);
    // At most one subcommand, and none is allowed.
    app.require_subcommand(0, 1);

    auto& cmds = commands();
    // Sorted by name in place so the help lists commands alphabetically.
    std::sort(cmds.begin(), cmds.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    std::map<CLI::App*, std::function<int()>> runners;
    for (auto& cmd : cmds) {
        CLI::App* sub = app.add_subcommand(cmd.name, cmd.description);
        // Each setup runs once, adding its options before parsing; its runner is kept under its
        // subcommand.
        runners[sub] = cmd.setup(*sub);
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI reports help, version or the parse error and returns the exit status.
        return app.exit(e);
    }

    // Only one subcommand can be parsed, so the first found is the one named.
    for (auto& [sub, run] : runners)
        if (sub->parsed()) return run();

    // Without a subcommand the tool runs its default job.
    for (auto& [sub, run] : runners)
        if (sub->get_name() == "default") return run();
    // With neither a named nor a "default" command, the help is printed and the status is 0.
    std::cout << app.help();
    return 0;
}

} // namespace tessel_cli
