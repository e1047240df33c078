// Shader-file classes: the folder scan, the crash guard, the registration thread and the class
// of one shader file.
#include "map/shader_file_classes.h"

#include "compile/compiled_shader_registry.h"
#include "compile/oslc_error_handler.h"
#include "map/linked_file_watcher.h"
#include "map/map_resources.h"
#include "map/osl_tex.h"
#include "map/shader_update.h"

#include <trelm/config/path_config.h>
#include <trelm/core/class_directory.h>
#include <trelm/core/host_message_box.h>
#include <trelm/log/system_log.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <fstream>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;
using TrelmSDK::FromUTF8;
using TrelmSDK::ToUTF8;

namespace {

// Finds the .osl files of the host's shader folders, compiles them on a background thread and
// makes one map class per distinct compiled text; a main-thread task then adds these classes to
// the class directory. Before each compile the crash guard file is set to that file's path, and
// after the last one it is removed. A path left over at the next start therefore names the file
// that a crashed run was compiling. gWrappers is filled by the registration thread and read by the
// main thread. WaitForShaderFileRegistration must run on the main thread before the module
// unloads.
std::mutex gWrappersMutex; // guards gWrappers: the registration thread adds, the main thread reads
std::vector<std::unique_ptr<OSLWrapperDesc>> gWrappers;
// The first ScanShaderFolders call sets this; the exchange makes every later call return at once.
std::atomic<bool> gScanned{false};
// The registration thread; joined before the module goes (and at the latest when the process ends).
struct RegistrationThread {
    std::thread thread;
    ~RegistrationThread() {
        if (thread.joinable()) thread.join();
    }
} gRegistration;
std::mutex gPromptMutex; // guards gPrompt
CrashGuardPrompt gPrompt;

void Report(int severity, const std::string& text) {
    SharedOSLCErrorHandler()(severity, text);
}

// The cast to unsigned char keeps bytes above 127 from reaching toupper as negative values.
std::string Upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Whether another host process is running besides this one: then the guard file is its own.
bool AnotherHostRunning() {
    // Counts processes whose comm, upper-cased, is TRELM; this process is one of them, so two or
    // more means another host is running. If /proc cannot be listed, the count stays 0.
    int hosts = 0;
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string pid = it->path().filename().string();
        if (pid.empty() || !std::all_of(pid.begin(), pid.end(), ::isdigit)) continue;
        std::ifstream comm(it->path() / "comm");
        std::string name;
        if (comm && std::getline(comm, name) && Upper(name) == "TRELM") ++hosts;
    }
    return hosts > 1;
}

// The host's question when it has a user interface; without one (quiet) the start goes on.
CrashGuardChoice AskHost(const MSTR& path) {
    IHostMessageBox* box = TrelmSDK::GetHostMessageBox();
    if (!box) return CrashGuardChoice::Continue;
    using Role = IHostMessageBox::Role;
    // In the order of CrashGuardChoice.
    const std::vector<IHostMessageBox::Button> buttons = {
        {L"Continue Anyway", Role::Accept},
        {L"Clear this Shader from Cache", Role::Destructive},
        {L"Clear ENTIRE Shader Cache", Role::Destructive},
        {L"Start without OSL", Role::Reject}};
    const MSTR text =
        L"Last time Trelm was launched it seemed to crash trying to load the OSL shader:\n" + path +
        L"\n\nIf the shader was recently added, consider removing it. Otherwise, choose "
        L"an option below:\n";
    const int chosen =
        box->Ask(IHostMessageBox::Icon::Critical, MapString(kResClassName), text, buttons, 16);
    // A negative result is taken as Continue; any other result is a button index, which maps onto
    // CrashGuardChoice because the buttons follow its order.
    return chosen < 0 ? CrashGuardChoice::Continue : CrashGuardChoice(chosen);
}

} // namespace

void SetCrashGuardPrompt(CrashGuardPrompt prompt) {
    std::lock_guard lock(gPromptMutex);
    gPrompt = std::move(prompt);
}

fs::path CrashGuardFile() {
    return TrelmSDK::IPathConfigMgr::GetPathConfigMgr()->GetDir(TrelmSDK::APP_PLUGIN_DATA_DIR) /
           "OSL-crash.txt";
}

// Empty when another host runs, when the file is missing or when its first line is empty;
// otherwise the first line, cut to 259 bytes.
MSTR ReadCrashGuard() {
    if (AnotherHostRunning()) return {};
    std::ifstream in(CrashGuardFile(), std::ios::binary);
    if (!in) return {};
    std::string line;
    std::getline(in, line);
    if (line.size() > 259) line.resize(259);
    return FromUTF8(line);
}

// nullopt deletes the file; a path replaces its contents, and the folder is created first. Errors
// are ignored.
void WriteCrashGuard(const std::optional<MSTR>& path) {
    const fs::path file = CrashGuardFile();
    std::error_code ec;
    if (!path) {
        fs::remove(file, ec);
        return;
    }
    fs::create_directories(file.parent_path(), ec);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << ToUTF8(*path);
}

void ScanFolder(const fs::path& base, ShaderFileList& list, const MSTR& sub) {
    // Recursive calls pass the parent folder as base and the subfolder's name as sub, so the
    // category is only the nearest folder: base/OSL/Noise/Deep/a.osl gets "Deep", and
    // base/OSL/a.osl gets none.
    const fs::path folder = sub.empty() ? base / "OSL" : base / sub;
    CompiledShaderRegistry::Instance().AddIncludePath(folder.string());
    std::error_code ec;
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(*it);
    // Directory order is the file system's; sorting makes the scan the same on every machine.
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path() < b.path(); });
    for (const fs::directory_entry& e : entries) {
        std::error_code typeError;
        const std::string name = e.path().filename().string();
        if (e.is_directory(typeError)) {
            ScanFolder(folder, list, e.path().filename().wstring());
        } else if (name.size() >= 5 && Upper(name.substr(name.size() - 4)) == ".OSL") {
            list.push_back({e.path().wstring(), sub});
        }
    }
}

void ScanShaderFolders(ShaderFileList& list) {
    if (gScanned.exchange(true)) return;
    CompiledShaderRegistry& registry = CompiledShaderRegistry::Instance();
    if (const MSTR guarded = ReadCrashGuard(); !guarded.empty()) {
        TrelmSDK::GetSystemLog().LogEntry(
            TrelmSDK::SYSLOG_WARN, TrelmSDK::NO_DIALOG, "OSLTex",
            "Previous run of trelm seemed to crash trying to load \"" + ToUTF8(guarded) + "\"");
        CrashGuardPrompt prompt;
        {
            std::lock_guard lock(gPromptMutex);
            prompt = gPrompt;
        }
        switch (prompt ? prompt(guarded) : AskHost(guarded)) {
        case CrashGuardChoice::Continue:
            break;
        case CrashGuardChoice::ClearShader:
            registry.ClearCompiledCache(fs::path(guarded));
            break;
        case CrashGuardChoice::ClearCache:
            registry.ClearCompiledCache();
            break;
        // Returns before any folder is scanned, so the list gains no shader files.
        case CrashGuardChoice::StartWithoutOSL:
            return;
        }
    }
    auto* paths = TrelmSDK::IPathConfigMgr::GetPathConfigMgr();
    ScanFolder(paths->GetDir(TrelmSDK::APP_SYSTEM_ROOT_DIR), list, {});
    for (const fs::path& folder : paths->GetAdditionalFolders()) ScanFolder(folder, list, {});
}

void RegisterShaderFile(const MSTR& path, const MSTR& category) {
    // The guard is written before the file is read or compiled, so a compile that takes the host
    // down leaves this path for the next start.
    WriteCrashGuard(path);
    const std::optional<std::string> text = ReadShaderFile(path);
    if (!text) return;
    CompiledShaderRegistry& registry = CompiledShaderRegistry::Instance();
    const SourceKey key = registry.SourceKeyOf(*text);
    // Compile's result is not used; the second Contains check is what detects a failed compile.
    if (!registry.Contains(key)) registry.Compile(*text, &SharedOSLCErrorHandler(), path);
    if (!registry.Contains(key)) {
        Report(OIIO::ErrorHandler::EH_ERROR, "Error compiling " + ToUTF8(path));
        return;
    }
    // The key derives from the text, so when two files are identical only the first registered
    // path gets a class.
    std::lock_guard lock(gWrappersMutex);
    for (const auto& w : gWrappers)
        if (w->Key() == key) return; // identical files make one class
    gWrappers.push_back(std::make_unique<OSLWrapperDesc>(key, path, category));
}

void StartShaderFileRegistration(ShaderFileList list) {
    if (list.empty()) return;
    // Joining first keeps a joinable std::thread from being assigned over, which would terminate
    // the process.
    WaitForShaderFileRegistration();
    // Paired with EndBackgroundWork in OSLClassRegistrator::Execute, which runs from the task
    // posted at the end of the thread.
    TrelmSDK::MainThreadTaskManager::Instance().BeginBackgroundWork();
    gRegistration.thread = std::thread([list = std::move(list)] {
        for (const ShaderFileEntry& e : list) RegisterShaderFile(e.path, e.category);
        // Reached only after every file, so a crash in any compile leaves the guard naming that
        // file.
        WriteCrashGuard(std::nullopt);
        TrelmSDK::MainThreadTaskManager::Instance().Post(std::make_unique<OSLClassRegistrator>());
    });
}

void WaitForShaderFileRegistration() {
    if (!gRegistration.thread.joinable()) return;
    gRegistration.thread.join();
    // The registrator task it posted runs now, before its code can go away with the module.
    TrelmSDK::MainThreadTaskManager::Instance().Pump();
}

std::vector<OSLWrapperDesc*> ShaderFileClasses() {
    std::lock_guard lock(gWrappersMutex);
    std::vector<OSLWrapperDesc*> out;
    for (const auto& w : gWrappers) out.push_back(w.get());
    return out;
}

// Classes already in the directory are skipped, so running the task again adds no duplicates.
void OSLClassRegistrator::Execute() {
    for (OSLWrapperDesc* w : ShaderFileClasses())
        if (!TrelmSDK::GetClassDirectory().FindClass(w->SuperClassID(), w->ClassID()))
            TrelmSDK::GetClassDirectory().AddClass(w);
    TrelmSDK::MainThreadTaskManager::Instance().EndBackgroundWork();
}

MSTR ResolveShaderPath(const OSLTex& map, const MSTR& stored) {
    std::error_code ec;
    // Through UTF-8: a wide path converts by locale, and the C locale fails on non-ASCII names.
    if (!stored.empty() && fs::is_regular_file(fs::path(ToUTF8(stored)), ec)) return stored;
    // Fallback for a stored path whose file is missing: the part from "/OSL/" on, for example
    // "/OSL/Noise/cell.osl", is looked for in each class's path.
    const size_t at = stored.find(L"/OSL/");
    if (at == MSTR::npos) return {};
    const MSTR relative = stored.substr(at);
    CompiledShaderRegistry& registry = CompiledShaderRegistry::Instance();
    for (OSLWrapperDesc* w : ShaderFileClasses()) {
        const size_t found = w->Path().find(relative);
        // A match at position 0 is skipped, so the part must lie below some folder; the class's
        // recorded shader name must also equal the map's.
        if (found == MSTR::npos || found == 0) continue;
        if (FromUTF8(registry.RecordedShaderName(w->Key())) == map.GetShaderName())
            return w->Path();
    }
    return {};
}

OSLWrapperDesc::OSLWrapperDesc(SourceKey key, MSTR path, MSTR category)
    : key_(key), path_(std::move(path)) {
    CompiledShaderRegistry& registry = CompiledShaderRegistry::Instance();
    const MSTR shaderName = FromUTF8(registry.RecordedShaderName(key));
    internalName_ = L"osl_" + shaderName;
    const MSTR label = FromUTF8(registry.MetadataValue(key, "", "label"));
    displayName_ = label.empty() ? shaderName : label;
    const MSTR declared = FromUTF8(registry.MetadataValue(key, "", "category"));
    // Category metadata in the shader wins over the folder category; the browser category is the
    // resource string, plus a backslash and that category when there is one.
    const MSTR shown = declared.empty() ? category : declared;
    browserCategory_ = MapString(kResShaderFileCategory);
    if (!shown.empty()) browserCategory_ += L"\\" + shown;
}

FPInterface* OSLWrapperDesc::GetInterface(Interface_ID id) {
    if (id == TrelmSDK::IMATERIAL_BROWSER_ENTRY_INFO_INTERFACE)
        return static_cast<IMaterialBrowserEntryInfo*>(this);
    return OSLTexClassDesc::GetInterface(id);
}

Animatable* OSLWrapperDesc::Create(bool loading) {
    // The map is linked to this file with auto-update on; then ResetShaderParams rebuilds its
    // block with default values if it already has one.
    auto* map = static_cast<OSLTex*>(OSLTexClassDesc::Create(loading));
    map->FixedBlock()->SetValue(kOSLPath, 0, path_);
    map->FixedBlock()->SetValue(kOSLAutoUpdate, 0, 1);
    ResetShaderParams(*map);
    return map;
}
