// GetShadingSystem: creation, attributes, closures, texture configuration, built-in shaders and
// the runtime's notification work.
#include "../compile/scratch_host.h"
#include "compile/compiled_shader_registry.h"
#include "runtime/builtin_shaders.h"
#include "runtime/shading_system.h"
#include "runtime/trelm_render_services.h"

#include <OSL/oslquery.h>
#include <OSL/shaderglobals.h>
#include <trelm/core/notifications.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Every test works under the scratch host root. registry() is the one CompiledShaderRegistry
// instance, so the shading system it holds is shared by all tests in the process.
class ShadingSystemTest : public ::testing::Test {
protected:
    void SetUp() override { ScratchHostRoot(); }
    CompiledShaderRegistry& registry() { return CompiledShaderRegistry::Instance(); }
};

// Sets or clears TRELM_OSL_OPT for one scope.
class ScopedOptEnv {
public:
    // A null value unsets the variable. The destructor always unsets it rather than restoring what
    // was there, so after the scope TRELM_OSL_OPT is unset whatever it held before.
    explicit ScopedOptEnv(const char* value) {
        if (value)
            setenv("TRELM_OSL_OPT", value, 1);
        else
            unsetenv("TRELM_OSL_OPT");
    }
    ~ScopedOptEnv() { unsetenv("TRELM_OSL_OPT"); }
};

// Removes any file left by an earlier run, so each configuration test starts from a missing file.
// Removing a file that is not there is not an error.
fs::path FreshConfigFile(const std::string& name) {
    const fs::path file = ScratchHostRoot() / name;
    fs::remove(file);
    return file;
}

} // namespace

TEST_F(ShadingSystemTest, OptimizeLevelFromTheEnvironment) {
    // Unset gives the default 2, and a value that is not a number, such as "abc", gives 0, as "0"
    // does. Each iteration's ScopedOptEnv is gone before the next one sets the variable.
    const std::pair<const char*, int> cases[] = {{nullptr, 2}, {"0", 0}, {"abc", 0}, {"1", 1}};
    for (const auto& [value, level] : cases) {
        ScopedOptEnv env(value);
        EXPECT_EQ(OptimizeLevelFromEnvironment(), level) << (value ? value : "unset");
    }
}

// The first call creates the system and hands it to the registry, which keeps both a plain pointer
// and the owning pointer; later calls return that same system.
TEST_F(ShadingSystemTest, CreatedOnceWithItsAttributes) {
    OSL::ShadingSystem* ss = GetShadingSystem(registry());
    ASSERT_NE(ss, nullptr);
    EXPECT_EQ(registry().shadingSystem, ss);
    EXPECT_EQ(registry().shadingSystemOwner.get(), ss);
    EXPECT_EQ(ss->renderer(), &TrelmRenderServices::Instance());
    int value = -1;
    ASSERT_TRUE(ss->getattribute("optimize", value));
    EXPECT_EQ(value, 2) << "TRELM_OSL_OPT is unset in this process";
    ASSERT_TRUE(ss->getattribute("lockgeom", value));
    EXPECT_EQ(value, 1);
    ASSERT_TRUE(ss->getattribute("compile_report", value));
    EXPECT_EQ(value, 1);
    ASSERT_TRUE(ss->getattribute("debug", value));
    EXPECT_EQ(value, 0);
    ASSERT_NE(ss->texturesys(), nullptr);
    int gray = 0;
    ASSERT_TRUE(ss->texturesys()->getattribute("gray_to_rgb", gray));
    EXPECT_EQ(gray, 1);
    EXPECT_EQ(RegisteredClosureCount(), 14);
    // The process configuration got its texture section.
    EXPECT_TRUE(TrelmSDK::GetConfigManager().HasKey("OpenImageIO", "autoFileUpdate"));
    EXPECT_TRUE(AutoFileUpdate());

    // A second call makes nothing new; a changed environment has no effect once it exists.
    const int runs = registry().CompilerRuns();
    // Setting TRELM_OSL_OPT to 0 now changes nothing: the existing system is returned with
    // optimize still 2, and the compiler run count shows no shader is compiled again.
    ScopedOptEnv env("0");
    EXPECT_EQ(GetShadingSystem(registry()), ss);
    EXPECT_EQ(RegisteredClosureCount(), 14);
    EXPECT_EQ(registry().CompilerRuns(), runs);
    ASSERT_TRUE(ss->getattribute("optimize", value));
    EXPECT_EQ(value, 2);
}

// Ids run from 1 in registration order, and reflection is registered twice, as ids 9 and 10.
TEST_F(ShadingSystemTest, ClosureTableInRegistrationOrder) {
    OSL::ShadingSystem& ss = *GetShadingSystem(registry());
    // Parameter lists are read without their terminating entry: the shading system keeps the
    // record size apart from the list.
    auto query = [&](int id) {
        const char* name = nullptr;
        const OSL::ClosureParam* params = nullptr;
        // Given an id, query_closure fills in the name and parameter list; given a name, as
        // further down, it fills in the id.
        EXPECT_TRUE(ss.query_closure(&name, &id, &params));
        return std::make_pair(std::string(name ? name : ""), params);
    };
    const char* names[] = {"emission",   "background",  "diffuse",    "oren_nayar", "translucent",
                           "phong",      "ward",        "microfacet", "reflection", "reflection",
                           "refraction", "transparent", "debug",      "holdout"};
    for (int id = 1; id <= 14; ++id) EXPECT_EQ(query(id).first, names[id - 1]) << id;

    // The keyword parameters carry their keys.
    const auto diffuse = query(3).second;
    EXPECT_EQ(diffuse[1].type, OSL::TypeString);
    EXPECT_STREQ(diffuse[1].key, "label");
    // Looking a closure up by name finds the first registration.
    const char* byName = "reflection";
    int id = 0;
    ASSERT_TRUE(ss.query_closure(&byName, &id, nullptr));
    EXPECT_EQ(id, 9);
}

// With no file, ApplyTextureConfiguration returns true, writes six OpenImageIO keys with their
// defaults and applies them. For example, max_open_files is 100 both in the reread file and in the
// texture system.
TEST_F(ShadingSystemTest, TextureConfigurationWrittenOnFirstRun) {
    ConfigManager config(FreshConfigFile("first-run.ini"));
    OIIO::TextureSystem* ts = OIIO::TextureSystem::create(false);
    EXPECT_TRUE(ApplyTextureConfiguration(config, ts));
    EXPECT_EQ(config.Keys("OpenImageIO").size(), 6u);
    EXPECT_EQ(config.GetInt("OpenImageIO", "autoFileUpdate"), 1);
    // The file on disk holds them, for the user to edit.
    ConfigManager reread(config.FilePath());
    EXPECT_EQ(reread.GetInt("OpenImageIO", "max_open_files"), 100);
    int openFiles = 0;
    ASSERT_TRUE(ts->getattribute("max_open_files", openFiles));
    EXPECT_EQ(openFiles, 100);
    OIIO::TextureSystem::destroy(ts);
}

// OptimizationCache defaults to 1 and points jit_cache_dir at the jit folder under the shader
// cache folder. Once it is set to 0, the directory attribute comes back empty.
TEST_F(ShadingSystemTest, OptimizationCacheKeepsMachineCodeInTheShaderCacheUnlessTurnedOff) {
    ConfigManager config(FreshConfigFile("jit.ini"));
    OSL::ShadingSystem ss;
    ApplyMachineCodeCache(config, ss);
    EXPECT_EQ(config.GetInt("OSL", "OptimizationCache"), 1);
    OSL::ustring dir;
    ASSERT_TRUE(ss.getattribute("jit_cache_dir", OSL::TypeString, &dir));
    EXPECT_EQ(fs::path(dir.string()), CompiledShaderRegistry::CacheFolder() / "jit");
    config.SetInt("OSL", "OptimizationCache", 0);
    ApplyMachineCodeCache(config, ss);
    ASSERT_TRUE(ss.getattribute("jit_cache_dir", OSL::TypeString, &dir));
    EXPECT_TRUE(dir.empty());
}

// When the file already has the section, ApplyTextureConfiguration returns false, yet it still
// adds missing keys such as max_open_files. Values the user wrote, like max_memory_MB=4096 and
// automip=0, reach the texture system as written.
TEST_F(ShadingSystemTest, UserValuesAreAppliedAndKept) {
    const fs::path file = FreshConfigFile("user.ini");
    {
        std::ofstream out(file);
        out << "[OpenImageIO]\nmax_memory_MB=4096\nautomip=0\nautoFileUpdate=0\n";
    }
    ConfigManager config(file);
    OIIO::TextureSystem* ts = OIIO::TextureSystem::create(false);
    EXPECT_FALSE(ApplyTextureConfiguration(config, ts));
    EXPECT_EQ(config.GetFloat("OpenImageIO", "max_memory_MB"), 4096.0f);
    EXPECT_EQ(config.GetInt("OpenImageIO", "automip"), 0);
    EXPECT_EQ(config.GetInt("OpenImageIO", "max_open_files"), 100) << "missing keys are added";
    float memory = 0;
    ASSERT_TRUE(ts->getattribute("max_memory_MB", memory));
    EXPECT_EQ(memory, 4096.0f);
    int automip = -1;
    ASSERT_TRUE(ts->getattribute("automip", automip));
    EXPECT_EQ(automip, 0);
    OIIO::TextureSystem::destroy(ts);
}

// The getter shader's outputs are Col, Flt and Int, the names the foreign-map test reads. The root
// shader's parameter 1 defaults to 0.5.
TEST_F(ShadingSystemTest, BuiltinShadersAreLoadedUnderTheirNames) {
    GetShadingSystem(registry());
    auto texmap = registry().Description(SourceKeyOf(kTrelmTexmapSource));
    ASSERT_NE(texmap, nullptr);
    EXPECT_EQ(texmap->shaderName, "trelm_Texmap");
    EXPECT_EQ(texmap->outputNames, (std::vector<MSTR>{L"Col", L"Flt", L"Int"}));
    auto root = registry().Description(SourceKeyOf(kTrelmRootSource));
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->outputNames, (std::vector<MSTR>{L"NormalPerturb", L"EvalColor"}));
    const ParamDef* bump = root->blockDesc->GetParamDef(1);
    ASSERT_NE(bump, nullptr);
    EXPECT_FLOAT_EQ(bump->def.Get<float>(), 0.5f);

    // Both names instantiate as layers of a group.
    OSL::ShadingSystem& ss = *registry().shadingSystem;
    auto group = ss.ShaderGroupBegin("builtins");
    EXPECT_TRUE(ss.Shader(*group, "surface", kTrelmTexmapName, "attr"));
    EXPECT_TRUE(ss.Shader(*group, "surface", kTrelmRootName, "root"));
    // Connecting the getter's Col to the root's Input checks that the two built-in layers fit
    // together in one group.
    EXPECT_TRUE(ss.ConnectShaders(*group, "attr", "Col", "root", "Input"));
    EXPECT_TRUE(ss.ShaderGroupEnd(*group));
}

// Both forms of reflection, with and without eta, must compile and run. Each gets its own group
// name, refl0 and refl1, and its own thread info and context, released after execute.
TEST_F(ShadingSystemTest, BothReflectionClosuresInstantiate) {
    OSL::ShadingSystem& ss = *GetShadingSystem(registry());
    const std::string one = "shader refl_one(output closure color c = 0) { c = reflection(N); "
                            "Ci = c; }\n";
    const std::string two = "shader refl_two(float eta = 1.5, output closure color c = 0) "
                            "{ c = reflection(N, eta); Ci = c; }\n";
    int layer = 0;
    for (const std::string& src : {one, two}) {
        SCOPED_TRACE(src);
        ASSERT_TRUE(registry().Compile(src));
        auto group = ss.ShaderGroupBegin("refl" + std::to_string(layer++));
        ASSERT_TRUE(ss.Shader(*group, "surface", ShaderNameOf(SourceKeyOf(src)), "l"));
        ASSERT_TRUE(ss.ShaderGroupEnd(*group));
        OSL::PerThreadInfo* thread = ss.create_thread_info();
        OSL::ShadingContext* ctx = ss.get_context(thread);
        OSL::ShaderGlobals sg{};
        // The normal faces +z and the incident direction points down -z, so the view ray comes
        // straight onto the surface.
        sg.N = sg.Ng = OSL::Vec3(0, 0, 1);
        sg.I = OSL::Vec3(0, 0, -1);
        EXPECT_TRUE(ss.execute(*ctx, *group, sg));
        ASSERT_NE(sg.Ci, nullptr) << "the closure was built";
        ss.release_context(ctx);
        ss.destroy_thread_info(thread);
    }
}

// Notification 57 adds exactly one scene refresh. The other two only have to run without breaking
// anything, leaving the texture system in place.
TEST_F(ShadingSystemTest, Notification57RefreshesRenderServices) {
    GetShadingSystem(registry());
    const int before = TrelmRenderServices::Instance().SceneRefreshes();
    BroadcastNotification(57);
    EXPECT_EQ(TrelmRenderServices::Instance().SceneRefreshes(), before + 1);
    BroadcastNotification(132); // nodes: no node property manager yet, nothing breaks
    BroadcastNotification(238); // texture files closed; the system stays usable
    EXPECT_NE(registry().shadingSystem->texturesys(), nullptr);
}
