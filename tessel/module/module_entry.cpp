// The module's entry points: the six exports the host calls, the load hook that runs when the
// host maps the library, and the release of what the module made when the host unmaps it.
#include "compile/compiled_shader_registry.h"
#include "compile/module_instance.h"
#include "compile/oslc_error_handler.h"
#include "map/file_parameter_browse.h"
#include "map/map_resources.h"
#include "map/osl_tex_class_desc.h"
#include "map/scene_map_class.h"
#include "map/shader_file_classes.h"
#include "module/module_resources.h"
#include "runtime/node_property_manager.h"
#include "runtime/shading_system.h"
#include "runtime/trelm_render_services.h"
#include "script/script_functions.h"
#include "script/texture_file_watcher.h"
#ifdef TESSEL_WITH_UI
#include "ui/map_panels.h"
#endif
#include "viewport/viewport_init.h"
#ifdef TESSEL_WITH_UI
#include "ui/osl_shader_param_rollup.h"
#include "ui/shader_file_dialogs.h"
#endif

#include <trelm/core/ksg_string_funcs.h>
#include <trelm/core/language_pack.h>
#include <trelm/plugin/plugin_api.h>
#include <trelm/scene/active_scene.h>
#include <trelm/scene/node.h>
#include <trelm/scene/scene.h>
#include <trelm/scene/texmap_registry.h>

#include <dlfcn.h>

#include <exception>
#include <filesystem>
#include <string>

#define TESSEL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Strings the material-graph library hands across the module boundary are made and freed here.
char* ModuleAllocString(std::size_t bytes) {
    return new char[bytes];
}
void ModuleFreeString(char* text) {
    delete[] text;
}

// The module is known to the host by its file's stem ("TesselMap" for "TesselMap.tlp").
std::string ModuleFileStem() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ModuleFileStem), &info) && info.dli_fname)
        return std::filesystem::path(info.dli_fname).stem().string();
    return "TesselMap";
}

void UseLanguagePackLocale(HINSTANCE module) {
    LoadModuleResources(module, TrelmSDK::GetLanguagePackLocale());
}

// The load hook and its counterpart. Loading: the module switches its resources to the host's
// language, remembers its handle and builds its static parts (the shared error handler, the
// fixed block descriptor). Unloading: everything LibInitialize and the maps' class made goes,
// so that the host keeps no callback, class or object whose code is about to be unmapped. The
// host has deleted the module's objects (its scenes and its undo stack) before it unloads.
struct ModuleAttachment {
    ModuleAttachment() {
        HINSTANCE module = TrelmSDK::RegisterModuleInstance(TrelmSDK::FromUTF8(ModuleFileStem()));
        UseLanguagePackLocale(module);
        SetTesselModuleInstance(module);
        SharedOSLCErrorHandler();
        FixedBlockDesc();
#ifdef TESSEL_WITH_UI
        InstallMapPanels();
#endif
    }
    ~ModuleAttachment() {
        TrelmSDK::TexmapRegistry::Instance().Unregister(kTesselMapSceneClass);
        CompiledShaderRegistry::Release();
        TrelmRenderServices::Release();
        ReleaseOSLTexClass();
        ReleaseSharedOSLCErrorHandler();
    }
};

const ModuleAttachment gAttachment;

// The viewport's node-property constants: the host asks by name alone, so the value is that of the
// first node of the active scene, in scene order, that has the property.
bool ViewportProperty(const std::string& name, oslo::ViewportProperty& out) {
    TrelmSDK::Scene* scene = TrelmSDK::GetActiveScene();
    if (!scene) return false;
    for (const auto& node : scene->Nodes()) {
        const auto properties = NodePropertyManager::Instance().GetNodeProperties(node.get());
        const NodePropertyValue* v = properties ? properties->GetValue(name) : nullptr;
        if (!v) continue;
        out.kind = v->Kind();
        out.intValue = v->GetInt();
        for (int i = 0; i < 3; ++i) out.vec[i] = v->GetVector()[i];
        out.text = v->GetString().string();
        return true;
    }
    return false;
}

} // namespace

TESSEL_EXPORT const MCHAR* LibDescription() {
    static MCHAR buffer[256];
    HINSTANCE module = KnownModuleInstance();
    if (!module) return nullptr;
    return TrelmSDK::LoadString(module, kResLibDescription, buffer, 256) > 0 ? buffer : nullptr;
}

TESSEL_EXPORT int LibNumberClasses() {
    return 1;
}

TESSEL_EXPORT ClassDesc* LibClassDesc(int i) {
    return i == 0 ? GetOSLTexDesc() : nullptr;
}

TESSEL_EXPORT unsigned long LibVersion() {
    return TrelmSDK::VERSION_TRELM;
}

TESSEL_EXPORT int LibInitialize() {
    TrelmSDK::Graphics::ksg::SetStringFuncs(&ModuleAllocString, &ModuleFreeString);
    try {
        if (!GetShadingSystem(CompiledShaderRegistry::Instance())) return 0;
    } catch (const std::exception& e) {
        SharedOSLCErrorHandler()(OIIO::ErrorHandler::EH_ERROR,
                                 std::string("The shading system could not be created: ") +
                                     e.what() + "\n");
        return 0;
    }
    // Scene files name Tessel Maps by class; saving them writes their code and inputs back.
    RegisterTesselMapSceneClass();
    RegisterOSLScriptFunctions();
#ifdef TESSEL_WITH_UI
    // The host's map editor docks the shader parameter panel for the shader block.
    RegisterShaderParamPanel();
    // File inputs are chosen with the host's file-open dialog.
    InstallImageFileChooser();
#endif
    oslo::Init(&ViewportProperty);
    // Every shader file of the shader folders becomes a map class, compiled in the background.
    ShaderFileList shaderFiles;
    ScanShaderFolders(shaderFiles);
    StartShaderFileRegistration(std::move(shaderFiles));
    return 1;
}

TESSEL_EXPORT int LibShutdown() {
    WaitForShaderFileRegistration();
    SetFileOpenChooser({});
    RemoveOSLScriptFunctions();
    oslo::Shutdown();
    TextureFileWatcher::Shutdown();
    TrelmSDK::Graphics::ksg::ResetStringFuncs();
    return 1;
}
