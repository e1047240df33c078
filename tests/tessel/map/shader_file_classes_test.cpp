// Shader-file classes from real folders: what the scan finds and how it names categories, the
// classes registered (one per distinct text, none for code that does not compile), what a class
// answers and creates, the crash guard, and a moved linked file found again among the classes.
#include "map/shader_file_classes.h"
#include "map_test_host.h"

#include "compile/compiled_shader_registry.h"
#include "map/map_resources.h"

#include <trelm/core/class_directory.h>
#include <trelm/log/system_log.h>

namespace {

namespace fs = std::filesystem;
using TrelmSDK::FromUTF8;
using TrelmSDK::ToUTF8;

// Metadata goes between the name and the parameter list. The same name always gives the same text,
// which is how the copy below becomes a duplicate.
std::string Shader(const std::string& name, const std::string& metadata = "") {
    return "shader " + name + " " + metadata +
           " (float k = 1, output color Out = 0) { Out = k; }\n";
}

class ShaderFileClassesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The root is made before base_ is built under it. The static counter gives each test its
        // own folder, so files from earlier tests are not rescanned.
        MapTestRoot();
        base_ = MapTestRoot() / ("shaders_" + std::to_string(counter_++));
        fs::create_directories(base_ / "OSL" / "Patterns" / "Deep");
    }
    fs::path File(const std::string& relative, const std::string& text) {
        const fs::path f = base_ / "OSL" / relative;
        WriteTextFile(f, text);
        return f;
    }
    // Searches every registered shader-file class by path; returns nullptr when the file produced
    // no class.
    OSLWrapperDesc* ClassOf(const fs::path& file) {
        for (OSLWrapperDesc* w : ShaderFileClasses())
            if (w->Path() == file.wstring()) return w;
        return nullptr;
    }

    fs::path base_;
    static inline int counter_ = 0;
};

// The extension matches regardless of case (x.OSL). A name with a further extension (a.osl.bak)
// and the bare name ".osl" are skipped. The category is the innermost folder below OSL, and it is
// empty for files directly in OSL.
TEST_F(ShaderFileClassesTest, TheScanFindsOslFilesAndNamesTheirCategoryAfterTheInnermostFolder) {
    File("Noise.osl", "");
    File("x.OSL", "");
    File("a.osl.bak", "");
    File(".osl", "");
    File("Patterns/Stripes.osl", "");
    File("Patterns/Deep/Inner.osl", "");
    ShaderFileList list;
    ScanFolder(base_, list, {});
    std::vector<std::pair<std::string, std::string>> found;
    for (const ShaderFileEntry& e : list)
        found.emplace_back(fs::path(e.path).filename().string(), ToUTF8(e.category));
    std::sort(found.begin(), found.end());
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Inner.osl", "Deep"}, {"Noise.osl", ""}, {"Stripes.osl", "Patterns"}, {"x.OSL", ""}};
    EXPECT_EQ(found, expected);
    const auto includes = CompiledShaderRegistry::Instance().IncludePaths();
    EXPECT_NE(std::find(includes.begin(), includes.end(), (base_ / "OSL" / "Patterns").string()),
              includes.end())
        << "every scanned folder is searched by #include";
}

TEST_F(ShaderFileClassesTest, EachDistinctShaderBecomesAClassThatCreatesALinkedMap) {
    // The counter makes the shader, and so its internal name, unique in the class directory, which
    // is shared by all tests.
    const std::string name = "stripes_" + std::to_string(counter_);
    const fs::path stripes = File("Patterns/Stripes.osl", Shader(name));
    const fs::path copy = File("Patterns/Copy.osl", Shader(name));
    const fs::path labelled =
        File("Labelled.osl", Shader(name + "_l", "[[ string label = \"Nice Stripes\", string "
                                                 "category = \"Lines\" ]]"));
    // Does not compile, so it must produce an error message and no class.
    const fs::path broken = File("Broken.osl", "shader broken( { }");
    MessageProbe messages;
    ShaderFileList list = {{stripes.wstring(), L"Patterns"},
                           {copy.wstring(), L"Patterns"},
                           {labelled.wstring(), L""},
                           {broken.wstring(), L""}};
    StartShaderFileRegistration(list);
    // Waits until the labelled file has a class and the crash guard file has been removed, both of
    // which happen as registration goes through the list.
    ASSERT_TRUE(PumpUntil([&] { return ClassOf(labelled) && !fs::exists(CrashGuardFile()); }));
    // The registrator task follows the last file; pumping once more runs it if it is queued.
    PumpUntil([&] {
        return TrelmSDK::GetClassDirectory().FindClassByInternalName(FromUTF8("osl_" + name)) !=
               nullptr;
    });

    OSLWrapperDesc* cls = ClassOf(stripes);
    ASSERT_NE(cls, nullptr);
    EXPECT_EQ(ClassOf(copy), nullptr) << "an identical file makes no second class";
    EXPECT_EQ(ClassOf(broken), nullptr);
    EXPECT_TRUE(messages.Saw("Error compiling " + broken.string()));
    EXPECT_EQ(MSTR(cls->ClassName()), FromUTF8(name));
    EXPECT_EQ(MSTR(cls->InternalName()), FromUTF8("osl_" + name));
    // The class ID's second part is the class's key.
    EXPECT_EQ(cls->ClassID().PartB(), std::uint32_t(cls->Key()));
    // The category is the resource string plus a backslash and the folder. For the labelled file,
    // the metadata category "Lines" is used in place of its empty folder.
    EXPECT_EQ(MSTR(cls->GetEntryCategory()), MapString(kResShaderFileCategory) + L"\\Patterns");
    EXPECT_EQ(cls->GetInterface(TrelmSDK::IMATERIAL_BROWSER_ENTRY_INFO_INTERFACE),
              static_cast<FPInterface*>(cls));
    EXPECT_EQ(TrelmSDK::GetClassDirectory().FindClass(TrelmSDK::TEXMAP_CLASS_ID, cls->ClassID()),
              cls);

    OSLWrapperDesc* nice = ClassOf(labelled);
    ASSERT_NE(nice, nullptr);
    EXPECT_EQ(MSTR(nice->ClassName()), L"Nice Stripes");
    EXPECT_EQ(MSTR(nice->GetEntryCategory()), MapString(kResShaderFileCategory) + L"\\Lines");

    // A map created from the class is linked to its file with auto-update on, and compiled from
    // that file.
    auto* map = static_cast<OSLTex*>(cls->Create(false));
    EXPECT_EQ(map->FixedBlock()->GetStr(kOSLPath, 0), stripes.wstring());
    EXPECT_EQ(map->FixedBlock()->GetInt(kOSLAutoUpdate, 0), 1);
    EXPECT_EQ(map->Key(), cls->Key()) << "the file's code is loaded and compiled";
    EXPECT_NE(map->WatchHandle(), 0u) << "and the file is watched";

    // The file moved to another folder of the same layout: found again through its class.
    EXPECT_EQ(ResolveShaderPath(*map, L"/old/place/OSL/Patterns/Stripes.osl"), stripes.wstring());
    EXPECT_EQ(ResolveShaderPath(*map, L"/old/place/Stripes.osl"), L"") << "no OSL folder";
    EXPECT_EQ(ResolveShaderPath(*map, L"/old/OSL/Labelled.osl"), L"") << "another shader";
    // Undo records are cleared first so that none refers to the map after DeleteMe.
    theHold.ClearStacks();
    map->DeleteMe();
}

TEST_F(ShaderFileClassesTest, ACrashGuardLeftBehindIsReportedAndCanStartWithoutShaderClasses) {
    const fs::path culprit = File("Crashy.osl", Shader("crashy"));
    // A guard left naming a file marks that file as the one being loaded when the previous run
    // stopped.
    WriteCrashGuard(culprit.wstring());
    EXPECT_EQ(ReadCrashGuard(), culprit.wstring());
    MSTR asked;
    SetCrashGuardPrompt([&](const MSTR& path) {
        asked = path;
        return CrashGuardChoice::StartWithoutOSL;
    });
    ShaderFileList list;
    ScanShaderFolders(list);
    // The prompt is reset at once, since the lambda captures a local that later scans must not
    // reach.
    SetCrashGuardPrompt({});
    EXPECT_EQ(asked, culprit.wstring());
    // With StartWithoutOSL chosen, the scan returns no files at all.
    EXPECT_TRUE(list.empty());
    bool logged = false;
    for (const auto& m : TrelmSDK::GetSystemLog().Messages().Since(0))
        logged |= m.text.find("Previous run of trelm seemed to crash trying to load \"" +
                              culprit.string() + "\"") != std::string::npos;
    EXPECT_TRUE(logged);
    // Clearing the guard makes ReadCrashGuard return an empty string.
    WriteCrashGuard(std::nullopt);
    EXPECT_EQ(ReadCrashGuard(), L"");
}

} // namespace
