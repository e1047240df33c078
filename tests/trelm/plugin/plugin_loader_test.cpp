// The host loads the built Tessel module (and faulty modules) through the six exports, in this
// test process, and unloads it again.
#include <trelm/core/class_directory.h>
#include <trelm/core/core_interface.h>
#include <trelm/core/language_pack.h>
#include <trelm/core/notifications.h>
#include <trelm/core/reference_target.h>
#include <trelm/core/render_compatibility.h>
#include <trelm/log/system_log.h>
#include <trelm/plugin/plugin_manager.h>
#include <trelm/scene/scene_file.h>
#include <trelm/scene/texmap_registry.h>

#include <QtCore/QCoreApplication>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>
#include <fstream>

using namespace TrelmSDK;
namespace fs = std::filesystem;

namespace {

// Both paths come from the build tree, so the module and the faulty builds must be built before
// this test runs.
const fs::path kPlugin = fs::path(TESSEL_BINARY_DIR) / "plugins" / "TesselMap.tlp";
const fs::path kBadPlugins = fs::path(TESSEL_BINARY_DIR) / "test_plugins";
// Used both to find the class in the directory and to check the ClassID of each object that Create
// makes.
constexpr Class_ID kTesselMapID(0x7F9A7B9D, 0x6FCDF00D);
// The node property manager's global interface, registered by the module's shading system.
constexpr Interface_ID kOSLGlobalInterfaceID(0x16523C14, 0x70A27FEA);

// A renderer's class descriptor, for the compatibility question.
class RendererClass : public ClassDesc {
public:
    // The only thing that differs between renderers here is the Class_ID, so one class covers the
    // compatible and the incompatible renderers.
    explicit RendererClass(Class_ID id) : id_(id) {}
    bool IsPublic() override { return true; }
    Animatable* Create(bool) override { return nullptr; }
    const MCHAR* ClassName() override { return L"Renderer"; }
    SClass_ID SuperClassID() override { return 0x0F00; }
    Class_ID ClassID() override { return id_; }
    const MCHAR* Category() override { return L""; }

private:
    Class_ID id_;
};

// RTLD_NOLOAD returns a handle only if the module is already mapped, so Export finds symbols in
// the copy the PluginManager loaded and never loads one itself. It returns null when the module is
// not mapped.
template <typename Fn>
Fn Export(const char* name) {
    void* handle = dlopen(kPlugin.c_str(), RTLD_NOW | RTLD_NOLOAD);
    Fn fn = handle ? reinterpret_cast<Fn>(dlsym(handle, name)) : nullptr;
    if (handle) dlclose(handle); // only drops the reference NOLOAD took
    return fn;
}

// True only while the file is mapped in this process. The dlclose undoes the reference that the
// probe itself added.
bool Mapped(const fs::path& file) {
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return handle != nullptr;
}

// Goes through the class directory, so it turns null as soon as an unload removes the class.
ClassDesc* TesselMapClass() {
    return GetClassDirectory().FindClass(TEXMAP_CLASS_ID, kTesselMapID);
}

} // namespace

TEST(PluginLoader, LoadsTheModuleThroughItsExportsAndListsItsClass) {
    ASSERT_TRUE(fs::exists(kPlugin)) << kPlugin;
    PluginManager plugins;
    ASSERT_TRUE(plugins.Load(kPlugin));
    // Failures()[0] is evaluated only when the assertion fails, that is, when the list is not
    // empty.
    ASSERT_TRUE(plugins.Failures().empty()) << plugins.Failures()[0].reason;
    const LoadedPlugin& p = plugins.Plugins().at(0);
    EXPECT_EQ(p.fileName, "TesselMap.tlp");
    EXPECT_EQ(p.description, L"Tessel Map: texture maps written in the Open Shading Language");

    // The top 16 bits, 0x6978, are 27000, the host release named in the other_release failure
    // message below. The next byte, 0x42, is the API number, as in the faulty module's formula,
    // where 26000 << 16 | api << 8 gives 0x65904200.
    EXPECT_EQ(Export<LibVersionFn>("LibVersion")(), 0x69784200ul);
    EXPECT_EQ(Export<LibNumberClassesFn>("LibNumberClasses")(), 1);
    // Any index other than 0 gives null, including a negative one.
    EXPECT_EQ(Export<LibClassDescFn>("LibClassDesc")(1), nullptr);
    EXPECT_EQ(Export<LibClassDescFn>("LibClassDesc")(-1), nullptr);

    ClassDesc* cd = TesselMapClass();
    ASSERT_NE(cd, nullptr);
    // Exactly one class: the directory entry and the plug-in record must agree.
    ASSERT_EQ(p.classes, std::vector<ClassDesc*>{cd});
    EXPECT_EQ(plugins.PluginOf(cd), &p);
    EXPECT_EQ(MSTR(cd->NonLocalizedClassName()), L"Tessel Map");
    EXPECT_EQ(MSTR(cd->ClassName()), L"Tessel Map");
    EXPECT_EQ(MSTR(cd->InternalName()), L"TesselMap");
    EXPECT_EQ(MSTR(cd->Category()), L"Tessel");
    EXPECT_TRUE(cd->IsPublic());
    EXPECT_TRUE(cd->OkToCreate());
    EXPECT_EQ(cd->HInstance(), p.instance);
    EXPECT_EQ(GetClassDirectory().FindClassByInternalName(L"TesselMap"), cd);

    // The compatibility interface: every renderer but two.
    auto* compat = dynamic_cast<FPInterfaceDesc*>(
        cd->GetInterface(IMTLRENDER_COMPATIBILITY_MTLBASE_INTERFACEID));
    ASSERT_NE(compat, nullptr);
    EXPECT_EQ(compat->InternalName(), L"IMtlRender_Compability_MtlBase");
    EXPECT_EQ(compat->Owner(), cd);
    RendererClass scanline(Class_ID(1, 0)), first(Class_ID(0x336B421A, 0x574B21EA)),
        second(Class_ID(0xB1A427CD, 0xA045556F));
    // Only the two listed renderer IDs are refused, and any other ID, such as (1, 0), is accepted.
    EXPECT_TRUE(IsCompatibleWithRenderer(*cd, scanline));
    EXPECT_FALSE(IsCompatibleWithRenderer(*cd, first));
    EXPECT_FALSE(IsCompatibleWithRenderer(*cd, second));

    // LibInitialize made the shading system (its global interface) and the scene-file class.
    EXPECT_NE(GetCOREInterface(kOSLGlobalInterfaceID), nullptr);
    EXPECT_NE(TexmapRegistry::Instance().Find("Tessel Map"), nullptr);
}

TEST(PluginLoader, FirstCreateAddsTheOutputMixinOnce) {
    PluginManager plugins;
    ASSERT_TRUE(plugins.Load(kPlugin));
    ClassDesc* cd = TesselMapClass();
    ASSERT_NE(cd, nullptr);
    // Counts the mixin interfaces currently on the class and requires each one to have the
    // output-channels name.
    auto mixins = [&] {
        int n = 0;
        for (int i = 0; i < cd->NumInterfaces(); ++i) {
            auto* d = dynamic_cast<FPInterfaceDesc*>(cd->GetInterfaceAt(i));
            if (d && d->IsMixin()) {
                EXPECT_EQ(d->InternalName(), L"iMultipleOutputChannelsWithValues");
                ++n;
            }
        }
        return n;
    };
    // No mixin exists before the first Create, so it is added lazily and not at load.
    EXPECT_EQ(mixins(), 0);
    for (int round = 0; round < 3; ++round) {
        Animatable* made = cd->Create(false);
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->SuperClassID(), TEXMAP_CLASS_ID);
        EXPECT_EQ(made->ClassID(), kTesselMapID);
        EXPECT_EQ(made->NumParamBlocks(), 2); // the example shader compiled
        // Still 1 after the second and third rounds, so later Creates must not add the mixin
        // again.
        EXPECT_EQ(mixins(), 1);
        dynamic_cast<ReferenceTarget*>(made)->DeleteMe();
    }
}

TEST(PluginLoader, UnloadReleasesWhatTheModuleMadeAndItLoadsAgain) {
    // Baselines taken before any load. After unloading, the counts must return to exactly these
    // values, which shows the module removes each callback it added.
    const int before57 = NumNotificationCallbacks(57);
    const int before94 = NumNotificationCallbacks(94);
    const int classes = GetClassDirectory().Count();
    // A second round checks that the module loads cleanly again after a full unload.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        PluginManager plugins;
        ASSERT_TRUE(plugins.Load(kPlugin));
        EXPECT_TRUE(Mapped(kPlugin));
        // Loading must register at least one callback for each of the two notification codes.
        EXPECT_GT(NumNotificationCallbacks(57), before57);
        EXPECT_GT(NumNotificationCallbacks(94), before94);
        // A scene made through the module's scene class renders nothing here, but its map lives
        // until the scene goes, before the module.
        std::string error;
        // The map is built by class name, "Tessel Map", through the texmap registry that
        // LibInitialize filled.
        auto scene = LoadSceneText(
            R"({"format": "trelm-scene", "version": 1, "maps": [{"name": "M", "class": "Tessel Map",
                "params": {"OSLCode": "shader s(output color Out = 1) {}"}}]})",
            fs::path(TESSEL_SOURCE_DIR), error);
        ASSERT_TRUE(scene) << error;
        EXPECT_NE(scene->FindMap("M"), nullptr);
        // The scene, and with it the module's map, is released before Unload.
        scene.reset();

        ASSERT_TRUE(plugins.Unload("TesselMap.tlp"));
        // Each check below puts something the module registered back to its state before loading:
        // its mapping, its class, its callbacks, its global interface and its registry entry.
        EXPECT_FALSE(Mapped(kPlugin)) << "the module's code is still mapped";
        EXPECT_EQ(TesselMapClass(), nullptr);
        EXPECT_EQ(GetClassDirectory().Count(), classes);
        EXPECT_EQ(NumNotificationCallbacks(57), before57);
        EXPECT_EQ(NumNotificationCallbacks(94), before94);
        EXPECT_EQ(GetCOREInterface(kOSLGlobalInterfaceID), nullptr);
        EXPECT_EQ(TexmapRegistry::Instance().Find("Tessel Map"), nullptr);
        // A second Unload of the same file returns false.
        EXPECT_FALSE(plugins.Unload("TesselMap.tlp"));
    }
}

TEST(PluginLoader, ResourcesFollowTheLanguagePack) {
    // The locale is set before Load, because the checks below read the description and class names
    // as they are after loading.
    SetLanguagePackLocale("de-DE");
    {
        PluginManager plugins;
        ASSERT_TRUE(plugins.Load(kPlugin));
        EXPECT_EQ(plugins.Plugins()[0].description,
                  L"Tessel Map: Texturen, geschrieben in der Open Shading Language");
        EXPECT_EQ(MSTR(TesselMapClass()->ClassName()), L"Tessel-Map");
        // Only ClassName is translated. The non-localised name stays fixed for lookups by name.
        EXPECT_EQ(MSTR(TesselMapClass()->NonLocalizedClassName()), L"Tessel Map");
    }
    SetLanguagePackLocale("fr-FR"); // no catalogue: English
    {
        PluginManager plugins;
        ASSERT_TRUE(plugins.Load(kPlugin));
        EXPECT_EQ(MSTR(TesselMapClass()->ClassName()), L"Tessel Map");
    }
    // Restored because the other tests compare English strings.
    SetLanguagePackLocale("en-US");
}

TEST(PluginLoader, FaultyModulesAreReportedByNameAndReasonAndSkipped) {
    const fs::path folder = fs::temp_directory_path() / "trelm_plugin_loader_test";
    fs::remove_all(folder);
    fs::create_directories(folder);
    // These are the three builds of the faulty module, each carrying one fault.
    for (const char* name : {"missing_export", "other_release", "failing_init"})
        fs::copy_file(kBadPlugins / (std::string(name) + ".tlp"),
                      folder / (std::string(name) + ".tlp"));
    // A text file with the module extension must be tried and reported, while notes.txt must be
    // skipped without a report.
    std::ofstream(folder / "not_a_module.tlp") << "text, not a library\n";
    std::ofstream(folder / "notes.txt") << "not a plug-in file at all\n";
    fs::copy_file(kPlugin, folder / "TesselMap.tlp");

    // Marks the end of the log, so only messages from this LoadFolder are counted below.
    const auto logged = GetSystemLog().Messages().LastSequence();
    PluginManager plugins;
    // LoadFolder returns the number of modules it loaded, which is only the good one.
    EXPECT_EQ(plugins.LoadFolder(folder), 1);
    ASSERT_EQ(plugins.Plugins().size(), 1u);
    EXPECT_EQ(plugins.Plugins()[0].fileName, "TesselMap.tlp");
    EXPECT_NE(TesselMapClass(), nullptr);
    // The faulty modules' class never reaches the directory, even for modules that export
    // LibClassDesc.
    EXPECT_EQ(GetClassDirectory().FindClass(TEXMAP_CLASS_ID, Class_ID(0x0BAD0BAD, 0x00C0FFEE)),
              nullptr);

    std::map<std::string, std::string> reasons;
    for (const auto& f : plugins.Failures()) reasons[f.fileName] = f.reason;
    // Four failures are expected: three faulty modules plus the text file. notes.txt is not among
    // them.
    ASSERT_EQ(reasons.size(), 4u);
    EXPECT_EQ(reasons["missing_export.tlp"], "missing export LibShutdown");
    EXPECT_EQ(reasons["other_release.tlp"],
              "built for host release 26000 (0x65904200), this host is release 27000");
    EXPECT_EQ(reasons["failing_init.tlp"], "LibInitialize failed");
    // rfind with position 0 is a starts-with test. The rest of the message comes from the dynamic
    // loader and varies.
    EXPECT_EQ(reasons["not_a_module.tlp"].rfind("cannot be loaded: ", 0), 0u)
        << reasons["not_a_module.tlp"];
    // Refused modules are unloaded again.
    EXPECT_FALSE(Mapped(folder / "other_release.tlp"));
    EXPECT_FALSE(Mapped(folder / "failing_init.tlp"));

    int entries = 0;
    // Each failure must produce one error entry from the loader, which gives the 4 checked below.
    for (const auto& m : GetSystemLog().Messages().Since(logged))
        if (m.title == "Plug-in Loader" && m.severity == MessageSeverity::Error) ++entries;
    EXPECT_EQ(entries, 4);

    // A folder that does not exist loads nothing and returns 0.
    EXPECT_EQ(PluginManager().LoadFolder(folder / "missing"), 0);
    // The module is unloaded before its copied file is deleted.
    plugins.UnloadAll();
    fs::remove_all(folder);
}

// The host process has its Qt application object (the desktop host's), so Qt stays loaded when
// a module that uses it is unloaded, as in the host.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // Runs the tests while app is still alive.
    return RUN_ALL_TESTS();
}
