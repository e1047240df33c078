// Shader-file classes: every .osl file of the shader folders becomes a map class of its own,
// which creates a Tessel Map linked to that file. The folders are scanned and the files compiled
// on a background thread at start-up; the classes join the class directory on the main thread.
// A crash guard file names the file being compiled, so that a shader that brought the host down
// is recognised at the next start.
#pragma once

#include "compile/source_key.h"
#include "map/osl_tex_class_desc.h"

#include <trelm/core/main_thread.h>
#include <trelm/core/material_browser.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

class OSLTex;

// A shader file and its category: the folder directly holding it when that folder lies below an
// OSL folder, empty for files directly in one.
struct ShaderFileEntry {
    MSTR path;
    MSTR category;
};
using ShaderFileList = std::vector<ShaderFileEntry>;

// What the user chose when the last run crashed while compiling a shader file.
enum class CrashGuardChoice { Continue, ClearShader, ClearCache, StartWithoutOSL };
// Replaces the question to the user (tests). Without one the host's message box asks, when the
// host has one; quiet hosts have none and the start goes on.
using CrashGuardPrompt = std::function<CrashGuardChoice(const MSTR& path)>;
void SetCrashGuardPrompt(CrashGuardPrompt prompt);

// Fills the list from the host's folder 20 and the additional folders, each searched under its
// OSL subfolder; once per process (later calls add nothing). Reads the crash guard first.
void ScanShaderFolders(ShaderFileList& list);
// Walks `base`/`sub` (or `base`/OSL when sub is empty), adding its folders to the compiler's
// include paths and its .osl files to the list; subfolders are walked in turn.
void ScanFolder(const std::filesystem::path& base, ShaderFileList& list, const MSTR& sub);
// Compiles the file and creates its class (one per distinct text). Registration thread.
void RegisterShaderFile(const MSTR& path, const MSTR& category);
// Registers every file of the list on a background thread, then adds the classes to the class
// directory through a main-thread task. Nothing happens for an empty list.
void StartShaderFileRegistration(ShaderFileList list);
// Waits for the registration thread and runs the task it posted (main thread; before unloading).
void WaitForShaderFileRegistration();

// The crash guard file (in the plug-ins' data folder): the file being registered, or none.
std::filesystem::path CrashGuardFile();
MSTR ReadCrashGuard();
void WriteCrashGuard(const std::optional<MSTR>& path);

// The stored linked path when it names a file; otherwise the file of a shader-file class whose
// path ends in the same part below an OSL folder and whose shader has the map's name; else empty.
MSTR ResolveShaderPath(const OSLTex& map, const MSTR& stored);

// The class of one shader file.
class OSLWrapperDesc : public OSLTexClassDesc, public IMaterialBrowserEntryInfo {
public:
    OSLWrapperDesc(SourceKey key, MSTR path, MSTR category);

    Animatable* Create(bool loading = false) override;
    const MCHAR* ClassName() override { return displayName_.c_str(); }
    const MCHAR* NonLocalizedClassName() override { return displayName_.c_str(); }
    const MCHAR* InternalName() override { return internalName_.c_str(); }
    Class_ID ClassID() override { return Class_ID(0x7F9A7B9D, std::uint32_t(key_)); }
    FPInterface* GetInterface(Interface_ID id) override;

    const MCHAR* GetEntryName() const override { return internalName_.c_str(); }
    const MCHAR* GetEntryCategory() const override { return browserCategory_.c_str(); }

    SourceKey Key() const { return key_; }
    const MSTR& Path() const { return path_; }

private:
    SourceKey key_;
    MSTR path_, internalName_, displayName_, browserCategory_;
};

// The classes made so far, in creation order (the list never shrinks while the module is loaded).
std::vector<OSLWrapperDesc*> ShaderFileClasses();

// The main-thread task that adds every shader-file class to the class directory.
class OSLClassRegistrator : public TrelmSDK::MainThreadTask {
public:
    void Execute() override;
};
