// Loading plug-in modules with dlopen and the six exports, and unloading them.
#include <trelm/plugin/plugin_manager.h>

#include <trelm/core/class_directory.h>
#include <trelm/log/system_log.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace TrelmSDK {

namespace {

// dlsym returns null for a symbol the module does not export. Load checks every one of these
// pointers before calling any of them.
template <typename Fn>
Fn Export(void* handle, const char* name) {
    return reinterpret_cast<Fn>(dlsym(handle, name));
}

// Formats the value as 0x followed by eight upper-case hex digits; for example, 255 becomes
// "0x000000FF".
std::string HexVersion(unsigned long v) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%08lX", v);
    return text;
}

// Resolves the running executable through the /proc link. Any error gives an empty path, which
// DefaultFolder treats as unknown.
std::filesystem::path RunningProgram() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : exe;
}

} // namespace

PluginManager::~PluginManager() {
    UnloadAll();
}

// Failures are collected and logged but never thrown, so the host carries on loading other
// modules.
void PluginManager::fail(const std::string& fileName, const std::string& reason) {
    failures_.push_back({fileName, reason});
    GetSystemLog().LogEntry(SYSLOG_ERROR, NO_DIALOG, "Plug-in Loader",
                            fileName + ": " + reason + "; the host goes on without it");
}

// The iterator is built with an error code, so an unreadable folder gives an end iterator. The
// loop then adds nothing and the error is reported below.
int PluginManager::LoadFolder(const std::filesystem::path& folder) {
    std::error_code ec;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        if (entry.path().extension() == kPluginExtension) files.push_back(entry.path());
    if (ec) {
        fail(folder.string(), "cannot read the plug-in folder: " + ec.message());
        return 0;
    }
    // Sorting the paths makes the load order the same on every run; for a module name that appears
    // twice, this decides which copy is loaded.
    std::sort(files.begin(), files.end());
    int loaded = 0;
    // Returns how many modules loaded; failures are in the failure list, not in the count.
    for (const auto& f : files) loaded += Load(f) ? 1 : 0;
    return loaded;
}

bool PluginManager::Load(const std::filesystem::path& file) {
    const std::string fileName = file.filename().string();
    // Modules are told apart by file name alone, so the same name from a second folder is refused.
    for (const auto& p : plugins_)
        if (p.fileName == fileName) {
            fail(fileName,
                 "a module of this name is loaded already (from " + p.path.string() + ")");
            return false;
        }
    // Clearing any earlier dlerror message ensures that the message read after a failed dlopen
    // belongs to this call.
    dlerror();
    // RTLD_NOW resolves every symbol now, so unresolved dependencies fail here rather than on
    // first use. RTLD_LOCAL keeps the module's symbols out of the global namespace.
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        fail(fileName, std::string("cannot be loaded: ") + (why ? why : "unknown reason"));
        return false;
    }

    auto description = Export<LibDescriptionFn>(handle, "LibDescription");
    auto numberClasses = Export<LibNumberClassesFn>(handle, "LibNumberClasses");
    auto classDesc = Export<LibClassDescFn>(handle, "LibClassDesc");
    auto version = Export<LibVersionFn>(handle, "LibVersion");
    auto initialize = Export<LibInitializeFn>(handle, "LibInitialize");
    auto shutdown = Export<LibShutdownFn>(handle, "LibShutdown");
    std::string missing;
    const std::pair<const char*, bool> exports[] = {
        {"LibDescription", description != nullptr}, {"LibNumberClasses", numberClasses != nullptr},
        {"LibClassDesc", classDesc != nullptr},     {"LibVersion", version != nullptr},
        {"LibInitialize", initialize != nullptr},   {"LibShutdown", shutdown != nullptr}};
    // Every missing export is named in one message, for example "missing export LibVersion,
    // LibShutdown".
    for (const auto& [name, found] : exports)
        if (!found) {
            if (!missing.empty()) missing += ", ";
            missing += name;
        }
    if (!missing.empty()) {
        dlclose(handle);
        fail(fileName, "missing export " + missing);
        return false;
    }

    // The release is checked before LibInitialize, so a module built for another release never has
    // its code run beyond LibVersion.
    const unsigned long v = version();
    if (ReleaseOfLibVersion(v) != kTrelmRelease) {
        dlclose(handle);
        fail(fileName, "built for host release " + std::to_string(ReleaseOfLibVersion(v)) + " (" +
                           HexVersion(v) + "), this host is release " +
                           std::to_string(kTrelmRelease));
        return false;
    }
    // Each failure after dlopen closes the handle first, so a refused module is not left mapped.
    if (initialize() == 0) {
        dlclose(handle);
        fail(fileName, "LibInitialize failed");
        return false;
    }

    LoadedPlugin plugin;
    plugin.fileName = fileName;
    plugin.path = file;
    plugin.instance = RegisterModuleInstance(FromUTF8(file.stem().string()));
    plugin.handle = handle;
    plugin.shutdown = shutdown;
    const MCHAR* text = description();
    plugin.description = text ? MSTR(text) : MSTR();
    ClassDirectory& dir = GetClassDirectory();
    const int n = numberClasses();
    for (int i = 0; i < n; ++i) {
        ClassDesc* cd = classDesc(i);
        if (!cd) continue;
        // A descriptor that is already registered as this same object is kept without being added
        // again. One the directory refuses is left out of plugin.classes, so Unload will not
        // remove it.
        if (dir.FindClass(cd->SuperClassID(), cd->ClassID()) != cd && !dir.AddClass(cd)) continue;
        plugin.classes.push_back(cd);
    }
    plugins_.push_back(std::move(plugin));
    return true;
}

bool PluginManager::Unload(const std::string& fileName) {
    auto it = std::find_if(plugins_.begin(), plugins_.end(),
                           [&](const LoadedPlugin& p) { return p.fileName == fileName; });
    if (it == plugins_.end()) return false;
    ClassDirectory& dir = GetClassDirectory();
    // Classes the module declared are removed first, then any class carrying its instance handle.
    for (ClassDesc* cd : it->classes) dir.RemoveClass(cd);
    // Classes the module added while it ran carry its handle.
    for (int i = dir.Count() - 1; i >= 0; --i) {
        ClassDesc* cd = dir.GetClassAt(i);
        if (cd && cd->HInstance() == it->instance) dir.RemoveClass(cd);
    }
    // LibShutdown runs before dlclose because its code lives in the module being closed.
    it->shutdown();
    dlclose(it->handle);
    plugins_.erase(it);
    return true;
}

// Modules are unloaded in the reverse of their load order.
void PluginManager::UnloadAll() {
    while (!plugins_.empty()) Unload(plugins_.back().fileName);
}

const LoadedPlugin* PluginManager::PluginOf(ClassDesc* cd) const {
    if (!cd) return nullptr;
    for (const auto& p : plugins_) {
        if (std::find(p.classes.begin(), p.classes.end(), cd) != p.classes.end()) return &p;
        // A descriptor counts as the module's if it is in the module's list or carries the
        // module's instance handle.
        if (p.instance && cd->HInstance() == p.instance) return &p;
    }
    return nullptr;
}

std::filesystem::path PluginManager::DefaultFolder() {
    // A non-empty environment variable wins. Otherwise the folder sits beside the executable's
    // parent folder, so <prefix>/bin/host gives <prefix>/plugins. If the executable cannot be
    // found, "plugins" is resolved against the working directory.
    if (const char* dir = std::getenv("TRELM_PLUGIN_DIR"); dir && *dir) return dir;
    const auto exe = RunningProgram();
    if (exe.empty()) return "plugins";
    return exe.parent_path().parent_path() / "plugins";
}

} // namespace TrelmSDK
