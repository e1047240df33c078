// The compiled-shader registry: compilation, the bytecode cache and the description table.
#include "compile/compiled_shader_registry.h"

#include "compile/oslc_error_handler.h"
#include "runtime/shading_system.h"

#include <OSL/oslcomp.h>
#include <OSL/oslexec.h>
#include <trelm/config/path_config.h>
#include <trelm/core/locale_guard.h>
#include <trelm/core/mstr.h>
#include <trelm/log/system_log.h>

#include <cstdio>
#include <exception>
#include <fstream>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kOsoMagic = "OpenShadingLanguage 1.00";
constexpr int kNotificationCodes[] = {57, 94, 21, 132, 238};

// Returns true for an empty file with an empty out; compileLoop treats an empty cache buffer as a
// miss and compiles again.
bool ReadWholeFile(const fs::path& file, std::string& out) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return false;
    out = text.str();
    return true;
}

// Puts the standard headers the compiler is given into directory 20's OSL folder when the host
// installation lacks them, so that compilation finds stdosl.h where the host keeps it.
void InstallStandardHeaders() {
#ifdef TESSEL_OSL_SHADER_DIR
    // Does nothing once stdosl.h exists in the target folder. Otherwise it copies each .h file
    // from the build's shader folder, and skip_existing keeps any header already there. Errors go
    // to ec, so a failed copy leaves compilation to report the missing header.
    const fs::path target = CompiledShaderRegistry::StdOslPath().parent_path();
    std::error_code ec;
    if (fs::exists(target / "stdosl.h", ec)) return;
    fs::create_directories(target, ec);
    for (const auto& entry : fs::directory_iterator(TESSEL_OSL_SHADER_DIR, ec)) {
        if (entry.path().extension() != ".h") continue;
        fs::copy_file(entry.path(), target / entry.path().filename(),
                      fs::copy_options::skip_existing, ec);
    }
#endif
}

} // namespace

// Only the first "\n\tend\n" counts. For "...\n\tend\nXY" the buffer is cut to end just after that
// newline, dropping "XY". Text with nothing after the marker, or with no marker at all, is left as
// is and nothing is logged.
bool RepairCompiledText(std::string& buffer, const char* reason) {
    const size_t found = buffer.find("\n\tend\n");
    if (found == std::string::npos) return false;
    const size_t p = found + 6;
    if (p == 0 || p >= buffer.size()) return false;
    char line[256];
    std::snprintf(line, sizeof line, "OSO corruption mitigation kicked in after %s.", reason);
    TrelmSDK::GetSystemLog().LogEntry(TrelmSDK::SYSLOG_WARN, TrelmSDK::NO_DIALOG, kOSLLogTitle,
                                      line);
    TrelmSDK::DebugPrint(std::string("OSO corruption detected after ") + reason + ":\n" + buffer);
    buffer.resize(p);
    return true;
}

// Sources shorter than 1000 bytes are quoted whole, and "..." is appended either way.
std::string CompileExceptionMessage(const char* what, std::string_view source) {
    const std::string quote(source.substr(0, 1000));
    if (what)
        return "Exception " + std::string(what) + " occurred attempting to compile this code:\n" +
               quote + "...\n";
    return "Unknown Exception occurred attempting to compile this code:\n" + quote + "...\n";
}

namespace {
// Made on first use (main thread), released when the module is unloaded.
std::atomic<CompiledShaderRegistry*> gRegistry{nullptr};
} // namespace

// Creates the registry on the first call and keeps it until Release. The next call after Release
// builds a fresh one, which registers its notifications and checks the headers again.
CompiledShaderRegistry& CompiledShaderRegistry::Instance() {
    CompiledShaderRegistry* registry = gRegistry.load(std::memory_order_acquire);
    if (!registry) {
        registry = new CompiledShaderRegistry;
        gRegistry.store(registry, std::memory_order_release);
    }
    return *registry;
}

void CompiledShaderRegistry::Release() {
    delete gRegistry.exchange(nullptr, std::memory_order_acq_rel);
}

// Registers the same callback once per code, with this registry as its parameter, so
// OnNotification can reach the instance.
CompiledShaderRegistry::CompiledShaderRegistry() {
    for (int code : kNotificationCodes) RegisterNotification(&OnNotification, this, code);
    InstallStandardHeaders();
}

// The raw slot is cleared before the owner lets go, so the slot never names a shading system that
// has been freed.
CompiledShaderRegistry::~CompiledShaderRegistry() {
    UnRegisterNotification(&OnNotification, this);
    shadingSystem = nullptr;
    shadingSystemOwner.reset();
}

// A null info is ignored. Codes 21 and 94 only set or clear the watcher flag. Every other
// registered code goes to the runtime's handler.
void CompiledShaderRegistry::OnNotification(void* param, NotifyInfo* info) {
    auto* self = static_cast<CompiledShaderRegistry*>(param);
    if (!info) return;
    switch (info->intcode) {
    case 21:
        self->watcherFlag_ = true;
        break;
    case 94:
        self->watcherFlag_ = false;
        break;
    default:
        HandleRuntimeNotification(*self, info->intcode, info->callParam);
        break;
    }
}

fs::path CompiledShaderRegistry::CacheFolder() {
    return IPathConfigMgr::GetPathConfigMgr()->GetDir(TrelmSDK::APP_PLUGIN_DATA_DIR) / "OSLCache";
}

// The file is named after ShaderName(key), the same name under which compileLoop loads the buffer
// into the shading system.
fs::path CompiledShaderRegistry::CacheFile(SourceKey key) {
    return CacheFolder() / (ShaderName(key) + ".oso");
}

fs::path CompiledShaderRegistry::StdOslPath() {
    return IPathConfigMgr::GetPathConfigMgr()->GetDir(TrelmSDK::APP_SYSTEM_ROOT_DIR) / "OSL" /
           "stdosl.h";
}

// The version is shifted 16 bits, read as a signed 32-bit value and sign-extended to 64 bits
// before the XOR. Version 2 flips bit 17 of the key. Version 0 gives the key itself, so its
// "derived" description is the current one.
SourceKey CompiledShaderRegistry::DerivedKey(SourceKey key, int version) {
    const auto shifted = static_cast<std::int32_t>(static_cast<std::uint32_t>(version) << 16);
    return static_cast<SourceKey>(static_cast<std::int64_t>(shifted)) ^ key;
}

bool CompiledShaderRegistry::Compile(std::string source, OIIO::ErrorHandler* handler,
                                     const std::wstring& fileName) {
    // The C locale is held for the whole compilation, so numbers in the source and in the bytecode
    // use '.' decimals whatever the host's locale is.
    TrelmSDK::LocaleGuard cLocale("C");
    try {
        return compileLoop(source, handler, fileName);
    } catch (const std::exception& e) {
        SharedOSLCErrorHandler()(OIIO::ErrorHandler::EH_ERROR,
                                 CompileExceptionMessage(e.what(), source));
    } catch (...) {
        SharedOSLCErrorHandler()(OIIO::ErrorHandler::EH_ERROR,
                                 CompileExceptionMessage(nullptr, source));
    }
    return false;
}

bool CompiledShaderRegistry::compileLoop(const std::string& source, OIIO::ErrorHandler* handler,
                                         const std::wstring& fileName) {
    // The key is the hash of the full source text, so any edit to it gives a new cache file name.
    const SourceKey key = SourceKeyOf(source);
    std::error_code ec;
    fs::create_directories(CacheFolder(), ec);
    const fs::path cacheFile = CacheFile(key);

    std::string buffer;
    // A cached file is trimmed the same way as fresh compiler output before it is used.
    if (ReadWholeFile(cacheFile, buffer)) RepairCompiledText(buffer, "cache reload");

    // Allows three load attempts. If a cached buffer is rejected, the buffer is cleared and the
    // source is compiled again on the next pass. Only an empty buffer leads to compiling or
    // copying the source.
    for (int attemptsLeft = 3;;) {
        if (buffer.empty()) {
            // Text that begins with the OSO header is taken as bytecode and is not compiled, so
            // compilerRuns_ does not count it.
            if (source.compare(0, kOsoMagic.size(), kOsoMagic) != 0) {
                OSL::OSLCompiler compiler(handler ? handler : &SharedOSLCErrorHandler());
                std::vector<std::string> options;
                // Include folders are passed as -I options in the order they were added.
                for (const std::string& path : includePaths_) options.push_back("-I" + path);
                ++compilerRuns_;
                if (!compiler.compile_buffer(source, buffer, options, StdOslPath().string(),
                                             TrelmSDK::ToUTF8(fileName)))
                    return false;
            } else {
                buffer = source;
            }
            RepairCompiledText(buffer, "compiler");
            // The cache is written before the shading system sees the buffer. A buffer it rejects
            // stays on disk until a retry overwrites it.
            std::ofstream out(cacheFile, std::ios::binary | std::ios::trunc);
            out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        }
        OSL::ShadingSystem* ss = GetShadingSystem(*this);
        if (ss && ss->LoadMemoryCompiledShader(ShaderName(key), buffer)) {
            // The description is recorded only after a successful load, so Contains is true only
            // for shaders the shading system accepted.
            descriptions_[key] = std::make_shared<OSOInfo>(buffer, key, kShaderFormatCurrent);
            return true;
        }
        if (--attemptsLeft < 1) break;
        buffer.clear();
    }
    // The name comes from the recorded description. On this path none was recorded for the key, so
    // the quoted name can be empty.
    SharedOSLCErrorHandler()(OIIO::ErrorHandler::EH_ERROR,
                             "Could not load compiled buffer from \"" + RecordedShaderName(key) +
                                 "\"");
    return false;
}

bool CompiledShaderRegistry::Contains(SourceKey key) const {
    return descriptions_.count(key) != 0;
}

std::shared_ptr<const OSOInfo> CompiledShaderRegistry::Description(SourceKey key) const {
    auto it = descriptions_.find(key);
    return it == descriptions_.end() ? nullptr : it->second;
}

std::shared_ptr<ParamBlockDesc2> CompiledShaderRegistry::Find(SourceKey key) const {
    auto info = Description(key);
    return info ? info->blockDesc : nullptr;
}

// Like the accessors below it, returns an empty value for a key with no recorded description.
std::string CompiledShaderRegistry::CompiledText(SourceKey key) const {
    auto info = Description(key);
    return info ? info->osoText : std::string();
}

std::string CompiledShaderRegistry::RecordedShaderName(SourceKey key) const {
    auto info = Description(key);
    return info ? info->shaderName : std::string();
}

std::vector<MSTR> CompiledShaderRegistry::Names(SourceKey key) const {
    auto info = Description(key);
    return info ? info->names : std::vector<MSTR>();
}

std::vector<MSTR> CompiledShaderRegistry::Labels(SourceKey key) const {
    auto info = Description(key);
    return info ? info->labels : std::vector<MSTR>();
}

std::vector<MSTR> CompiledShaderRegistry::OutputNames(SourceKey key) const {
    auto info = Description(key);
    return info ? info->outputNames : std::vector<MSTR>();
}

// Unlike the other lists, an unknown key gives one kNoValidOutput entry rather than an empty list.
std::vector<MSTR> CompiledShaderRegistry::MapLabels(SourceKey key) const {
    auto info = Description(key);
    return info ? info->mapLabels : std::vector<MSTR>{kNoValidOutput};
}

// Returns -1 for an unknown key and for any output outside 0..size-1.
int CompiledShaderRegistry::OutputIndex(SourceKey key, int output) const {
    auto info = Description(key);
    if (!info || output < 0 || static_cast<size_t>(output) >= info->outputIndices.size()) return -1;
    return info->outputIndices[static_cast<size_t>(output)];
}

// A two-level lookup, parameter then item. A missing key, parameter or item gives the same empty
// string as an empty value.
std::string CompiledShaderRegistry::MetadataValue(SourceKey key, const std::string& param,
                                                  const std::string& item) const {
    auto info = Description(key);
    if (!info) return {};
    auto p = info->metadata.find(param);
    if (p == info->metadata.end()) return {};
    auto it = p->second.find(item);
    return it == p->second.end() ? std::string() : it->second;
}

// The description built for a version is stored under the derived key, so later calls reuse it.
std::shared_ptr<ParamBlockDesc2> CompiledShaderRegistry::DescriptorForVersion(SourceKey key,
                                                                              int version) {
    const SourceKey derived = DerivedKey(key, version);
    if (auto known = Description(derived)) return known->blockDesc;
    auto info = std::make_shared<OSOInfo>(CompiledText(key), derived, version);
    descriptions_[derived] = info;
    return info->blockDesc;
}

// Duplicates are kept. Shaders already cached are not rebuilt when a path is added.
void CompiledShaderRegistry::AddIncludePath(const std::string& folderUtf8) {
    includePaths_.push_back(folderUtf8);
}

// With a source file, its text is hashed to find the one cache file. An unreadable file removes
// nothing. Without one, every regular .oso file in the cache folder is removed. Errors are ignored
// in both cases.
void CompiledShaderRegistry::ClearCompiledCache(const std::optional<fs::path>& sourceFile) {
    std::error_code ec;
    if (sourceFile) {
        std::string text;
        if (ReadWholeFile(*sourceFile, text)) fs::remove(CacheFile(SourceKeyOf(text)), ec);
        return;
    }
    for (const auto& entry : fs::directory_iterator(CacheFolder(), ec))
        if (entry.is_regular_file(ec) && entry.path().extension() == ".oso")
            fs::remove(entry.path(), ec);
}
