// Creation and configuration of the process's shading system, its closures and built-in shaders.
#include "runtime/shading_system.h"

#include "compile/compiled_shader_registry.h"
#include "compile/oslc_error_handler.h"
#include "runtime/builtin_shaders.h"
#include "runtime/node_property_manager.h"
#include "runtime/trelm_render_services.h"

#include <OSL/oslclosure.h>
#include <trelm/config/config_manager.h>
#include <trelm/scene/scene.h>

#include <atomic>
#include <cstdlib>

namespace {

// Written once during creation on the main thread; read by the texture file watcher.
std::atomic<bool> gAutoFileUpdate{true};
int gRegisteredClosures = 0; // main thread only

// Parameter records of the closures shaders may build.
struct EmptyParams {};
// Record for closures that take a normal plus an optional "label" keyword. "translucent" registers
// only its N.
struct NormalLabelParams {
    OSL::Vec3 N;
    OSL::ustring label;
};
// Normal plus one float. "oren_nayar", "refraction" and "reflection" under id 10 use both fields;
// "reflection" under id 9 registers only N.
struct NormalFloatParams {
    OSL::Vec3 N;
    float value;
};
struct PhongParams {
    OSL::Vec3 N;
    float exponent;
    OSL::ustring label;
};
struct WardParams {
    OSL::Vec3 N, T;
    float ax, ay;
};
// Field order here need not match the shader argument order. Each CLOSURE_*_PARAM gives the
// field's offset, so the registration list alone sets the argument order.
struct MicrofacetParams {
    OSL::ustring distribution;
    OSL::Vec3 N, U;
    float xalpha, yalpha, eta;
    int refract;
};
struct DebugParams {
    OSL::ustring tag;
};

// Registers each table entry under its name and id, with no prepare or setup callback, counting
// every call. The table holds 14 entries, so after creation RegisteredClosureCount() returns 14,
// with "reflection" counted under both ids it uses.
void RegisterClosures(OSL::ShadingSystem& ss) {
    struct Entry {
        const char* name;
        int id;
        // Eight slots fit the longest list: microfacet's seven fields plus CLOSURE_FINISH_PARAM
        // fill all eight. Shorter lists leave their remaining slots value-initialized by aggregate
        // initialization.
        OSL::ClosureParam params[8];
    };
    static const Entry table[] = {
        {"emission", 1, {CLOSURE_FINISH_PARAM(EmptyParams)}},
        {"background", 2, {CLOSURE_FINISH_PARAM(EmptyParams)}},
        {"diffuse",
         3,
         {CLOSURE_VECTOR_PARAM(NormalLabelParams, N),
          CLOSURE_STRING_KEYPARAM(NormalLabelParams, label, "label"),
          CLOSURE_FINISH_PARAM(NormalLabelParams)}},
        {"oren_nayar",
         4,
         {CLOSURE_VECTOR_PARAM(NormalFloatParams, N), CLOSURE_FLOAT_PARAM(NormalFloatParams, value),
          CLOSURE_FINISH_PARAM(NormalFloatParams)}},
        {"translucent",
         5,
         {CLOSURE_VECTOR_PARAM(NormalLabelParams, N), CLOSURE_FINISH_PARAM(NormalLabelParams)}},
        {"phong",
         6,
         {CLOSURE_VECTOR_PARAM(PhongParams, N), CLOSURE_FLOAT_PARAM(PhongParams, exponent),
          CLOSURE_STRING_KEYPARAM(PhongParams, label, "label"), CLOSURE_FINISH_PARAM(PhongParams)}},
        {"ward",
         7,
         {CLOSURE_VECTOR_PARAM(WardParams, N), CLOSURE_VECTOR_PARAM(WardParams, T),
          CLOSURE_FLOAT_PARAM(WardParams, ax), CLOSURE_FLOAT_PARAM(WardParams, ay),
          CLOSURE_FINISH_PARAM(WardParams)}},
        {"microfacet",
         8,
         {CLOSURE_STRING_PARAM(MicrofacetParams, distribution),
          CLOSURE_VECTOR_PARAM(MicrofacetParams, N), CLOSURE_VECTOR_PARAM(MicrofacetParams, U),
          CLOSURE_FLOAT_PARAM(MicrofacetParams, xalpha),
          CLOSURE_FLOAT_PARAM(MicrofacetParams, yalpha), CLOSURE_FLOAT_PARAM(MicrofacetParams, eta),
          CLOSURE_INT_PARAM(MicrofacetParams, refract), CLOSURE_FINISH_PARAM(MicrofacetParams)}},
        {"reflection",
         9,
         {CLOSURE_VECTOR_PARAM(NormalFloatParams, N), CLOSURE_FINISH_PARAM(NormalFloatParams)}},
        {"reflection",
         10,
         {CLOSURE_VECTOR_PARAM(NormalFloatParams, N), CLOSURE_FLOAT_PARAM(NormalFloatParams, value),
          CLOSURE_FINISH_PARAM(NormalFloatParams)}},
        {"refraction",
         11,
         {CLOSURE_VECTOR_PARAM(NormalFloatParams, N), CLOSURE_FLOAT_PARAM(NormalFloatParams, value),
          CLOSURE_FINISH_PARAM(NormalFloatParams)}},
        {"transparent", 12, {CLOSURE_FINISH_PARAM(EmptyParams)}},
        {"debug", 13, {CLOSURE_STRING_PARAM(DebugParams, tag), CLOSURE_FINISH_PARAM(DebugParams)}},
        {"holdout", 14, {CLOSURE_FINISH_PARAM(EmptyParams)}},
    };
    for (const Entry& e : table) {
        ss.register_closure(e.name, e.id, e.params, nullptr, nullptr);
        ++gRegisteredClosures;
    }
}

// Compiles a built-in shader through the registry and loads it once more under its own name.
void LoadBuiltinShader(CompiledShaderRegistry& registry, OSL::ShadingSystem& ss, const char* name,
                       const char* source) {
    // The key comes from the source text alone, so after Compile the same key finds the compiled
    // text and the name the registry recorded for it.
    const SourceKey key = CompiledShaderRegistry::SourceKeyOf(source);
    // Widens one char at a time, which keeps the name unchanged only while it is plain ASCII.
    std::wstring fileName(name, name + std::char_traits<char>::length(name));
    // When compilation fails, nothing is loaded under this name and no further error is raised
    // here.
    if (!registry.Compile(source, nullptr, fileName)) return;
    // The compiled text is loaded under the given name, not the recorded one. A load failure is
    // reported through the shared OSLC error handler, naming the shader the registry recorded.
    if (!ss.LoadMemoryCompiledShader(name, registry.CompiledText(key)))
        SharedOSLCErrorHandler()(OIIO::ErrorHandler::EH_ERROR,
                                 "Could not load compiled buffer from \"" +
                                     registry.RecordedShaderName(key) + "\"\n");
}

} // namespace

// atoi yields 0 for text that is not a number, so TRELM_OSL_OPT=fast gives level 0. Only an unset
// variable gives the default 2.
int OptimizeLevelFromEnvironment() {
    const char* value = std::getenv("TRELM_OSL_OPT");
    return value ? std::atoi(value) : 2;
}

// Defaults are written only for absent keys, so values already in the configuration survive. Every
// value is then read back, so a key that exists but does not parse is skipped rather than
// replaced.
bool ApplyTextureConfiguration(TrelmSDK::ConfigManager& config, OIIO::TextureSystem* ts) {
    TrelmSDK::ConfigSection section = config.Section("OpenImageIO");
    struct IntKey {
        const char* key;
        int def;
    };
    static const IntKey intKeys[] = {
        {"max_open_files", 100}, {"autotile", 0}, {"automip", 1}, {"autoscanline", 0}};
    for (const IntKey& k : intKeys)
        if (!section.HasKey(k.key)) section.SetInt(k.key, k.def);
    if (!section.HasKey("max_memory_MB")) section.SetFloat("max_memory_MB", 16384.0f);
    if (!section.HasKey("autoFileUpdate")) section.SetInt("autoFileUpdate", 1);

    // With no texture system the values still land in the configuration, but none is applied.
    if (auto v = section.GetInt("max_open_files"); v && ts) ts->attribute("max_open_files", *v);
    if (auto v = section.GetFloat("max_memory_MB"); v && ts) ts->attribute("max_memory_MB", *v);
    for (const char* key : {"autotile", "automip", "autoscanline"})
        if (auto v = section.GetInt(key); v && ts) ts->attribute(key, *v);
    // If "autoFileUpdate" cannot be read as an int, the current flag is kept, which is true until
    // creation first stores it.
    bool autoFileUpdate = gAutoFileUpdate.load();
    if (auto v = section.GetInt("autoFileUpdate")) autoFileUpdate = *v != 0;
    return autoFileUpdate;
}

void ApplyMachineCodeCache(TrelmSDK::ConfigManager& config, OSL::ShadingSystem& ss) {
    TrelmSDK::ConfigSection osl = config.Section("OSL");
    if (!osl.HasKey("OptimizationCache")) osl.SetInt("OptimizationCache", 1);
    // value_or(1) treats an unreadable key as enabled; only a stored 0 disables the cache.
    const bool cached = osl.GetInt("OptimizationCache").value_or(1) != 0;
    // Machine code of shader groups kept beside the compiled shaders, so that a restarted host
    // shades at full speed from its first sample.
    const std::string dir = cached ? (CompiledShaderRegistry::CacheFolder() / "jit").string() : "";
    // An empty directory is passed when the cache is disabled, so the attribute is always set.
    ss.attribute("jit_cache_dir", OSL::string_view(dir));
}

bool AutoFileUpdate() {
    return gAutoFileUpdate.load(std::memory_order_relaxed);
}

int RegisteredClosureCount() {
    return gRegisteredClosures;
}

// The registry owns the system through shadingSystemOwner, and shadingSystem is only the cached
// raw pointer, so both must stay paired. Closures are registered and attributes set before either
// built-in shader is loaded.
OSL::ShadingSystem* GetShadingSystem(CompiledShaderRegistry& registry) {
    if (registry.shadingSystem) return registry.shadingSystem;

    TrelmRenderServices& services = TrelmRenderServices::Instance();
    registry.shadingSystemOwner =
        std::make_shared<OSL::ShadingSystem>(&services, nullptr, &SharedOSLCErrorHandler());
    registry.shadingSystem = registry.shadingSystemOwner.get();
    OSL::ShadingSystem& ss = *registry.shadingSystem;

    RegisterClosures(ss);
    RegisterOSLGlobalInterface();
    ss.attribute("debug", 0);
    ss.attribute("compile_report", 1);
    ss.attribute("optimize", OptimizeLevelFromEnvironment());
    ss.attribute("lockgeom", 1);
    ss.attribute("debug_nan", 0);
    ss.attribute("debug_uninit", 0);
    ApplyMachineCodeCache(TrelmSDK::GetConfigManager(), ss);

    OIIO::TextureSystem* ts = ss.texturesys();
    // With gray_to_rgb set, single-channel textures are returned as grey RGB when three channels
    // are looked up.
    if (ts) ts->attribute("gray_to_rgb", 1);
    // This is the one write of the flag that AutoFileUpdate() reads.
    gAutoFileUpdate = ApplyTextureConfiguration(TrelmSDK::GetConfigManager(), ts);

    LoadBuiltinShader(registry, ss, kTrelmTexmapName, kTrelmTexmapSource);
    LoadBuiltinShader(registry, ss, kTrelmRootName, kTrelmRootSource);
    return registry.shadingSystem;
}

// Codes other than 57, 132 and 238 are ignored. Code 57 refreshes both the camera data and every
// node's properties, while code 132 refreshes only the listed nodes.
void HandleRuntimeNotification(CompiledShaderRegistry& registry, int code, void* callParam) {
    switch (code) {
    case 57:
        TrelmRenderServices::Instance().RefreshSceneData();
        NodePropertyManager::Instance().Refresh();
        break;
    case 132:
        // callParam is read as a node change list; a null pointer simply refreshes nothing.
        if (auto* changed = static_cast<TrelmSDK::NodeChangeList*>(callParam))
            for (TrelmSDK::INode* node : changed->nodes)
                NodePropertyManager::Instance().Refresh(node);
        break;
    case 238:
        // Before the shading system exists there is no texture system, so this code does nothing.
        if (registry.shadingSystem && registry.shadingSystem->texturesys())
            registry.shadingSystem->texturesys()->close_all();
        break;
    default:
        break;
    }
}
