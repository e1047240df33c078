// The host's plug-in loader: loads module files from the plug-in folder through their exports,
// lists their classes in the class directory and unloads them again.
#pragma once

#include <trelm/core/resource_strings.h>
#include <trelm/plugin/plugin_api.h>

#include <filesystem>
#include <string>
#include <vector>

namespace TrelmSDK {

struct LoadedPlugin {
    std::string fileName; // e.g. "TesselMap.tlp"
    std::filesystem::path path;
    MSTR description;
    HINSTANCE instance = nullptr; // the module's handle (named after the file's stem)
    void* handle = nullptr;
    LibShutdownFn shutdown = nullptr;
    std::vector<ClassDesc*> classes; // listed through LibClassDesc
};

// A module that was not loaded, by file name, and why.
struct PluginFailure {
    std::string fileName;
    std::string reason;
};

// Main thread only. Failures are kept, reported to the system log under "Plug-in Loader", and
// the host goes on without the module.
class PluginManager {
public:
    PluginManager() = default;
    PluginManager(const PluginManager&) = delete;
    PluginManager& operator=(const PluginManager&) = delete;
    ~PluginManager();

    // Loads every file of folder with the plug-in extension, in name order; returns how many
    // loaded. A missing folder is a failure named after the folder.
    int LoadFolder(const std::filesystem::path& folder);
    // Loads one module: every export present, LibVersion of this host's release, LibInitialize
    // succeeding; then its classes are added to the class directory.
    bool Load(const std::filesystem::path& file);
    // Removes the module's classes (also those it added at run time, found by their module
    // handle) from the class directory, calls LibShutdown and unloads it. False if not loaded.
    bool Unload(const std::string& fileName);
    // Unloads every module, the last loaded first.
    void UnloadAll();

    const std::vector<LoadedPlugin>& Plugins() const { return plugins_; }
    const std::vector<PluginFailure>& Failures() const { return failures_; }
    // The loaded module a class descriptor belongs to, or none (a host class).
    const LoadedPlugin* PluginOf(ClassDesc* cd) const;

    // The folder the host loads plug-ins from: TRELM_PLUGIN_DIR when set, else "plugins" beside
    // the folder of the running program ("<prefix>/bin/trelm" loads "<prefix>/plugins").
    static std::filesystem::path DefaultFolder();

private:
    void fail(const std::string& fileName, const std::string& reason);

    std::vector<LoadedPlugin> plugins_;
    std::vector<PluginFailure> failures_;
};

} // namespace TrelmSDK
